/* Breast cosmesis: months to the first retraction, known only between visits. Per treatment
   group, the Weibull probability plot of the Turnbull estimate (one point per Turnbull
   interval at its right end) with the fitted line and a 25% reference line crossing it. */
velmora data=cosmesis;
  by group notsorted;
  model (lower, upper) = / dist=weibull;
  probplot / tollike=1e-10 maxitem=(20000, 2000) vref=25 vref(intersect) vreflabels='quarter';
run;

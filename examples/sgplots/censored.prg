/* Ovarian cancer survival (days; event = 1 for a death, 0 for a censored time): Weibull
   probability plots drawn as graphs (in the HTML report given by --html, and as SVG files in
   REPORT-graphs/ beside it). The first marks one year and the median with its crossing of
   the fitted line, with an inset of the fit in the lower right corner; censored times
   stand as marks above the frame. The second is square and rotated, with the limits drawn
   across the time axis (HCL). */
velmora data=ovarian;
  model time*event(0) = / dist=weibull;
  probplot / href=365 hreflabels='one year' vref=50 vref(intersect) vreflabels='median';
  inset nobs right dist scale shape / header='Weibull fit' pos=se;
  probplot / rotate square hcl;
run;

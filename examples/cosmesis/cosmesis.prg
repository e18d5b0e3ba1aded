/* Breast cosmesis: times (months) to the first appearance of breast retraction, known only
   between visits: (lower, upper), an empty lower for retraction found at the first visit,
   an empty upper for none by the last visit. Per treatment group (RT radiotherapy alone,
   RCT with chemotherapy), the Turnbull estimate of the distribution function: its EM
   iterations with the interval probabilities, convergence status, intervals with their
   probabilities and the interval form of the probability estimates. The plain EM is slow
   where masses go to zero, so the tolerance and the iteration limit are set. */
velmora data=cosmesis;
  by group notsorted;
  model (lower, upper) = / dist=weibull;
  probplot / itprintem printprobs ppout tollike=1e-10 maxitem=(20000, 2000);
run;

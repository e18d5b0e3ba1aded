/* Ovarian cancer survival (time in days, event = 1 for a death, 0 for a censored time):
   a Weibull model without covariates and its probability plot. PPOUT prints the
   plotting positions (median ranks here) beside the Kaplan-Meier estimate, its Greenwood
   standard error and the simultaneous 95% band of equal precision. */
velmora data=ovarian;
  model time*event(0) = / dist=weibull;
  probplot / ppout ppos=medrank npintervals=simul;
run;

/* Ordinal response y (levels 1 < 2 < 3) against dose: the predicted probability of each level
   with the fitted level probabilities of the observations, the cumulative probabilities with
   their 95% bands and crossings, and the linear predictors of the first two cut points. */
probit data=severity plots=(predpplot(level=('1' '2' '3')) cdfplot(level=('1' '2' '3')) lpredplot(level=('1' '2')));
  model y = dose;
  predpplot / href=2 href(intersect);
  inset nobs='N' ntrials nresplev / pos=ne;
  cdfplot / href=3 href(intersect) vref=0.5 vref(intersect);
  lpredplot / vref=0 vref(intersect);
run;

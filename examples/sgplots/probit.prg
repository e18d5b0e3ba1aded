/* Quantal response: r of n subjects respond at each dose. With PLOTS= on the procedure
   statement, the predicted-probability plot (observed proportions, the fitted normal
   distribution function with its 95% band) and the linear-predictor plot (observed
   proportions at their normal quantiles, the fitted line with its band) are drawn. */
probit data=doses plots=(predpplot lpredplot);
  model r/n = dose;
  predpplot;
  lpredplot;
run;

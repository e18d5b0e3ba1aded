/* Quantal response: r of n subjects respond at each dose. With PLOTS= on the procedure
   statement, the predicted-probability plot (observed proportions, the fitted normal
   distribution function with its 95% band) and the linear-predictor plot (observed
   proportions at their normal quantiles, the fitted line with its band) are drawn: the
   first marks doses 1 and 2 with the fitted probabilities there and the dose of a 50%
   response; the second the dose where the linear predictor crosses 0. With a fixed natural
   response rate (C=) the probability plot also shows the rate as a line. The inverse-predicted
   plot gives the dose for each probability with its 95% fiducial limits, here with the dose
   of a 50% response and the probability at dose 1. Each plot has an inset of the data and
   the fit. */
probit data=doses plots=(predpplot lpredplot ippplot) c=0.05;
  model r/n = dose;
  predpplot / href=1 2 href(intersect) hreflabels=('dose 1' 'dose 2')
              vref=0.5 vref(intersect) vreflabels='half';
  inset ntrials nevents dist c / pos=nw;
  lpredplot / vref=0 vref(intersect) vreflabels='zero';
  inset;
  ippplot / href=0.5 href(intersect) hreflabels='ED50' vref=1 vref(intersect) vreflabels='dose 1';
  inset nobs confidence / pos=se header='Fit';
run;

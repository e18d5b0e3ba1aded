/* The diagnostic plots of the Bayesian Weibull regression of R's survival::lung (time on age
   and sex; status = 0 is censored), in each layout: panels of one kind (GROUPBY=TYPE), panels
   of two kinds side by side, and single plots (UNPACKPANEL) with 20 lags. With --html the
   plots appear in the report. */
velmora data=lung;
  model time*status(0) = age sex / dist=weibull;
  bayes seed=27 nbi=200 nmc=1000 plots(groupby=type smooth fringe)=(trace autocorr density);
run;
velmora data=lung;
  model time*status(0) = age sex / dist=weibull;
  bayes seed=27 nbi=200 nmc=1000 plots=(trace autocorr);
run;
velmora data=lung;
  model time*status(0) = age sex / dist=weibull;
  bayes seed=27 nbi=200 nmc=1000 plots(fringe)=(trace density);
run;
velmora data=lung;
  model time*status(0) = age sex / dist=weibull;
  bayes seed=27 nbi=200 nmc=1000 plots=(autocorr density);
run;
velmora data=lung;
  model time*status(0) = age sex / dist=weibull;
  bayes seed=27 nbi=200 nmc=1000 plots(unpackpanel lags=20)=(trace autocorr density);
run;

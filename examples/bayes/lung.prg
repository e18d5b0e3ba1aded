/* Survival in advanced lung cancer (R's survival::lung): a Bayesian Weibull regression of
   survival time on age and sex. status = 0 is censored. The posterior sample goes to
   post.csv (Iteration, the parameters, LogLike, LogPost). */
velmora data=lung;
  model time*status(0) = age sex / dist=weibull;
  bayes seed=1 outpost=post;
run;

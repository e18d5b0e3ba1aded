/* Survival in advanced lung cancer (R's survival::lung): a Bayesian Weibull regression of
   survival time on age and sex. status = 0 is censored. The posterior sample goes to
   the data set scratch.post (Iteration, the parameters, LogLike, LogPost), post.csv in the
   folder bound to the library scratch (scripts/run binds out/). */
velmora data=lung;
  model time*status(0) = age sex / dist=weibull;
  bayes seed=1 outpost=scratch.post;
run;

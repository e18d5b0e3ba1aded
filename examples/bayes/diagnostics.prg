/* Posterior summaries, intervals and convergence diagnostics of the Bayesian Weibull regression
   of R's survival::lung (time on age and sex; status = 0 is censored): two alphas, the 2.5, 50
   and 97.5 percentiles, the posterior covariance and correlation, and every diagnostic
   (Gelman-Rubin from three chains, all kept in the data set scratch.postdiag with ALLCHAINS:
   postdiag.csv in the folder bound to the library scratch, out/ under scripts/run).
   tools/reference/bayes_posterior_tables.R recomputes the tables from postdiag.csv. With --html
   the report also shows, per parameter, the trace (with a running mean), autocorrelation and
   density (with a fringe of the draws) of the first chain; plots.prg shows the other layouts. */
velmora data=lung;
  model time*status(0) = age sex / dist=weibull;
  bayes seed=27 nbi=500 nmc=2000 outpost=scratch.postdiag allchains
        stats(alpha=(0.05 0.1) percent=(2.5 50 97.5))=(summary interval cov corr)
        diagnostics=all plots(smooth fringe)=(trace autocorr density);
run;

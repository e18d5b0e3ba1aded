/* Insects killed (r of n) at eight doses of an insecticide, on the log10 dose scale: the
   tolerance distribution, the doses at which each kill probability is reached with their
   fiducial limits (INVERSECL), and the goodness-of-fit tests (LACKFIT), whose Pearson
   p-value below HPROB= scales the covariance for heterogeneity. */
probit data=insects log10;
  model r/n = dose / inversecl lackfit;
run;

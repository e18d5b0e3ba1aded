/* Survival of plants under three light regimes (a) and two soil kinds (g), with a fertiliser
   dose x (x2 is twice x). Plants alive at day 40 are right-censored (dead = 0).
   TYPE3 tests each effect after the effects that do not contain it; OUTEST= with COVOUT keeps
   the estimates and their covariance; OUTPUT keeps predicted quantiles per plant.
   Both data sets go to the library scratch (scripts/run binds out/). */
velmora data=plants outest=scratch.plantest covout;
  class a g;
  model t*dead(0) = a g a*g x / dist=weibull type3;
  output out=scratch.plantpred p=pred xbeta=lp std=se cdf=f sresidual=sres cresidual=cres
         censored=cens quantiles=0.1 0.5 0.9;
run;

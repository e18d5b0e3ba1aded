/* Failure times of motor insulation at four temperatures: a Weibull
   accelerated-failure-time model with temperature as the covariate.
   Units still running at 8000 hours are right-censored (failed = 0). */
options threads=on;

* The data set motors is motors.csv in the library work (the example's folder);
velmora data=motors;
  model hours*failed(0) = temp / dist=weibull itprint debug;
run;

/* The same model with the covariance and correlation of the estimates, and with the
   Weibull shape held at 1/0.7: the Lagrange multiplier statistic tests that value. */
velmora data=motors;
  model hours*failed(0) = temp / dist=weibull covb corrb;
run;

velmora data=motors;
  model hours*failed(0) = temp / dist=weibull noscale scale=0.7;
run;

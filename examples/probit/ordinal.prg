/* An ordinal response with four grades (y = 1 .. 4), weighted: the
   cumulative probit model has one intercept per grade boundary. */
probit data=grades;
  model y = x1 x2 / itprint;
  weight w;
run;

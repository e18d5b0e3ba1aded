/* Quantal response: r of n subjects respond at each dose, in two strains (x2).
   A normal (probit) model, then the Gompertz model, then the normal model
   with the natural response rate estimated (OPTC). */
probit data=doses;
  model r/n = dose x2 / itprint;
run;

probit data=doses;
  model r/n = dose x2 / d=gompertz itprint;
run;

probit data=doses optc;
  model r/n = dose x2 / itprint;
run;

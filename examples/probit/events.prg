/* Quantal response: r of n subjects respond at each dose, in two strains (x2).
   A normal (probit) model, then the Gompertz model, then the normal model
   with the natural response rate estimated (OPTC): in these data the likelihood
   is largest with the rate at its bound 0, where it is held (a NOTE says what
   that means for the tables that follow). */
probit data=doses;
  model r/n = dose x2 / itprint;
run;

probit data=doses;
  model r/n = dose x2 / d=gompertz itprint;
run;

probit data=doses optc;
  model r/n = dose x2 / itprint;
run;

/* Quantal responses drawn as device graphics (OPTIONS STATGRAPHICS=0), one SVG drawing of 640
   by 480 per plot in the HTML report given by --html and in REPORT-graphs/ beside it.
   doses: r of n subjects respond at each dose. The predicted-probability plot shows the observed
   proportions with the fitted probit curve and its limits; the linear-predictor plot the
   probits of the proportions with the fitted line; the inverse-predicted plot the dose up
   against the probability with its fiducial limits.
   binary: the same doses, one record per subject (resp = yes or no). Its points stand at 1 for
   the first level ("no") and at 0 for the second, where the first level's curve tends.
   The last step fits the doses on the log10 scale and draws the predicted-probability plot
   with the annotate data set doseanno: a shaded band of the doses 1.8 to 2.2 under the graph
   (WHEN="B"), a dashed line and label at 50 percent, and a marked dose group, all placed in
   data units (XSYS/YSYS "2": doses and probabilities) or in percent of the frame ("1"). The
   log lists what was drawn; --json records the prepared copy with the graph.
   severity: an ordinal response y (1 < 2 < 3) against the dose; the LEVEL= names choose the
   curves: each level's probability, the cumulative probabilities of the first two levels, and
   the linear predictors of the two cut points. */
options statgraphics=0;
probit data=doses;
  model r/n = dose;
  predpplot / vref=0.5 vreflabels='half';
  lpredplot;
  ippplot;
run;
probit data=binary;
  class resp;
  model resp = dose;
  predpplot / lfit=2 wfit=2;
  cdfplot;
  ippplot;
run;
probit data=doses log10;
  model r/n = dose;
  predpplot / annotate=doseanno;
run;
probit data=severity;
  model y = dose;
  predpplot / level=('1' '2' '3');
  cdfplot / level=('1' '2');
  lpredplot / level=('1' '2');
run;

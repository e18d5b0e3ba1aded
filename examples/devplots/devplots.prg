/* Ovarian cancer survival (days; event = 1 for a death, 0 for a censored time): Weibull
   probability plots drawn as device graphics (OPTIONS STATGRAPHICS=0), each an SVG drawing of
   640 by 480 in the HTML report given by --html and in REPORT-graphs/ beside it. The first
   marks one year and the median with its crossing of the fitted line, with an inset of the fit
   in the lower right corner (filled white, CFILL=, so that the grid does not run through it);
   censored times stand as marks above the frame. The second is rotated and counts the censored
   times in bins beside the frame (CENBIN). Both go to the graph catalog WORK.OVARIAN (GOUT=). */
options statgraphics=0;
velmora data=ovarian gout=work.ovarian;
  model time*event(0) = / dist=weibull;
  probplot / href=365 hreflabels='1 year' vref=50 vref(intersect) vreflabels='median'
             name='ovarian' description='Ovarian cancer: Weibull probability plot';
  inset nobs right dist scale shape / header='Weibull fit' pos=se cfill=white;
  probplot / rotate cenbin cframe=lightyellow ccensor=lavender;
run;

/* Failure times known only within inspection intervals (low, high); an empty
   high is right-censored, an empty low left-censored. A Weibull model with a
   CLASS variable, fitted separately at each site. */
velmora data=specimens;
  class batch;
  by site;
  model (low, high) = load batch / dist=weibull itprint;
  weight w;
run;

# References for the diagnostic plots, from the first chain of tests/bayes/data/postdiag.csv:
# - tests/bayes/data/density_ref.csv: per parameter R's density() with its defaults (Gaussian
#   kernel, bw.nrd0, 512 points from min - 3 bw to max + 3 bw): parameter, bw, x, y, and the
#   kernel sum at x without density()'s binning and FFT, mean(dnorm(x, draws, bw)), as exact;
# - tests/bayes/data/acf_ref.csv: per parameter acf(lag.max = 50): parameter, lag, r.
# Run from the repository root: Rscript tools/reference/bayes_density.R
d <- read.csv("tests/bayes/data/postdiag.csv")
d <- d[d$Chain == 1, ]
parms <- setdiff(names(d), c("Chain", "Iteration"))
dens <- file("tests/bayes/data/density_ref.csv", "w")
writeLines("parameter,bw,x,y,exact", dens)
acfs <- file("tests/bayes/data/acf_ref.csv", "w")
writeLines("parameter,lag,r", acfs)
for (p in parms) {
  k <- density(d[[p]])
  exact <- sapply(k$x, function(t) mean(dnorm(t, d[[p]], k$bw)))
  writeLines(sprintf("%s,%.17g,%.17g,%.17g,%.17g", p, k$bw, k$x, k$y, exact), dens)
  a <- acf(d[[p]], lag.max = 50, plot = FALSE)
  writeLines(sprintf("%s,%d,%.17g", p, 0:50, a$acf[, 1, 1]), acfs)
}
close(dens)
close(acfs)

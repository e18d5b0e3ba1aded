# References for the posterior tables (tests/bayes/data/posterior_tables.txt): every cell of the
# summary and diagnostic tables recomputed from a posterior sample written by OUTPOST= with
# ALLCHAINS (tests/bayes/data/postdiag.csv: Chain, Iteration, then the parameters; the program
# is in tests/bayes/test_bayestables.cpp). Run from the repository root:
#   Rscript tools/reference/bayes_posterior_tables.R
# The diagnostics that the module defines beside coda (Geweke, Heidelberger-Welch, Raftery-Lewis,
# ESS) use the transcriptions of tools/reference/bayes_mcmc_summary.R, whose function
# definitions are loaded here without running that script's output.
suppressMessages(library(coda))
for (e in parse("tools/reference/bayes_mcmc_summary.R"))
  if (is.call(e) && identical(e[[1]], as.name("<-")) && is.call(e[[3]]) &&
      identical(e[[3]][[1]], as.name("function"))) eval(e)

d <- read.csv("tests/bayes/data/postdiag.csv")
parms <- setdiff(names(d), c("Chain", "Iteration"))
first <- d[d$Chain == 1, parms]
N <- nrow(first)
out <- file("tests/bayes/data/posterior_tables.txt", "w")
put <- function(key, v) writeLines(paste(key, paste(sprintf("%.17g", v), collapse = " ")), out)
writeLines("# key values...  (written by tools/reference/bayes_posterior_tables.R)", out)
for (p in parms) {
  x <- first[[p]]; mc <- mcmc(x)
  put(paste0(p, ".summary"), c(N, mean(x), sd(x), quantile(x, c(0.025, 0.5, 0.975), type = 2, names = FALSE)))
  for (a in c(0.05, 0.1))
    put(sprintf("%s.interval%g", p, a),
        c(a, quantile(x, c(a / 2, 1 - a / 2), type = 2, names = FALSE), as.numeric(HPDinterval(mc, 1 - a))))
  put(paste0(p, ".autocorr"), as.numeric(autocorr(mc, lags = c(1, 5, 10, 50))))
  half <- lapply(split(d[[p]], d$Chain), function(v) mcmc(v[(length(v) / 2 + 1):length(v)]))
  put(paste0(p, ".gelman"), as.numeric(gelman.diag(mcmc.list(half), autoburnin = FALSE)$psrf[1, ]))
  put(paste0(p, ".geweke"), geweke_part(x))
  h <- heidel_part(x)   # passed, discarded, CvM, p, half-width, relative half-width, mean
  put(paste0(p, ".heidel"), c(h[1], h[2], h[3], h[4], h[1], h[5], h[7], h[6]))
  r <- raftery_part(x)
  put(paste0(p, ".raftery"), r[2:5])
  ess <- ess_part(x)[1]
  put(paste0(p, ".ess"), c(ess, N / ess, ess / N))
  put(paste0(p, ".mcse"), c(sd(x), sd(x) / sqrt(ess), sd(x) / sqrt(ess) / sd(x)))
}
put("cov", as.numeric(cov(first) * (N - 1) / N))
put("corr", as.numeric(cor(first)))
close(out)

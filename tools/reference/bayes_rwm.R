# Random-walk Metropolis, the independent sampler of the Bayesian references, and the table of
# its draws that the sampler's tests read. Sourced by bayes_weibull_rwm.R and bayes_ovarian.R.

# N draws after BURN of the log density LP from START, proposals START + L z (z standard
# normal); each kept draw is KEEP(current point).
rwm <- function(lp, start, L, N, burn, keep) {
  cur <- start; lcur <- lp(cur)
  out <- matrix(0, N, length(keep(cur)))
  for (i in 1:(N + burn)) {
    prop <- cur + as.vector(L %*% rnorm(length(cur)))
    lprop <- lp(prop)
    if (log(runif(1)) < lprop - lcur) { cur <- prop; lcur <- lprop }
    if (i > burn) out[i - burn, ] <- keep(cur)
  }
  out
}

# Per column of OUT (named NAMES): mean, sd, 2.5% and 97.5% points and their Monte Carlo
# standard errors by 100 batch means, written to FILE.
rwm_table <- function(out, names, file) {
  bm <- function(x, f) { k <- 100; m <- length(x) / k
    v <- sapply(1:k, function(j) f(x[((j - 1) * m + 1):(j * m)])); sd(v) / sqrt(k) }
  q <- function(p) function(v) quantile(v, p, names = FALSE)
  res <- NULL
  for (j in seq_along(names)) {
    x <- out[, j]
    res <- rbind(res, data.frame(parameter = names[j],
      mean = mean(x), sd = sd(x), q025 = q(0.025)(x), q975 = q(0.975)(x),
      se_mean = bm(x, mean), se_sd = bm(x, sd), se_q025 = bm(x, q(0.025)), se_q975 = bm(x, q(0.975))))
  }
  write.csv(format(res, digits = 12), file, row.names = FALSE, quote = FALSE)
}

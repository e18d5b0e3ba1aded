# Exact posterior means and standard deviations of an exponential regression on two strongly
# correlated covariates, under independent normal priors (mean 0, variance 1e6) on the
# intercept and both coefficients: four groups of 60 rows whose covariates correlate about
# 0.9, 0.98, 0.99935 and 0.9999. The data are written to tests/bayes/data/collinear.csv; the
# posterior moments come from a grid integration over the 3-D posterior, laid along the
# Cholesky directions of the Laplace covariance (+-8 standard deviations, 81 points a side;
# the same moments from 61 points a side agree to about 1e-9).
# Run: Rscript tools/reference/bayes_collinear.R > tests/bayes/data/collinear_ref.csv
set.seed(20261217)
rhos <- c(0.9, 0.98, 0.99935, 0.9999)
n <- 60
rows <- NULL
for (g in seq_along(rhos)) {
  x1 <- rnorm(n)
  x2 <- rhos[g] * x1 + sqrt(1 - rhos[g]^2) * rnorm(n)
  x1 <- round(x1, 6); x2 <- round(x2, 6)
  eta <- 1 + 0.5 * x1 + 0.5 * x2
  t <- rexp(n) * exp(eta)
  c <- rexp(n) * exp(2.5)
  time <- signif(pmin(t, c), 8)
  status <- as.integer(t <= c)
  rows <- rbind(rows, data.frame(g = g, time = time, status = status, x1 = x1, x2 = x2))
}
write.csv(rows, "tests/bayes/data/collinear.csv", row.names = FALSE, quote = FALSE)

logpost <- function(B, d) {
  # B: 3 x m coefficient vectors; exponential log-likelihood plus the normal priors.
  X <- cbind(1, d$x1, d$x2)
  E <- X %*% B
  ll <- colSums(-d$status * E - d$time * exp(-E))
  ll - colSums(B^2) / 2e6
}
moments <- function(d, k) {
  f <- function(b) -logpost(matrix(b, 3), d)
  fit <- optim(c(1, 0.5, 0.5), f, method = "BFGS", control = list(reltol = 1e-14, maxit = 1000))
  H <- optimHess(fit$par, f)
  L <- t(chol(solve(H)))
  u <- seq(-8, 8, length.out = k)
  U <- t(as.matrix(expand.grid(u, u, u)))
  B <- fit$par + L %*% U
  lp <- logpost(B, d)
  w <- exp(lp - max(lp))
  w <- w / sum(w)
  m <- as.vector(B %*% w)
  s <- sqrt(as.vector((B - m)^2 %*% w))
  list(m = m, s = s, vif = diag(solve(H))[2:3] * diag(H)[2:3], r = cor(d$x1, d$x2))
}
cat("group,corr,vif_x1,mean_int,mean_x1,mean_x2,sd_int,sd_x1,sd_x2,check\n")
for (g in seq_along(rhos)) {
  d <- rows[rows$g == g, ]
  a <- moments(d, 81)
  b <- moments(d, 61)
  chk <- max(abs(c(a$m - b$m, a$s - b$s)) / a$s)
  cat(sprintf("%d,%.6f,%.1f,%.12g,%.12g,%.12g,%.12g,%.12g,%.12g,%.2g\n", g, a$r, a$vif[1],
              a$m[1], a$m[2], a$m[3], a$s[1], a$s[2], a$s[3], chk))
}

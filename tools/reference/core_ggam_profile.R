# The generalized gamma's profile log-likelihood on survival's bladder data, first recurrences
# (tests/core/data/bladder_r.csv), model log(stop) = b0 + b1 rx + b2 number with event as the
# censoring indicator, and its limit as the shape lambda tends to minus infinity.
#
# With z = (log t - mu)/sigma and k = 1/lambda^2 the log density is
#   log|lambda| - log sigma + k log k + k (lambda z - e^(lambda z)) - lgamma(k),
# and for lambda < 0 a right-censored row adds log P(k, k e^(lambda z)) (the regularized lower
# incomplete gamma). The profile at each lambda maximises over b and log sigma (BFGS, then
# Nelder-Mead, from the previous lambda's optimum with sigma |lambda| kept).
#
# As lambda -> -infinity with s = sigma |lambda| fixed, (log t - mu)/s tends to a standard
# exponential: the limit log-likelihood is -E log s - A/s with E the events and
#   A(b) = sum over events (log t - x'b) + sum over censored rows max(log t - x'b, 0),
# every event's residual >= 0; its maximum over s is -E log(A/E) - E. A is minimised exactly: a
# linear program in b, whose optimum lies where three residuals (of events or of censored rows)
# are 0; every such triple is solved and the feasible ones compared.
#
# Writes tests/core/data/ggam_profile_ref.csv (what, lambda, value).
#
#   Rscript tools/reference/core_ggam_profile.R
library(survival)
out <- file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))),
                 "..", "..", "tests", "core", "data", "ggam_profile_ref.csv")
b <- read.csv(file.path(dirname(out), "bladder_r.csv"))
X <- cbind(1, b$rx, b$number); w <- log(b$stop); d <- b$event
gg_ll <- function(par, lam) {
  beta <- par[1:3]; sig <- exp(par[4])
  z <- (w - X %*% beta) / sig; k <- 1 / lam^2; y <- exp(log(k) + lam * z)
  ldens <- log(abs(lam)) - log(sig) + k * log(k) - y + k * lam * z - lgamma(k)
  lsurv <- pgamma(y, k, log.p = TRUE)
  v <- sum(ifelse(d == 1, ldens, lsurv)); if (is.finite(v)) v else -1e10
}
sv <- survreg(Surv(stop, event) ~ rx + number, data = b)
st <- c(coef(sv), log(sv$scale)); prev <- -0.5
res <- data.frame(what = character(), lambda = numeric(), value = character())
for (lam in c(-0.5, -1, -2, -5, -10, -25)) {
  st[4] <- st[4] + log(prev / lam); prev <- lam
  for (rep in 1:4) {
    o <- optim(st, gg_ll, lam = lam, method = "BFGS",
               control = list(fnscale = -1, maxit = 50000, reltol = 1e-15))
    o <- optim(o$par, gg_ll, lam = lam, control = list(fnscale = -1, maxit = 50000, reltol = 1e-15))
    st <- o$par
  }
  res[nrow(res) + 1, ] <- list("profile", lam, sprintf("%.10g", o$value))
}
best <- Inf
rows <- combn(nrow(X), 3)
for (j in seq_len(ncol(rows))) {
  idx <- rows[, j]
  A <- X[idx, ]
  if (abs(det(A)) < 1e-12) next
  beta <- solve(A, w[idx]); r <- w - X %*% beta
  if (any(r[d == 1] < -1e-12)) next
  best <- min(best, sum(r[d == 1]) + sum(pmax(r[d == 0], 0)))
}
E <- sum(d)
res[nrow(res) + 1, ] <- list("limit", -Inf, sprintf("%.10g", -E * log(best / E) - E))
write.csv(res, out, row.names = FALSE, quote = FALSE)
print(res)

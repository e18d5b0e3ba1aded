# The generalized gamma's profile log-likelihood on survival's bladder data, first recurrences
# (tests/core/data/bladder_r.csv), model log(stop) = b0 + b1 rx + b2 number + b3 size with event
# as the censoring indicator, at shapes lambda of either sign: the fit from the default start
# stops on a ridge at a positive shape while the profile rises as the shape falls.
#
# With z = (log t - mu)/sigma and k = 1/lambda^2 the log density is
#   log|lambda| - log sigma + k log k + k (lambda z - e^(lambda z)) - lgamma(k),
# and a right-censored row adds log of the gamma(k) tail beyond k e^(lambda z): the lower tail
# for lambda < 0, the upper for lambda > 0. The profile at each lambda maximises over b and
# log sigma (BFGS, then Nelder-Mead, from the previous lambda's optimum with sigma |lambda| kept).
#
# Writes tests/core/data/ggam_ridge_ref.csv (lambda, profile log likelihood).
#
#   Rscript tools/reference/core_ggam_ridge.R
library(survival)
out <- file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))),
                 "..", "..", "tests", "core", "data", "ggam_ridge_ref.csv")
b <- read.csv(file.path(dirname(out), "bladder_r.csv"))
X <- cbind(1, b$rx, b$number, b$size); w <- log(b$stop); d <- b$event
gg_ll <- function(par, lam) {
  beta <- par[1:4]; sig <- exp(par[5])
  z <- (w - X %*% beta) / sig; k <- 1 / lam^2; y <- exp(log(k) + lam * z)
  ldens <- log(abs(lam)) - log(sig) + k * log(k) - y + k * lam * z - lgamma(k)
  lsurv <- pgamma(y, k, lower.tail = lam < 0, log.p = TRUE)
  v <- sum(ifelse(d == 1, ldens, lsurv)); if (is.finite(v)) v else -1e10
}
sv <- survreg(Surv(stop, event) ~ rx + number + size, data = b)
res <- data.frame(lambda = numeric(), value = character())
for (way in c(-1, 1)) {
  st <- c(coef(sv), log(sv$scale)); prev <- 0.5 * way
  for (lam in way * c(0.5, 1, 2, 5, 10, 16.2552, 25)) {
    st[5] <- st[5] + log(prev / lam); prev <- lam
    for (rep in 1:4) {
      o <- optim(st, gg_ll, lam = lam, method = "BFGS",
                 control = list(fnscale = -1, maxit = 50000, reltol = 1e-15))
      o <- optim(o$par, gg_ll, lam = lam, control = list(fnscale = -1, maxit = 50000, reltol = 1e-15))
      st <- o$par
    }
    res[nrow(res) + 1, ] <- list(lam, sprintf("%.10g", o$value))
  }
}
write.csv(res, out, row.names = FALSE, quote = FALSE)
print(res)

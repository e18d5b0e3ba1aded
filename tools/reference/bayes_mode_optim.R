# Posterior modes of Weibull regressions (interval-censored, weighted rows of
# tests/core/data/survfit_rows.csv on log times) for the Bayesian posterior-mode search, found
# by optim from survreg's estimates. Priors: independent normal on the natural-scale
# coefficients (mean 0, variance 10) and gamma(a, b) on sigma, or gamma(a, b) on the Weibull
# shape 1/sigma. No Jacobian: the mode of the density in the sampled quantities.
# Output: tests/bayes/data/mode_ref.csv (case, parameter, value).
library(survival)
d <- read.csv("tests/core/data/survfit_rows.csv")
lo <- log(d$t1); hi <- log(d$t2)
ll <- function(b, s) {
  eta <- b[1] + b[2] * d$x1 + b[3] * d$x2
  zl <- (lo - eta) / s; zh <- (hi - eta) / s
  v <- ifelse(is.na(d$t1), log(-expm1(-exp(zh))),
       ifelse(is.na(d$t2), -exp(zl),
       ifelse(d$t1 == d$t2, zl - exp(zl) - log(s),
              log(exp(-exp(zl)) - exp(-exp(zh))))))
  sum(d$w * v)
}
fit <- survreg(Surv(t1, t2, type = "interval2") ~ x1 + x2, data = d, weights = w, dist = "weibull")
start <- c(coef(fit), log(fit$scale))
cases <- list(
  list(name = "normal10_gammascale", prior = function(b, s) -0.5 * sum(b^2) / 10 + (0.001 - 1) * log(s) - 0.001 * s),
  list(name = "uniform_gammascale", prior = function(b, s) (0.001 - 1) * log(s) - 0.001 * s),
  list(name = "normal10_wshape", prior = function(b, s) -0.5 * sum(b^2) / 10 + (2 - 1) * log(1 / s) - 0.5 / s)
)
out <- NULL
for (cs in cases) {
  f <- function(p) -(ll(p[1:3], exp(p[4])) + cs$prior(p[1:3], exp(p[4])))
  o <- optim(start, f, method = "BFGS", control = list(reltol = 1e-16, maxit = 10000))
  o <- optim(o$par, f, method = "Nelder-Mead", control = list(reltol = 1e-16, maxit = 20000))
  o <- optim(o$par, f, method = "BFGS", control = list(reltol = 1e-16, maxit = 10000))
  p <- c(o$par[1:3], exp(o$par[4]))
  out <- rbind(out, data.frame(case = cs$name, parameter = c("b0", "b1", "b2", "scale"),
                               value = sprintf("%.17g", p)))
}
write.csv(out, "tests/bayes/data/mode_ref.csv", row.names = FALSE, quote = FALSE)

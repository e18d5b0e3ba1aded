# Reference fits for the optimiser harness: parametric survival regressions by R's survreg on
# one small data set with exact, right-, left- and interval-censored rows and case weights.
# Writes tests/core/data/survfit_rows.csv (the observation rows: t1, t2 with an empty cell for a
# missing bound, x1, x2, weight; t1 = t2 exact, t2 empty right-censored, t1 empty left-censored)
# and tests/core/data/survfit_ref.csv (distribution, parameter: b0, b1, b2, scale, loglik on
# survreg's time scale).
#
#   Rscript tools/reference/core_survreg_fit.R
library(survival)
dir <- file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))),
                 "../../tests/core/data")
set.seed(20261214)
n <- 240
x1 <- round(rnorm(n), 3)
x2 <- rbinom(n, 1, 0.4)
w <- sample(c(1, 1, 1, 2), n, replace = TRUE)
t <- exp(1.2 + 0.5 * x1 - 0.7 * x2 + 0.6 * log(rexp(n)))
kind <- sample(c("exact", "right", "left", "interval"), n, replace = TRUE,
               prob = c(0.55, 0.25, 0.08, 0.12))
t1 <- t2 <- round(t, 4)
cens <- round(t * runif(n, 0.3, 1), 4)
t1[kind == "right"] <- cens[kind == "right"]
t2[kind == "right"] <- NA
t1[kind == "left"] <- NA
t2[kind == "left"] <- round(t[kind == "left"] * runif(sum(kind == "left"), 1, 2), 4)
lo <- round(t * runif(n, 0.5, 0.95), 4)
hi <- round(t * runif(n, 1.05, 1.8), 4)
t1[kind == "interval"] <- lo[kind == "interval"]
t2[kind == "interval"] <- hi[kind == "interval"]
rows <- data.frame(t1 = t1, t2 = t2, x1 = x1, x2 = x2, w = w)
write.csv(rows, file.path(dir, "survfit_rows.csv"), row.names = FALSE, quote = FALSE, na = "")

ref <- list()
ctl <- survreg.control(rel.tolerance = 1e-13, toler.chol = 1e-15, maxiter = 200)
for (dist in c("weibull", "lognormal", "loglogistic", "exponential")) {
  f <- survreg(Surv(t1, t2, type = "interval2") ~ x1 + x2, data = rows, weights = w,
               dist = dist, control = ctl)
  est <- c(coef(f), f$scale)
  ref[[dist]] <- data.frame(dist = dist, param = c("b0", "b1", "b2", "scale", "loglik"),
                            value = sprintf("%.17g", c(est, f$loglik[2])))
}
write.csv(do.call(rbind, ref), file.path(dir, "survfit_ref.csv"), row.names = FALSE, quote = FALSE)

# The generalized gamma model (z = (log t - eta)/sigma, Y = k e^(lambda z) ~ Gamma(k), k = 1/lambda^2)
# has no survreg distribution: its log-likelihood on the log-time scale is written here with
# dgamma and pgamma on the log scale and maximised by optim (BFGS, numerical gradients, tight
# tolerance), from the Weibull estimates with lambda = 1. Appended to survfit_ref.csv as
# "gamma": b0, b1, b2, scale, lambda, log-likelihood on the log-time scale.
ggll <- function(p) {
  b <- p[1:3]; s <- p[4]; lam <- p[5]
  if (s <= 0 || abs(lam) < 0.05) return(-1e300)
  k <- 1 / lam^2
  eta <- b[1] + b[2] * rows$x1 + b[3] * rows$x2
  y1 <- log(rows$t1); y2 <- log(rows$t2)
  logF <- function(z) pgamma(k * exp(lam * z), k, lower.tail = lam > 0, log.p = TRUE)
  logS <- function(z) pgamma(k * exp(lam * z), k, lower.tail = lam < 0, log.p = TRUE)
  ll <- numeric(n)
  ex <- !is.na(y1) & !is.na(y2) & rows$t1 == rows$t2
  rc <- !is.na(y1) & is.na(y2)
  lc <- is.na(y1)
  iv <- !is.na(y1) & !is.na(y2) & rows$t1 != rows$t2
  z <- (y1[ex] - eta[ex]) / s
  ll[ex] <- log(abs(lam)) + dgamma(k * exp(lam * z), k, log = TRUE) + log(k) + lam * z - log(s)
  ll[rc] <- logS((y1[rc] - eta[rc]) / s)
  ll[lc] <- logF((y2[lc] - eta[lc]) / s)
  zl <- (y1[iv] - eta[iv]) / s; zu <- (y2[iv] - eta[iv]) / s
  lu <- logF(zu); ll0 <- logF(zl)
  ll[iv] <- lu + log(-expm1(ll0 - lu))
  sum(rows$w * ll)
}
wb <- survreg(Surv(t1, t2, type = "interval2") ~ x1 + x2, data = rows, weights = w,
              dist = "weibull", control = ctl)
start <- c(coef(wb), wb$scale, 1)
r <- optim(start, function(p) -ggll(p), method = "BFGS",
           control = list(reltol = 1e-16, maxit = 10000, ndeps = rep(1e-6, 5)))
r <- optim(r$par, function(p) -ggll(p), method = "Nelder-Mead",
           control = list(reltol = 1e-16, maxit = 20000))
r <- optim(r$par, function(p) -ggll(p), method = "BFGS",
           control = list(reltol = 1e-16, maxit = 10000, ndeps = rep(1e-7, 5)))
gg <- data.frame(dist = "gamma", param = c("b0", "b1", "b2", "scale", "lambda", "loglik"),
                 value = sprintf("%.17g", c(r$par, -r$value)))
write.table(gg, file.path(dir, "survfit_ref.csv"), append = TRUE, sep = ",", row.names = FALSE,
            col.names = FALSE, quote = FALSE)

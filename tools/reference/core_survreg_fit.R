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

# Reference fits for the likelihood and maximum-likelihood fit of the procedure core, with
# standard errors from the inverse information matrix:
#  - survreg on tests/core/data/survfit_rows.csv (exact, right-, left- and interval-censored rows,
#    case weights) for every distribution, on log times and (extreme, gaussian, logistic) on the
#    times themselves; the scale's standard error is scale x SE(log scale);
#  - glm binomial with probit, logit and cloglog links on events/trials data (standard errors
#    from the observed information, numDeriv's Hessian of the log-likelihood at glm's estimates:
#    glm's own are from the expected information, which differs for non-canonical links);
#  - MASS::polr (probit) on a four-level ordinal response (the module's slopes are polr's
#    negated, its intercepts polr's cut points).
# Writes tests/core/data/fit_class.csv, fit_events.csv, fit_ordinal.csv and fit_ref.csv (case,
# param, value).
#
#   Rscript tools/reference/core_fit_reference.R
library(survival)
library(MASS)
library(numDeriv)
dir <- file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))),
                 "../../tests/core/data")
rows <- read.csv(file.path(dir, "survfit_rows.csv"))
out <- list()
put <- function(case, names, values)
  out[[length(out) + 1]] <<- data.frame(case = case, param = names, value = sprintf("%.17g", values))

ctl <- survreg.control(rel.tolerance = 1e-13, toler.chol = 1e-15, maxiter = 200)
fits <- list(weibull = "weibull", lognormal = "lognormal", loglogistic = "loglogistic",
             exponential = "exponential", extreme = "extreme", normal = "gaussian",
             logistic = "logistic")
for (case in names(fits)) {
  dist <- fits[[case]]
  f <- survreg(Surv(t1, t2, type = "interval2") ~ x1 + x2, data = rows, weights = w,
               dist = dist, control = ctl)
  v <- f$var
  se <- sqrt(diag(v))
  if (dist == "exponential") {
    put(case, c("b0", "b1", "b2", "scale", "loglik", "se_b0", "se_b1", "se_b2"),
        c(coef(f), 1, f$loglik[2], se[1:3]))
  } else {
    put(case, c("b0", "b1", "b2", "scale", "loglik", "se_b0", "se_b1", "se_b2", "se_scale"),
        c(coef(f), f$scale, f$loglik[2], se[1:3], f$scale * se[4]))
  }
}

# A CLASS variable (its last level the reference) and an offset, on the same rows.
cl <- rows
cl$g <- c("a", "b", "c")[(seq_len(nrow(cl)) - 1) %% 3 + 1]
cl$off <- round(0.1 * (((seq_len(nrow(cl)) - 1) * 7) %% 5), 2)
write.csv(cl, file.path(dir, "fit_class.csv"), row.names = FALSE, quote = FALSE, na = "")
cl$g <- relevel(factor(cl$g), ref = "c")
f <- survreg(Surv(t1, t2, type = "interval2") ~ x1 + g + offset(off), data = cl, weights = w,
             dist = "weibull", control = ctl)
put("weibull_class_offset", c("b0", "x1", "ga", "gb", "scale", "loglik"),
    c(coef(f), f$scale, f$loglik[2]))

# Events/trials.
set.seed(20261215)
ne <- 60
ev <- data.frame(dose = round(runif(ne, 0.2, 3), 3), x2 = rbinom(ne, 1, 0.5))
ev$n <- sample(8:25, ne, replace = TRUE)
ev$r <- rbinom(ne, ev$n, pnorm(-1.2 + 0.8 * ev$dose - 0.4 * ev$x2))
write.csv(ev, file.path(dir, "fit_events.csv"), row.names = FALSE, quote = FALSE)
for (link in c("probit", "logit", "cloglog")) {
  f <- glm(cbind(r, n - r) ~ dose + x2, family = binomial(link = link), data = ev,
           control = glm.control(epsilon = 1e-14, maxit = 100))
  X <- model.matrix(f)
  linkinv <- binomial(link = link)$linkinv
  ll <- function(b) {
    p <- linkinv(drop(X %*% b))
    sum(ev$r * log(p) + (ev$n - ev$r) * log1p(-p))
  }
  info <- -numDeriv::hessian(ll, coef(f))
  put(paste0("events_", link), c("b0", "b1", "b2", "loglik", "se_b0", "se_b1", "se_b2"),
      c(coef(f), ll(coef(f)), sqrt(diag(solve(info)))))
}

# Ordinal, four levels.
set.seed(20261216)
no <- 200
od <- data.frame(x1 = round(rnorm(no), 3), x2 = rbinom(no, 1, 0.5))
lat <- 0.9 * od$x1 - 0.6 * od$x2 + rnorm(no)
od$y <- cut(lat, c(-Inf, -0.8, 0.1, 0.9, Inf), labels = FALSE)
od$w <- sample(c(1, 1, 2), no, replace = TRUE)
write.csv(od, file.path(dir, "fit_ordinal.csv"), row.names = FALSE, quote = FALSE)
f <- polr(factor(y) ~ x1 + x2, data = od, weights = w, method = "probit", Hess = TRUE,
          control = list(reltol = 1e-15, maxit = 1000))
se <- sqrt(diag(solve(f$Hessian)))
put("ordinal_probit", c("zeta1", "zeta2", "zeta3", "x1", "x2", "loglik", "se_x1", "se_x2",
                        "se_zeta1", "se_zeta2", "se_zeta3"),
    c(f$zeta, coef(f), as.numeric(logLik(f)), se))

# Interval-censored data without an exact time (breast cosmesis, radiotherapy arms): all rows,
# and the rows with both bounds only. Left-censored rows have an empty lower bound.
cz <- read.csv(file.path(dir, "..", "..", "..", "examples", "cosmesis", "cosmesis.csv"))
write.csv(cz, file.path(dir, "fit_cosmesis.csv"), row.names = FALSE, quote = FALSE, na = "")
ci <- cz[!is.na(cz$lower) & !is.na(cz$upper), ]
write.csv(ci, file.path(dir, "fit_cosmesis_iv.csv"), row.names = FALSE, quote = FALSE, na = "")
for (nm in c("cosmesis", "cosmesis_iv")) {
  d <- if (nm == "cosmesis") cz else ci
  f <- survreg(Surv(lower, upper, type = "interval2") ~ 1, data = d, dist = "weibull",
               control = survreg.control(rel.tolerance = 1e-13, iter.max = 200))
  put(paste0(nm, "_weibull"), c("b0", "scale", "loglik"), c(coef(f), f$scale, f$loglik[2]))
}
write.csv(do.call(rbind, out), file.path(dir, "fit_ref.csv"), row.names = FALSE, quote = FALSE)

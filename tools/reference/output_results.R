# Reference values of the result tables (parameter estimates with Wald limits and chi-squares,
# derived Weibull rows, fit statistics, covariance and correlation, Lagrange statistics, last
# Hessian) for the fits of tests/output/test_results.cpp, on the data sets of tests/core/data:
#  - survreg on survfit_rows.csv (case weights w; exact, right-, left- and interval-censored
#    rows) for every distribution; the scale's limits are exp(log sigma -+ z se(log sigma)), its
#    variance sigma^2 Var(log sigma), covariances with it sigma Cov(b, log sigma); Weibull shape
#    1/sigma and scale exp(b0) by the delta method; -2 LLu = -2 loglik, -2 LL adds
#    -2 sum(w log t) over the exact rows; AIC, AICC, BIC with k estimated parameters and
#    n = sum of weights;
#  - NOINT and NOSCALE (scale 1): the score (Lagrange multiplier) statistic of the fixed
#    parameter at the restricted fit, g^2 [I^-1]_ff from numDeriv's gradient and Hessian;
#  - glm binomial (probit, logit, cloglog) on fit_events.csv, standard errors from numDeriv's
#    observed information; MASS::polr (probit) on fit_ordinal.csv: intercept zeta1, Intercept2
#    and Intercept3 zeta_j - zeta1, slopes -beta, errors from numDeriv's Hessian of the
#    log-likelihood in those parameters.
# Writes tests/output/data/results_ref.csv (case, table, row, column, value).
#
#   Rscript tools/reference/output_results.R
library(survival)
library(MASS)
library(numDeriv)
here <- dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE)))
data <- file.path(here, "../../tests/core/data")
outdir <- file.path(here, "../../tests/output/data")
dir.create(outdir, showWarnings = FALSE)
rows <- read.csv(file.path(data, "survfit_rows.csv"))
out <- list()
put <- function(case, table, row, column, value)
  out[[length(out) + 1]] <<- data.frame(case = case, table = table, row = row, column = column,
                                        value = sprintf("%.17g", value))
ctl <- survreg.control(rel.tolerance = 1e-13, toler.chol = 1e-15, maxiter = 200)

wald <- function(case, names, b, se, z) {
  for (i in seq_along(names)) {
    put(case, "ParameterEstimates", names[i], "Estimate", b[i])
    put(case, "ParameterEstimates", names[i], "StdErr", se[i])
    put(case, "ParameterEstimates", names[i], "LowerCL", b[i] - z * se[i])
    put(case, "ParameterEstimates", names[i], "UpperCL", b[i] + z * se[i])
    put(case, "ParameterEstimates", names[i], "ChiSq", (b[i] / se[i])^2)
    put(case, "ParameterEstimates", names[i], "ProbChiSq", pchisq((b[i] / se[i])^2, 1, lower.tail = FALSE))
  }
}
row4 <- function(case, name, est, se, lo, up) {
  put(case, "ParameterEstimates", name, "Estimate", est)
  put(case, "ParameterEstimates", name, "StdErr", se)
  put(case, "ParameterEstimates", name, "LowerCL", lo)
  put(case, "ParameterEstimates", name, "UpperCL", up)
}
fitstats <- function(case, table, ll, k, n) {
  aic <- -2 * ll + 2 * k
  put(case, table, "1", "Value", -2 * ll)
  put(case, table, "2", "Value", aic)
  put(case, table, "3", "Value", aic + 2 * k * (k + 1) / (n - k - 1))
  put(case, table, "4", "Value", -2 * ll + k * log(n))
}

# survreg fit; names of the regression rows; covariance in sigma units.
surv <- function(case, formula, dist, names, alpha = 0.05, logt = TRUE, matrices = FALSE,
                 scale = 0, data = rows) {
  f <- if (scale) survreg(formula, data = data, weights = w, dist = dist, control = ctl, scale = scale)
       else survreg(formula, data = data, weights = w, dist = dist, control = ctl)
  z <- qnorm(1 - alpha / 2)
  b <- coef(f)
  p <- length(b)
  v <- f$var
  sigma <- f$scale
  free <- dist != "exponential" && scale == 0
  wald(case, names, b, sqrt(diag(v))[1:p], z)
  J <- diag(c(rep(1, p), if (free) sigma))
  V <- J %*% v %*% J
  if (free) {
    sl <- sqrt(v[p + 1, p + 1])
    row4(case, "Scale", sigma, sigma * sl, sigma * exp(-z * sl), sigma * exp(z * sl))
  } else {
    row4(case, "Scale", sigma, 0, sigma, sigma)
  }
  weib <- dist %in% c("weibull", "exponential")
  if (weib) {
    if (free) {
      sl <- sqrt(v[p + 1, p + 1])
      row4(case, "Weibull Shape", 1 / sigma, sl / sigma, 1 / (sigma * exp(z * sl)), 1 / (sigma * exp(-z * sl)))
    } else {
      row4(case, "Weibull Shape", 1 / sigma, 0, 1 / sigma, 1 / sigma)
    }
    if (p == 1 && names[1] == "Intercept") {
      se0 <- sqrt(v[1, 1])
      row4(case, "Weibull Scale", exp(b[1]), exp(b[1]) * se0, exp(b[1] - z * se0), exp(b[1] + z * se0))
    }
  }
  k <- p + free
  n <- sum(data$w)
  ll <- f$loglik[2]
  if (logt) {
    exact <- data$t1 == data$t2 & !is.na(data$t1) & !is.na(data$t2)
    fitstats(case, "FitStatistics", ll + sum(data$w[exact] * log(data$t1[exact])), k, n)
    fitstats(case, "FitStatisticsUL", ll, k, n)
  } else {
    fitstats(case, "FitStatistics", ll, k, n)
  }
  if (matrices) {
    all <- c(names, if (free) "Scale")
    V <- V[seq_along(all), seq_along(all)]
    C <- V / outer(sqrt(diag(V)), sqrt(diag(V)))
    for (i in seq_along(all))
      for (j in seq_along(all)) {
        put(case, "CovB", all[i], all[j], V[i, j])
        put(case, "CorrB", all[i], all[j], C[i, j])
      }
  }
  invisible(f)
}

# Weighted log-likelihood of the interval-coded rows on the log scale, parameters
# (b, sigma), X the design; used for the Hessian and the score tests.
survll <- function(theta, X, dist) {
  p <- ncol(X)
  b <- theta[1:p]
  s <- theta[p + 1]
  eta <- drop(X %*% b)
  dd <- survreg.distributions[[dist]]
  if (!is.null(dd$dist)) dd <- survreg.distributions[[dd$dist]]
  lo <- (log(rows$t1) - eta) / s
  hi <- (log(rows$t2) - eta) / s
  ll <- numeric(nrow(rows))
  F <- function(z) dd$density(z)[, 1]
  S <- function(z) dd$density(z)[, 2]
  dens <- function(z) dd$density(z)[, 3]
  for (i in seq_len(nrow(rows))) {
    l <- rows$t1[i]
    h <- rows$t2[i]
    if (!is.na(l) && !is.na(h) && l == h) ll[i] <- log(dens(lo[i])) - log(s)
    else if (is.na(l)) ll[i] <- log(F(hi[i]))
    else if (is.na(h)) ll[i] <- log(S(lo[i]))
    else ll[i] <- log(F(hi[i]) - F(lo[i]))
  }
  sum(rows$w * ll)
}
X <- cbind(1, rows$x1, rows$x2)

f <- surv("weibull", Surv(t1, t2, type = "interval2") ~ x1 + x2, "weibull",
          c("Intercept", "x1", "x2"), matrices = TRUE)
H <- -numDeriv::hessian(survll, c(coef(f), f$scale), X = X, dist = "weibull")
pn <- c("Intercept", "x1", "x2", "Scale")
for (i in 1:4) for (j in 1:4) put("weibull", "LastHess", pn[i], pn[j], H[i, j])

surv("exponential", Surv(t1, t2, type = "interval2") ~ x1 + x2, "exponential", c("Intercept", "x1", "x2"))
surv("lognormal", Surv(t1, t2, type = "interval2") ~ x1 + x2, "lognormal", c("Intercept", "x1", "x2"))
surv("loglogistic", Surv(t1, t2, type = "interval2") ~ x1 + x2, "loglogistic", c("Intercept", "x1", "x2"))
surv("extreme", Surv(t1, t2, type = "interval2") ~ x1 + x2, "extreme", c("Intercept", "x1", "x2"), logt = FALSE)
surv("normal", Surv(t1, t2, type = "interval2") ~ x1 + x2, "gaussian", c("Intercept", "x1", "x2"), logt = FALSE)
surv("logistic", Surv(t1, t2, type = "interval2") ~ x1 + x2, "logistic", c("Intercept", "x1", "x2"), logt = FALSE)
surv("weibull_int", Surv(t1, t2, type = "interval2") ~ 1, "weibull", "Intercept")
surv("weibull_alpha", Surv(t1, t2, type = "interval2") ~ x1 + x2, "weibull", c("Intercept", "x1", "x2"),
     alpha = 0.1)
# CLASS x2 with the last level (1) as the reference.
rows$x2f <- factor(rows$x2, levels = c(1, 0))
surv("weibull_class", Surv(t1, t2, type = "interval2") ~ x1 + x2f, "weibull", c("Intercept", "x1", "x2:0"))

# NOINT: the restricted fit, then the score statistic of the intercept (lognormal; at the
# restricted Weibull fit the information is not positive definite and the statistic is missing).
surv("weibull_noint", Surv(t1, t2, type = "interval2") ~ x1 + x2 - 1, "weibull", c("x1", "x2"))
f <- surv("lognormal_noint", Surv(t1, t2, type = "interval2") ~ x1 + x2 - 1, "lognormal", c("x1", "x2"))
# The score from numDeriv's gradient (Richardson, small steps); [I^-1]_00 from survreg's own
# information at the restricted estimates (maxiter = 0 keeps the initial values), since
# numDeriv's Hessian of this likelihood moves in the fourth digit with its step settings.
# [I^-1]_00 does not depend on whether the scale is taken as sigma or log sigma (its score is 0).
th <- c(0, coef(f), f$scale)
g <- numDeriv::grad(survll, th, X = X, dist = "lognormal", method.args = list(eps = 1e-4, d = 1e-4, r = 8, v = 2))
f0 <- suppressWarnings(survreg(Surv(t1, t2, type = "interval2") ~ x1 + x2, data = rows, weights = w,
                               dist = "lognormal", init = c(0, coef(f), log(f$scale)),
                               control = survreg.control(maxiter = 0)))
put("lognormal_noint", "LagrangeStatistics", "Intercept", "ChiSq", g[1]^2 * f0$var[1, 1])
# NOSCALE SCALE=1.
f <- surv("weibull_noscale", Surv(t1, t2, type = "interval2") ~ x1 + x2, "weibull",
          c("Intercept", "x1", "x2"), scale = 1)
th <- c(coef(f), 1)
g <- numDeriv::grad(survll, th, X = X, dist = "weibull")
I <- -numDeriv::hessian(survll, th, X = X, dist = "weibull")
put("weibull_noscale", "LagrangeStatistics", "Scale", "ChiSq", g[4]^2 * solve(I)[4, 4])

# Events/trials.
ev <- read.csv(file.path(data, "fit_events.csv"))
for (link in c("probit", "logit", "cloglog")) {
  f <- glm(cbind(r, n - r) ~ dose + x2, family = binomial(link = link), data = ev,
           control = glm.control(epsilon = 1e-14, maxit = 100))
  Xe <- model.matrix(f)
  linkinv <- binomial(link = link)$linkinv
  ll <- function(b) {
    p <- linkinv(drop(Xe %*% b))
    sum(ev$r * log(p) + (ev$n - ev$r) * log1p(-p))
  }
  info <- -numDeriv::hessian(ll, coef(f))
  wald(paste0("events_", link), c("Intercept", "dose", "x2"), coef(f), sqrt(diag(solve(info))), qnorm(0.975))
}

# Ordinal probit: parameters (zeta1, zeta2 - zeta1, zeta3 - zeta1, -beta).
od <- read.csv(file.path(data, "fit_ordinal.csv"))
f <- polr(factor(y) ~ x1 + x2, data = od, weights = w, method = "probit",
          control = list(reltol = 1e-15, maxit = 1000))
llo <- function(t) {
  z <- c(-Inf, t[1], t[1] + t[2], t[1] + t[3], Inf)
  eta <- -(t[4] * od$x1 + t[5] * od$x2)   # the module's slopes are -beta
  sum(od$w * log(pnorm(z[od$y + 1] - eta) - pnorm(z[od$y] - eta)))
}
t0 <- c(f$zeta[1], f$zeta[2] - f$zeta[1], f$zeta[3] - f$zeta[1], -coef(f))
# Polish polr's optimum by Newton steps on the exact log-likelihood.
for (it in 1:20) {
  g <- numDeriv::grad(llo, t0)
  t0 <- t0 - solve(numDeriv::hessian(llo, t0), g)
}
info <- -numDeriv::hessian(llo, t0)
wald("ordinal", c("Intercept", "Intercept2", "Intercept3", "x1", "x2"), t0, sqrt(diag(solve(info))), qnorm(0.975))

write.csv(do.call(rbind, out), file.path(outdir, "results_ref.csv"), row.names = FALSE, quote = TRUE)

# Events/trials data with a natural response rate, and the maximum-likelihood fit of the model
# P = C + (1 - C) F(b0 + b1 dose) with C estimated (OPTC), for the normal and logistic F.
# The data: doses 0 to 6, two groups at each dose (40 and 60 trials), events drawn with the
# response probability 0.15 + 0.85 Phi(-3 + 0.9 dose) from a fixed seed; written once to
# tests/core/data/optc_natural.csv and read back from there when it exists.
# The reference is direct maximisation of the binomial log-likelihood (without the binomial
# coefficients) over (b0, b1, C) by optim from several starts, polished by Newton steps on the
# analytic gradient; the standard errors from the inverse of minus its Hessian (central
# differences of the gradient). Written to tests/core/data/optc_ref.csv (case, param, value).
#
#   Rscript tools/reference/core_optc_natural.R
dir <- file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))),
                 "../../tests/core/data")
f <- file.path(dir, "optc_natural.csv")
if (!file.exists(f)) {
  set.seed(20430)
  dose <- rep(0:6, each = 2)
  n <- rep(c(40, 60), 7)
  r <- rbinom(length(n), n, 0.15 + 0.85 * pnorm(-3 + 0.9 * dose))
  write.csv(data.frame(dose = dose, n = n, r = r), f, row.names = FALSE, quote = FALSE)
}
d <- read.csv(f)

out <- list()
put <- function(case, names, values)
  out[[length(out) + 1]] <<- data.frame(case = case, param = names, value = sprintf("%.17g", values))

for (case in c("normal", "logistic")) {
  F <- if (case == "normal") pnorm else plogis
  f <- if (case == "normal") dnorm else dlogis
  ll <- function(th) {
    if (th[3] < 0 || th[3] >= 1) return(-Inf)
    P <- th[3] + (1 - th[3]) * F(th[1] + th[2] * d$dose)
    sum(ifelse(d$r > 0, d$r * log(P), 0) + ifelse(d$n > d$r, (d$n - d$r) * log1p(-P), 0))
  }
  # The gradient, analytic: dl/dP = r/P - (n - r)/(1 - P), dP/deta = (1 - C) f(eta),
  # dP/dC = 1 - F(eta); the Hessian by central differences of it.
  grad <- function(th) {
    eta <- th[1] + th[2] * d$dose
    P <- th[3] + (1 - th[3]) * F(eta)
    u <- d$r / P - (d$n - d$r) / (1 - P)
    c(sum(u * (1 - th[3]) * f(eta)), sum(u * (1 - th[3]) * f(eta) * d$dose), sum(u * (1 - F(eta))))
  }
  hess <- function(th) sapply(1:3, function(k) { h <- 1e-5 * max(1, abs(th[k])); e <- replace(numeric(3), k, h)
                                                 (grad(th + e) - grad(th - e)) / (2 * h) })
  best <- NULL
  for (c0 in c(0.01, 0.1, 0.2, 0.3)) for (b1 in c(0.5, 1, 2)) {
    o <- optim(c(-3, b1, c0), function(th) -ll(th), method = "Nelder-Mead",
               control = list(reltol = 1e-14, maxit = 20000))
    o <- optim(o$par, function(th) -ll(th), function(th) -grad(th), method = "BFGS",
               control = list(reltol = 1e-16, maxit = 1000))
    if (is.null(best) || o$value < best$value) best <- o
  }
  th <- best$par
  for (i in 1:20) th <- th - solve(hess(th), grad(th))   # Newton polish
  stopifnot(max(abs(grad(th))) < 1e-8, th[3] > 0)
  se <- sqrt(diag(solve(-hess(th))))
  put(case, c("Intercept", "dose", "_C_", "loglike", "se_Intercept", "se_dose", "se__C_"),
      c(th, ll(th), se))
  # The log-likelihood at C = 0 with (b0, b1) at their best there: the value of a fit held at
  # the bound.
  o0 <- optim(c(-3, 1), function(b) -ll(c(b, 0)), method = "BFGS", control = list(reltol = 1e-16))
  put(case, "loglike_c0", -o0$value)
}
write.csv(do.call(rbind, out), file.path(dir, "optc_ref.csv"), row.names = FALSE, quote = FALSE)

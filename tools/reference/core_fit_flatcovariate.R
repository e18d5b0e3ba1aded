# A Weibull fit whose maximum lies far out along one covariate: events 5, 8, 6, 3 at x1 = 0,
# right-censored 9 and 11 at x1 = 1, one event 7 at x1 = e (1e-7, 1e-9, 1e-11, 1e-12). The censored rows
# want x1's coefficient large; the event at e wants b1 e = u, its own shift, so the maximum is
# at b1 = u / e (u about 0.1135) with log likelihood -1.0692 on the log time scale, and the
# coefficient's standard error about 0.283 / e. Before it the log likelihood has a plateau:
# once the censored rows are satisfied (b1 above about 7) it rises only by e b1 times a bounded
# slope, below double precision's resolution of the log likelihood for e = 1e-12. The plateau's
# supremum is the fit of the five events at one location (intercept only).
# Written to tests/core/data/flatcov_ref.csv (case, quantity, value):
#   plateau   b0, scale, loglik: survreg on the five events alone (log time scale)
#   survreg_E b0, b1, scale, loglik: survreg with its default control on the seven rows
#   max_E     b0, b1, scale, loglik, se_b1: the maximum, by optim in (b0, u = b1 e, log scale)
#             (so that its Hessian is well conditioned), b1 = u / e.
#
#   Rscript tools/reference/core_fit_flatcovariate.R
library(survival)
dir <- file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))),
                 "../../tests/core/data")
out <- list()
put <- function(case, names, values)
  out[[length(out) + 1]] <<- data.frame(case = case, quantity = names,
                                        value = sprintf("%.12g", values))
t <- c(5, 8, 6, 3, 9, 11, 7)
c <- c(1, 1, 1, 1, 0, 0, 1)
# The log likelihood of log t (without the Jacobian -sum log t of the events).
jac <- sum(log(t[c == 1]))
five <- survreg(Surv(t[c == 1]) ~ 1, dist = "weibull")
put("plateau", c("b0", "scale", "loglik"), c(coef(five), five$scale, five$loglik[2] + jac))
for (e in c(1e-7, 1e-9, 1e-11, 1e-12)) {
  tag <- sprintf("%.0e", e)
  tag <- sub("e-0", "e-", tag)
  x <- c(0, 0, 0, 0, 1, 1, e)
  f <- survreg(Surv(t, c) ~ x, dist = "weibull")
  put(paste0("survreg_", tag), c("b0", "b1", "scale", "loglik"),
      c(coef(f), f$scale, f$loglik[2] + jac))
  y <- log(t)
  ll <- function(q) {
    s <- exp(q[3])
    z <- (y - q[1] - (q[2] / e) * x) / s
    sum(ifelse(c == 1, z - exp(z) - log(s), -exp(z)))
  }
  o <- optim(c(1.86, 0.1, log(0.25)), function(q) -ll(q), method = "BFGS",
             control = list(reltol = 1e-16, maxit = 10000))
  h <- optimHess(o$par, function(q) -ll(q))
  se <- sqrt(diag(solve(h)))
  put(paste0("max_", tag), c("b0", "b1", "scale", "loglik", "se_b1"),
      c(o$par[1], o$par[2] / e, exp(o$par[3]), -o$value, se[2] / e))
}
write.csv(do.call(rbind, out), file.path(dir, "flatcov_ref.csv"), row.names = FALSE, quote = FALSE)

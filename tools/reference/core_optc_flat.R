# PROBIT with a natural rate (OPTC) on data whose responses do not depend on the dose.
#   r99: 99 of 100 at each of the doses 1 to 5: one common rate, 0.99, is the best fit; any rate
#        C from 0 to 0.99 with an intercept to match gives it (the rate and the intercept are not
#        separately determined).
#   r20: 20, 20, 19, 20, 20 of 20 at the doses 1 to 5: one common rate (99/100) is a saddle; the
#        likelihood is larger towards a step in the dose (59/60 on one side, events alone on the
#        other), its supremum the isotonic fit's, approached only as the slope runs off.
#   grid: two covariates on a 3 x 3 grid, 99 of 100 at its centre and 97 of 100 elsewhere: the
#        fit's slopes are 0 by symmetry, and there the rate and the intercept trade along a
#        curve of equal fits (the isotonic bound is written only for one covariate).
# The model P = C + (1 - C) Phi(b0 + b1 dose), maximised by optim (Nelder-Mead, then BFGS) in
# (b0, b1, logit C) from several starts, some steep; the best value found is written, with the
# closed forms: the pooled log likelihood E log p + N log(1 - p) and the isotonic fit's (the
# better of the two ways, by isoreg). Log likelihoods without the binomial coefficients.
# Written to tests/core/data/optc_flat_ref.csv (case, quantity, value).
#
#   Rscript tools/reference/core_optc_flat.R
dir <- file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))),
                 "../../tests/core/data")
g <- expand.grid(x1 = 1:3, x2 = 1:3)
sets <- list(r99 = data.frame(dose = 1:5, n = 100, r = 99),
             r20 = data.frame(dose = 1:5, n = 20, r = c(20, 20, 19, 20, 20)),
             grid = data.frame(dose = g$x1, x2 = g$x2, n = 100,
                               r = ifelse(g$x1 == 2 & g$x2 == 2, 99, 97)))
binll <- function(r, n, p) sum(ifelse(r > 0, r * log(p), 0) + ifelse(n > r, (n - r) * log1p(-p), 0))
out <- list()
put <- function(case, names, values)
  out[[length(out) + 1]] <<- data.frame(case = case, quantity = names,
                                        value = sprintf("%.12g", values))
for (case in names(sets)) {
  d <- sets[[case]]
  x2 <- if (is.null(d$x2)) 0 * d$dose else d$x2
  ll <- function(th) {
    C <- plogis(th[3])
    P <- C + (1 - C) * pnorm(th[1] + th[2] * d$dose + th[4] * x2)
    v <- binll(d$r, d$n, P)
    if (is.finite(v)) v else -1e10
  }
  best <- -Inf
  for (s in list(c(0, 0, 0, 0), c(-3, 1, 2, 0), c(2, 0, -1, 0), c(-30, 10, 4, 0),
                 c(25, -10, 4, 0), c(-3, 0.5, 2, 0.5), c(-3, -0.5, 2, 0.5), c(-20, 5, 4, -5))) {
    if (is.null(d$x2)) s[4] <- 0
    free <- if (is.null(d$x2)) 1:3 else 1:4
    f <- function(t) { th <- s; th[free] <- t; -ll(th) }
    o <- optim(s[free], f, control = list(maxit = 20000, reltol = 1e-14))
    o <- optim(o$par, f, method = "BFGS", control = list(maxit = 1000, reltol = 1e-15))
    best <- max(best, -o$value)
  }
  p <- sum(d$r) / sum(d$n)
  iso <- function(x) {
    f <- isoreg(x, d$r / d$n)  # equal weights: every dose has the same n here
    q <- f$yf[order(order(x))]
    binll(d$r, d$n, q)
  }
  one <- is.null(d$x2)
  put(case, c("pooled_p", "pooled", if (one) "isotonic", "optim"),
      c(p, binll(d$r, d$n, rep(p, nrow(d))), if (one) max(iso(d$dose), iso(-d$dose)), best))
}
write.csv(do.call(rbind, out), file.path(dir, "optc_flat_ref.csv"), row.names = FALSE, quote = FALSE)

# PROBIT with a natural rate (OPTC) on data whose fit gives the observations two response
# probabilities, p1 < p2: every rate C from 0 to p1 with an intercept and slope to match
# (pnorm(eta_k) = (p_k - C) / (1 - C)) gives the same likelihood, so that the rate, the intercept
# and the slope are not separately determined.
#   bin:    one binary covariate x, 10 of 50 at x = 0 and 30 of 50 at x = 1.
#   ab:     a 2 x 2 layout (a, b), 40 of 50 where a = 0 and 45 of 50 where a = 1, whatever b.
#   abrows: the same layout as binary rows, 10 per cell, the first level (y = 0, the event) in
#           3 of 10 where a = 0 and in 7 of 10 where a = 1.
# The model P = C + (1 - C) Phi(b0 + b'x) is maximised by optim (Nelder-Mead, then BFGS) in
# (b0, b, logit C) from several starts ("optim"); the profile at C = 0 and at C = p1 / 2 (the
# best over b0 and b with C held, "profile0", "profilehalf") shows the curve of equal fits. The
# closed forms: the groups' proportions p1 and p2 and their log likelihood ("groups"); with
# p1 < p2 the saturated fit over the two groups, the best fit here, as each group is one
# covariate pattern or its patterns share its proportion. Log likelihoods without the binomial
# coefficients. Written to tests/core/data/optc_two_ref.csv (case, quantity, value).
#
#   Rscript tools/reference/core_optc_two.R
dir <- file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))),
                 "../../tests/core/data")
ab <- expand.grid(a = 0:1, b = 0:1)
sets <- list(bin = data.frame(x = 0:1, z = 0, n = 50, r = c(10, 30)),
             ab = data.frame(x = ab$a, z = ab$b, n = 50, r = ifelse(ab$a == 0, 40, 45)),
             abrows = data.frame(x = ab$a, z = ab$b, n = 10, r = ifelse(ab$a == 0, 3, 7)))
binll <- function(r, n, p) sum(ifelse(r > 0, r * log(p), 0) + ifelse(n > r, (n - r) * log1p(-p), 0))
out <- list()
put <- function(case, names, values)
  out[[length(out) + 1]] <<- data.frame(case = case, quantity = names,
                                        value = sprintf("%.12g", values))
for (case in names(sets)) {
  d <- sets[[case]]
  two <- case != "bin"
  ll <- function(th, C) {
    P <- C + (1 - C) * pnorm(th[1] + th[2] * d$x + th[3] * d$z)
    v <- binll(d$r, d$n, P)
    if (is.finite(v)) v else -1e10
  }
  fit <- function(f, s) {
    o <- optim(s, f, control = list(maxit = 20000, reltol = 1e-14))
    o <- optim(o$par, f, method = "BFGS", control = list(maxit = 1000, reltol = 1e-15))
    -o$value
  }
  free <- if (two) 1:3 else 1:2
  best <- -Inf
  for (s in list(c(0, 0, 0, 0), c(-3, 1, 0.5, 2), c(2, 0, -0.5, -1), c(-1, 2, 0, -3),
                 c(-8, 4, 1, 4))) {
    f <- function(t) { th <- c(0, 0, 0); th[free] <- t[seq_along(free)]
                       -ll(th, plogis(t[length(free) + 1])) }
    best <- max(best, fit(f, s[c(free, 4)]))
  }
  E <- tapply(d$r, d$x, sum); N <- tapply(d$n, d$x, sum)
  p <- sort(E / N)
  groups <- binll(E, N, E / N)
  profile <- function(C) {
    f <- function(t) { th <- c(0, 0, 0); th[free] <- t; -ll(th, C) }
    max(sapply(list(c(0, 0, 0), c(-1, 1, 0), c(1, -1, 0.2)), function(s) fit(f, s[free])))
  }
  put(case, c("p1", "p2", "groups", "optim", "profile0", "profilehalf"),
      c(p[1], p[2], groups, best, profile(0), profile(p[1] / 2)))
}
write.csv(do.call(rbind, out), file.path(dir, "optc_two_ref.csv"), row.names = FALSE, quote = FALSE)

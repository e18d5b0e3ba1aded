# Reference values of the per-observation kernels for exact, right- and left-censored values:
# v = -log f(z), -log S(z), -log F(z) of the standardized extreme-value (minimum), logistic,
# normal and generalized gamma distributions, from R's density and distribution functions on
# the log scale (dlogis/plogis, dnorm/pnorm, dgamma/pgamma with log.p) and the closed forms of
# the extreme-value law. Writes tests/core/data/kernel_values.csv.
#
#   Rscript tools/reference/core_kernels.R
out <- file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))),
                 "../../tests/core/data/kernel_values.csv")
zs <- c(-40, -30, -21.5, -20, -10, -5, -1, -0.3, 0, 0.3, 1, 2.5, 5, 10, 20, 30, 40)
rows <- list()
add <- function(fam, lam, code, z, v) rows[[length(rows) + 1]] <<-
  data.frame(family = fam, lambda = lam, code = code, z = z, v = v)
for (z in zs) {
  # extreme value (minimum): S = exp(-e^z)
  w <- exp(z)
  add("ev", 0, 0, z, w - z)
  add("ev", 0, -1, z, w)
  add("ev", 0, -2, z, if (w <= log(2)) -log(-expm1(-w)) else -log1p(-exp(-w)))
  add("logis", 0, 0, z, -dlogis(z, log = TRUE))
  add("logis", 0, -1, z, -plogis(z, lower.tail = FALSE, log.p = TRUE))
  add("logis", 0, -2, z, -plogis(z, log.p = TRUE))
  add("norm", 0, 0, z, -dnorm(z, log = TRUE))
  add("norm", 0, -1, z, -pnorm(z, lower.tail = FALSE, log.p = TRUE))
  add("norm", 0, -2, z, -pnorm(z, log.p = TRUE))
}
# Generalized gamma: Y = k e^(lambda z) ~ Gamma(k, 1), k = 1/lambda^2; the right tail of z is
# the upper tail of Y for lambda > 0 and the lower tail for lambda < 0.
gg <- list(c(-1.5, -3, -1, 0, 0.5, 1.5), c(-0.5, -8, -3, -1, 0, 1, 3, 6),
           c(0.0157, -5, -1, 0, 0.2, 2, 5), c(0.02, -4, -0.5, 0, 0.1, 3),
           c(0.3, -10, -3, 0, 1, 4, 10), c(0.5, -6, -1, 0, 1, 3),
           c(1, -6, -2, -0.5, 0, 0.7, 2, 4), c(2, -6, -1, 0, 0.5, 1.5, 3),
           c(3, -2.4, 0, 0.5, 0.85, 2, 6.2), c(5, -1, 0, 0.2, 0.7, 1, 3),
           c(-3, -6.2, -1, -0.85, 0, 2.4))
for (g in gg) {
  lam <- g[1]
  k <- 1 / lam^2
  for (z in g[-1]) {
    y <- k * exp(lam * z)
    logf <- log(abs(lam)) + dgamma(y, shape = k, log = TRUE) + log(y)
    right <- pgamma(y, k, lower.tail = lam < 0, log.p = TRUE)
    left <- pgamma(y, k, lower.tail = lam > 0, log.p = TRUE)
    add("gg", lam, 0, z, -logf)
    add("gg", lam, -1, z, -right)
    add("gg", lam, -2, z, -left)
  }
}
d <- do.call(rbind, rows)
for (col in c("lambda", "z", "v")) d[[col]] <- sprintf("%.17g", d[[col]])
write.csv(d, out, row.names = FALSE, quote = FALSE)

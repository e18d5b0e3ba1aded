# Reference values for the gamma, beta, polygamma and Bessel functions, distribution functions
# and quantiles of the numeric library (chi-square and others).
# Run from the repository root:  Rscript tools/reference/numeric_functions_quantiles.R
# Writes tests/numeric/data/*.csv (17 significant digits).
out <- "tests/numeric/data"
w <- function(df, name) {
  f <- file.path(out, paste0(name, ".csv"))
  df[] <- lapply(df, function(c) if (is.numeric(c)) sprintf("%.17g", c) else c)
  write.table(df, f, sep = ",", quote = FALSE, row.names = FALSE)
}

# Incomplete gamma: shapes from 1e-3 to 2e9, points across the body and both tails.
shapes <- c(1e-3, 0.1, 0.5, 0.9, 1, 1.5, 2.5, 5, 9.5, 10, 14.5, 30, 100, 500, 999, 1000, 5000,
            1e4, 1e5, 1e6, 1e7, 1e8, 5e8, 1e9, 2e9)
g <- NULL
for (a in shapes) {
  xs <- a * c(1e-6, 1e-3, 0.01, 0.1, 0.3, 0.5, 0.7, 0.8, 0.9, 0.95, 0.99, 1, 1.01, 1.05, 1.1,
              1.2, 1.3, 1.5, 2, 3, 5, 10, 50, 100, 300)
  xs <- c(xs, a + sqrt(a) * c(-30, -20, -10, -5, -3, -1, -0.3, 0.3, 1, 3, 5, 10, 20, 30, 37))
  xs <- c(xs, 1e-10, 1e-3, 0.5, 1, 2, 10, 50, 200, 700)
  xs <- sort(unique(xs[xs > 0 & is.finite(xs)]))
  g <- rbind(g, data.frame(a = a, x = xs))
}
g$logP <- pgamma(g$x, g$a, log.p = TRUE)
g$logQ <- pgamma(g$x, g$a, lower.tail = FALSE, log.p = TRUE)
g$P <- pgamma(g$x, g$a)
g$Q <- pgamma(g$x, g$a, lower.tail = FALSE)
g$logdens <- dgamma(g$x, g$a, log = TRUE)
w(g, "gammainc")

# ln Gamma, digamma and trigamma.
xs <- c(1e-300, 1e-10, 1e-5, 0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 1, 1.2, 1.4616321449683622, 1.5,
        1.75, 2, 2.5, 3, 4.5, 5.5, 6, 7.25, 9.9, 10, 14.5, 14.999999, 15, 19.5, 20, 24, 25, 26,
        30.5, 100, 1000, 1e5, 1e10, 1e15)
neg <- c(-0.5, -1.5, -2.25, -10.3, -30.5, -100.7, -1e5 - 0.25)
lg <- data.frame(x = xs, lgamma = lgamma(xs))
w(lg, "lgamma")
px <- c(xs, neg)
w(data.frame(x = px, digamma = digamma(px), trigamma = trigamma(px)), "psi")

# Incomplete beta.
ab <- c(0.05, 0.5, 1, 2, 5, 10, 50, 200, 1000, 5000, 1e5)
b <- NULL
for (a in ab) for (bb in ab) {
  m <- a / (a + bb); s <- sqrt(a * bb / ((a + bb)^2 * (a + bb + 1)))
  xs <- c(1e-300, 1e-100, 1e-20, 1e-8, 1e-4, 0.01, 0.1, 0.3, 0.5, 0.7, 0.9, 0.99, 0.9999,
          1 - 1e-8, m + s * c(-20, -8, -3, -1, 0, 1, 3, 8, 20))
  xs <- sort(unique(xs[xs > 0 & xs < 1]))
  b <- rbind(b, data.frame(a = a, b = bb, x = xs))
}
b$I <- pbeta(b$x, b$a, b$b)
b$logI <- pbeta(b$x, b$a, b$b, log.p = TRUE)
b$logU <- pbeta(b$x, b$a, b$b, lower.tail = FALSE, log.p = TRUE)
b$logdens <- dbeta(b$x, b$a, b$b, log = TRUE)
b$lbeta <- lbeta(b$a, b$b)
w(b, "betainc")

# Chi-square upper tail for integral degrees of freedom up to 2^31 - 1.
dfs <- c(1, 2, 3, 5, 10, 30, 100, 1000, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 2147483647)
c2 <- NULL
for (df in dfs) {
  xs <- c(df * c(1e-4, 0.01, 0.5, 0.9, 1, 1.1, 2, 5, 20), df + sqrt(2 * df) * c(-5, -2, 0, 2, 5, 10, 30),
          3.841458820694124, 100, 1000, 1400)
  xs <- sort(unique(xs[xs > 0]))
  c2 <- rbind(c2, data.frame(df = df, x = xs))
}
c2$Q <- pchisq(c2$x, c2$df, lower.tail = FALSE)
c2$logQ <- pchisq(c2$x, c2$df, lower.tail = FALSE, log.p = TRUE)
w(c2, "chisqtail")

# Noncentral chi-square.
nc <- expand.grid(x = c(0.5, 2, 5, 10, 30, 100, 400), df = c(1, 3, 10, 50), ncp = c(0.5, 3, 20, 100))
nc$P <- pchisq(nc$x, nc$df, nc$ncp)
w(nc, "nchisq")

# Quantiles.
ps <- c(1e-12, 1e-8, 1e-4, 0.001, 0.01, 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.99, 0.999,
        0.9999, 0.99999999)
q <- expand.grid(p = ps, df = c(0.5, 1, 2, 3, 5, 10, 30, 100, 1000, 1e5, 1e8))
q$x <- qchisq(q$p, q$df)
q$dens <- dchisq(q$x, q$df)
w(q, "qchisq")
q <- expand.grid(p = ps, a = c(0.1, 0.5, 1, 2, 5, 20, 200, 5000), b = c(0.1, 0.5, 1, 3, 30, 1000))
q$x <- qbeta(q$p, q$a, q$b)
q$dens <- dbeta(q$x, q$a, q$b)
w(q, "qbeta")
q <- expand.grid(p = ps, df1 = c(1, 2, 5, 20, 100), df2 = c(1, 3, 10, 60, 1000))
q$x <- qf(q$p, q$df1, q$df2)
q$xup <- qf(q$p, q$df1, q$df2, lower.tail = FALSE)
q$dens <- df(q$x, q$df1, q$df2)
q$densup <- df(q$xup, q$df1, q$df2)
w(q, "qf")
q <- expand.grid(p = c(ps, 0.4995, 0.5005, 0.50001), df = c(0.5, 1, 2, 3, 5, 10, 30, 1000, 1e6))
q$t <- qt(q$p, q$df)
q$dens <- dt(q$t, q$df)
w(q, "qt")

# Gamma quantiles in both tails, far into the log scale.
lps <- c(-700, -300, -50, -10, -2, log(0.5), -0.01, -1e-6)
q <- expand.grid(logp = lps, a = c(0.05, 0.5, 1, 3, 10, 100, 1e4))
q$xlower <- qgamma(q$logp, q$a, log.p = TRUE)
q$xupper <- qgamma(q$logp, q$a, lower.tail = FALSE, log.p = TRUE)
w(q, "qgamma")

# Bessel functions.
bi <- expand.grid(x = c(1e-3, 0.5, 1.5, 3, 7, 10, 12, 15, 20, 50, 100, 700, 1e4),
                  nu = c(0, 0.25, 0.5, 1, 2, 3.7, 10, 34.5, 36, 50, 200, 1000))
bi$scaled <- besselI(bi$x, bi$nu, expon.scaled = TRUE)
bi$logI <- log(bi$scaled) + bi$x
w(bi, "besseli")
xs <- c(0.001, 0.1, 0.5, 0.99, 1, 2, 3, 4.99, 5, 7, 10, 30, 100, 700)
w(data.frame(x = xs, K = besselK(xs, 0.25)), "besselk14")

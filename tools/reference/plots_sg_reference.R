# Reference values of the survival probability plot's fitted line (tests/plots/data/sg_line.csv):
# per distribution and percent q of a fit to ovarian.csv without covariates, the line
# t = mu + sigma z_q on the time axis and, by the delta method from survreg's coef and vcov
# (log scale converted to the scale), its limits: horizontal (HCL) t -/+ z s on the time axis,
# and on the probability the logit-scale limits of q with s_p = f(z_q) s / sigma.
# Run: Rscript tools/reference/plots_sg_reference.R (from the repository root).
suppressMessages(library(survival))
d <- read.csv("tests/plots/data/ovarian.csv")
z <- qnorm(0.975)
pct <- c(1, 5, 10, 20, 30, 40, 50, 60, 70, 80, 90, 95, 99)
fam <- list(
  weibull = list(q = function(p) log(-log(1 - p)), f = function(x) exp(x - exp(x)), log = TRUE),
  lognormal = list(q = qnorm, f = dnorm, log = TRUE),
  gaussian = list(q = qnorm, f = dnorm, log = FALSE),
  loglogistic = list(q = qlogis, f = dlogis, log = TRUE))
rows <- NULL
for (nm in names(fam)) {
  F <- fam[[nm]]
  fit <- survreg(Surv(time, event) ~ 1, data = d, dist = nm)
  mu <- unname(coef(fit)[1]); sigma <- fit$scale
  V <- vcov(fit)
  J <- diag(c(1, sigma))                      # (mu, log sigma) -> (mu, sigma)
  V <- J %*% V %*% J
  for (q in pct) {
    p <- q / 100
    zq <- F$q(p)
    t <- mu + sigma * zq
    v <- c(1, zq)
    s <- sqrt(drop(t(v) %*% V %*% v))
    tr <- if (F$log) exp else identity
    sp <- F$f(zq) * s / sigma
    w <- exp(z * sp / (p * (1 - p)))
    lo <- p / ((1 - p) * w + p); hi <- p / ((1 - p) / w + p)
    rows <- rbind(rows, data.frame(dist = nm, q = q, t = tr(t), tlo = tr(t - z * s),
                                   thi = tr(t + z * s), plo = 100 * lo, phi = 100 * hi))
  }
}
write.table(format(rows, digits = 15), "tests/plots/data/sg_line.csv", sep = ",",
            row.names = FALSE, quote = FALSE)

# References for the Bayesian Weibull regressions of survival's ovarian data (26 patients, 12
# deaths), whose posteriors are skewed and wider in the tails than the standard errors at the
# mode: flat coefficient priors and gamma(0.001, 0.001) on the scale sigma (density in sigma, no
# Jacobian), as the sampler defines them. Run from the repository root:
#   Rscript tools/reference/bayes_ovarian.R
# Writes
# - tests/bayes/data/ovarian.csv: the data (write.csv; "." in names made "_");
# - tests/bayes/data/ovarian_exact_ref.csv: the intercept-only model's exact posterior. With
#   u = e^(-b0 / sigma) the likelihood is u^D exp(-u S(sigma)) times terms of sigma alone
#   (D deaths, S = sum of t_i^(1 / sigma)), so b0 integrates out in closed form: the marginal of
#   sigma is sigma^(1 - D) e^(A / sigma) Gamma(D) S^-D times the prior (A = sum of the deaths'
#   log times), and given sigma, u is gamma(D, S). Moments and the distribution function of b0
#   follow by one quadrature over sigma (4 x 10^5 points); quantiles by root finding.
# - tests/bayes/data/ovarian_rwm_ref.csv: the model with age and ecog_ps, from an independent
#   sampler: random-walk Metropolis on (b, log sigma) with the Jacobian of log sigma, 10^6 draws
#   after 10^4 burn-in, proposal from survreg's covariance; mean, sd, 2.5% and 97.5% points and
#   their Monte Carlo standard errors by batch means (the layout of weibull_lung_ref.csv).
library(survival)
source("tools/reference/bayes_rwm.R")
d <- ovarian
names(d) <- gsub(".", "_", names(d), fixed = TRUE)
write.csv(d, "tests/bayes/data/ovarian.csv", row.names = FALSE, quote = FALSE)
y <- log(d$futime); ev <- d$fustat == 1
pa <- 0.001; pb <- 0.001   # the gamma prior of sigma

# Intercept only.
D <- sum(ev); A <- sum(y[ev])
s <- seq(0.2, 40, length.out = 400001)
S <- sapply(s, function(si) sum(exp(y / si)))
lm <- (1 - D) * log(s) + A / s + lgamma(D) - D * log(S) + (pa - 1) * log(s) - pb * s
w <- exp(lm - max(lm)); w <- w / sum(w)
stopifnot(w[1] < 1e-14, w[length(w)] < 1e-14)
Eb <- s * (log(S) - digamma(D)); Vb <- s^2 * trigamma(D)   # b0 = -sigma log u
mb <- sum(w * Eb); sdb <- sqrt(sum(w * (Vb + Eb^2)) - mb^2)
ms <- sum(w * s); sds <- sqrt(sum(w * s^2) - ms^2)
Fb <- function(q) sum(w * pgamma(S * exp(-q / s), D, lower.tail = FALSE))
Fs <- approxfun(s, cumsum(w) - w / 2)
p <- c(0.001, 0.01, 0.99, 0.999)
qb <- sapply(p, function(pp) uniroot(function(q) Fb(q) - pp, c(4, 20), tol = 1e-13)$root)
qs <- sapply(p, function(pp) uniroot(function(q) Fs(q) - pp, c(0.25, 39), tol = 1e-13)$root)
ex <- data.frame(parameter = c("Intercept", "Scale"), mean = c(mb, ms), sd = c(sdb, sds),
                 q001 = c(qb[1], qs[1]), q01 = c(qb[2], qs[2]), q99 = c(qb[3], qs[3]),
                 q999 = c(qb[4], qs[4]))
write.csv(format(ex, digits = 12), "tests/bayes/data/ovarian_exact_ref.csv", row.names = FALSE,
          quote = FALSE)

# Age and ecog_ps.
set.seed(20260614)
X <- cbind(1, d$age, d$ecog_ps)
lp <- function(p) {
  beta <- p[1:3]; s <- exp(p[4])
  z <- (y - X %*% beta) / s
  sum(ifelse(ev, z - exp(z) - log(s), -exp(z))) + (pa - 1) * log(s) - pb * s + p[4]
}
fit <- survreg(Surv(futime, fustat) ~ age + ecog_ps, data = d, dist = "weibull")
out <- rwm(lp, c(coef(fit), log(fit$scale)), t(chol(vcov(fit))) * 2.4 / 2, 1e6, 1e4,
           function(p) c(p[1:3], exp(p[4])))
rwm_table(out, c("Intercept", "age", "ecog_ps", "Scale"), "tests/bayes/data/ovarian_rwm_ref.csv")

# Reference posterior of the Bayesian Weibull regression of examples/bayes/lung.csv (time by
# age and sex, status 0 censored): flat priors on the coefficients, gamma(0.001, 0.001) on the
# scale sigma (density in sigma, no Jacobian), as the sampler defines it. An independent sampler:
# random-walk Metropolis on (b, log sigma) with the Jacobian of log sigma, 10^6 draws after
# 10^4 burn-in, proposal from survreg's covariance. Writes tests/bayes/data/weibull_lung_ref.csv
# (parameter, mean, sd, q025, q975, and their Monte Carlo standard errors by batch means).
library(survival)
source("tools/reference/bayes_rwm.R")
set.seed(20261214)
d <- read.csv("tests/bayes/data/lung.csv")
y <- log(d$time); ev <- d$status == 1
X <- cbind(1, d$age, d$sex)
lp <- function(p) {
  b <- p[1:3]; s <- exp(p[4])
  z <- (y - X %*% b) / s
  sum(ifelse(ev, z - exp(z) - log(s), -exp(z))) + (0.001 - 1) * log(s) - 0.001 * s + p[4]
}
fit <- survreg(Surv(time, status) ~ age + sex, data = d, dist = "weibull")
out <- rwm(lp, c(coef(fit), log(fit$scale)), t(chol(vcov(fit))) * 2.4 / 2, 1e6, 1e4,
           function(p) c(p[1:3], exp(p[4])))
rwm_table(out, c("Intercept", "age", "sex", "Scale"), "tests/bayes/data/weibull_lung_ref.csv")

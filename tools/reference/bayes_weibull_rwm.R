# Reference posterior of the Bayesian Weibull regression of examples/bayes/lung.csv (time by
# age and sex, status 0 censored): flat priors on the coefficients, gamma(0.001, 0.001) on the
# scale sigma (density in sigma, no Jacobian), as the sampler defines it. An independent sampler:
# random-walk Metropolis on (b, log sigma) with the Jacobian of log sigma, 10^6 draws after
# 10^4 burn-in, proposal from survreg's covariance. Writes tests/bayes/data/weibull_lung_ref.csv
# (parameter, mean, sd, q025, q975, and their Monte Carlo standard errors by batch means).
library(survival)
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
V <- vcov(fit)
L <- t(chol(V)) * 2.4 / 2
cur <- c(coef(fit), log(fit$scale)); lcur <- lp(cur)
N <- 1e6; burn <- 1e4
out <- matrix(0, N, 4)
for (i in 1:(N + burn)) {
  prop <- cur + as.vector(L %*% rnorm(4))
  lprop <- lp(prop)
  if (log(runif(1)) < lprop - lcur) { cur <- prop; lcur <- lprop }
  if (i > burn) out[i - burn, ] <- c(cur[1:3], exp(cur[4]))
}
bm <- function(x, f) { k <- 100; m <- length(x) / k
  v <- sapply(1:k, function(j) f(x[((j - 1) * m + 1):(j * m)])); sd(v) / sqrt(k) }
res <- NULL
for (j in 1:4) {
  x <- out[, j]
  q <- function(p) function(v) quantile(v, p, names = FALSE)
  res <- rbind(res, data.frame(parameter = c("Intercept", "age", "sex", "Scale")[j],
    mean = mean(x), sd = sd(x), q025 = q(0.025)(x), q975 = q(0.975)(x),
    se_mean = bm(x, mean), se_sd = bm(x, sd), se_q025 = bm(x, q(0.025)), se_q975 = bm(x, q(0.975))))
}
write.csv(format(res, digits = 12), "tests/bayes/data/weibull_lung_ref.csv", row.names = FALSE, quote = FALSE)

# Reference posterior of the Bayesian generalized gamma regression of examples/bayes/lung.csv
# (log time by age and sex, status 0 censored). With z = (log t - x'b)/sigma, shape lambda and
# k = 1/lambda^2, the density of z is |lambda| k^k exp(k (lambda z - e^(lambda z))) / Gamma(k)
# and its survivor the gamma tail of k e^(lambda z) (upper for lambda > 0, lower for lambda < 0).
# Priors as the sampler defines them: flat on the coefficients, gamma(0.001, 0.001) on sigma
# (density in sigma), normal with mean 0 and variance 1e6 on lambda. An independent sampler:
# random-walk Metropolis on (b, log sigma, lambda) with the Jacobian of log sigma, 10^6 draws
# after 10^4 burn-in, proposal from the covariance at the likelihood maximum (optim).
# Writes tests/bayes/data/gamma_lung_ref.csv (parameter, mean, sd, q025, q975, and their Monte
# Carlo standard errors by 100 batch means).
set.seed(20261214)
d <- read.csv("tests/bayes/data/lung.csv")
y <- log(d$time); ev <- d$status == 1
X <- cbind(1, d$age, d$sex)
ll <- function(p) {
  b <- p[1:3]; s <- exp(p[4]); lam <- p[5]
  if (abs(lam) < 1e-8) return(-Inf)
  k <- 1 / lam^2
  z <- as.vector(y - X %*% b) / s
  u <- k * exp(lam * z)
  dens <- log(abs(lam)) + k * log(k) + k * lam * z - u - lgamma(k) - log(s)
  surv <- pgamma(u, k, lower.tail = lam < 0, log.p = TRUE)
  sum(ifelse(ev, dens, surv))
}
lp <- function(p) {
  s <- exp(p[4])
  ll(p) + (0.001 - 1) * log(s) - 0.001 * s + p[4] - 0.5e-6 * p[5]^2
}
# Maximum likelihood from the Weibull fit (lambda = 1).
st <- c(6.27, -0.012, 0.38, log(0.76), 1)
fit <- optim(st, function(p) -ll(p), method = "BFGS", hessian = TRUE,
             control = list(maxit = 1000, reltol = 1e-12))
cat("ML:", fit$par[1:3], exp(fit$par[4]), fit$par[5], "loglik", -fit$value, "\n")
# Log-likelihood at a few points, for comparing with the module's.
pts <- rbind(fit$par, c(6, -0.01, 0.4, log(0.7), 0.5), c(6.5, -0.015, 0.3, log(0.9), 1.5),
             c(6.2, -0.012, 0.35, log(0.8), -0.3))
for (i in 1:nrow(pts)) cat("ll at", pts[i, 1:3], exp(pts[i, 4]), pts[i, 5], "=", sprintf("%.12g", ll(pts[i, ])), "\n")
V <- solve(fit$hessian)
L <- t(chol(V)) * 2.4 / sqrt(5)
cur <- fit$par; lcur <- lp(cur)
N <- as.numeric(Sys.getenv("RWM_N", "1e6")); burn <- 1e4
out <- matrix(0, N, 5)
acc <- 0
for (i in 1:(N + burn)) {
  prop <- cur + as.vector(L %*% rnorm(5))
  lprop <- lp(prop)
  if (log(runif(1)) < lprop - lcur) { cur <- prop; lcur <- lprop; if (i > burn) acc <- acc + 1 }
  if (i > burn) out[i - burn, ] <- c(cur[1:3], exp(cur[4]), cur[5])
}
cat("acceptance", acc / N, "\n")
bm <- function(x, f) { k <- 100; m <- length(x) / k
  v <- sapply(1:k, function(j) f(x[((j - 1) * m + 1):(j * m)])); sd(v) / sqrt(k) }
res <- NULL
for (j in 1:5) {
  x <- out[, j]
  q <- function(p) function(v) quantile(v, p, names = FALSE)
  res <- rbind(res, data.frame(parameter = c("Intercept", "age", "sex", "Scale", "Shape")[j],
    mean = mean(x), sd = sd(x), q025 = q(0.025)(x), q975 = q(0.975)(x),
    se_mean = bm(x, mean), se_sd = bm(x, sd), se_q025 = bm(x, q(0.025)), se_q975 = bm(x, q(0.975))))
}
write.csv(format(res, digits = 12), "tests/bayes/data/gamma_lung_ref.csv", row.names = FALSE, quote = FALSE)

# Ordinal probit fit of tests/plots/data/severity.csv (y in 1 < 2 < 3 against dose) by
# MASS::polr, turned into the module's parameterisation P(Y <= j) = Phi(b0 + b1 dose + theta_{j-2})
# (b0 = zeta1, b1 = -beta, theta0 = zeta2 - zeta1), with the covariance from the observed
# information of that parameterisation (numDeriv's Hessian of the log-likelihood at the
# estimates). Writes tests/plots/data/sg_ordinal.csv: name,value.
suppressMessages({ library(MASS); library(numDeriv) })
d <- read.csv("tests/plots/data/severity.csv")
f <- polr(factor(y) ~ dose, data = d, method = "probit", control = list(reltol = 1e-15, maxit = 2000))
est <- c(f$zeta[1], -coef(f)[["dose"]], f$zeta[2] - f$zeta[1])
ll <- function(q) {
  eta <- q[1] + q[2] * d$dose
  p1 <- pnorm(eta); p2 <- pnorm(eta + q[3])
  pr <- ifelse(d$y == 1, p1, ifelse(d$y == 2, p2 - p1, 1 - p2))
  sum(log(pr))
}
o <- optim(est, function(q) -ll(q), method = "BFGS", control = list(reltol = 1e-15, maxit = 1000))
est <- o$par
V <- solve(-hessian(ll, est))
out <- data.frame(name = c("b0", "b1", "theta0", "V00", "V01", "V02", "V11", "V12", "V22"),
                  value = c(est, V[1, 1], V[1, 2], V[1, 3], V[2, 2], V[2, 3], V[3, 3]))
write.csv(out, "tests/plots/data/sg_ordinal.csv", row.names = FALSE, quote = FALSE)

# The two-level response of tests/plots/data/binary.csv: P(Y = 1) = Phi(b0 + b1 dose) by glm,
# the covariance from the observed information (numDeriv). Writes sg_ordinal2.csv: name,value.
b <- read.csv("tests/plots/data/binary.csv")
g <- glm(I(y == 1) ~ dose, family = binomial(link = "probit"), data = b,
         control = list(epsilon = 1e-14, maxit = 100))
ll2 <- function(q) {
  p <- pnorm(q[1] + q[2] * b$dose)
  sum(ifelse(b$y == 1, log(p), log(1 - p)))
}
e2 <- unname(coef(g))
V2 <- solve(-hessian(ll2, e2))
write.csv(data.frame(name = c("b0", "b1", "V00", "V01", "V11"),
                     value = c(e2, V2[1, 1], V2[1, 2], V2[2, 2])),
          "tests/plots/data/sg_ordinal2.csv", row.names = FALSE, quote = FALSE)

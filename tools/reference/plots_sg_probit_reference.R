# Reference values of the PROBIT events/trials curves (tests/plots/data/sg_probit.csv): for
# r/n = dose on tests/plots/data/doses.csv, at doses 0, 0.03, ..., 3, the linear predictor eta,
# its standard error s from the observed information at glm's estimates (numDeriv's Hessian of
# the log-likelihood; for the logit link this is glm's own vcov), and F(eta), F(eta -/+ z s).
# Run: Rscript tools/reference/plots_sg_probit_reference.R (from the repository root).
suppressMessages(library(numDeriv))
d <- read.csv("tests/plots/data/doses.csv")
z <- qnorm(0.975)
x <- seq(0, 3, by = 0.03)
rows <- NULL
for (link in c("probit", "logit")) {
  fit <- glm(cbind(r, n - r) ~ dose, family = binomial(link = link), data = d,
             control = glm.control(epsilon = 1e-14, maxit = 100))
  Fn <- if (link == "probit") pnorm else plogis
  ll <- function(b) {
    p <- Fn(b[1] + b[2] * d$dose)
    sum(d$r * log(p) + (d$n - d$r) * log(1 - p))
  }
  V <- solve(-hessian(ll, coef(fit)))
  X <- cbind(1, x)
  eta <- drop(X %*% coef(fit))
  s <- sqrt(rowSums((X %*% V) * X))
  rows <- rbind(rows, data.frame(dist = if (link == "probit") "normal" else "logistic", x = x,
                                 eta = eta, s = s, p = Fn(eta), lo = Fn(eta - z * s),
                                 hi = Fn(eta + z * s)))
}
write.table(format(rows, digits = 15), "tests/plots/data/sg_probit.csv", sep = ",",
            row.names = FALSE, quote = FALSE)

# The dose at which each fitted curve crosses 1/2 (-b0/b1) and the curve's value at dose 2
# (tests/plots/data/sg_probit_cross.csv).
cross <- NULL
for (link in c("probit", "logit")) {
  fit <- glm(cbind(r, n - r) ~ dose, family = binomial(link = link), data = d,
             control = glm.control(epsilon = 1e-14, maxit = 100))
  b <- coef(fit)
  Fn <- if (link == "probit") pnorm else plogis
  cross <- rbind(cross, data.frame(dist = if (link == "probit") "normal" else "logistic",
                                   ed50 = unname(-b[1] / b[2]), p2 = unname(Fn(b[1] + 2 * b[2]))))
}
write.table(format(cross, digits = 15), "tests/plots/data/sg_probit_cross.csv", sep = ",",
            row.names = FALSE, quote = FALSE)

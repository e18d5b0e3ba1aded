#!/usr/bin/env bash
# survival's bladder data, first recurrences (enum == 1: 85 patients), as R and pandas write it
# with their defaults, with three columns added: recur ("yes"/"no", the event as text), entry (a
# date, which reads as text) and w (weights -1, 1, 2 in turn: every third one negative). R's
# write.csv quotes text; pandas' to_csv (reading R's file back) writes it bare.
# References (R refuses negative weights, so they are fitted on the 56 rows of positive weight):
#   weibull_w  survreg(Surv(stop, event) ~ rx + number + size, weights = w): log-likelihood,
#              coefficients and scale;
#   probit_w   glm of P(event = 0) (the lower ordered level) on rx + number + size with probit
#              link and weights w: log-likelihood and coefficients;
#   xdata      glm of P(recur = "no") on number + size (all 85 rows, no weights): the dose of
#              number at probability 0.5 with Fieller's 95% limits at size = 2, the XDATA= row.
#              The covariance is the inverse of the observed information of the probit
#              log-likelihood (analytic: each row adds x x' lambda (lambda + eta) for an event,
#              mu (mu - eta) for a non-event, lambda = phi/Phi(eta), mu = phi/(1 - Phi(eta))),
#              as the fit uses it; glm's vcov is the expected one.
# Writes tests/core/data/bladder_r.csv, bladder_pandas.csv and bladder_ref.csv (case, param,
# value). Needs: Rscript with survival, python3 with pandas (apt-get install r-cran-survival
# python3-pandas).
#
#   tools/reference/core_bladder_files.sh
set -euo pipefail
dir=$(cd "$(dirname "$0")/../../tests/core/data" && pwd)
cd "$dir"
Rscript - <<'R'
library(survival)
b <- bladder[bladder$enum == 1, c("id", "rx", "number", "size", "stop", "event")]
b$rx <- as.integer(b$rx)
b$event <- as.integer(b$event)
b$recur <- ifelse(b$event == 1, "yes", "no")
b$entry <- format(as.Date("1975-01-06") + 7 * (b$id - 1))
b$w <- rep(c(-1, 1, 2), length.out = nrow(b))
rownames(b) <- NULL
write.csv(b, "bladder_r.csv", row.names = FALSE)

out <- data.frame(case = character(), param = character(), value = character())
add <- function(case, param, value)
  out[nrow(out) + 1, ] <<- list(case, param, sprintf("%.17g", value))
pos <- b[b$w > 0, ]
sv <- survreg(Surv(stop, event) ~ rx + number + size, data = pos, weights = w, dist = "weibull",
              control = survreg.control(rel.tolerance = 1e-13, maxiter = 100))
add("weibull_w", "loglik", sv$loglik[2])
for (n in names(coef(sv))) add("weibull_w", n, coef(sv)[[n]])
add("weibull_w", "Scale", sv$scale)
add("weibull_w", "nused", nrow(pos))
pr <- glm(I(event == 0) ~ rx + number + size, data = pos, weights = w,
          family = binomial(link = "probit"), control = glm.control(epsilon = 1e-15, maxit = 100))
p <- fitted(pr)
add("probit_w", "loglik", sum(pos$w * ifelse(pos$event == 0, log(p), log(1 - p))))
for (n in names(coef(pr))) add("probit_w", n, coef(pr)[[n]])

y <- as.numeric(b$recur == "no")
X <- cbind(1, b$number, b$size)
f <- glm(y ~ number + size, data = b, family = binomial(link = "probit"),
         control = glm.control(epsilon = 1e-15, maxit = 100))
beta <- coef(f)
eta <- drop(X %*% beta)
lam <- dnorm(eta) / pnorm(eta)
mu <- dnorm(eta) / pnorm(-eta)
wt <- ifelse(y == 1, lam * (lam + eta), mu * (mu - eta))
V <- solve(t(X) %*% (X * wt))
w <- qnorm(0.975); Q <- qnorm(0.5)
x <- c(1, 0, 2); e <- c(0, 1, 0)
a <- sum(x * beta); bd <- unname(beta[2])
va <- drop(t(x) %*% V %*% x); cad <- drop(t(x) %*% V %*% e); vdd <- V[2, 2]
A <- bd^2 - w^2 * vdd; B <- 2 * bd * (a - Q) - 2 * w^2 * cad; C <- (a - Q)^2 - w^2 * va
disc <- B^2 - 4 * A * C
add("xdata", "Variable", (Q - a) / bd)
add("xdata", "LowerCL", (-B - sqrt(disc)) / (2 * A))
add("xdata", "UpperCL", (-B + sqrt(disc)) / (2 * A))
write.csv(out, "bladder_ref.csv", row.names = FALSE, quote = FALSE)
R
/usr/bin/python3 - <<'PY'
import pandas as pd
pd.read_csv("bladder_r.csv").to_csv("bladder_pandas.csv", index=False)
PY

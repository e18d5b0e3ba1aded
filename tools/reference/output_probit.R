# Reference values of the PROBIT tolerance, inverse-confidence-limit and goodness-of-fit tables
# (tests/output/test_probittabs.cpp), written to tests/output/data/probit_ref.csv.
# Rscript tools/reference/output_probit.R
# The covariance is the inverse of the observed information (numDeriv's Hessian of the binomial
# log-likelihood at the estimates), as the fit uses it; glm's vcov is the expected one.
suppressMessages(library(MASS))
library(numDeriv)
d <- read.csv("tests/output/data/insects.csv")   # examples/probit/insects.csv with s = n - r
out <- data.frame(case = character(), table = character(), row = character(), column = character(),
                  value = numeric(), stringsAsFactors = FALSE)
put <- function(case, table, row, column, value) {
  out[nrow(out) + 1, ] <<- list(case, table, as.character(row), column, value)
}
probs <- c(seq(1, 10) / 100, seq(15, 85, 5) / 100, seq(90, 99) / 100)

# case: name; link; dose transform; hprob; the data's events (possibly reversed).
run <- function(case, link, tr, hprob, r, alpha = 0.05, scale = "pearson") {
  x <- switch(tr, none = d$dose, ln = log(d$dose), log10 = log10(d$dose))
  fit <- glm(cbind(r, d$n - r) ~ x, family = binomial(link), control = glm.control(epsilon = 1e-15, maxit = 100))
  b <- coef(fit)
  Fl <- binomial(link)$linkinv
  ll <- function(th) { P <- Fl(th[1] + th[2] * x); sum(r * log(P) + (d$n - r) * log(1 - P)) }
  V <- solve(-numDeriv::hessian(ll, b))
  # Goodness of fit.
  p <- fitted(fit); n <- d$n
  X2 <- sum((r - n * p)^2 / (n * p * (1 - p)))
  D <- deviance(fit); DF <- df.residual(fit)
  pP <- pchisq(X2, DF, lower.tail = FALSE)
  put(case, "GoodnessOfFit", "1", "Value", X2); put(case, "GoodnessOfFit", "2", "Value", D)
  put(case, "GoodnessOfFit", "1", "DF", DF)
  put(case, "GoodnessOfFit", "1", "ProbChiSq", pP)
  put(case, "GoodnessOfFit", "2", "ProbChiSq", pchisq(D, DF, lower.tail = FALSE))
  w <- qnorm(1 - alpha / 2)
  if (hprob > pP) {
    h <- if (scale == "deviance") D / DF else X2 / DF
    V <- V * h; w <- qt(1 - alpha / 2, DF)
    put(case, "Heterogeneity", "1", "h", h); put(case, "Heterogeneity", "1", "t", w)
  }
  # Tolerance distribution by the delta method (after the heterogeneity scaling), either sign
  # of the slope.
  mu <- -b[1] / b[2]; sigma <- 1 / abs(b[2])
  J <- rbind(c(-1 / b[2], 0), c(b[1] / b[2]^2, -sign(b[2]) / b[2]^2))
  C <- t(J) %*% V %*% J
  put(case, "MuSigma", "1", "Mu", mu); put(case, "MuSigma", "1", "Sigma", sigma)
  put(case, "CovTolerance", "MU", "MU", C[1, 1]); put(case, "CovTolerance", "SIGMA", "MU", C[2, 1])
  put(case, "CovTolerance", "SIGMA", "SIGMA", C[2, 2])
  # Inverse confidence limits: dose.p for the doses, Fieller's method for the limits.
  Q <- switch(link, probit = qnorm(probs), logit = qlogis(probs), cloglog = log(-log(1 - probs)))
  dp <- as.numeric(dose.p(fit, p = probs))
  A <- b[2]^2 - w^2 * V[2, 2]
  B <- 2 * b[2] * (b[1] - Q) - 2 * w^2 * V[1, 2]
  Cc <- (b[1] - Q)^2 - w^2 * V[1, 1]
  disc <- B^2 - 4 * A * Cc
  lo <- ifelse(disc >= 0 & A > 0, (-B - sqrt(pmax(disc, 0))) / (2 * A), NA)
  hi <- ifelse(disc >= 0 & A > 0, (-B + sqrt(pmax(disc, 0))) / (2 * A), NA)
  back <- switch(tr, none = identity, ln = exp, log10 = function(v) 10^v)
  tabs <- if (tr == "none") "ProbitAnalysis" else c("LogProbitAnalysis", "ProbitAnalysis")
  for (tb in tabs) {
    f <- if (tb == "LogProbitAnalysis" || tr == "none") identity else back
    for (i in seq_along(probs)) {
      key <- sprintf("%.2f", probs[i])
      put(case, tb, key, "Variable", f(dp[i]))
      if (!is.na(lo[i])) { put(case, tb, key, "LowerCL", f(lo[i])); put(case, tb, key, "UpperCL", f(hi[i])) }
    }
  }
}
run("log10", "probit", "log10", 0.1, d$r)
run("ln_gompertz", "cloglog", "ln", 0.0, d$r)
run("logistic_negative", "logit", "none", 0.0, d$n - d$r)
run("log10_deviance", "probit", "log10", 0.1, d$r, scale = "deviance")

# Ordinal response in three levels with AGGREGATE: subpopulations are the five doses; X^2 and
# G^2 from polr's probabilities per pattern (invariant to its parameterisation).
o <- read.csv("tests/output/data/ordgrades.csv")
pf <- polr(factor(y) ~ dose, data = o, method = "probit", control = list(reltol = 1e-15, maxit = 1000))
pats <- sort(unique(o$dose))
P <- predict(pf, newdata = data.frame(dose = pats), type = "probs")
Y <- t(sapply(pats, function(v) tabulate(o$y[o$dose == v], 3)))
N <- rowSums(Y); E <- N * P
X2 <- sum((Y - E)^2 / E); G2 <- 2 * sum(ifelse(Y > 0, Y * log(Y / E), 0))
DF <- 2 * length(pats) - 3
put("ordinal_aggregate", "GoodnessOfFit", "1", "Value", X2)
put("ordinal_aggregate", "GoodnessOfFit", "2", "Value", G2)
put("ordinal_aggregate", "GoodnessOfFit", "1", "DF", DF)
put("ordinal_aggregate", "GoodnessOfFit", "1", "ProbChiSq", pchisq(X2, DF, lower.tail = FALSE))
put("ordinal_aggregate", "GoodnessOfFit", "2", "ProbChiSq", pchisq(G2, DF, lower.tail = FALSE))

# A binary response b (0 or 1) under AGGREGATE: the model is that of the first ordered level,
# b = 0; the records pooled by dose first.
g <- aggregate(cbind(r = 1 - o$b, n = 1), by = list(dose = o$dose), FUN = sum)
bf <- glm(cbind(r, n - r) ~ dose, family = binomial("probit"), data = g, control = glm.control(epsilon = 1e-15, maxit = 100))
bb <- coef(bf)
llb <- function(th) { P <- pnorm(th[1] + th[2] * g$dose); sum(g$r * log(P) + (g$n - g$r) * log(1 - P)) }
V <- solve(-numDeriv::hessian(llb, bb))
pb <- fitted(bf)
X2 <- sum((g$r - g$n * pb)^2 / (g$n * pb * (1 - pb))); D <- deviance(bf); DF <- df.residual(bf)
pP <- pchisq(X2, DF, lower.tail = FALSE)
put("binary_aggregate", "GoodnessOfFit", "1", "Value", X2); put("binary_aggregate", "GoodnessOfFit", "2", "Value", D)
put("binary_aggregate", "GoodnessOfFit", "1", "DF", DF); put("binary_aggregate", "GoodnessOfFit", "1", "ProbChiSq", pP)
w <- qnorm(0.975)
if (0.1 > pP) { V <- V * X2 / DF; w <- qt(0.975, DF) }
J <- rbind(c(-1 / bb[2], 0), c(bb[1] / bb[2]^2, -sign(bb[2]) / bb[2]^2))
C <- t(J) %*% V %*% J
put("binary_aggregate", "MuSigma", "1", "Mu", -bb[1] / bb[2]); put("binary_aggregate", "MuSigma", "1", "Sigma", 1 / abs(bb[2]))
put("binary_aggregate", "CovTolerance", "MU", "MU", C[1, 1]); put("binary_aggregate", "CovTolerance", "SIGMA", "MU", C[2, 1])
put("binary_aggregate", "CovTolerance", "SIGMA", "SIGMA", C[2, 2])
dp <- as.numeric(dose.p(bf, p = probs)); Q <- qnorm(probs)
A <- bb[2]^2 - w^2 * V[2, 2]; B <- 2 * bb[2] * (bb[1] - Q) - 2 * w^2 * V[1, 2]; Cc <- (bb[1] - Q)^2 - w^2 * V[1, 1]
disc <- B^2 - 4 * A * Cc
for (i in seq_along(probs)) {
  key <- sprintf("%.2f", probs[i])
  put("binary_aggregate", "ProbitAnalysis", key, "Variable", dp[i])
  if (A > 0 && disc[i] >= 0) {
    put("binary_aggregate", "ProbitAnalysis", key, "LowerCL", (-B[i] - sqrt(disc[i])) / (2 * A))
    put("binary_aggregate", "ProbitAnalysis", key, "UpperCL", (-B[i] + sqrt(disc[i])) / (2 * A))
  }
}

# OPTC on a log10 dose with a control group (dose 0): P = C + (1 - C) Phi(b0 + b1 log10 dose),
# the control's events binomial in C; the likelihood maximised by Newton steps on numDeriv's
# derivatives to a gradient below 1e-10. The control group is one more subpopulation.
k <- read.csv("tests/output/data/insectsctl.csv")
ctl <- k$dose == 0; x <- log10(k$dose[!ctl]); n <- k$n[!ctl]; r <- k$r[!ctl]
llc <- function(th) {
  P <- th[3] + (1 - th[3]) * pnorm(th[1] + th[2] * x)
  sum(r * log(P) + (n - r) * log(1 - P)) + k$r[ctl] * log(th[3]) + (k$n[ctl] - k$r[ctl]) * log(1 - th[3])
}
grc <- function(th) {   # the analytic gradient
  e <- th[1] + th[2] * x; P <- th[3] + (1 - th[3]) * pnorm(e); dP <- r / P - (n - r) / (1 - P)
  f <- (1 - th[3]) * dnorm(e)
  c(sum(dP * f), sum(dP * f * x),
    sum(dP * (1 - pnorm(e))) + k$r[ctl] / th[3] - (k$n[ctl] - k$r[ctl]) / (1 - th[3]))
}
th <- c(coef(glm(cbind(r, n - r) ~ x, family = binomial("probit"))), 0.1)
for (i in 1:100) {
  g <- grc(th)
  if (max(abs(g)) < 1e-10) break
  th <- th - solve(numDeriv::jacobian(grc, th), g)
}
stopifnot(max(abs(grc(th))) < 1e-10)
V <- solve(-numDeriv::jacobian(grc, th))
Pf <- th[3] + (1 - th[3]) * pnorm(th[1] + th[2] * x)
X2 <- sum((r - n * Pf)^2 / (n * Pf * (1 - Pf))) +
  (k$r[ctl] - k$n[ctl] * th[3])^2 / (k$n[ctl] * th[3] * (1 - th[3]))
sat <- function(r, n) { q <- r / n; sum(ifelse(q > 0, r * log(q), 0) + ifelse(q < 1, (n - r) * log(1 - q), 0)) }
D <- 2 * (sat(r, n) + sat(k$r[ctl], k$n[ctl]) - llc(th))
DF <- length(x) + 1 - 3
pP <- pchisq(X2, DF, lower.tail = FALSE)
put("optc", "GoodnessOfFit", "1", "Value", X2); put("optc", "GoodnessOfFit", "2", "Value", D)
put("optc", "GoodnessOfFit", "1", "DF", DF); put("optc", "GoodnessOfFit", "1", "ProbChiSq", pP)
w <- qnorm(0.975)
if (0.1 > pP) { V <- V * X2 / DF; w <- qt(0.975, DF) }
b <- th
J <- rbind(c(-1 / b[2], 0, 0), c(b[1] / b[2]^2, -sign(b[2]) / b[2]^2, 0), c(0, 0, 1))
C <- t(J) %*% V %*% J
put("optc", "MuSigma", "1", "Mu", -b[1] / b[2]); put("optc", "MuSigma", "1", "Sigma", 1 / abs(b[2]))
nm <- c("MU", "SIGMA", "_C_")
for (i in 1:3) for (j in 1:i) put("optc", "CovTolerance", nm[i], nm[j], C[i, j])
Q <- qnorm(probs)
A <- b[2]^2 - w^2 * V[2, 2]; B <- 2 * b[2] * (b[1] - Q) - 2 * w^2 * V[1, 2]; Cc <- (b[1] - Q)^2 - w^2 * V[1, 1]
disc <- B^2 - 4 * A * Cc
for (i in seq_along(probs)) {
  key <- sprintf("%.2f", probs[i])
  put("optc", "LogProbitAnalysis", key, "Variable", (Q[i] - b[1]) / b[2])
  if (A > 0 && disc[i] >= 0) {
    put("optc", "LogProbitAnalysis", key, "LowerCL", (-B[i] - sqrt(disc[i])) / (2 * A))
    put("optc", "LogProbitAnalysis", key, "UpperCL", (-B[i] + sqrt(disc[i])) / (2 * A))
  }
}
write.csv(out, "tests/output/data/probit_ref.csv", row.names = FALSE)

# OUTEST= reference for tests/output: a Weibull fit of tests/output/data/type3_surv.csv with
# CLASS effects a and g (last level the reference) and x; coefficients and their covariance,
# the scale in sigma (V_sigma = J V J, J = diag(1, .., 1, sigma) from survreg's log scale).
# Writes tests/output/data/outest_ref.csv: name, estimate, covariances in the same order.
# Run from the repository root: Rscript tools/reference/output_outest.R
suppressPackageStartupMessages(library(survival))
d <- read.csv("tests/output/data/type3_surv.csv")
d$a <- factor(d$a, levels = c("mid", "hi", "lo"))
d$g <- factor(d$g, levels = c("m", "f"))
f <- survreg(Surv(t, dead) ~ a + g + x, data = d, dist = "weibull",
             control = survreg.control(rel.tolerance = 1e-13, maxiter = 100))
b <- c(coef(f), f$scale)
J <- diag(c(rep(1, length(coef(f))), f$scale))
V <- J %*% vcov(f) %*% J
nm <- c("Intercept", "ahi", "alo", "gf", "x", "Scale")
out <- data.frame(name = nm, estimate = sprintf("%.15g", b))
for (k in seq_along(nm)) out[[nm[k]]] <- sprintf("%.15g", V[, k])
# The module reports the log-likelihood of log(t): add back the Jacobian of the events.
out$loglik <- sprintf("%.15g", f$loglik[2] + sum(log(d$t[d$dead == 1])))
write.csv(out, "tests/output/data/outest_ref.csv", row.names = FALSE, quote = FALSE)

# Type 3 Wald tests for tests/output: data sets with CLASS effects, fitted by survreg (Weibull)
# and glm (probit), refitted with sum-to-zero contrasts (every cell filled), W = b'V^-1 b over
# each effect's columns. Writes tests/output/data/type3_*.csv (data) and type3_ref.csv.
# Run from the repository root: Rscript tools/reference/output_type3.R
suppressPackageStartupMessages(library(survival))
set.seed(20261214)
out <- "tests/output/data"
n <- 90
a <- factor(rep(c("lo", "mid", "hi"), each = 30), levels = c("hi", "lo", "mid"))
g <- factor(rep(rep(c("f", "m"), each = 15), 3))
x <- round(runif(n, 0, 4), 3)
lp <- 2 + c(hi = 0.4, lo = -0.3, mid = 0)[as.character(a)] + 0.25 * (g == "m") + 0.3 * x +
  0.3 * (a == "lo") * (g == "m")
t <- round(exp(lp + 0.5 * log(-log(runif(n)))), 4)
cens <- as.integer(t > 40)
t[cens == 1] <- 40
surv <- data.frame(t = t, dead = 1 - cens, a = a, g = g, x = x, x2 = 2 * x)
write.csv(surv, file.path(out, "type3_surv.csv"), row.names = FALSE, quote = FALSE)

wald <- function(b, V, idx) {
  bb <- b[idx]; VV <- V[idx, idx, drop = FALSE]
  c(df = length(idx), w = drop(t(bb) %*% solve(VV, bb)))
}
rows <- list()
add <- function(model, effect, r) rows[[length(rows) + 1]] <<- data.frame(model = model, effect = effect,
  df = r[["df"]], wald = sprintf("%.15g", r[["w"]]), p = sprintf("%.15g", pchisq(r[["w"]], r[["df"]], lower.tail = FALSE)))
op <- options(contrasts = c("contr.sum", "contr.poly"))
# 1. a g a*g x with intercept.
f <- survreg(Surv(t, dead) ~ a * g + x, data = surv, dist = "weibull", control = survreg.control(rel.tolerance = 1e-13, maxiter = 100))
b <- coef(f); V <- vcov(f)[names(b), names(b)]; nm <- names(b)
add("surv1", "a", wald(b, V, grep("^a[0-9]$", nm)))
add("surv1", "g", wald(b, V, grep("^g[0-9]$", nm)))
add("surv1", "x", wald(b, V, which(nm == "x")))
add("surv1", "a*g", wald(b, V, grep(":", nm)))
# 2. NOINT: a (all levels, no intercept) and x.
f <- survreg(Surv(t, dead) ~ a + x - 1, data = surv, dist = "weibull", control = survreg.control(rel.tolerance = 1e-13, maxiter = 100))
b <- coef(f); V <- vcov(f)[names(b), names(b)]; nm <- names(b)
add("surv2", "a", wald(b, V, grep("^a", nm)))
add("surv2", "x", wald(b, V, which(nm == "x")))
# 3. probit events/trials with a CLASS effect and a dose.
d <- data.frame(dose = rep(c(1, 2, 4, 8), 3), s = factor(rep(c("A", "B", "C"), each = 4)))
d$n <- 40
pr <- pnorm(-1.5 + 0.45 * d$dose + c(A = 0, B = 0.3, C = -0.4)[as.character(d$s)])
d$r <- rbinom(nrow(d), d$n, pr)
write.csv(d, file.path(out, "type3_probit.csv"), row.names = FALSE, quote = FALSE)
f <- glm(cbind(r, n - r) ~ s + dose, family = binomial(link = "probit"), data = d,
         control = glm.control(epsilon = 1e-14, maxit = 100))
# The module's covariance is the inverse of the observed information (Newton-Raphson), which
# for the probit link differs from glm's expected information.
X <- model.matrix(f)
ll <- function(beta) { p <- pnorm(drop(X %*% beta)); sum(d$r * log(p) + (d$n - d$r) * log(1 - p)) }
b <- coef(f); V <- solve(-numDeriv::hessian(ll, b)); nm <- names(b)
dimnames(V) <- list(nm, nm)
add("probit", "s", wald(b, V, grep("^s", nm)))
add("probit", "dose", wald(b, V, which(nm == "dose")))
options(op)
write.csv(do.call(rbind, rows), file.path(out, "type3_ref.csv"), row.names = FALSE, quote = FALSE)

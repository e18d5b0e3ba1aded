# OUTPUT data set references for tests/output: per observation and requested p, the values the
# OUTPUT statement writes, from R fits of the same models.
#   weibull: survreg on tests/output/data/type3_surv.csv, t*dead(0) = a g a*g x; quantiles with
#     predict.survreg (se.fit), "lp", psurvreg for the CDF, -log(1 - CDF), (log t - lp)/sigma.
#   probit: events/trials r/n = s dose on type3_probit.csv; the probability pnorm(lp) and the
#     standard error of lp from the inverse of the observed information (numDeriv), which is
#     what Newton-Raphson leaves (glm's expected information differs for the probit link).
#   ordinal: polr(method = "probit") on examples/probit/grades.csv with weights; cumulative
#     probabilities pnorm(zeta_k - x'beta) and the delta-method standard error of zeta_k - x'beta
#     from the observed information (numDeriv).
# Writes tests/output/data/outputds_ref.csv: model,obs,row,p,xbeta,std,cdf,cres,sres.
# Run from the repository root: Rscript tools/reference/output_outputds.R
suppressPackageStartupMessages({ library(survival); library(MASS); library(numDeriv) })
f15 <- function(x) ifelse(is.na(x), ".", sprintf("%.15g", x))
rows <- list()
add <- function(model, obs, row, p, xbeta, std, cdf = NA, cres = NA, sres = NA)
  rows[[length(rows) + 1]] <<- data.frame(model = model, obs = obs, row = row, p = f15(p),
    xbeta = f15(xbeta), std = f15(std), cdf = f15(cdf), cres = f15(cres), sres = f15(sres))

d <- read.csv("tests/output/data/type3_surv.csv")
d$a <- factor(d$a); d$g <- factor(d$g)
f <- survreg(Surv(t, dead) ~ a * g + x, data = d, dist = "weibull",
             control = survreg.control(rel.tolerance = 1e-13, maxiter = 100))
ps <- c(0.1, 0.5, 0.9)
q <- predict(f, type = "quantile", p = ps, se.fit = TRUE)
lp <- predict(f, type = "lp")
cdf <- psurvreg(d$t, lp, f$scale, "weibull")
sres <- (log(d$t) - lp) / f$scale
for (i in seq_len(nrow(d))) for (k in seq_along(ps))
  add("weibull", i, k, q$fit[i, k], lp[i], q$se.fit[i, k], cdf[i], -log(1 - cdf[i]), sres[i])

pd <- read.csv("tests/output/data/type3_probit.csv")
pd$s <- factor(pd$s)
g <- glm(cbind(r, n - r) ~ s + dose, family = binomial(link = "probit"), data = pd,
         control = glm.control(epsilon = 1e-14, maxit = 100))
X <- model.matrix(g)
ll <- function(beta) { p <- pnorm(drop(X %*% beta)); sum(pd$r * log(p) + (pd$n - pd$r) * log(1 - p)) }
V <- solve(-hessian(ll, coef(g)))
eta <- drop(X %*% coef(g))
se <- sqrt(rowSums((X %*% V) * X))
for (i in seq_len(nrow(pd))) add("probit", i, 1, pnorm(eta[i]), eta[i], se[i])

od <- read.csv("examples/probit/grades.csv")
od$y <- factor(od$y, ordered = TRUE)
o <- polr(y ~ x1 + x2, data = od, weights = w, method = "probit",
          control = list(reltol = 1e-15, maxit = 1000))
Xo <- as.matrix(od[, c("x1", "x2")])
K <- length(o$zeta)
nll <- function(th) {
  beta <- th[1:2]; zeta <- th[3:(2 + K)]
  e <- drop(Xo %*% beta); cz <- c(-Inf, zeta, Inf); y <- as.integer(od$y)
  -sum(od$w * log(pnorm(cz[y + 1] - e) - pnorm(cz[y] - e)))
}
th <- optim(c(coef(o), o$zeta), nll, method = "BFGS", control = list(reltol = 1e-15, maxit = 5000))$par
th <- nlm(nll, th, gradtol = 1e-12)$estimate
Vo <- solve(hessian(nll, th))
beta <- th[1:2]; zeta <- th[3:(2 + K)]
for (i in seq_len(nrow(od))) for (k in seq_len(K)) {
  gr <- c(-Xo[i, ], replace(numeric(K), k, 1))
  xb <- zeta[k] - sum(Xo[i, ] * beta)
  add("ordinal", i, k, pnorm(xb), xb, sqrt(drop(t(gr) %*% Vo %*% gr)))
}
write.csv(do.call(rbind, rows), "tests/output/data/outputds_ref.csv", row.names = FALSE, quote = FALSE)

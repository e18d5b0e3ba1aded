#!/usr/bin/env bash
# Bayesian AFT regression, n = 1000 rows, 5 covariates, 20% right-censored (times of a Weibull
# model): stathost's Gibbs sampler (BAYES, 2000 + 10000 draws) beside a hand-written Stan model
# (rstan, one chain, 2000 warm-up + 10000 draws, the same flat coefficient priors and
# gamma(0.001, 0.001) prior on the scale; under the generalized gamma a normal prior of variance
# 1e6 on the shape, the sampler's default), for each distribution named in DISTS (default all:
# weibull lognormal llogistic normal logistic gamma), each fitted to the same rows. Reports the
# smallest effective sample size over the parameters (coda's effectiveSize, one estimator for
# both) per second of burn-in and sampling (Stan's compile time reported apart): per second of
# wall time, and per second of processor time, which a machine busy with other work disturbs
# less (both samplers run on one thread). Each sampler runs REPS times (default 3; the same draws
# every time) and its least time counts.
# Usage: [REPS=n] [DISTS="weibull lognormal ..."] bench/bayes_vs_stan.sh [build-dir]
#
# Figures (REPS=2, a machine shared with other builds, load 5 to 10; the draw cost is the whole
# run's processor time over the Weibull's):
#   distribution  stathost            Stan (NUTS)        ESS/s ratio (wall, processor)  draw cost
#   weibull       0.99 s, ESS 8517    12.67 s, ESS 16909  5.51, 6.42                     1
#   lognormal     1.40 s, ESS 8419     6.25 s, ESS 12241  2.98, 3.07                     1.41
#   llogistic     1.31 s, ESS 7780    14.19 s, ESS 16464  5.01, 5.13                     1.32
#   normal        1.22 s, ESS 8396    13.78 s, ESS 14626  6.12, 6.49                     1.23
#   logistic      2.06 s, ESS 7518    12.43 s, ESS 15185  2.91, 2.99                     2.08
# The logistic's far rows then taken reflected in the sampler's progression: 2.02 s to 1.52 s
# processor beside the Weibull's 0.89 s (1.7; alternated runs, same load). Rerun after
# (DISTS="weibull logistic", REPS=2, load 5 to 7): weibull 0.83 s processor, ratio 7.39, 7.73;
# logistic 1.37 s processor, ESS 7518 beside NUTS's 15185 in 11.42 s: 4.10 (wall), 4.17
# (processor), draw cost 1.65.
# The generalized gamma (DISTS=gamma, REPS=2, same load): 21.98 s processor, ESS 1379, beside NUTS's
# ESS/s of 45: 1.28 (wall), 1.40 (processor); it was 0.82, 0.92 at 32.51 s before its coefficients'
# tail checks took the log-concave walk and its rows the block forms. Its effective samples per
# draw (0.14 against NUTS's 0.64: the shape mixes slowly under one-coordinate moves) hold it there.
# Its censored rows then taken, at each sweep's shape, through polynomial pieces in z made from
# the kernel's values (DISTS=gamma, REPS=2, load below 1): 12.09 s processor (12.10 s wall),
# ESS 1396, beside NUTS's 151.42 s processor, ESS 6407 (42 a second): 2.72 (wall), 2.73
# (processor). Alternated runs of the sampler alone, before and after, at load 5 to 9: 22.7 s and
# 23.3 s processor before, 12.4 s and 12.1 s after.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Debian's BH package leaves the Boost headers in /usr/include, where rstan does not look: a
# private copy of the package points its include folder there.
bh=$(Rscript -e 'cat(find.package("BH"))')
if [ ! -d "$bh/include" ]; then
  mkdir -p "$work/rlib"
  cp -r "$bh" "$work/rlib/BH"
  ln -s /usr/include "$work/rlib/BH/include"
  export R_LIBS="$work/rlib${R_LIBS:+:$R_LIBS}"
fi
Rscript - "$work" "$PWD/$BUILD/bin/stathost" "${REPS:-3}" ${DISTS:-weibull lognormal llogistic normal logistic gamma} <<'R'
args <- commandArgs(TRUE); work <- args[1]; host <- args[2]; reps <- as.integer(args[3])
dists <- args[-(1:3)]
suppressMessages({library(rstan); library(coda)})
set.seed(5)
n <- 1000; X <- matrix(rnorm(n * 5), n, 5)
eta <- 2 + X %*% (0.2 * (1:5))
t <- exp(eta + 0.7 * log(-log(runif(n))))
cens <- runif(n) < 0.2
t[cens] <- t[cens] * exp(-0.5 * runif(sum(cens)))
d <- data.frame(t = t, status = as.integer(!cens), X)
write.csv(d, file.path(work, "aft.csv"), row.names = FALSE, quote = FALSE)
# Per distribution: the response Stan sees (log times, or the times) and the rows' terms, with
# u = y - b0 - X b; z = u / sigma.
terms <- list(
  weibull = "ev[i] ? z[i] - exp(z[i]) - log(sigma) : -exp(z[i])",
  lognormal = "ev[i] ? normal_lpdf(y[i] | mu[i], sigma) : normal_lccdf(y[i] | mu[i], sigma)",
  llogistic = "ev[i] ? logistic_lpdf(y[i] | mu[i], sigma) : logistic_lccdf(y[i] | mu[i], sigma)",
  normal = "ev[i] ? normal_lpdf(y[i] | mu[i], sigma) : normal_lccdf(y[i] | mu[i], sigma)",
  logistic = "ev[i] ? logistic_lpdf(y[i] | mu[i], sigma) : logistic_lccdf(y[i] | mu[i], sigma)",
  gamma = "ggam(z[i], lam, ev[i]) - (ev[i] ? log(sigma) : 0)")
logy <- c(weibull = TRUE, lognormal = TRUE, llogistic = TRUE, normal = FALSE, logistic = FALSE,
          gamma = TRUE)
# The generalized gamma on z with shape lam (k = 1/lam^2, w = k e^(lam z)): the log density
# log|lam| + k log k - lgamma(k) + k (lam z - e^(lam z)) of an event, the log survival
# log Q(k, w) (lam > 0) or log P(k, w) (lam < 0) of a censored row.
ggam <- "
functions {
  real ggam(real z, real lam, int ev) {
    real k = 1 / square(lam);
    real w = k * exp(lam * z);
    if (ev) return log(fabs(lam)) + k * log(k) - lgamma(k) + k * lam * z - w;
    return lam > 0 ? log(gamma_q(k, w)) : log(gamma_p(k, w));
  }
}"
for (dist in dists) {
  writeLines(c("velmora data=aft noprint;",
               sprintf("  model t*status(0) = X1 X2 X3 X4 X5 / dist=%s;", dist),
               "  bayes seed=1 nbi=2000 nmc=10000 outpost=post;", "run;"), file.path(work, "b.prg"))
  el <- cpu <- Inf
  for (r in seq_len(reps)) {
    tm <- system.time(system2(host, c("--lib", paste0("work=", work), file.path(work, "b.prg")),
                              stdout = FALSE, stderr = FALSE))
    el <- min(el, tm[["elapsed"]]); cpu <- min(cpu, tm[["user.child"]] + tm[["sys.child"]])
  }
  p <- read.csv(file.path(work, "post.csv"))
  npar <- if (dist == "gamma") 8 else 7
  ess_ours <- min(effectiveSize(as.mcmc(as.matrix(p[, 2:(1 + npar)]))))
  gg <- dist == "gamma"
  code <- paste0(if (gg) ggam else "", "
data { int n; int k; matrix[n, k] X; vector[n] y; int ev[n]; }
parameters { real b0; vector[k] b; real<lower=0> sigma;", if (gg) " real lam;" else "", " }
model {
  vector[n] mu = b0 + X * b;
  vector[n] z = (y - mu) / sigma;
  target += (0.001 - 1) * log(sigma) - 0.001 * sigma;", if (gg) "
  target += -0.5 * square(lam) / 1e6;" else "", "
  for (i in 1:n) target += ", terms[[dist]], ";
}")
  ct <- system.time(m <- stan_model(model_code = code))[["elapsed"]]
  y <- if (logy[[dist]]) log(d$t) else d$t
  # Stan's random start (coefficients within +-2) fails on the untransformed times; there it
  # starts at the response's mean and standard deviation.
  init <- if (gg) list(list(b0 = 2, b = rep(0, 5), sigma = 0.7, lam = 1))
          else if (!logy[[dist]]) list(list(b0 = mean(y), b = rep(0, 5), sigma = sd(y)))
          else "random"
  st <- scpu <- Inf
  for (r in seq_len(reps)) {
    stm <- system.time(f <- sampling(m, data = list(n = n, k = 5, X = X, y = y, ev = d$status),
                                     chains = 1, warmup = 2000, iter = 12000, seed = 1,
                                     refresh = 0, init = init))
    st <- min(st, sum(get_elapsed_time(f))); scpu <- min(scpu, stm[["user.self"]] + stm[["sys.self"]])
  }
  s <- as.matrix(f, pars = c("b0", "b", "sigma", if (gg) "lam"))
  ess_stan <- min(effectiveSize(as.mcmc(s)))
  cat(sprintf("%s\n", dist))
  cat(sprintf("  stathost: %.2f s (whole run; processor %.2f s), min ESS %.0f, %.0f per s (%.0f per processor s)\n",
              el, cpu, ess_ours, ess_ours / el, ess_ours / cpu))
  cat(sprintf("  Stan:     %.2f s warm-up + sampling (processor %.2f s; + %.0f s compiling), min ESS %.0f, %.0f per s (%.0f per processor s)\n",
              st, scpu, ct, ess_stan, ess_stan / st, ess_stan / scpu))
  cat(sprintf("  ratio:    %.2f (wall), %.2f (processor)\n", (ess_ours / el) / (ess_stan / st),
              (ess_ours / cpu) / (ess_stan / scpu)))
}
R

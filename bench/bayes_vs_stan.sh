#!/usr/bin/env bash
# Bayesian Weibull AFT regression, n = 1000 rows, 5 covariates, 20% right-censored: stathost's
# Gibbs sampler (BAYES, 2000 + 10000 draws) beside a hand-written Stan model (rstan, one chain,
# 2000 warm-up + 10000 draws, the same flat coefficient priors and gamma(0.001, 0.001) prior on
# the scale). Reports the smallest effective sample size over the parameters (coda's
# effectiveSize, one estimator for both) per second of burn-in and sampling (Stan's compile
# time reported apart): per second of wall time, and per second of processor time, which a
# machine busy with other work disturbs less (both samplers run on one thread). Each sampler
# runs REPS times (default 3; the same draws every time) and its least time counts.
# Usage: [REPS=n] bench/bayes_vs_stan.sh [build-dir]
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
Rscript - "$work" "$PWD/$BUILD/bin/stathost" "${REPS:-3}" <<'R'
args <- commandArgs(TRUE); work <- args[1]; host <- args[2]; reps <- as.integer(args[3])
suppressMessages({library(rstan); library(coda)})
set.seed(5)
n <- 1000; X <- matrix(rnorm(n * 5), n, 5)
eta <- 2 + X %*% (0.2 * (1:5))
t <- exp(eta + 0.7 * log(-log(runif(n))))
cens <- runif(n) < 0.2
t[cens] <- t[cens] * exp(-0.5 * runif(sum(cens)))
d <- data.frame(t = t, status = as.integer(!cens), X)
write.csv(d, file.path(work, "aft.csv"), row.names = FALSE, quote = FALSE)
writeLines(c("velmora data=aft noprint;",
             "  model t*status(0) = X1 X2 X3 X4 X5 / dist=weibull;",
             "  bayes seed=1 nbi=2000 nmc=10000 outpost=post;", "run;"), file.path(work, "b.prg"))
el <- cpu <- Inf
for (r in seq_len(reps)) {
  tm <- system.time(system2(host, c("--lib", paste0("work=", work), file.path(work, "b.prg")),
                            stdout = FALSE, stderr = FALSE))
  el <- min(el, tm[["elapsed"]]); cpu <- min(cpu, tm[["user.child"]] + tm[["sys.child"]])
}
p <- read.csv(file.path(work, "post.csv"))
ess_ours <- min(effectiveSize(as.mcmc(as.matrix(p[, 2:8]))))
code <- "
data { int n; int k; matrix[n, k] X; vector[n] y; int ev[n]; }
parameters { real b0; vector[k] b; real<lower=0> sigma; }
model {
  vector[n] z = (y - b0 - X * b) / sigma;
  target += (0.001 - 1) * log(sigma) - 0.001 * sigma;
  for (i in 1:n) target += ev[i] ? z[i] - exp(z[i]) - log(sigma) : -exp(z[i]);
}"
ct <- system.time(m <- stan_model(model_code = code))[["elapsed"]]
st <- scpu <- Inf
for (r in seq_len(reps)) {
  stm <- system.time(f <- sampling(m, data = list(n = n, k = 5, X = X, y = log(d$t), ev = d$status),
                                   chains = 1, warmup = 2000, iter = 12000, seed = 1, refresh = 0))
  st <- min(st, sum(get_elapsed_time(f))); scpu <- min(scpu, stm[["user.self"]] + stm[["sys.self"]])
}
s <- as.matrix(f, pars = c("b0", "b", "sigma"))
ess_stan <- min(effectiveSize(as.mcmc(s)))
cat(sprintf("stathost: %.2f s (whole run; processor %.2f s), min ESS %.0f, %.0f per s (%.0f per processor s)\n",
            el, cpu, ess_ours, ess_ours / el, ess_ours / cpu))
cat(sprintf("Stan:     %.2f s warm-up + sampling (processor %.2f s; + %.0f s compiling), min ESS %.0f, %.0f per s (%.0f per processor s)\n",
            st, scpu, ct, ess_stan, ess_stan / st, ess_stan / scpu))
cat(sprintf("ratio:    %.2f (wall), %.2f (processor)\n", (ess_ours / el) / (ess_stan / st),
            (ess_ours / cpu) / (ess_stan / scpu)))
R

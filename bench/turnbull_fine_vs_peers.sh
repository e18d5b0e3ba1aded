#!/usr/bin/env bash
# The Turnbull estimate on finely observed interval-censored data by stathost against R's survfit
# (Surv(type = "interval2")) and npsurv, on the same CSV, at 10^3 and 10^4 (and 10^5) rows.
# Weibull lifetimes (shape 1.5, scale 25), each observed at irregular visits (gaps exponential
# with mean 4, times rounded to 0.01, the visits ending at 60): an observation is (last visit
# before, first visit after) its lifetime, the lower end missing (left-censored) without an
# earlier visit, the upper end missing (right-censored) after the last one. 10^4 rows have about
# 4,500 distinct endpoints. Interleaved and repeated (the median of REPEAT runs is shown):
#   stathost  velmora: an exponential fit and PROBPLOT / PPOUT (the Turnbull estimate, its EM,
#             standard errors from the information matrix, the estimates' table and the graph)
#   survfit   R: read.csv and survfit(Surv(lower, upper, type = "interval2") ~ 1)
#   npsurv    R: read.csv and npsurv (its L = 0 for a left-censored, R = Inf for a right-censored
#             observation)
# with wall time, processor time and peak resident memory, the ratios to stathost, the growth
# from one size to the next, and stathost's Turnbull intervals and EM status. The R programs print
# their own fit times (the time of the fit after the data are read).
#
#   bench/turnbull_fine_vs_peers.sh [BUILD_DIR]   (needs r-cran-survival, r-cran-npsurv,
#                                                  python3-numpy)
#   MAXROWS=100000 for the 10^5-row size (minutes a run), REPEAT=3, TIMEOUT=300 a run (a run stopped there shows about that time)
source "$(dirname "$0")/peers.sh" "$@"
limit=${TIMEOUT:-300}
bench_sizes 10000 1000 10000 100000
for n in "${sizes[@]}"; do
  $bench_py - "$n" <<'PY'
import sys
import numpy as np
n = int(sys.argv[1])
rng = np.random.default_rng(20261215)
t = 25 * rng.weibull(1.5, n)
lower = np.full(n, np.nan)
upper = np.full(n, np.nan)
for i in range(n):
    v = np.cumsum(rng.exponential(4.0, 40)).round(2)
    v = v[(v > 0) & (v <= 60)]
    before, after = v[v < t[i]], v[v > t[i]]
    if before.size:
        lower[i] = before[-1]
    if after.size:
        upper[i] = after[0]
with open(f"fine{n}.csv", "w") as f:
    f.write("lower,upper\n")
    for a, b in zip(lower, upper):
        f.write(("" if np.isnan(a) else f"{a:.2f}") + "," + ("" if np.isnan(b) else f"{b:.2f}") + "\n")
ends = np.unique(np.concatenate([lower[~np.isnan(lower)], upper[~np.isnan(upper)]]))
print(f"{n} rows: {ends.size} distinct endpoints")
PY
  cat > host$n.prg <<P
velmora data=fine$n;
  model (lower, upper) = / dist=exponential;
  probplot / ppout;
run;
P
  cat > survfit$n.R <<R
suppressMessages(library(survival))
d <- read.csv("fine$n.csv")
el <- system.time(f <- survfit(Surv(lower, upper, type = "interval2") ~ 1, data = d))[["elapsed"]]
cat("fit", el, "s,", length(f\$time), "times\n")
R
  cat > npsurv$n.R <<R
suppressMessages(library(npsurv))
d <- read.csv("fine$n.csv")
d <- data.frame(L = ifelse(is.na(d\$lower), 0, d\$lower), R = ifelse(is.na(d\$upper), Inf, d\$upper))
el <- system.time(f <- npsurv(d))[["elapsed"]]
cat("fit", el, "s,", length(f\$f\$p), "masses, converged", f\$convergence, "\n")
R
done

for ((r = 1; r <= repeat; r++)); do
  for n in "${sizes[@]}"; do
    bench_run stathost$n timeout "$limit" "$host" --lib work="$bench_work" --listing host$n.lst --log host$n.log host$n.prg
    bench_run survfit$n timeout "$limit" Rscript survfit$n.R
    bench_run npsurv$n timeout "$limit" Rscript npsurv$n.R
  done
done

printf '%9s  %-9s %9s %9s %8s\n' rows program wall_s cpu_s peak_MB
prev=
for n in "${sizes[@]}"; do
  for p in stathost survfit npsurv; do
    printf '%9s  %-9s %9s %9s %8s\n' "$n" "$p" "$(bench_median 1 $p$n)" "$(bench_median 2 $p$n)" "$(bench_median 3 $p$n)"
  done
  s=$(bench_median 1 stathost$n)
  echo "          time: survfit/stathost $(bench_ratio "$(bench_median 1 survfit$n)" "$s")x, npsurv/stathost $(bench_ratio "$(bench_median 1 npsurv$n)" "$s")x; memory: survfit/stathost $(bench_ratio "$(bench_median 3 survfit$n)" "$(bench_median 3 stathost$n)")x, npsurv/stathost $(bench_ratio "$(bench_median 3 npsurv$n)" "$(bench_median 3 stathost$n)")x"
  [ -n "$prev" ] && echo "          growth over $prev rows: stathost $(bench_ratio "$s" "$(bench_median 1 stathost$prev)")x, survfit $(bench_ratio "$(bench_median 1 survfit$n)" "$(bench_median 1 survfit$prev)")x, npsurv $(bench_ratio "$(bench_median 1 npsurv$n)" "$(bench_median 1 npsurv$prev)")x in time"
  echo "          stathost: $(grep -o 'Turnbull[^.]*intervals' host$n.lst | head -n 1 || true) $(grep -E 'NOTE: (The EM|Convergence)|WARNING' host$n.log | head -n 2 | tr '\n' ' ')"
  echo "          survfit: $(cat survfit$n.out | tr '\n' ' ')  npsurv: $(cat npsurv$n.out | tr '\n' ' ')"
  prev=$n
done
bench_load end

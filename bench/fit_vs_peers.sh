#!/usr/bin/env bash
# Whole fits by stathost against the peers, in one run, on generated CSV data:
#   Weibull, 1,000,000 rows x 15 parameters (10 covariates, a 5-level CLASS variable, 20%
#   censored) against R's survreg; binary probit, 1,000,000 rows, against statsmodels' Probit;
#   ordinal probit, 100,000 rows, against MASS::polr; and peak memory over 100 and 10,000 BY
#   groups. Prints wall times, peak resident memory and the ratios. The fit alone (without
#   reading the CSV) is timed by build/bench/bench_fit (BM_FitWeibull15/1000000/1/T, T = 1
#   and 8 threads) and compared
#   with survreg's time after R has read the data.
#
#   bench/fit_vs_peers.sh [BUILD_DIR]      (needs r-cran-survival, r-cran-mass, python3-statsmodels)
#   MAXROWS=N for fewer rows than 1,000,000 (a quick check of the script)
source "$(dirname "$0")/peers.sh" "$@"
work=$bench_work
py=$bench_py
n=${MAXROWS:-1000000}
[ "$n" -le 1000000 ] || n=1000000
bench_weibull_csv "$n" weib.csv
$py - "$n" <<'EOF'
import sys
import numpy as np
n = int(sys.argv[1])
rng = np.random.default_rng(20261214)
X = rng.standard_normal((n, 10)).round(6)   # the Weibull data's covariates
lat = 0.2 + X @ (np.arange(1, 11) / 20) + rng.standard_normal(n)
np.savetxt("bin.csv", np.column_stack([(lat > 0).astype(int), X]), delimiter=",",
           header="y," + ",".join(f"x{i}" for i in range(1, 11)), comments="",
           fmt=["%d"] + ["%.6f"] * 10)
m = min(100_000, n)
lat = X[:m] @ (np.arange(1, 11) / 20) + rng.standard_normal(m)
y = np.digitize(lat, [-0.8, 0.1, 0.9]) + 1
np.savetxt("ord.csv", np.column_stack([y, X[:m]]), delimiter=",",
           header="y," + ",".join(f"x{i}" for i in range(1, 11)), comments="",
           fmt=["%d"] + ["%.6f"] * 10)
for groups, name in ((100, "by100.csv"), (10_000, "by10000.csv")):
    k = 200_000
    b = np.repeat(np.arange(groups), k // groups)
    x = rng.standard_normal(k).round(6)
    tt = np.exp(1 + 0.3 * x + 0.5 * np.log(-np.log(rng.random(k))))
    np.savetxt(name, np.column_stack([b, tt.round(6), x]), delimiter=",", header="b,t,x",
               comments="", fmt=["%d", "%.6f", "%.6f"])
EOF

cov="x1 x2 x3 x4 x5 x6 x7 x8 x9 x10"
cat > weib.prg <<EOF
velmora data=weib; class g; model t*st(0) = $cov g / dist=weibull; run;
EOF
cat > bin.prg <<EOF
probit data=bin; model y = $cov; run;
EOF
cat > ord.prg <<EOF
probit data=ord; model y = $cov; run;
EOF
for g in 100 10000; do
  echo "velmora data=by$g noprint; by b; model t = x / dist=weibull; run;" > by$g.prg
done

# measure LABEL COMMAND...: wall seconds, processor seconds (user and system) and peak resident
# megabytes into $LABEL_s, $LABEL_cpu, $LABEL_mb. On a shared machine the processor time moves
# less with the load than the wall time does; the reader of several threads counts each thread.
measure() {
  local label=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$label.time" "$@" > "$label.out" 2>&1 || true
  read -r s u y kb < <(tail -n 1 "$label.time")   # after a line "Command exited with ..." on failure
  eval "${label}_s=$s; ${label}_cpu=$($py -c "print(f'{$u + $y:.2f}')"); ${label}_mb=$((kb / 1024))"
}

measure host_weib "$host" --lib work="$work" --listing /dev/null weib.prg
measure host_bin "$host" --lib work="$work" --listing /dev/null bin.prg
measure host_ord "$host" --lib work="$work" --listing /dev/null ord.prg
measure host_by100 "$host" --lib work="$work" --listing /dev/null by100.prg
measure host_by10000 "$host" --lib work="$work" --listing /dev/null by10000.prg

cat > survreg.R <<'EOF'
library(survival)
t0 <- proc.time()[["elapsed"]]
d <- read.csv("weib.csv"); d$g <- factor(d$g)
t1 <- proc.time()[["elapsed"]]
f <- survreg(Surv(t, st) ~ ., data = d, dist = "weibull")
t2 <- proc.time()[["elapsed"]]
cat(sprintf("%.3f %.3f\n", t1 - t0, t2 - t1), file = "survreg.split")
EOF
measure r_weib Rscript survreg.R
read -r r_read r_fit < survreg.split
cat > polr.R <<'EOF'
library(MASS)
d <- read.csv("ord.csv")
f <- polr(factor(y) ~ ., data = d, method = "probit")
EOF
measure r_ord Rscript polr.R
cat > probit.py <<'EOF'
import pandas as pd, statsmodels.api as sm
d = pd.read_csv("bin.csv")
sm.Probit(d["y"], sm.add_constant(d.drop(columns="y"))).fit(disp=0)
EOF
measure py_bin $py probit.py

fit_csv=
# The fit alone needs the benchmarks built (cmake --build build --target benchmarks).
if [ -x "$build/bench/bench_fit" ]; then
  fit_csv=$("$build/bench/bench_fit" --benchmark_filter='BM_FitWeibull15/1000000/1/(1|8)/' --benchmark_format=csv 2>/dev/null)
fi
fit_ms=$(echo "$fit_csv" | awk -F, '/BM_FitWeibull15\/1000000\/1\/1\/real_time"/ {print $3}')
fit8_ms=$(echo "$fit_csv" | awk -F, '/BM_FitWeibull15\/1000000\/1\/8\/real_time"/ {print $3}')
ratio() { $py -c "print(f'{$1 / $2:.1f}x')"; }
echo "Weibull $n rows x 15, with reading: stathost ${host_weib_s}s ${host_weib_mb}MB; survreg ${r_weib_s}s ${r_weib_mb}MB; speed $(ratio "$r_weib_s" "$host_weib_s"), memory 1/$(ratio "$r_weib_mb" "$host_weib_mb")"
if [ -n "$fit_ms" ] && [ -n "$fit8_ms" ]; then
  echo "Weibull fit alone: module ${fit_ms}ms on one thread, ${fit8_ms}ms on 8; survreg ${r_fit}s (after a read of ${r_read}s): $(ratio "$r_fit * 1000" "$fit_ms"), $(ratio "$r_fit * 1000" "$fit8_ms") on 8 threads"
else
  echo "Weibull fit alone: $build/bench/bench_fit not built (cmake --build build --target benchmarks); survreg ${r_fit}s after a read of ${r_read}s"
fi
echo "Binary probit $n rows: stathost ${host_bin_s}s (cpu ${host_bin_cpu}s, ${host_bin_mb}MB); statsmodels ${py_bin_s}s (cpu ${py_bin_cpu}s): $(ratio "$py_bin_s" "$host_bin_s")"
echo "Ordinal probit $(( n < 100000 ? n : 100000 )) rows: stathost ${host_ord_s}s (cpu ${host_ord_cpu}s); polr ${r_ord_s}s (cpu ${r_ord_cpu}s): $(ratio "$r_ord_s" "$host_ord_s")"
echo "BY groups, 200,000 rows: 100 groups ${host_by100_mb}MB ${host_by100_s}s; 10,000 groups ${host_by10000_mb}MB ${host_by10000_s}s"

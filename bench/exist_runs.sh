#!/usr/bin/env bash
# Whole runs whose maximum-likelihood fit (or BAYES step) first decides whether the estimates
# exist, by stathost builds side by side: each run alternated over the builds REPEAT times, the
# median wall time, processor time (user and system, over all threads) and peak resident memory
# of each. Runs:
#   bin        binary PROBIT, 1,000,000 rows x 10 covariates, default threads
#   bin1       the same, OPTIONS THREADS=OFF
#   weib       Weibull, 1,000,000 rows, 10 covariates and a CLASS variable of 5 levels, default
#              threads
#   weibby1    the same in 2 BY groups with OUTEST=, THREADS=OFF
#   bin1e5     binary PROBIT, its first 100,000 rows, THREADS=OFF
#   cens300    100,000 interval rows (half left-, half right-censored) over 300 CLASS levels and a
#              covariate, Weibull, default threads
#   ml200      Weibull, 200 CLASS levels and a covariate, the reference level without events
#              (the estimates do not exist), ROWS200 rows (default 100,000)
#   bayes200   the same with BAYES NBI=1 NMC=1 (the check finds the posterior improper)
#   ggleft     generalized gamma, 1,000,000 rows and a covariate, times from the law the shape
#              tends to as it runs off (log t = 1 + 0.3 x + 0.5 E, E standard exponential), a
#              fifth right-censored and the longest fifth of the rest left-censored at their
#              times: the shape check after the fit fires, its limit's scale moved by the
#              left-censored rows (DEBUG: "shape check: passes N; processor time T ms")
#   sides      Weibull, 1,000,000 rows censored on one side only and a covariate, the
#              right-censored values above the left-censored ones at each x: the scale grows
#              without end, found by the binary fit of the side before the fit (DEBUG: "side
#              fit: passes N; processor time T ms")
#   sides80    the same with a CLASS variable of 80 levels beside the covariate (a design of more
#              than 64 columns), each level's sides crossing
# Under DEBUG each run's log gives the existence checks' paths and processor times (of the
# coefficients, "existence check: ...", and of the scale, "existence check of the scale: ..."),
# and the BAYES step's its check's cost ("bayes exact check cost: ...").
#
#   bench/exist_runs.sh BUILD_DIR [OTHER_BUILD_DIR...]    (REPEAT=N, RUNS="bin weib ...",
#                                                          MAXROWS=N for a quick check)
others=()
for b in "${@:2}"; do others+=("$(cd "$b" && pwd)"); done
source "$(dirname "$0")/peers.sh" "$1"
builds=("$build" "${others[@]}")
n=${MAXROWS:-1000000}
[ "$n" -le 1000000 ] || n=1000000
n200=${ROWS200:-100000}
runs=${RUNS:-bin bin1 weib weibby1 bin1e5 cens300 ml200 bayes200 ggleft sides sides80}
bench_weibull_csv "$n" weib.csv
$bench_py - "$n" "$n200" <<'EOF'
import sys
import numpy as np
n, n200 = int(sys.argv[1]), int(sys.argv[2])
rng = np.random.default_rng(20261214)
X = rng.standard_normal((n, 10)).round(6)
lat = 0.2 + X @ (np.arange(1, 11) / 20) + rng.standard_normal(n)
hdr = "y," + ",".join(f"x{i}" for i in range(1, 11))
fmt = ["%d"] + ["%.6f"] * 10
data = np.column_stack([(lat > 0).astype(int), X])
np.savetxt("bin.csv", data, delimiter=",", header=hdr, comments="", fmt=fmt)
np.savetxt("bin1e5.csv", data[: min(n, 100_000)], delimiter=",", header=hdr, comments="", fmt=fmt)
# Interval rows over 300 levels: a lifetime against a censoring time, the row left-censored at
# it when the lifetime is shorter, else right-censored there.
m = min(n, 100_000)
g = rng.integers(1, 301, m)
x = rng.standard_normal(m).round(6)
t = np.exp(1 + 0.3 * x + 0.001 * g + 0.5 * np.log(-np.log(rng.random(m))))
c = np.exp(1 + 0.5 * np.log(-np.log(rng.random(m))))
lo = np.where(t < c, np.nan, c)
hi = np.where(t < c, c, np.nan)
with open("cens300.csv", "w") as f:
    f.write("lo,hi,x,g\n")
    for a, b, xx, gg in zip(lo, hi, x, g):
        f.write(("" if np.isnan(a) else f"{a:.6f}") + "," + ("" if np.isnan(b) else f"{b:.6f}")
                + f",{xx:.6f},{gg}\n")
# 200 levels and a covariate, 20% right-censored, the last level (the reference) without events.
g = rng.integers(1, 201, n200)
x = rng.standard_normal(n200).round(6)
t = np.exp(1 + 0.3 * x + 0.002 * g + 0.7 * np.log(-np.log(rng.random(n200))))
st = ((rng.random(n200) > 0.2) & (g != 200)).astype(int)
np.savetxt("l200.csv", np.column_stack([t.round(6), st, x, g]), delimiter=",", header="t,st,x,g",
           comments="", fmt=["%.6f", "%d", "%.6f", "%d"])
# The generalized gamma's limit law with left-censored rows; one-sided censoring whose sides cross.
x = rng.standard_normal(n).round(6)
t = np.exp(1 + 0.3 * x + 0.5 * rng.exponential(size=n))
right = rng.random(n) < 0.2
left = ~right & (t > np.quantile(t[~right], 0.8))
lo = np.where(left, np.nan, t)
hi = np.where(right, np.nan, t)
side = rng.random(n) < 0.5
ts = np.exp(1 + 0.3 * x + np.where(side, 0.5, -0.5) + 0.3 * rng.standard_normal(n))
g80 = rng.integers(1, 81, n)
t80 = np.exp(1 + 0.3 * x + 0.01 * g80 + np.where(side, 0.5, -0.5) + 0.3 * rng.standard_normal(n))
for name, a, b, c in (("ggleft", lo, hi, None), ("sides", np.where(side, ts, np.nan), np.where(side, np.nan, ts), None),
                      ("sides80", np.where(side, t80, np.nan), np.where(side, np.nan, t80), g80)):
    with open(name + ".csv", "w") as f:
        f.write("lo,hi,x\n" if c is None else "lo,hi,x,g\n")
        for k, (u, v, xx) in enumerate(zip(a, b, x)):
            f.write(("" if np.isnan(u) else f"{u:.6f}") + "," + ("" if np.isnan(v) else f"{v:.6f}")
                    + f",{xx:.6f}" + ("\n" if c is None else f",{c[k]}\n"))
EOF
# The Weibull data in two BY groups.
awk -F, -v n="$n" 'NR == 1 {print "b," $0; next} {print (NR - 1 <= n / 2 ? 1 : 2) "," $0}' weib.csv > weibby.csv
mkdir -p scratch
cov="x1 x2 x3 x4 x5 x6 x7 x8 x9 x10"
echo "probit data=bin; model y = $cov / debug; run;" > bin.prg
echo "options threads=off; probit data=bin; model y = $cov / debug; run;" > bin1.prg
echo "velmora data=weib; class g; model t*st(0) = $cov g / dist=weibull debug; run;" > weib.prg
echo "options threads=off; velmora data=weibby outest=scratch.est; by b; class g;
  model t*st(0) = $cov g / dist=weibull debug; run;" > weibby1.prg
echo "options threads=off; probit data=bin1e5; model y = $cov / debug; run;" > bin1e5.prg
echo "velmora data=cens300; class g; model (lo, hi) = x g / dist=weibull debug; run;" > cens300.prg
echo "velmora data=l200; class g; model t*st(0) = x g / dist=weibull debug; run;" > ml200.prg
echo "velmora data=l200; class g; model t*st(0) = x g / dist=weibull debug;
  bayes nbi=1 nmc=1; run;" > bayes200.prg
echo "velmora data=ggleft; model (lo, hi) = x / dist=gamma debug; run;" > ggleft.prg
echo "velmora data=sides; model (lo, hi) = x / dist=weibull debug; run;" > sides.prg
echo "velmora data=sides80; class g; model (lo, hi) = x g / dist=weibull debug; run;" > sides80.prg

for run in $runs; do
  for ((r = 1; r <= repeat; r++)); do
    for k in "${!builds[@]}"; do
      /usr/bin/time -f "%e %U %S %M" -o t.time "${builds[$k]}/bin/stathost" --lib work="$bench_work" \
        --lib scratch="$bench_work/scratch" --listing /dev/null --log "$run.$k.log" "$run.prg" \
        > /dev/null 2>&1 || true
      read -r s u y kb < <(tail -n 1 t.time)
      echo "$s $($bench_py -c "print(f'{$u + $y:.2f}')") $((kb / 1024))" >> "$run.$k.runs"
    done
  done
  for k in "${!builds[@]}"; do
    check=$(grep -h -o -E "existence check( of the scale)?: [^;]*;.*processor time [0-9.]+ ms|(shape check|side fit): passes [0-9]+; processor time [0-9.]+ ms|bayes exact check cost: [0-9.]+ ms( \([^)]*\))?" "$run.$k.log" | sort -u | tr "\n" " " || true)
    printf '%-9s %-40s wall %6ss  cpu %6ss  peak %5s MB  %s\n' "$run" "${builds[$k]}" \
      "$(bench_median 1 "$run.$k")" "$(bench_median 2 "$run.$k")" "$(bench_median 3 "$run.$k")" "$check"
  done
done
bench_load end

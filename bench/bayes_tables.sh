#!/usr/bin/env bash
# The posterior tables against the sampling time: a Bayesian Weibull regression with 50
# parameters (48 covariates, the intercept and the scale) on 200 rows, 100 burn-in and NMC kept
# draws (default 100000), run twice: without any table, plot or diagnostic, and with every
# table (STATS=ALL with COV, DIAGNOSTICS=ALL but Gelman-Rubin, which would run two more chains).
# The difference is the tables' time: each re-reads the sample once per parameter.
# Usage: bench/bayes_tables.sh [build-dir] [NMC]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
NMC=${2:-100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/wide.csv" <<'PY'
import random, sys
random.seed(3)
n, p = 200, 48
with open(sys.argv[1], 'w') as f:
    f.write('time,status,' + ','.join(f'x{j}' for j in range(p)) + '\n')
    for i in range(n):
        x = [random.gauss(0, 1) for _ in range(p)]
        t = round(random.expovariate(1.0) * 10 + 0.1, 4)
        f.write(f'{t},{1 if random.random() < 0.8 else 0},' + ','.join(f'{v:.4f}' for v in x) + '\n')
PY
cols=$(python3 -c "print(' '.join(f'x{j}' for j in range(48)))")
run() {
  printf 'velmora data=wide;\n  model time*status(0) = %s / dist=weibull;\n  bayes seed=1 nbi=100 nmc=%s %s;\nrun;\n' \
    "$cols" "$NMC" "$1" > "$work/w.prg"
  local t0 t1
  t0=$(date +%s.%N)
  "$BUILD/bin/stathost" --lib "work=$work" "$work/w.prg" > /dev/null 2> "$work/log"
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}
base=$(run "stats=none diagnostics=none plots=none")
full=$(run "stats=(summary interval corr cov) diagnostics=(autocorr geweke raftery heidelberger ess mcse) plots=none")
echo "50 parameters x $NMC draws: sampling only ${base} s; with every table ${full} s"
echo "tables: $(echo "$full - $base" | bc) s"

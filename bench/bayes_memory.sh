#!/bin/sh
# Peak memory of the Bayesian analysis at scale, against the maximum-likelihood step alone:
# 10^6 rows (ROWS) of a Weibull regression on a covariate and a CLASS effect of 200 levels
# (LEVELS), every level with events, 20% right-censored; the step without BAYES, then with
# BAYES NBI=1 NMC=1 (the set-up, the existence check, the start-up and one sweep). Prints each
# run's peak resident set (GNU time's "Maximum resident set size") and the time it took, and the
# difference the Bayesian analysis adds.
#
#   bench/bayes_memory.sh [STATHOST]
set -eu
bin=$(realpath "${1:-build/bin/stathost}")
rows=${ROWS:-1000000}
levels=${LEVELS:-200}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
command -v /usr/bin/time >/dev/null || { echo "needs GNU time (/usr/bin/time)" >&2; exit 2; }

awk -v n="$rows" -v L="$levels" 'BEGIN {
  srand(23); print "t,status,x,g"
  for (i = 0; i < n; i++) {
    x = sqrt(-2 * log(1 - rand())) * cos(6.283185307179586 * rand())
    g = int(rand() * L)
    t = exp(1 + 0.3 * x + 0.002 * g + 0.7 * log(-log(1 - rand())))
    c = rand() < 0.2
    if (c) t = t * exp(-0.5 * rand())
    printf "%.10g,%d,%.10g,%d\n", t, c ? 0 : 1, x, g
  }
}' > "$dir/big.csv"

run() {
  printf 'velmora data=big noprint;\n  class g;\n  model t*status(0) = x g / dist=weibull;\n%brun;\n' "$2" > "$dir/$1.prg"
  /usr/bin/time -f "%M %e" -o "$dir/$1.time" "$bin" --lib work="$dir" "$dir/$1.prg" > /dev/null 2> "$dir/$1.log" || {
    echo "$1: stathost failed" >&2; tail -5 "$dir/$1.log" >&2; exit 1; }
  read -r kb secs < "$dir/$1.time"
  printf '%-6s peak %7.1f MB  %6.2f s\n' "$1" "$(echo "$kb / 1024" | bc -l)" "$secs"
  echo "$kb" > "$dir/$1.kb"
}
run ml ""
run bayes "  bayes seed=1 nbi=1 nmc=1;\n"
printf 'the Bayesian analysis adds %.1f MB\n' "$(echo "($(cat "$dir/bayes.kb") - $(cat "$dir/ml.kb")) / 1024" | bc -l)"

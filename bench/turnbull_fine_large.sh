#!/usr/bin/env bash
# The Turnbull estimate of 10^5 lifetimes each observed at visits of its own (the data of
# bench/turnbull_fine_vs_peers.sh with the visit times to 10^-6 rather than 0.01: about 45,000
# innermost intervals, whose standard errors would take a dense information matrix of 8 GB): the
# whole stathost step (reading the CSV, an exponential fit, the estimate with PPOUT) with its wall
# time, processor time and peak resident memory, the step's Turnbull notes, and whether the
# standard errors were computed or given up beyond the work they may take (the note of
# 325/9021). The target: within 120 s and 3 GB either way.
#
#   bench/turnbull_fine_large.sh [BUILD_DIR]      (needs python3-numpy)
#   ROWS=N for another size (10^5 by default), REPEAT=1 by default
REPEAT=${REPEAT:-1}
source "$(dirname "$0")/peers.sh" "$@"
n=${ROWS:-100000}
$bench_py "$root/tools/reference/plots_turnbull_em.py" --fixture "fine$n.csv" "$n" 20261215 6
bench_turnbull fine$n
printf '%9s %9s %9s %8s\n' rows wall_s cpu_s peak_MB
printf '%9s %9s %9s %8s\n' "$n" "$(bench_median 1 stathost)" "$(bench_median 2 stathost)" "$(bench_median 3 stathost)"
bench_turnbull_notes
bench_load end

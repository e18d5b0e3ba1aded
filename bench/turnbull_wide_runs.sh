#!/usr/bin/env bash
# The Turnbull estimate of 10^5 interval-censored lifetimes, each interval between two of 4,001
# whole-number times drawn at random: about 4,000 innermost intervals, each observation spanning
# a run of about a third of them. The standard errors then come from the dense information
# matrix; forming it the direct way would cost the sum of the runs' squared lengths (about
# 2.7e11 here), which the work bound does not count. The whole stathost step (reading the CSV, an
# exponential fit, the estimate with PPOUT) with its wall time, processor time and peak
# resident memory, and whether the standard errors were computed or given up beyond the work they
# may take (the note of 325/9021). The target: within the bound's time (about ten seconds for the
# standard errors) either way.
#
#   bench/turnbull_wide_runs.sh [BUILD_DIR]      (needs python3-numpy)
#   ROWS=N for another number of rows (10^5 by default), TIMES=K for K + 1 times (4,000 by
#   default), REPEAT=1 by default
REPEAT=${REPEAT:-1}
source "$(dirname "$0")/peers.sh" "$@"
n=${ROWS:-100000}
k=${TIMES:-4000}
$bench_py - "$n" "$k" <<'PY'
import sys
import numpy as np
n, k = int(sys.argv[1]), int(sys.argv[2])
rng = np.random.default_rng(20261217)
a = rng.integers(0, k + 1, n)
b = rng.integers(0, k, n)
b = b + (b >= a)   # b != a
lo, hi = np.minimum(a, b) + 1, np.maximum(a, b) + 1   # times 1 .. k + 1 (positive: a log scale)
np.savetxt("wide.csv", np.column_stack([lo, hi]), delimiter=",", header="lower,upper", comments="",
           fmt="%d")
PY
bench_turnbull wide
printf '%9s %9s %9s %9s %8s\n' rows times wall_s cpu_s peak_MB
printf '%9s %9s %9s %9s %8s\n' "$n" "$k" "$(bench_median 1 stathost)" "$(bench_median 2 stathost)" "$(bench_median 3 stathost)"
bench_turnbull_notes
bench_load end

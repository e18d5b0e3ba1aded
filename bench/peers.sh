# Helpers of the benchmarks that run stathost and a peer as whole programs, sourced as
#   source "$(dirname "$0")/peers.sh" "$@"
# which sets root (the source tree), build (BUILD_DIR, the first argument, else build/), host
# (its stathost), repeat (REPEAT, default 3), moves to a scratch folder removed at the end and
# prints the load average; then:
#   bench_sizes DEFAULT N...     the sizes N up to MAXROWS (default DEFAULT) into the array sizes
#   bench_run LABEL COMMAND...   runs COMMAND and appends "wall cpu megabytes" to LABEL.runs
#                                (cpu: user + system seconds, over all threads; megabytes: peak
#                                resident set)
#   bench_median FIELD LABEL     the median of field FIELD (1 wall, 2 cpu, 3 MB) of LABEL's runs
#   bench_ratio A B              A / B to one decimal
#   bench_load WHEN              the machine's load average, to compare runs within one run
#   bench_weibull_csv N FILE     writes the Weibull test data of N rows to FILE: t, st, x1..x10, g
#                                (10 standard normal covariates, a 5-level CLASS variable g, 20%
#                                censored at st = 0; the same numbers for the same N)
#   bench_lifetimes_csv N FILE   writes N Weibull lifetimes (shape 1.5, scale 25) to FILE: t, st
#                                (20% censored at st = 0; the same numbers for the same N)
#   bench_turnbull DATA          runs the Turnbull estimate (PPOUT, after an exponential fit) of
#                                the data set DATA (lower, upper) REPEAT times as stathost
#   bench_turnbull_notes         the last run's Turnbull notes and warnings, and whether its
#                                standard errors were computed
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)   # absolute: the benchmark works in a scratch folder
host=$build/bin/stathost
repeat=${REPEAT:-3}
bench_py=/usr/bin/python3
bench_work=$(mktemp -d)
trap 'rm -rf "$bench_work"' EXIT
cd "$bench_work"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
bench_sizes() {
  local max=${MAXROWS:-$1} n
  shift
  sizes=()
  for n in "$@"; do
    if [ "$n" -le "$max" ]; then sizes+=("$n"); fi
  done
}
bench_run() {
  local label=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$label.time" "$@" > "$label.out" 2>&1 || true
  local s u y kb
  read -r s u y kb < <(tail -n 1 "$label.time")   # after a line "Command exited with ..." on failure
  echo "$s $($bench_py -c "print(f'{$u + $y:.2f}')") $((kb / 1024))" >> "$label.runs"
}
bench_median() { sort -n -k"$1" "$2.runs" | awk -v f="$1" '{v[NR] = $f} END {print v[int((NR + 1) / 2)]}'; }
bench_ratio() { $bench_py -c "print(f'{$1 / $2:.1f}')"; }
bench_load() { echo "load average at the $1: $(cut -d' ' -f1-3 /proc/loadavg)"; }
bench_weibull_csv() {
  $bench_py - "$1" "$2" <<'PY'
import sys
import numpy as np
n, name = int(sys.argv[1]), sys.argv[2]
rng = np.random.default_rng(20261214)
X = rng.standard_normal((n, 10)).round(6)
g = rng.integers(1, 6, n)
eta = 1 + X @ (np.arange(1, 11) / 100) + 0.2 * g
t = np.exp(eta + 0.7 * np.log(-np.log(rng.random(n))))
st = (rng.random(n) > 0.2).astype(int)
hdr = "t,st," + ",".join(f"x{i}" for i in range(1, 11)) + ",g"
np.savetxt(name, np.column_stack([t.round(6), st, X, g]), delimiter=",", header=hdr,
           comments="", fmt=["%.6f", "%d"] + ["%.6f"] * 10 + ["%d"])
PY
}
bench_lifetimes_csv() {
  $bench_py - "$1" "$2" <<'PY'
import sys
import numpy as np
n, name = int(sys.argv[1]), sys.argv[2]
rng = np.random.default_rng(20261214)
t = 25 * rng.weibull(1.5, n)
st = (rng.random(n) > 0.2).astype(int)
np.savetxt(name, np.column_stack([t.round(4), st]), delimiter=",", header="t,st",
           comments="", fmt=["%.4f", "%d"])
PY
}
bench_turnbull() {
  printf 'velmora data=%s;\n  model (lower, upper) = / dist=exponential;\n  probplot / ppout;\nrun;\n' "$1" > host.prg
  local r
  for ((r = 1; r <= repeat; r++)); do
    bench_run stathost timeout 600 "$host" --lib work="$bench_work" --listing host.lst --log host.log host.prg
  done
}
bench_turnbull_notes() {
  grep -E 'NOTE: (The Turnbull|The EM)|WARNING' host.log || true
  if grep -q 'too many for the standard errors' host.log; then
    echo "standard errors: not computed (beyond the work they may take)"
  else
    echo "standard errors: computed"
  fi
}

# Helpers of the benchmarks that run stathost and a peer as whole programs (sourced):
#   bench_run LABEL COMMAND...   runs COMMAND and appends "wall cpu megabytes" to LABEL.runs
#                                (cpu: user + system seconds, over all threads; megabytes: peak
#                                resident set)
#   bench_median FIELD LABEL     the median of field FIELD (1 wall, 2 cpu, 3 MB) of LABEL's runs
#   bench_ratio A B              A / B to one decimal
#   bench_load WHEN              the machine's load average, to compare runs within one run
bench_py=/usr/bin/python3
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

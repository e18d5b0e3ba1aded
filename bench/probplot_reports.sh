#!/usr/bin/env bash
# What the HTML report and the JSON lines add to a large printed table: the probability plot's
# estimates table (PROBPLOT / PPOUT) of a right-censored response at 10^4, 10^5 and 10^6 rows,
# written as the listing alone, with the HTML report, and with the HTML report and the JSON
# lines. Both reports are written as streams (a large table is never held whole as text), so
# the peak memory should stay that of the listing alone, and the time grow by little more than
# the formatting and writing of the reports (which render beside the listing, on threads of
# their own). For each size, interleaved and repeated (the median of REPEAT runs is shown),
# with each run's wall time, processor time (user + system) and peak resident memory, and the
# sizes of the files written.
#
#   bench/probplot_reports.sh [BUILD_DIR]   (needs python3-numpy)
#   MAXROWS=100000 for the smaller sizes only, REPEAT=5
source "$(dirname "$0")/peers.sh" "$@"
bench_sizes 1000000 10000 100000 1000000
for n in "${sizes[@]}"; do
  bench_lifetimes_csv "$n" "pp$n.csv"
  echo "velmora data=pp$n; model t*st(0) = / dist=weibull; probplot / ppout; run;" > ppout$n.prg
done

for ((r = 1; r <= repeat; r++)); do
  for n in "${sizes[@]}"; do
    bench_run listing$n "$host" --lib work="$bench_work" --listing x$n.lst ppout$n.prg
    bench_run html$n "$host" --lib work="$bench_work" --listing x$n.lst --html x$n.html ppout$n.prg
    bench_run json$n "$host" --lib work="$bench_work" --listing x$n.lst --html x$n.html --json x$n.jsonl ppout$n.prg
  done
done

printf '%9s  %-12s %9s %9s %8s\n' rows writes wall_s cpu_s peak_MB
for n in "${sizes[@]}"; do
  for p in listing html json; do
    case $p in listing) w=listing;; html) w=+html;; json) w=+html+json;; esac
    printf '%9s  %-12s %9s %9s %8s\n' "$n" "$w" "$(bench_median 1 $p$n)" "$(bench_median 2 $p$n)" "$(bench_median 3 $p$n)"
  done
  echo "          files: listing $(($(stat -c %s x$n.lst) / 1048576)) MB, HTML $(($(stat -c %s x$n.html) / 1048576)) MB, JSON lines $(($(stat -c %s x$n.jsonl) / 1048576)) MB"
done
bench_load end

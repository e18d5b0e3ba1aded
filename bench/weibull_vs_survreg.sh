#!/usr/bin/env bash
# A Weibull regression as a whole run (CSV to tables) by stathost against R's survreg, on the
# same CSV, at 10^4, 10^5 and 10^6 (and 10^7) rows x 15 parameters: 10 covariates, a 5-level CLASS
# variable, 20% censored. stathost runs with CPUCOUNT=1, 4 and 8 (the data pass and the
# likelihood on as many threads); survreg after read.csv, printing its own read and fit times.
# Interleaved and repeated (the median of REPEAT runs is shown), with wall time, processor time
# and peak resident memory, the ratios survreg / stathost and 4 / 8 threads, and the growth from
# one size to the next. "start" is the host running an empty program (process start, module
# load), the part of the floor that does not grow with the rows.
#
#   bench/weibull_vs_survreg.sh [BUILD_DIR]   (needs r-cran-survival, python3-numpy)
#   MAXROWS=10000000 for the 10^7-row size (minutes of R a run, 11 GB), REPEAT=3
source "$(dirname "$0")/peers.sh" "$@"
bench_sizes 1000000 10000 100000 1000000 10000000
cov="x1 x2 x3 x4 x5 x6 x7 x8 x9 x10"
for n in "${sizes[@]}"; do
  bench_weibull_csv "$n" weib$n.csv
  echo "velmora data=weib$n; class g; model t*st(0) = $cov g / dist=weibull; run;" > weib$n.prg
  cat > survreg$n.R <<R
suppressMessages(library(survival))
t0 <- proc.time()[["elapsed"]]
d <- read.csv("weib$n.csv"); d\$g <- factor(d\$g)
t1 <- proc.time()[["elapsed"]]
f <- survreg(Surv(t, st) ~ ., data = d, dist = "weibull")
t2 <- proc.time()[["elapsed"]]
cat(sprintf("read %.2f s, fit %.2f s", t1 - t0, t2 - t1))
R
done
: > start.prg   # an empty program

for ((r = 1; r <= repeat; r++)); do
  bench_run start "$host" --listing /dev/null start.prg
  for n in "${sizes[@]}"; do
    for c in 1 4 8; do
      bench_run host${c}_$n "$host" --lib work="$bench_work" --option CPUCOUNT=$c --listing /dev/null weib$n.prg
    done
    bench_run survreg$n Rscript survreg$n.R
  done
done

printf '%9s  %-10s %9s %9s %8s\n' rows program wall_s cpu_s peak_MB
printf '%9s  %-10s %9s %9s %8s\n' - start "$(bench_median 1 start)" "$(bench_median 2 start)" "$(bench_median 3 start)"
prev=
for n in "${sizes[@]}"; do
  for p in host1_ host4_ host8_ survreg; do
    label=$p$n
    name=${p%_}
    [ "$p" = survreg ] || name="stathost/${p#host}"
    printf '%9s  %-10s %9s %9s %8s\n' "$n" "${name%_}" "$(bench_median 1 $label)" "$(bench_median 2 $label)" "$(bench_median 3 $label)"
  done
  h8=$(bench_median 1 host8_$n)
  echo "          survreg/stathost(8) $(bench_ratio "$(bench_median 1 survreg$n)" "$h8")x in time, $(bench_ratio "$(bench_median 3 survreg$n)" "$(bench_median 3 host8_$n)")x in memory; 4 threads / 8 threads $(bench_ratio "$(bench_median 1 host4_$n)" "$h8")x; survreg: $(cat survreg$n.out)"
  [ -n "$prev" ] && echo "          growth over $prev rows: stathost(8) $(bench_ratio "$h8" "$(bench_median 1 host8_$prev)")x, survreg $(bench_ratio "$(bench_median 1 survreg$n)" "$(bench_median 1 survreg$prev)")x in time"
  prev=$n
done
bench_load end

#!/usr/bin/env bash
# The probability plot of a right-censored response by stathost against R's survfit, on the same
# CSV, at 10^4, 10^5, 10^6 (and 10^7) rows: Weibull lifetimes (shape 1.5, scale 25), 20%
# censored. For each size, interleaved and repeated (the median of REPEAT runs is shown):
#   fit       velmora with the model alone (model t*st(0) = / dist=weibull)
#   plot      the same with PROBPLOT (statistical graphics, an SVG file)
#   ppout     the same with PROBPLOT / PPOUT (the probability-estimates table in the listing)
#   device    PROBPLOT with STATGRAPHICS=0 (device graphics)
#   survfit   R: read.csv, survfit(Surv(t, st) ~ 1), summary(censored = TRUE) and write.csv of
#             the estimates (time, survival, standard error, limits)
# Each with its wall time, processor time (user + system) and peak resident memory, and the ratios
# plot / fit, ppout / fit and survfit memory / stathost memory. Compare sizes and programs within
# one run (the load average is printed at the start and the end).
#
#   bench/probplot_vs_survfit.sh [BUILD_DIR]   (needs r-cran-survival, python3-numpy)
#   MAXROWS=10000000 for the 10^7-row size (about a minute of R per run), REPEAT=5
source "$(dirname "$0")/peers.sh" "$@"
bench_sizes 1000000 10000 100000 1000000 10000000
for n in "${sizes[@]}"; do
  bench_lifetimes_csv "$n" "pp$n.csv"
  echo "velmora data=pp$n; model t*st(0) = / dist=weibull; run;" > fit$n.prg
  echo "velmora data=pp$n; model t*st(0) = / dist=weibull; probplot; run;" > plot$n.prg
  echo "velmora data=pp$n; model t*st(0) = / dist=weibull; probplot / ppout; run;" > ppout$n.prg
  cat > survfit$n.R <<R
suppressMessages(library(survival))
d <- read.csv("pp$n.csv")
f <- survfit(Surv(t, st) ~ 1, data = d)
s <- summary(f, censored = TRUE)
write.csv(data.frame(time = s\$time, surv = s\$surv, std.err = s\$std.err, lower = s\$lower,
                     upper = s\$upper), "survfit$n.csv", row.names = FALSE)
R
done

for ((r = 1; r <= repeat; r++)); do
  for n in "${sizes[@]}"; do
    bench_run fit$n "$host" --lib work="$bench_work" --listing fit.lst fit$n.prg
    bench_run plot$n "$host" --lib work="$bench_work" --listing plot.lst plot$n.prg
    bench_run ppout$n "$host" --lib work="$bench_work" --listing ppout.lst ppout$n.prg
    bench_run device$n "$host" --lib work="$bench_work" --option STATGRAPHICS=0 --listing device.lst plot$n.prg
    bench_run survfit$n Rscript survfit$n.R
  done
done

printf '%9s  %-8s %9s %9s %8s\n' rows program wall_s cpu_s peak_MB
for n in "${sizes[@]}"; do
  for p in fit plot ppout device survfit; do
    printf '%9s  %-8s %9s %9s %8s\n' "$n" "$p" "$(bench_median 1 $p$n)" "$(bench_median 2 $p$n)" "$(bench_median 3 $p$n)"
  done
  fit=$(bench_median 1 fit$n)
  echo "          time: plot/fit $(bench_ratio "$(bench_median 1 plot$n)" "$fit")x, ppout/fit $(bench_ratio "$(bench_median 1 ppout$n)" "$fit")x, device/fit $(bench_ratio "$(bench_median 1 device$n)" "$fit")x, survfit/ppout $(bench_ratio "$(bench_median 1 survfit$n)" "$(bench_median 1 ppout$n)")x; memory: survfit/ppout $(bench_ratio "$(bench_median 3 survfit$n)" "$(bench_median 3 ppout$n)")x, survfit/device $(bench_ratio "$(bench_median 3 survfit$n)" "$(bench_median 3 device$n)")x"
done
bench_load end

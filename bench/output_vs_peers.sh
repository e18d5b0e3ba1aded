#!/usr/bin/env bash
# The OUTPUT statement against R's predict.survreg on one fit: a Weibull model of 1,000,000 rows
# x 15 parameters (10 covariates, a 5-level CLASS variable, 20% censored) with predicted
# quantiles at p = 0.1, 0.5, 0.9, their standard errors and the linear predictor.
#   stathost: the step with OUTPUT minus the same step without it (the observations read again,
#     the rows computed, the 3,000,000-row CSV written); and, with perf, the module's own time
#     (libmyrvelmo.so's share of the samples times the step's time, with OUTPUT minus without):
#     the computing part, without the host's reading and writing.
#   R: predict(type = "quantile", se.fit = TRUE) and predict(type = "lp") after the fit, with
#     write.csv of the same columns timed apart.
# Prints the times and the ratio of the computing parts.
#   bench/output_vs_peers.sh [BUILD_DIR]      (needs r-cran-survival)
#   MAXROWS=N for fewer rows than 1,000,000 (a quick check of the script)
source "$(dirname "$0")/peers.sh" "$@"
n=${MAXROWS:-1000000}
[ "$n" -le 1000000 ] || n=1000000
bench_weibull_csv "$n" weib.csv

cov="x1 x2 x3 x4 x5 x6 x7 x8 x9 x10"
echo "velmora data=weib noprint; class g; model t*st(0) = $cov g / dist=weibull; run;" > fit.prg
echo "velmora data=weib noprint; class g; model t*st(0) = $cov g / dist=weibull;
output out=pred p=p std=std xbeta=xb quantiles=0.1 0.5 0.9; run;" > out.prg
now() { date +%s.%N; }
t0=$(now); "$host" fit.prg > /dev/null 2>&1; t1=$(now); "$host" out.prg > /dev/null 2>&1; t2=$(now)
rows=$(($(wc -l < pred.csv) - 1))
fit=$(echo "$t1 - $t0" | bc -l); without=$(echo "$t2 - $t1" | bc -l)
ours=$(echo "$without - $fit" | bc -l)
echo "stathost: fit step ${fit}s, with OUTPUT ${without}s ($rows rows): OUTPUT ${ours}s with the host's reading and CSV writing"
# The module's share of a run's time, by perf samples.
modtime() {
  local s e
  s=$(now); perf record -q -o "$1.data" "$host" "$1.prg" > /dev/null 2>&1; e=$(now)
  local pct
  pct=$(perf report -i "$1.data" --sort dso --stdio 2>/dev/null | awk '/libmyrvelmo.so/ {gsub("%","",$1); print $1}')
  echo "($e - $s) * ${pct:-0} / 100" | bc -l
}
comp=""
if command -v perf > /dev/null && perf record -q -o probe.data true > /dev/null 2>&1; then
  mfit=$(modtime fit); mout=$(modtime out)
  comp=$(echo "$mout - $mfit" | bc -l)
  echo "stathost module time: fit step ${mfit}s, with OUTPUT ${mout}s: OUTPUT computing ${comp}s"
fi

Rscript - <<'R'
suppressPackageStartupMessages(library(survival))
d <- read.csv("weib.csv"); d$g <- factor(d$g)
f <- survreg(Surv(t, st) ~ x1 + x2 + x3 + x4 + x5 + x6 + x7 + x8 + x9 + x10 + g, data = d, dist = "weibull")
tm <- system.time({
  q <- predict(f, type = "quantile", p = c(0.1, 0.5, 0.9), se.fit = TRUE)
  lp <- predict(f, type = "lp")
})[["elapsed"]]
out <- data.frame(d, p = as.vector(t(q$fit)), std = as.vector(t(q$se.fit)), xb = rep(lp, each = 3))
tw <- system.time(write.csv(out, file.path(tempdir(), "pred.csv"), row.names = FALSE))[["elapsed"]]
cat(sprintf("R: predict.survreg %.3fs, write.csv %.3fs\n", tm, tw))
writeLines(sprintf("%.6f", tm), "rtime")
writeLines(sprintf("%.6f", tw), "wtime")
R
r=$(cat rtime)
if [ -n "$comp" ]; then
  echo "computing part: stathost module ${comp}s, R predict ${r}s, ratio $(echo "$r / $comp" | bc -l)"
fi
echo "whole OUTPUT step part against R predict + write.csv: ratio $(echo "($r + $(cat wtime)) / $ours" | bc -l)"

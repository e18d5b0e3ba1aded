#!/usr/bin/env bash
# The Turnbull estimate by stathost against R's survfit on interval-censored data, in one run:
#   10^5 Weibull lifetimes (shape 1.5, scale 25) visited at each of the times 1 .. 50 with
#   probability 0.3; an observation is (last visit before, first visit after) its lifetime, the
#   lower end missing (left-censored) without an earlier visit and the upper end missing
#   (right-censored) without a later one: 51 innermost intervals. Times
#   survfit(Surv(l, u, type = "interval2") ~ 1) after R has read the data, and the whole
#   stathost step (reading the CSV, an exponential fit, the Turnbull estimate with its standard
#   errors and tables); prints both times and their ratio.
#
#   bench/turnbull_vs_survfit.sh [BUILD_DIR]      (needs r-cran-survival)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
host=$build/bin/stathost
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

Rscript - <<'EOF2' > survfit.txt
suppressMessages(library(survival))
set.seed(20261214)
n <- 100000
t <- rweibull(n, shape = 1.5, scale = 25)
visits <- matrix(runif(n * 50) < 0.3, n, 50)
lower <- upper <- rep(NA_real_, n)
for (k in 1:50) {
  before <- visits[, k] & k < t
  lower[before] <- k
  after <- visits[, k] & k > t & is.na(upper)
  upper[after] <- k
}
write.csv(data.frame(lower = lower, upper = upper), "visits.csv", row.names = FALSE, na = "")
d <- read.csv("visits.csv")
el <- system.time(f <- survfit(Surv(lower, upper, type = "interval2") ~ 1, data = d))[["elapsed"]]
cat(el, length(f$time), "\n")
EOF2
read -r survfit_s survfit_times < survfit.txt

cat > t.prg <<'EOF2'
velmora data=visits;
  model (lower, upper) = / dist=exponential;
  probplot / ppout;
run;
EOF2
start=$(date +%s.%N)
"$host" --listing out.lst --log out.log t.prg
end=$(date +%s.%N)
host_s=$(echo "$end - $start" | bc -l)
grep -E "Turnbull|ended" out.log || true
printf 'survfit (interval2, %s times):   %8.3f s\n' "$survfit_times" "$survfit_s"
printf 'stathost step (read, fit, Turnbull): %8.3f s\n' "$host_s"
printf 'ratio survfit / stathost step:       %8.1f\n' "$(echo "$survfit_s / $host_s" | bc -l)"

#!/usr/bin/env bash
# A manual check that data moves between stathost and R or pandas with their readers' defaults:
# R writes survival's lung data (NA for a missing value, dotted names), stathost reads it under
# VALIDVARNAME=ANY, fits a Weibull model with an OUTPUT data set and a posterior sample, and R's
# read.csv and pandas' read_csv read both back: numeric columns stay numeric, a missing value is
# NA / NaN, and the special missing values .A-.Z, ._ stay distinguishable (text by default,
# missing with na.strings / na_values). The fit and the predicted medians are compared with
# survreg. Prints what it finds; exits non-zero when a check fails.
# Needs: Rscript with the survival package, python3 with pandas (apt-get install r-base-core
# r-cran-survival python3-pandas). Run from the repository root after a build:
#   tools/reference/output_csv_readers.sh [build/bin/stathost]
set -euo pipefail
exe=$(realpath "${1:-build/bin/stathost}")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

Rscript - <<'EOF'
suppressPackageStartupMessages(library(survival))
d <- lung
d$status <- d$status - 1
d$sex <- factor(d$sex, labels = c("male", "female"))
d$code <- ifelse(is.na(d$meal.cal), ".A", as.character(d$meal.cal))   # a special missing value
write.csv(d, "lung.csv", row.names = FALSE)
EOF

cat > lung.prg <<'EOF'
options validvarname=any;
velmora data=lung;
  class sex;
  model time*status(0) = age sex 'ph.ecog'n / dist=weibull;
  output out=pred p=median quantiles=0.5 std=se;
run;
velmora data=lung;
  model time*status(0) = age / dist=weibull;
  bayes seed=7 nbi=100 nmc=500 outpost=post;
run;
EOF
"$exe" lung.prg > lung.lst 2> lung.log || { cat lung.log; exit 1; }

Rscript - <<'EOF'
suppressPackageStartupMessages(library(survival))
d <- read.csv("lung.csv")
f <- survreg(Surv(time, status) ~ age + relevel(factor(sex), "male") + ph.ecog, data = d, dist = "weibull")
p <- read.csv("pred.csv")
stopifnot(is.numeric(p$median), is.numeric(p$ph.ecog), is.numeric(p$se))
cat("R: missing median", sum(is.na(p$median)), "missing ph.ecog", sum(is.na(p$ph.ecog)), "\n")
diff <- max(abs(p$median - predict(f, newdata = d, type = "quantile", p = 0.5)), na.rm = TRUE)
cat("R: largest difference of the predicted medians from survreg's:", diff, "\n")
stopifnot(diff < 1e-3)
stopifnot(is.character(p$code), sum(p$code == ".A") == sum(is.na(d$meal.cal)))
q <- read.csv("pred.csv", na.strings = c("NA", "", paste0(".", c(LETTERS, "_"))))
stopifnot(is.numeric(q$code), sum(is.na(q$code)) == sum(is.na(d$meal.cal)))
post <- read.csv("post.csv")
stopifnot(all(sapply(post, is.numeric)))
print(round(colMeans(post), 4))
EOF

python3 - <<'EOF'
import pandas as pd
p = pd.read_csv("pred.csv")
assert p["median"].dtype.kind == "f" and p["ph.ecog"].dtype.kind == "f", p.dtypes
print("pandas: missing median", p["median"].isna().sum(), "missing ph.ecog", p["ph.ecog"].isna().sum())
assert (p["code"] == ".A").sum() > 0
q = pd.read_csv("pred.csv", na_values=["." + c for c in "ABCDEFGHIJKLMNOPQRSTUVWXYZ_"])
assert q["code"].dtype.kind == "f" and q["code"].isna().sum() == (p["code"] == ".A").sum()
post = pd.read_csv("post.csv")
assert all(k in "fi" for k in (t.kind for t in post.dtypes))
print("pandas:", post.mean().round(4).to_dict())
EOF
echo "all checks passed"

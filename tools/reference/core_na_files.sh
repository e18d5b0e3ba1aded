#!/usr/bin/env bash
# One small data set as R and pandas write it with their defaults: a dose, a factor grp and a
# yes/no response, with missing values in all three. R's write.csv quotes text and writes a
# missing value as a bare NA; pandas' to_csv (reading R's file back) writes text unquoted and a
# missing value as an empty field. Both files describe the same data, and a model fitted on
# either drops the rows with a missing value, as R does: the reference is glm's probit fit of
# P(resp = "yes") on the complete rows (its log-likelihood).
# Writes tests/core/data/na_r.csv, na_pandas.csv and na_ref.csv (case, param, value).
# Needs: Rscript, python3 with pandas (apt-get install r-base-core python3-pandas).
#
#   tools/reference/core_na_files.sh
set -euo pipefail
dir=$(cd "$(dirname "$0")/../../tests/core/data" && pwd)
cd "$dir"
Rscript - <<'R'
set.seed(57)
n <- 24
d <- data.frame(dose = round(seq(0.5, 6, length.out = n), 2))
d$grp <- rep(c("a", "b", "c"), length.out = n)
d$resp <- ifelse(pnorm(-2 + 0.7 * d$dose + (d$grp == "b") * 0.5) > runif(n), "yes", "no")
d$resp[c(3, 11, 19)] <- NA
d$grp[c(7, 16)] <- NA
d$dose[22] <- NA
write.csv(d, "na_r.csv", row.names = FALSE)
cc <- na.omit(d)
f <- glm(I(resp == "yes") ~ dose + grp, family = binomial(link = "probit"), data = cc,
         control = glm.control(epsilon = 1e-14, maxit = 100))
out <- data.frame(case = "na_probit", param = c("loglik", "nused"),
                  value = sprintf("%.17g", c(as.numeric(logLik(f)), nrow(cc))))
write.csv(out, "na_ref.csv", row.names = FALSE, quote = FALSE)
R
/usr/bin/python3 - <<'PY'
import pandas as pd
pd.read_csv("na_r.csv").to_csv("na_pandas.csv", index=False)
PY

# REFERENCE= on an ordinal response names the level ordered last. Ten doses with the levels
# low, mid and high as text: REF='low' orders them high, mid, low (the formatted order high, low,
# mid with low moved to the end), REF=FIRST low, mid, high (high moved to the end). MASS::polr's
# probit fits of the response in those two orders: its cut points are the module's intercepts,
# its slope the module's negated.
# Writes tests/core/data/lmh.csv and lmh_ref.csv (case, param, value).
#
#   Rscript tools/reference/core_ordinal_reference.R
library(MASS)
dir <- file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))),
                 "../../tests/core/data")
d <- data.frame(x = 1:10, y = c("low", "low", "mid", "low", "mid", "high", "mid", "high", "high",
                                "mid"))
write.csv(d, file.path(dir, "lmh.csv"), row.names = FALSE, quote = FALSE)
out <- list()
for (case in c("ref_low", "ref_first")) {
  lev <- if (case == "ref_low") c("high", "mid", "low") else c("low", "mid", "high")
  f <- polr(factor(y, levels = lev) ~ x, data = d, method = "probit",
            control = list(reltol = 1e-15, maxit = 1000))
  out[[case]] <- data.frame(case = case,
                            param = c("loglik", "zeta1", "zeta2", "slope"),
                            value = sprintf("%.17g", c(as.numeric(logLik(f)), f$zeta, coef(f))))
}
write.csv(do.call(rbind, out), file.path(dir, "lmh_ref.csv"), row.names = FALSE, quote = FALSE)

# The order of an ordinal response's levels decides the cumulative model. MASS's housing data
# (satisfaction Low < Medium < High of 1681 householders by influence, housing type and
# contact; counts in Freq) written with the levels as text in their data order, and MASS::polr's
# probit fit (weights Freq) with every factor's levels in the data order (the procedure's
# ORDER=DATA) and sorted as text (ORDER=FORMATTED, the default; Sat High < Low < Medium). The
# explanatory factors' last level is the reference, as in the module: polr's cut points are then
# the module's intercepts, its slopes the module's negated.
# Writes tests/core/data/housing.csv and housing_ref.csv (case, param, value).
#
#   Rscript tools/reference/core_ordinal_order.R
library(MASS)
dir <- file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))),
                 "../../tests/core/data")
h <- housing
write.csv(data.frame(Sat = as.character(h$Sat), Infl = as.character(h$Infl),
                     Type = as.character(h$Type), Cont = as.character(h$Cont), Freq = h$Freq),
          file.path(dir, "housing.csv"), row.names = FALSE)
out <- list()
for (case in c("data", "formatted")) {
  d <- h
  for (v in c("Sat", "Infl", "Type", "Cont")) {
    x <- as.character(h[[v]])
    f <- if (case == "data") factor(x, levels = unique(x)) else factor(x)
    d[[v]] <- if (v == "Sat") f else relevel(f, ref = levels(f)[nlevels(f)])
  }
  f <- polr(Sat ~ Infl + Type + Cont, data = d, weights = Freq, method = "probit",
            control = list(reltol = 1e-15, maxit = 1000))
  out[[case]] <- data.frame(case = paste0("housing_", case),
                            param = c("loglik", paste0("zeta", seq_along(f$zeta))),
                            value = sprintf("%.17g", c(as.numeric(logLik(f)), f$zeta)))
}
write.csv(do.call(rbind, out), file.path(dir, "housing_ref.csv"), row.names = FALSE, quote = FALSE)

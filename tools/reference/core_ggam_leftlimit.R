# The generalized gamma's limit as its shape tends to minus infinity, on survival's bladder data
# (tests/core/data/bladder_r.csv, first recurrences) with the events at 30 months or later made
# left-censored there: model log(t) = b0 + b1 rx + b2 number.
#
# As lambda -> -infinity with s = sigma |lambda| held, the residual r = log t - x'b tends to a
# standard exponential times s: an event adds -log s - r/s (r >= 0), a right-censored row
# -max(r, 0)/s, a left-censored one log(1 - e^(-r/s)) (r > 0). Its supremum over b and s is the
# most the likelihood can approach along that way. With the slopes, s and the gap g >= 0 between
# the least event residual and 0 free (the intercept follows), the limit is maximised by
# Nelder-Mead then BFGS from several starts (the problem is concave in 1/s, b/s), the best kept.
#
# Writes tests/core/data/ggam_leftlimit_ref.csv (what, value).
#
#   Rscript tools/reference/core_ggam_leftlimit.R
out <- file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))),
                 "..", "..", "tests", "core", "data", "ggam_leftlimit_ref.csv")
b <- read.csv(file.path(dirname(out), "bladder_r.csv"))
w <- log(b$stop)
kind <- ifelse(b$event == 0, "right", ifelse(b$stop >= 30, "left", "exact"))
limit <- function(par) {
  slopes <- par[1:2]; gap <- par[3]^2; s <- exp(par[4])
  r0 <- w - slopes[1] * b$rx - slopes[2] * b$number
  r <- r0 - min(r0[kind == "exact"]) + gap
  v <- sum(-log(s) - r[kind == "exact"] / s) - sum(pmax(r[kind == "right"], 0)) / s +
    sum(log(-expm1(-r[kind == "left"] / s)))
  if (is.finite(v)) v else -1e10
}
best <- -Inf
for (start in list(c(0, 0, 0, 0), c(-1, -0.2, 0.5, 1), c(1, 0.2, 0.1, -1), c(-0.5, -0.1, 1, 2))) {
  o <- optim(start, limit, control = list(fnscale = -1, maxit = 50000, reltol = 1e-15))
  o <- optim(o$par, limit, method = "BFGS", control = list(fnscale = -1, maxit = 50000, reltol = 1e-15))
  best <- max(best, o$value)
}
res <- data.frame(what = "limit", value = sprintf("%.10g", best))
write.csv(res, out, row.names = FALSE, quote = FALSE)
print(res)

# References of the design completion tests (constructed design variables), on the data set
# tests/design/data/completion.csv (x numeric with ties, f a frequency, w a weight, A and B CLASS).
# Observations with a missing x or a weight not above 0 are left out, as the completion passes
# leave them out, and with a frequency variable (SET freq, weighted) also those with a frequency
# below 1; frequencies count by their integer part.
#   pct  SET p knot         percentile knots: quantile(type = 2) of x (SET plain), of x repeated
#                           by its frequency (SET freq)
#   mom  SET mean scale     moment statistics: mean and standard deviation without a frequency
#                           variable (SET unweighted), frequency-weighted (SET plain), frequency
#                           x weight (SET weighted; divisor F - 1)
#   bsk  knots...           B-spline knot vector (degree 3, repeated boundary knots lo', hi' just
#                           outside the range, interior knots at the quartiles)
#   bs   x basis...         splines::bs(x, knots, Boundary.knots = c(lo', hi'), intercept = TRUE)
#   mm   row values...      model.matrix(~ x + A + B - 1) without contrasts, per observation
# Run: Rscript tools/reference/design_completion.R
library(splines)
d <- read.csv("tests/design/data/completion.csv", stringsAsFactors = FALSE)
plain <- d[!is.na(d$x) & d$w > 0, ]
u <- plain[floor(plain$f) >= 1, ]
f <- floor(u$f)
out <- file("tests/design/data/design_completion.txt", "w")
fmt <- function(v) format(v, digits = 17)
put <- function(...) writeLines(paste(c(...), collapse = " "), out)
writeLines("# pct SET p knot | mom SET mean scale | bsk knots | bs x basis | mm row values (design_completion.R)", out)
ps <- c(0, 0.01, 0.1, 0.25, 0.5, 0.6, 0.625, 0.75, 0.9, 1)
for (p in ps) {
  put("pct", "plain", fmt(p), fmt(quantile(plain$x, p, type = 2, names = FALSE)))
  put("pct", "freq", fmt(p), fmt(quantile(rep(u$x, f), p, type = 2, names = FALSE)))
}
put("mom", "unweighted", fmt(mean(plain$x)), fmt(sd(plain$x)))
m <- sum(f * u$x) / sum(f)
put("mom", "plain", fmt(m), fmt(sd(rep(u$x, f))))
fw <- f * u$w
mw <- sum(fw * u$x) / sum(fw)
put("mom", "weighted", fmt(mw), fmt(sqrt(sum(fw * (u$x - mw)^2) / (sum(f) - 1))))
# B-spline on the observations used without a frequency variable.
x <- plain$x
lo <- min(x); hi <- max(x)
el <- 1.110223024625157e-13; while (!(lo - el < lo)) el <- el * 10
eh <- 1.110223024625157e-13; while (!(hi + eh > hi)) eh <- eh * 10
b <- c(lo - el, hi + eh)
k <- quantile(x, c(0.25, 0.5, 0.75), type = 2, names = FALSE)
put("bsk", fmt(c(rep(b[1], 3), k, rep(b[2], 3))))
B <- bs(x, knots = k, Boundary.knots = b, degree = 3, intercept = TRUE)
for (i in seq_along(x)) put("bs", fmt(x[i]), fmt(B[i, ]))
# Collection of x, A and B: every level of each CLASS member is a column.
all <- d[!is.na(d$x), ]
all$A <- factor(all$A); all$B <- factor(all$B)
M <- model.matrix(~ x + A + B - 1, all, contrasts.arg = list(A = contrasts(all$A, contrasts = FALSE),
                                                         B = contrasts(all$B, contrasts = FALSE)))
for (i in seq_len(nrow(M))) put("mm", rownames(M)[i], fmt(unname(M[i, ])))
close(out)

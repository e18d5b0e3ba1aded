# Reference B-spline basis values for the design-variable coding tests. A member's knot vector
# holds d knots below the data, the interior knots and max(d, 1) knots above (K = c knots in
# all), and its block has c + 1 - d columns (c when d = 0), column j being the j-th B-spline of
# the vector extended by one knot at each end (by one knot below only when d = 0). Extra knots
# do not change the values on the usable range [t[d], t[c - max(d, 1) + 1]] (1-based), where the
# points are taken (knots, both ends and points between); the values come from
# splines::splineDesign on the extended vector.
# Each line: degree, knot count c, the c knots, x, then the block's values.
# Run: Rscript tools/reference/design_bspline.R
library(splines)
out <- file("tests/design/data/design_bspline.txt", "w")
writeLines("# degree c knots[1..c] x block[1..(c + 1 - degree, or c for degree 0)] (splines::splineDesign)", out)
cases <- list(
  list(d = 3, t = c(-2, -1, 0, 1, 2, 3, 4, 5)),         # evenly spaced exterior knots
  list(d = 3, t = c(0, 0, 0, 1, 2.5, 4, 4, 4)),         # repeated boundary knots
  list(d = 2, t = c(-1, 0, 0.7, 0.7, 2, 3, 4)),         # a doubled interior knot
  list(d = 1, t = c(0, 1, 2, 3)),
  list(d = 0, t = c(1, 2, 3))
)
for (cs in cases) {
  d <- cs$d; t <- cs$t; n <- length(t)
  ext <- if (d > 0) c(t[1] - 1, t, t[n] + 1) else c(t[1] - 1, t)
  lo <- if (d > 0) t[d] else t[1] - 1
  hi <- t[n - max(d, 1) + 1]
  x <- sort(unique(c(lo, hi, t[t > lo & t < hi], seq(lo, hi, length.out = 7)[2:6] + 0.013)))
  B <- splineDesign(ext, x, ord = d + 1)
  for (i in seq_along(x))
    writeLines(paste(c(d, n, format(t, digits = 17), format(x[i], digits = 17),
                       format(B[i, ], digits = 17)), collapse = " "), out)
}
close(out)

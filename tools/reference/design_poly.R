# Reference polynomial design columns for the polynomial EFFECT tests: every product of x, y
# and z up to degree 3, from stats::polym(raw = TRUE), one column per exponent triple.
# First line: the column names "a.b.c" (exponents of x, y, z); then one line per point:
# x, y, z and the columns in that order.
# Run: Rscript tools/reference/design_poly.R
pts <- rbind(c(1.5, -2, 0.25), c(-0.7, 3.1, 2), c(0, 1e-3, -4.5), c(12.25, 0.5, -1),
             c(-3, -3, 7.125))
P <- polym(pts[, 1], pts[, 2], pts[, 3], degree = 3, raw = TRUE)
out <- file("tests/design/data/design_poly.txt", "w")
writeLines(paste(colnames(P), collapse = " "), out)
for (i in seq_len(nrow(pts)))
  writeLines(paste(format(c(pts[i, ], P[i, ]), digits = 17), collapse = " "), out)
close(out)

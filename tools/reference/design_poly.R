# Reference polynomial design columns for the polynomial EFFECT tests: every product of x, y
# and z up to degree 3, from stats::polym(raw = TRUE), one column per exponent triple, of the
# points as they are and of the points standardised variable by variable:
#   raw  the values themselves
#   std  (v - mean) / sd      (sd with divisor n - 1)
#   ctr  v - mean
#   scl  v / sd
#   mid  (v - centre) / half-range, centre = (max + min) / 2, half-range = (max - min) / 2
# First line: the column names "a.b.c" (exponents of x, y, z); then one line per form and point:
# the form, the point's x, y, z and the columns in that order.
# Run: Rscript tools/reference/design_poly.R
pts <- rbind(c(1.5, -2, 0.25), c(-0.7, 3.1, 2), c(0, 1e-3, -4.5), c(12.25, 0.5, -1),
             c(-3, -3, 7.125))
m <- colMeans(pts)
s <- apply(pts, 2, sd)
centre <- (apply(pts, 2, max) + apply(pts, 2, min)) / 2
half <- (apply(pts, 2, max) - apply(pts, 2, min)) / 2
forms <- list(raw = pts,
              std = sweep(sweep(pts, 2, m), 2, s, "/"),
              ctr = sweep(pts, 2, m),
              scl = sweep(pts, 2, s, "/"),
              mid = sweep(sweep(pts, 2, centre), 2, half, "/"))
out <- file("tests/design/data/design_poly.txt", "w")
first <- TRUE
for (f in names(forms)) {
  u <- forms[[f]]
  P <- polym(u[, 1], u[, 2], u[, 3], degree = 3, raw = TRUE)
  if (first) writeLines(paste(colnames(P), collapse = " "), out)
  first <- FALSE
  for (i in seq_len(nrow(pts)))
    writeLines(paste(c(f, format(c(pts[i, ], P[i, ]), digits = 17)), collapse = " "), out)
}
close(out)

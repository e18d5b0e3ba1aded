#!/usr/bin/env Rscript
# Reference values for the normal distribution functions and the B-spline basis.
# R's pnorm (Cody's 1993 algorithm with split squares), qnorm (Wichura's AS 241), their log.p
# forms, and splines::splineDesign. Writes into tests/numeric/data/:
#   pnorm.csv   x, Phi(x), ln Phi(x), ln(1 - Phi(x))
#   qnorm.csv   p, qnorm(p)
#   bspline.csv degree, x, the degree + 1 non-zero basis values on the fixed knots below (zero
#               padded to 4 values)
# each with a header row of column names.
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
out <- file.path(here, "..", "..", "tests", "numeric", "data")
wr <- function(name, header, m) {
  f <- file(file.path(out, name), "w")
  writeLines(header, f)
  writeLines(apply(m, 1, function(r) paste(sprintf("%.17g", r), collapse = ",")), f)
  close(f)
}
set.seed(6150)

x <- c(seq(-37.6, 9, by = 0.02), runif(1000, -37.6, 9), runif(300, -1, 1), 0)
wr("pnorm.csv", "x,Phi,logPhi,logQ",
   cbind(x, pnorm(x), pnorm(x, log.p = TRUE), pnorm(x, lower.tail = FALSE, log.p = TRUE)))

p <- c(10^seq(-300, -0.302, by = 0.1), runif(1000), 10^runif(500, -16, -2),
       1 - 10^runif(500, -15.9, -2), 0.5, 0.01, 0.0100001, 1e-16, 0.99)
wr("qnorm.csv", "p,qnorm", cbind(p, qnorm(p)))

# B-spline basis: knots 0,0,0,0,1,2,2.5,4,4,4,4 (cubic), the non-zero functions on the interval
# that holds x, for degrees 1 to 3 (knot vectors trimmed to the degree).
rows <- list()
for (deg in 1:3) {
  inner <- c(1, 2, 2.5)
  knots <- c(rep(0, deg + 1), inner, rep(4, deg + 1))
  xs <- c(seq(0, 3.99, by = 0.01), runif(100, 0, 4))
  for (xv in xs) {
    b <- splines::splineDesign(knots, xv, ord = deg + 1, outer.ok = TRUE)
    j <- findInterval(xv, knots, rightmost.closed = FALSE)   # knots[j] <= x < knots[j+1], 1-based
    rows[[length(rows) + 1]] <- c(deg, xv, b[(j - deg):j])
  }
}
m <- do.call(rbind, lapply(rows, function(r) c(r, rep(NA, 6 - length(r)))))
m[is.na(m)] <- 0
wr("bspline.csv", "degree,x,b0,b1,b2,b3", m)

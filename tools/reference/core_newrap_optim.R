# Reference minima for the Newton-Raphson optimiser tests, from R's optim (BFGS with analytic
# gradients; L-BFGS-B for bounds) and constrOptim (linear inequalities), run to tight
# tolerances. Writes tests/core/data/newrap_optim.csv: problem, parameter index, value, and the
# objective at the minimum as index -1.
#
#   Rscript tools/reference/core_newrap_optim.R
out <- file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))),
                 "../../tests/core/data/newrap_optim.csv")
rows <- list()
put <- function(name, par, value)
  rows[[length(rows) + 1]] <<- data.frame(problem = name, index = c(seq_along(par) - 1, -1),
                                          value = sprintf("%.17g", c(par, value)))
ctl <- list(reltol = 1e-15, maxit = 5000)

# quadratic: 0.5 x'Ax - b'x
A <- matrix(c(4, 1, 0.5, 1, 3, -0.2, 0.5, -0.2, 2), 3)
b <- c(1, -2, 0.5)
fq <- function(x) 0.5 * sum(x * (A %*% x)) - sum(b * x)
gq <- function(x) as.vector(A %*% x - b)
r <- optim(c(0, 0, 0), fq, gq, method = "BFGS", control = ctl)
put("quadratic", r$par, r$value)

# Rosenbrock from (-1.2, 1)
fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
gr <- function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2))
r <- optim(c(-1.2, 1), fr, gr, method = "BFGS", control = ctl)
put("rosenbrock", r$par, r$value)

# bounded: (x1 - 2)^2 + (x2 + 1)^2 + x1 x2 + x3^4/4 + (x3 - 1)^2, 0 <= x1 <= 1, 0 <= x2 <= 3,
# -1 <= x3 <= 2, from (0.5, 2, 0)
fb <- function(x) (x[1] - 2)^2 + (x[2] + 1)^2 + x[1] * x[2] + x[3]^4 / 4 + (x[3] - 1)^2
gb <- function(x) c(2 * (x[1] - 2) + x[2], 2 * (x[2] + 1) + x[1], x[3]^3 + 2 * (x[3] - 1))
r <- optim(c(0.5, 2, 0), fb, gb, method = "L-BFGS-B", lower = c(0, 0, -1),
           upper = c(1, 3, 2), control = list(factr = 1, pgtol = 0, maxit = 5000))
put("bounded", r$par, r$value)

# linearly constrained: (x1 - 1)^2 + 2 (x2 - 2)^2 + 3 (x3 + 1)^2 + x1 x3 with
# x1 + x2 + x3 = 1 and x1 - x2 >= 0.5, x3 >= -4; the equality is eliminated (x3 = 1 - x1 - x2)
# and constrOptim handles the inequalities, from (1, 0.2).
fl <- function(x) (x[1] - 1)^2 + 2 * (x[2] - 2)^2 + 3 * (x[3] + 1)^2 + x[1] * x[3]
f2 <- function(y) fl(c(y, 1 - y[1] - y[2]))
g2 <- function(y) {
  x <- c(y, 1 - y[1] - y[2])
  g <- c(2 * (x[1] - 1) + x[3], 4 * (x[2] - 2), 6 * (x[3] + 1) + x[1])
  c(g[1] - g[3], g[2] - g[3])
}
ui <- rbind(c(1, -1), c(-1, -1))   # y1 - y2 >= 0.5; 1 - y1 - y2 >= -4
ci <- c(0.5, -5)
r <- constrOptim(c(1, 0.2), f2, g2, ui, ci, method = "BFGS")
# The barrier leaves the answer about mu away from the boundary: the active inequalities are read
# off (slack below 1e-3) and the minimum polished by optim on the line they leave free.
active <- which(ui %*% r$par - ci < 1e-3)
stopifnot(length(active) == 1)
a <- ui[active, ]
y0 <- r$par - a * (sum(a * r$par) - ci[active]) / sum(a * a)   # onto the active line
dir <- c(-a[2], a[1])
r1 <- optim(0, function(t) f2(y0 + t * dir), function(t) sum(g2(y0 + t * dir) * dir),
            method = "BFGS", control = ctl)
r <- list(par = y0 + r1$par * dir, value = r1$value)
put("linear", c(r$par, 1 - sum(r$par)), r$value)

d <- do.call(rbind, rows)
write.csv(d, out, row.names = FALSE, quote = FALSE)

# Reference values of the PROBIT events/trials plots, for r/n = dose on
# tests/plots/data/doses.csv with the probit and logit links, from glm's estimates and the
# observed information (numDeriv's Hessian of the log-likelihood; for the logit link this is
# glm's own vcov):
#   sg_probit.csv           at doses 0, 0.03, ..., 3: eta, its standard error s, F(eta),
#                           F(eta -/+ z s)
#   sg_probit_cross.csv     the dose where the curve crosses 1/2 (-b0/b1), the curve at dose 2
#   sg_probit_fiducial.csv  the dose at p = 0.1, 0.5, 0.9 with Fieller's limits (z critical
#                           value)
# Run: Rscript tools/reference/plots_sg_probit_reference.R (from the repository root).
suppressMessages(library(numDeriv))
d <- read.csv("tests/plots/data/doses.csv")
z <- qnorm(0.975)
x <- seq(0, 3, by = 0.03)
out <- "tests/plots/data/"

fitlink <- function(link) {
  fit <- glm(cbind(r, n - r) ~ dose, family = binomial(link = link), data = d,
             control = glm.control(epsilon = 1e-14, maxit = 100))
  Fn <- if (link == "probit") pnorm else plogis
  ll <- function(b) {
    p <- Fn(b[1] + b[2] * d$dose)
    sum(d$r * log(p) + (d$n - d$r) * log(1 - p))
  }
  list(b = coef(fit), F = Fn, Q = if (link == "probit") qnorm else qlogis,
       V = solve(-hessian(ll, coef(fit))), dist = if (link == "probit") "normal" else "logistic")
}

curves <- NULL; cross <- NULL; fid <- NULL
for (link in c("probit", "logit")) {
  f <- fitlink(link)
  b <- f$b
  X <- cbind(1, x)
  eta <- drop(X %*% b)
  s <- sqrt(rowSums((X %*% f$V) * X))
  curves <- rbind(curves, data.frame(dist = f$dist, x = x, eta = eta, s = s, p = f$F(eta),
                                     lo = f$F(eta - z * s), hi = f$F(eta + z * s)))
  cross <- rbind(cross, data.frame(dist = f$dist, ed50 = unname(-b[1] / b[2]),
                                   p2 = unname(f$F(b[1] + 2 * b[2]))))
  for (p in c(0.1, 0.5, 0.9)) {
    dd <- f$Q(p) - b[1]
    A <- b[2]^2 - z^2 * f$V[2, 2]
    B <- -2 * b[2] * dd - 2 * z^2 * f$V[1, 2]
    C <- dd^2 - z^2 * f$V[1, 1]
    r <- (-B + c(-1, 1) * sqrt(B^2 - 4 * A * C)) / (2 * A)
    fid <- rbind(fid, data.frame(dist = f$dist, p = p, x = unname(dd / b[2]), lo = r[1], hi = r[2]))
  }
}
save <- function(df, name) write.table(format(df, digits = 15), paste0(out, name), sep = ",",
                                       row.names = FALSE, quote = FALSE)
save(curves, "sg_probit.csv")
save(cross, "sg_probit_cross.csv")
save(fid, "sg_probit_fiducial.csv")

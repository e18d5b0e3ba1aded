# Generalized gamma OUTPUT reference for tests/output: the predicted quantile and its standard
# error for the first 20 observations of tests/output/data/type3_surv.csv under the module's own
# OUTEST= estimates and covariance of t*dead(0) = x / dist=gamma (outputds_gamma_est.csv, written
# by the module). Q = exp(b0 + b1 x + sigma w_p(lambda)), w_p = log(lambda^2 G_p)/lambda with G_p
# the p-quantile of the gamma distribution of shape 1/lambda^2 (1 - p for lambda < 0); the
# standard error sqrt(g'Vg) with g the numDeriv gradient of Q in (b0, b1, sigma, lambda).
# Writes tests/output/data/outputds_gamma_ref.csv: obs,p,pred,std.
# Run from the repository root: Rscript tools/reference/output_outputds_gamma.R
suppressPackageStartupMessages(library(numDeriv))
e <- read.csv("tests/output/data/outputds_gamma_est.csv", stringsAsFactors = FALSE)
pn <- c("Intercept", "x", "_SCALE_", "_SHAPE1_")
cn <- make.names(pn)
th <- unlist(e[e$X_TYPE_ == "PARMS", cn])
V <- as.matrix(e[e$X_TYPE_ == "COV", cn])
d <- read.csv("tests/output/data/type3_surv.csv")[1:20, ]
wp <- function(p, lam) { if (lam < 0) p <- 1 - p; log(lam^2 * qgamma(p, shape = 1 / lam^2)) / lam }
rows <- list()
for (i in seq_len(nrow(d))) for (p in c(0.1, 0.5, 0.9)) {
  Q <- function(t) exp(t[1] + t[2] * d$x[i] + t[3] * wp(p, t[4]))
  g <- grad(Q, th, method.args = list(eps = 1e-5, d = 1e-4, r = 6))
  rows[[length(rows) + 1]] <- data.frame(obs = i, p = p, pred = sprintf("%.15g", Q(th)),
    std = sprintf("%.15g", sqrt(drop(t(g) %*% V %*% g))))
}
write.csv(do.call(rbind, rows), "tests/output/data/outputds_gamma_ref.csv", row.names = FALSE, quote = FALSE)

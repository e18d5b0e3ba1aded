# Reference values of the Turnbull estimate (tests/plots/data), from npsurv's NPMLE (a
# constrained Newton method) at tol = 1e-12:
#   cosmesis.csv           the breast-cosmesis data of npsurv (group, lower, upper; a left end
#                          of 0 is written as missing, a left-censored time; an infinite
#                          right end as missing, a right-censored time); also the example's data
#   turnbull_<set>.csv     per innermost interval (found here from the data): left, right, p
#                          (npsurv's, 0 off its support), F and the standard error of F from
#                          the inverse observed information in p_0 .. p_(m-2) (checked against
#                          numDeriv's Hessian of the log-likelihood)
#   turnbull_<set>_ll.csv  the log-likelihood
# npsurv reads an interval as (L, R], the estimate here as open: the data keep exact values off
# interval upper ends and left-censoring times.
# Run: Rscript tools/reference/plots_turnbull_reference.R (from the repository root).
suppressMessages({library(npsurv); library(numDeriv)})
out <- "tests/plots/data"
data(cancer)
cos <- data.frame(group = cancer$group, lower = ifelse(cancer$L == 0, NA, cancer$L),
                  upper = ifelse(is.infinite(cancer$R), NA, cancer$R))
write.csv(cos, file.path(out, "cosmesis.csv"), row.names = FALSE, na = "")
write.csv(cos, "examples/cosmesis/cosmesis.csv", row.names = FALSE, na = "")

reference <- function(name, L, R) {
  # Innermost intervals of the open observations (L, R), L = 0 left-censored, R = Inf
  # right-censored: for each right bound the largest left bound below it, then for each such
  # left end the smallest right bound above it.
  Lb <- ifelse(L == 0, -Inf, L)
  lo <- sort(unique(Lb)); up <- sort(unique(R))
  left <- unique(sapply(up, function(u) max(lo[lo < u])))
  right <- sapply(left, function(x) min(up[up > x]))
  m <- length(left)
  A <- outer(seq_along(L), seq_len(m), function(i, j) (left[j] >= Lb[i]) & (right[j] <= R[i]))
  A <- matrix(as.numeric(A), nrow = length(L))
  # npsurv's NPMLE puts its masses on some of these intervals; the others get 0.
  fit <- npsurv(data.frame(L = L, R = R), tol = 1e-12)$f
  p <- rep(0, m)
  for (k in seq_along(fit$p)) p[left == fit$left[k] & right == fit$right[k]] <- fit$p[k]
  stopifnot(abs(sum(p) - 1) < 1e-12)
  ll <- function(q) { pp <- c(q, 1 - sum(q)); sum(log(A %*% pp)) }
  # Observed information in p_0 .. p_(m-2), checked against numDeriv's Hessian.
  d <- as.vector(A %*% p)
  Ared <- (A[, -m, drop = FALSE] - A[, m]) / d
  Hx <- t(Ared) %*% Ared
  H <- -numDeriv::hessian(ll, p[-m])
  stopifnot(max(abs(H - Hx)) < 1e-4 * max(abs(Hx)))
  V <- solve(Hx)
  F <- cumsum(p)
  se <- sapply(seq_len(m), function(k) {
    if (k == m) return(0)
    e <- c(rep(1, k), rep(0, m - 1 - k)); sqrt(drop(t(e) %*% V %*% e))
  })
  write.csv(data.frame(left = left, right = right, p = p, F = F, se = se),
            file.path(out, paste0("turnbull_", name, ".csv")), row.names = FALSE)
  write.csv(data.frame(ll = ll(p[-m])), file.path(out, paste0("turnbull_", name, "_ll.csv")),
            row.names = FALSE)
}
for (g in c("RT", "RCT")) {
  s <- cancer[cancer$group == g, ]
  reference(tolower(g), s$L, s$R)
}
reference("all", cancer$L, cancer$R)

# Bounds at 1 (0 on a log scale) and at 0, where the intervals once went wrong: npsurv's
# angina-pectoris life table (ap: a bound at every year, weights count) and a small sample of
# four rows, each written as the data of the tests (a left end of 0 missing, an infinite right
# end missing) with npsurv's NPMLE per interval of its support (left, right, p, F).
support <- function(name, L, R, w) {
  fit <- npsurv(data.frame(L = L, R = R, count = w), tol = 1e-12)$f
  write.csv(data.frame(lower = ifelse(L == 0, NA, L), upper = ifelse(is.infinite(R), NA, R),
                       count = w),
            file.path(out, paste0("turnbull_", name, ".csv")), row.names = FALSE, na = "")
  write.csv(data.frame(left = fit$left, right = fit$right, p = fit$p, F = cumsum(fit$p)),
            file.path(out, paste0("turnbull_", name, "_npmle.csv")), row.names = FALSE)
}
data(ap)
support("ap", ap$L, ap$R, ap$count)
support("touch", c(0, 1, 2, 2), c(1, 2, 3, 3), rep(1, 4))

# Reference values of the Turnbull estimate on data recorded at visit times, as R's survfit reads
# them: a left-censored t is T <= t, an interval (l, u) is l < T <= u, a right-censored t is
# T > t, an exact t is T = t.
#   turnbull_touch_survfit.csv   the four rows of turnbull_touch.csv (no exact lifetimes)
#   turnbull_visits.csv          lifetimes seen at visits 2, 4, .., 12 (lower, upper; an event seen
#                                on a visit day is the exact lifetime lower = upper)
#   turnbull_visits_survfit.csv  its references
# Each reference has per visit time t: F(t) (F at t) and, at an exact lifetime t, Fb(t) (F just
# below t; elsewhere NA, as the estimate does not say how the probability between two visits
# is spread) from survfit (F at t and at t - 1e-3, survfit's Turnbull iteration stopping at a
# change of 5e-5) and
# from the maximum-likelihood estimate found here on the same reading (npsurv is not packaged):
# the line cut at the visit times into points and the gaps between them, each observation the
# set of those pieces it holds, and the plain EM (self-consistency) iteration
# p_j <- p_j mean_i(a_ij / d_i) run to a change below 1e-15, from equal masses and from random
# ones (the two agree, so F at the visits is unique).
# Run: Rscript tools/reference/plots_turnbull_survfit.R (from the repository root).
suppressMessages(library(survival))
out <- "tests/plots/data"

npmle <- function(A, p) {
  for (it in 1:2000000) {
    d <- drop(A %*% p)
    q <- p * colSums(A / d) / nrow(A)
    if (max(abs(q - p)) < 1e-15) return(q)
    p <- q
  }
  stop("no convergence")
}

reference <- function(name, l, u) {
  V <- sort(unique(c(l, u)[!is.na(c(l, u))]))
  K <- length(V)
  # Pieces: 2k - 1 the gap (V[k-1], V[k]), 2k the point V[k], 2K + 1 the gap above V[K].
  A <- matrix(0, length(l), 2 * K + 1)
  for (i in seq_along(l)) {
    if (!is.na(l[i]) && !is.na(u[i]) && l[i] == u[i]) {
      A[i, 2 * match(l[i], V)] <- 1
      next
    }
    lo <- if (is.na(l[i])) -Inf else l[i]
    hi <- if (is.na(u[i])) Inf else u[i]
    for (k in 1:(K + 1)) {
      below <- if (k == 1) -Inf else V[k - 1]
      top <- if (k <= K) V[k] else Inf
      if (below >= lo && top <= hi) A[i, 2 * k - 1] <- 1
      if (k <= K && V[k] > lo && V[k] <= hi) A[i, 2 * k] <- 1
    }
  }
  p1 <- npmle(A, rep(1, ncol(A)) / ncol(A))
  set.seed(20261217)
  r <- runif(ncol(A))
  p2 <- npmle(A, r / sum(r))
  F <- function(p) sapply(1:K, function(k) sum(p[1:(2 * k)]))
  exact <- V %in% l[!is.na(l) & !is.na(u) & l == u]
  Fb <- function(p) ifelse(exact, sapply(1:K, function(k) sum(p[1:(2 * k - 1)])), NA)
  stopifnot(max(abs(F(p1) - F(p2))) < 1e-9, max(abs(Fb(p1) - Fb(p2)), 0, na.rm = TRUE) < 1e-9)
  fit <- survfit(Surv(l, u, type = "interval2") ~ 1)
  at <- function(t) 1 - summary(fit, times = t, extend = TRUE)$surv
  ref <- data.frame(time = V, F = F(p1), Fb = Fb(p1), survfit_F = at(V), survfit_Fb = ifelse(exact, at(V - 1e-3), NA))
  write.csv(ref, file.path(out, paste0("turnbull_", name, "_survfit.csv")), row.names = FALSE)
}

touch <- read.csv(file.path(out, "turnbull_touch.csv"))
reference("touch", touch$lower, touch$upper)

# Visits every two months to month 12; events seen on a visit day are exact.
visits <- data.frame(
  lower = c(NA, NA, 2, 2, 2, 4, 4, 4, 6, 6, 8, 8, 10, 12, 12, 2, 4, 6, 6, 8, 10, 4, NA, 8),
  upper = c(2, 4, 4, 2, 6, 4, 8, 6, 6, 10, 8, 12, NA, NA, NA, 6, 4, 8, 12, 10, 12, 10, 6, NA))
write.csv(visits, file.path(out, "turnbull_visits.csv"), row.names = FALSE, na = "")
reference("visits", visits$lower, visits$upper)

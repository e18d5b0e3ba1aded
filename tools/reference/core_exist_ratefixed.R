# A natural response rate given (C=) or estimated (OPTC, C "optc" below) and a step in the
# dose, for tests/core/data/ratefixed/: each case's events/trials data set (caseNN.csv: dose,
# r, n) and, in answers.csv, its model, the rate, and:
#   runsoff  1 when the likelihood, sum r log P + (n - r) log(1 - P) with P = C + (1 - C)
#            F(a + b dose), has no maximum at a finite (a, b) (and C, estimated): the best finite
#            fit (optim from several starts) is no higher than the likelihood's limit as the
#            slope runs off with the step's dose held where it fits best (each dose below the step
#            at C, above it at 1, one on it at its share clipped to [C, 1]; either way round; an
#            estimated C at its best for that limit).
#   limit    that limit's log-likelihood.
#   ll, a, b the best finite fit's log-likelihood and coefficients (where runsoff is 0).
# A case with a fifth element G is its data once in each of G groups (g, a CLASS variable of
# more levels than a small design's columns), fitted with an effect per group (the last 0).
#
#   Rscript tools/reference/core_exist_ratefixed.R
here <- dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE)))
out <- file.path(here, "..", "..", "tests", "core", "data", "ratefixed")
dir.create(out, showWarnings = FALSE)

cases <- list(
  list("a step, the rate its share below", 0.9, "normal",
       data.frame(dose = 1:5, r = c(18, 19, 20, 20, 20), n = 20)),
  list("a step, the rate above the share below", 0.3, "normal",
       data.frame(dose = 1:5, r = c(2, 3, 20, 20, 20), n = 20)),
  list("a step, logistic", 0.25, "logistic",
       data.frame(dose = c(0.5, 1, 2, 4, 8), r = c(5, 6, 5, 19, 20), n = c(20, 25, 20, 20, 20))),
  # Ordinary data: finite estimates.
  list("the same step, a lower rate", 0.5, "normal",
       data.frame(dose = 1:5, r = c(18, 19, 20, 20, 20), n = 20)),
  list("smooth", 0.1, "normal",
       data.frame(dose = 1:5, r = c(4, 5, 9, 15, 19), n = 20)),
  list("smooth, logistic", 0.2, "logistic",
       data.frame(dose = c(0.5, 1, 2, 4, 8), r = c(5, 8, 10, 15, 18), n = c(20, 25, 20, 20, 20))),
  # An estimated rate that the fit leaves at its iteration limit, still moving, far from the
  # tails of the step it approaches (99 of 100 at the first two doses, all at the rest).
  list("a step the fit stops short of, rate estimated", NA, "normal",
       data.frame(dose = 1:5, r = c(99, 99, 100, 100, 100), n = 100)),
  # Designs of more than 64 columns: the first case's step and the smooth data in 80 groups.
  list("a step in 80 groups", 0.9, "normal",
       data.frame(dose = 1:5, r = c(18, 19, 20, 20, 20), n = 20), 80),
  list("smooth in 80 groups", 0.1, "normal",
       data.frame(dose = 1:5, r = c(4, 5, 9, 15, 19), n = 20), 80)
)

loglik <- function(d, C, F, a, b, ge = 0) {
  P <- C + (1 - C) * F(a + b * d$dose + (if (is.null(d$g)) 0 else c(ge, 0)[d$g]))
  sum(ifelse(d$r > 0, d$r * log(P), 0) + ifelse(d$n - d$r > 0, (d$n - d$r) * log1p(-P), 0))
}
term <- function(r, n, P) ifelse(r > 0, r * log(P), 0) + ifelse(n - r > 0, (n - r) * log1p(-P), 0)
# The limit as the slope runs off: the doses in order (or reversed), those before the step at C,
# after it at 1, at most one dose (all its rows) on it at its share clipped to [C, 1].
steplimit <- function(d, C) {
  best <- -Inf
  for (way in c(1, -1)) {
    o <- order(way * d$dose)
    u <- unique(way * d$dose[o])
    for (k in seq(0, length(u))) for (on in c(FALSE, TRUE)) {
      if (on && k == 0) next
      at <- way * d$dose
      P <- ifelse(at < u[max(k, 1)] | (k > 0 & !on & at <= u[k]), C, 1)
      if (k == 0) P <- rep(1, nrow(d))
      if (on) {
        m <- at == u[k]
        P[m] <- min(max(sum(d$r[m]) / sum(d$n[m]), C), 1)
      }
      best <- max(best, sum(term(d$r, d$n, P)))
    }
  }
  best
}

answers <- c("# case|file|model|C|runsoff|limit|ll|a|b (tools/reference/core_exist_ratefixed.R)")
for (i in seq_along(cases)) {
  name <- cases[[i]][[1]]; C <- cases[[i]][[2]]; dist <- cases[[i]][[3]]; d <- cases[[i]][[4]]
  F <- if (dist == "normal") pnorm else plogis
  G <- if (length(cases[[i]]) > 4) cases[[i]][[5]] else 0
  if (G > 0) d <- cbind(g = rep(seq_len(G), each = nrow(d)), d[rep(seq_len(nrow(d)), G), ])
  file <- sprintf("case%02d", i)
  write.csv(d, file.path(out, paste0(file, ".csv")), row.names = FALSE)
  est <- is.na(C)
  ng <- max(G - 1, 0)  # the group effects follow a, b (and C)
  nll <- function(p) -loglik(d, if (est) plogis(p[3]) else C, F, p[1], p[2],
                             p[length(p) - ng + seq_len(ng)])
  fits <- lapply(list(c(0, 0), c(-2, 1), c(-5, 2), c(2, -1)), function(s)
    optim(c(if (est) c(s, 0) else s, 0.01 * sin(seq_len(ng))), nll, method = "BFGS", control = list(reltol = 1e-15, maxit = 10000)))
  fit <- fits[[which.min(sapply(fits, `[[`, "value"))]]
  fit <- optim(fit$par, nll, method = "Nelder-Mead", control = list(reltol = 1e-15, maxit = 20000))
  fit <- optim(fit$par, nll, method = "BFGS", control = list(reltol = 1e-15, maxit = 10000))
  ll <- -fit$value
  limit <- if (est) optimize(function(u) steplimit(d, u), c(1e-9, 1 - 1e-9), maximum = TRUE,
                             tol = 1e-12)$objective else steplimit(d, C)
  runsoff <- ll <= limit + 1e-6
  cat(sprintf("%-40s C %.2f  runsoff %d  limit %.8f  best finite %.8f at %.6f %.6f\n", name, C,
              runsoff, limit, ll, fit$par[1], fit$par[2]))
  model <- if (G > 0) sprintf("class g; model r/n = dose g / d=%s", dist) else
    sprintf("model r/n = dose / d=%s", dist)
  answers <- c(answers, sprintf("%s|%s|%s|%s|%d|%.10g|%s", name, file, model,
                                if (est) "optc" else format(C), as.integer(runsoff),
                                limit, if (runsoff) "NA|NA|NA" else
                                  sprintf("%.10g|%.10g|%.10g", ll, fit$par[1], fit$par[2])))
}
writeLines(answers, file.path(out, "answers.csv"))

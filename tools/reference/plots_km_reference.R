# Reference values of the probability-plot estimates (tests/plots/data):
#   <set>.csv        time, event (1 failure, 0 censored), weight - the data, as the tests read it
#   <set>_km.csv     per failure time: survfit's curve as the distribution function, its
#                    Greenwood standard error, logit limits at 1 - alpha, and the equal-precision
#                    band with the critical value found by uniroot
#   <set>_pos.csv    per failure record (data sorted by time, failures before censorings):
#                    EXPRANK, MEDRANK, MEDRANK1 positions from adjusted ranks, and KM, MKM
#   secantroot.csv   aL, aU, alpha and the root of x phi(x) ln(aU(1-aL)/(aL(1-aU))) = alpha
# Run: Rscript tools/reference/plots_km_reference.R (from the repository root).
suppressMessages(library(survival))
out <- "tests/plots/data"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
alpha <- 0.05

band_c <- function(aL, aU, alpha) {
  K <- log(aU * (1 - aL) / (aL * (1 - aU)))
  f <- function(x) x * dnorm(x) * K - alpha
  if (!(aL > 0 && aU < 1 && aL < aU)) return(NA)
  if (f(1) < 0) return(NA)                 # below the maximum of x phi(x)
  uniroot(f, c(1, 50), tol = 1e-14)$root
}

sets <- list(
  lung = with(lung, data.frame(time = time, event = as.integer(status == 2), weight = 1)),
  ovarian = with(ovarian, data.frame(time = futime, event = fustat, weight = 1)),
  veteran = with(veteran, data.frame(time = time, event = status, weight = 1)),
  weighted = with(ovarian, data.frame(time = futime, event = fustat,
                                      weight = rep(c(1, 2.5, 0.5, 1.75), length.out = length(futime))))
)

for (nm in names(sets)) {
  d <- sets[[nm]]
  write.csv(d, file.path(out, paste0(nm, ".csv")), row.names = FALSE)
  fit <- survfit(Surv(time, event) ~ 1, data = d, weights = d$weight, conf.type = "logit",
                 conf.int = 1 - alpha, robust = FALSE)   # Greenwood, also with case weights
  ev <- fit$n.event > 0
  N <- sum(d$weight)
  # Greenwood sum on the failure rows (0 where nothing is left at risk).
  n <- fit$n.risk[ev]; dd <- fit$n.event[ev]
  G <- cumsum(ifelse(n > dd, dd / (n * (n - dd)), 0))
  a <- G / (1 / N + G)
  cc <- band_c(a[1], a[length(a)], alpha)
  S <- fit$surv[ev]
  F <- 1 - S
  se <- S * sqrt(G)
  lim <- function(c) {
    x <- c * se / (F * (1 - F))
    w <- exp(x)
    lo <- F / (F + (1 - F) * w); hi <- F / (F + (1 - F) / w)
    bad <- F <= 1.110223024625157e-12 | F >= 0.9999999999988898
    lo[bad] <- NA; hi[bad] <- NA
    cbind(lo, hi)
  }
  b <- lim(cc)
  lo <- b[, 1]; hi <- b[, 2]
  for (k in seq_along(lo)[-1]) if (!is.na(lo[k]) && !is.na(lo[k - 1])) lo[k] <- max(lo[k], lo[k - 1])
  for (k in rev(seq_along(hi))[-1]) if (!is.na(hi[k]) && !is.na(hi[k + 1])) hi[k] <- min(hi[k], hi[k + 1])
  sekm <- fit$surv[ev] * fit$std.err[ev]
  sekm[fit$surv[ev] == 0] <- 0                       # nothing left at risk
  km <- data.frame(time = fit$time[ev], KM = 1 - fit$surv[ev], SeKM = sekm,
                   Lower = 1 - fit$upper[ev], Upper = 1 - fit$lower[ev], BandLower = lo, BandUpper = hi,
                   crit = cc)
  write.csv(km, file.path(out, paste0(nm, "_km.csv")), row.names = FALSE, na = "NA")

  # Positions per failure record: adjusted ranks (Johnson), written afresh from the data.
  o <- order(d$time, -d$event)
  t <- d$time[o]; e <- d$event[o]; w <- d$weight[o]
  Ntot <- sum(w); atrisk <- Ntot; r <- 0; inc <- 1; Sx <- 1; Sk <- 1
  rows <- NULL
  for (k in seq_along(t)) {
    if (e[k] == 0) {
      inc <- (Ntot + 1 - r) / atrisk
    } else {
      r <- r + inc * w[k]
      Sx <- Sx * atrisk / (atrisk + w[k])
      Sk1 <- Sk * (atrisk - w[k]) / atrisk
      rows <- rbind(rows, data.frame(time = t[k], rank = r, EXPRANK = 1 - Sx,
                                     MEDRANK = (r - 0.3) / (Ntot + 0.4),
                                     MEDRANK1 = qbeta(0.5, r, Ntot + 1 - r),
                                     KM = 1 - Sk1, MKM = 1 - (Sk + Sk1) / 2))
      Sk <- Sk1
    }
    atrisk <- atrisk - w[k]
  }
  write.csv(rows, file.path(out, paste0(nm, "_pos.csv")), row.names = FALSE)
}

# The band's critical value.
cases <- rbind(c(0.1, 0.9, 0.05), c(0.05, 0.95, 0.05), c(0.2, 0.6, 0.1), c(0.01, 0.99, 0.01),
               c(0.3, 0.35, 0.05))
roots <- apply(cases, 1, function(r) band_c(r[1], r[2], r[3]))
write.csv(data.frame(aL = cases[, 1], aU = cases[, 2], alpha = cases[, 3], root = roots),
          file.path(out, "secantroot.csv"), row.names = FALSE, na = "NA")

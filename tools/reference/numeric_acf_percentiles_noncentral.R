# Reference values of the autocorrelation, percentile, noncentral t and chi-square and normal
# mixture tests (tests/numeric/data/). Run from the repository root:
#   Rscript tools/reference/numeric_acf_percentiles_noncentral.R
out <- "tests/numeric/data"
f17 <- function(v) ifelse(is.na(v), "NA", formatC(v, digits = 17, format = "g"))
line <- function(con, name, v) writeLines(paste(c(name, f17(v)), collapse = " "), con)

# ---- Autocorrelations ------------------------------------------------------------------------
set.seed(20261214)
x <- as.numeric(arima.sim(list(ar = 0.6), n = 200))
K <- 20
con <- file(file.path(out, "acf.txt"), "w")
writeLines("# AR(1) series (phi 0.6, n 200) and R's acf, pacf, IACF and Box.test at lags 0..20", con)
line(con, "series", x)
a <- acf(x, lag.max = K, plot = FALSE, demean = TRUE)
line(con, "acov", acf(x, lag.max = K, type = "covariance", plot = FALSE)$acf[, 1, 1])
line(con, "acf", a$acf[, 1, 1])
line(con, "pacf", pacf(x, lag.max = K, plot = FALSE)$acf[, 1, 1])  # lags 1..K
q <- min(K, length(x) %/% 2)
ar <- ar.yw(x, aic = FALSE, order.max = q)$ar
line(con, "iacf", ARMAacf(ma = -ar, lag.max = K)[-1])  # lags 1..K
for (fit in c(0, 2)) {
  lb <- sapply(1:K, function(k) Box.test(x, lag = k, type = "Ljung-Box", fitdf = fit))
  bp <- sapply(1:K, function(k) Box.test(x, lag = k, type = "Box-Pierce", fitdf = fit))
  line(con, paste0("lbq", fit), unlist(lb["statistic", ]))
  line(con, paste0("lbp", fit), ifelse(1:K > fit, unlist(lb["p.value", ]), NA))
  line(con, paste0("bpq", fit), unlist(bp["statistic", ]))
  line(con, paste0("bpp", fit), ifelse(1:K > fit, unlist(bp["p.value", ]), NA))
}
# A series with missing values: the pair rule transcribed (complete pairs; divide by n when all
# pairs of a lag are complete, else by their number), Bartlett errors on the full length, and the
# Box-Pierce form with pair counts.
set.seed(7)
y <- as.numeric(arima.sim(list(ar = c(0.5, -0.3)), n = 60))
y[c(5, 6, 17, 33, 40, 41, 42)] <- NA
n <- length(y); L <- 12
yc <- y - mean(y, na.rm = TRUE)
cv <- cnt <- numeric(L + 1)
for (k in 0:L) {
  pr <- yc[1:(n - k)] * yc[(1 + k):n]
  ok <- !is.na(pr)
  cnt[k + 1] <- if (all(ok)) n - k else sum(ok)
  cv[k + 1] <- if (all(ok)) sum(pr) / n else sum(pr[ok]) / sum(ok)
}
r <- cv / cv[1]
se <- c(0, sqrt(cumsum(c(1, 2 * r[2:L]^2)) / n))
Q <- cumsum(cnt[-1] * r[-1]^2)
writeLines("# AR(2) series of 60 with 7 missing values: the pair rule, maxlag 12", con)
line(con, "mseries", y)
line(con, "macov", cv)
line(con, "mcount", cnt)
line(con, "macf", r)
line(con, "mse", se)
line(con, "mq", Q)
line(con, "mqp", pchisq(Q, 1:L, lower.tail = FALSE))
close(con)

# ---- Percentile definitions ------------------------------------------------------------------
samples <- list(ties = c(1, 2, 2, 3, 5, 5, 5, 8, 13, 21),
                seven = c(-3.5, 0, 0.25, 1, 4, 4, 9),
                hundred = round(qnorm(ppoints(100)) * 10 + 50, 3))
ps <- c(0, 0.01, 0.1, 0.125, 0.25, 0.29, 0.3, 1/3, 0.5, 0.57, 0.7, 0.75, 0.9, 0.99, 1)
types <- c(4, 3, 1, 6, 2)  # definitions 1..5
rows <- NULL
for (s in names(samples)) for (d in 1:5) {
  v <- quantile(samples[[s]], ps, type = types[d], names = FALSE)
  rows <- rbind(rows, data.frame(sample = s, def = d, p = f17(ps), value = f17(v)))
}
# quantile(type =) for definitions 1..5 (types 4, 3, 1, 6, 2); the samples, sorted, go to
# samples.txt.
write.csv(rows, file.path(out, "quantile.csv"), quote = FALSE, row.names = FALSE)
con <- file(file.path(out, "samples.txt"), "w")
for (s in names(samples)) line(con, s, sort(samples[[s]]))

# Binomial distribution functions for the coverage of distribution-free limits.
rows <- NULL
for (n in c(2, 5, 10, 21, 50, 100)) for (p in c(0.05, 0.1, 0.25, 0.5, 0.6, 0.9, 0.975))
  rows <- rbind(rows, data.frame(n = n, p = p, m = 0:n, P = f17(pbinom(0:n, n, p))))
write.csv(rows, file.path(out, "pbinom.csv"), quote = FALSE, row.names = FALSE)

# Normal-theory limits of percentiles: noncentral t quantiles on n - 1 degrees of freedom.
rows <- NULL
for (n in c(5, 12, 40)) for (p in c(0.05, 0.25, 0.5, 0.9)) for (a in c(0.05, 0.1)) {
  z <- if (p < 0.5) qnorm(1 - p) else qnorm(p)
  d <- sqrt(n) * z
  rows <- rbind(rows, data.frame(n = n, p = p, alpha = a,
    qlo = f17(qt(a, n - 1, ncp = d)), qhi = f17(qt(1 - a, n - 1, ncp = d)),
    qlo2 = f17(qt(a / 2, n - 1, ncp = d)), qhi2 = f17(qt(1 - a / 2, n - 1, ncp = d))))
}
write.csv(rows, file.path(out, "qtnc.csv"), quote = FALSE, row.names = FALSE)

# ---- Noncentral t and chi-square: both log tails, log density, quantiles ---------------------
rows <- NULL
for (nu in c(1, 3, 8.5, 30)) for (d in c(-4, -1, 0.5, 2, 9, 30)) for (t in c(-12, -2, -0.3, 0.7, 3, 15, 60)) {
  rows <- rbind(rows, data.frame(df = nu, ncp = d, t = t,
    logP = f17(pt(t, nu, d, log.p = TRUE)), logQ = f17(pt(t, nu, d, lower.tail = FALSE, log.p = TRUE)),
    logd = f17(dt(t, nu, d, log = TRUE))))
}
write.csv(rows, file.path(out, "nct.csv"), quote = FALSE, row.names = FALSE)
rows <- NULL
for (nu in c(1, 3, 8.5, 30)) for (d in c(-4, -1, 0.5, 2, 9)) for (p in c(1e-10, 0.001, 0.05, 0.5, 0.9, 0.999))
  rows <- rbind(rows, data.frame(df = nu, ncp = d, p = p, q = f17(qt(p, nu, d)),
                                 qu = f17(qt(p, nu, d, lower.tail = FALSE))))
write.csv(rows, file.path(out, "qnct.csv"), quote = FALSE, row.names = FALSE)
rows <- NULL
for (k in c(0.5, 1, 3, 10, 60)) for (l in c(0, 0.3, 4, 40, 300, 900)) for (x in c(0.01, 0.5, 2, 9, 40, 150, 500, 2000)) {
  rows <- rbind(rows, data.frame(df = k, ncp = l, x = x,
    logP = f17(pchisq(x, k, l, log.p = TRUE)), logQ = f17(pchisq(x, k, l, lower.tail = FALSE, log.p = TRUE)),
    logd = f17(dchisq(x, k, l, log = TRUE))))
}
write.csv(rows, file.path(out, "ncx2.csv"), quote = FALSE, row.names = FALSE)
rows <- NULL
for (k in c(0.5, 1, 3, 10, 60)) for (l in c(0, 0.3, 4, 40, 300)) for (p in c(1e-8, 0.001, 0.05, 0.5, 0.9, 0.999))
  rows <- rbind(rows, data.frame(df = k, ncp = l, p = p, q = f17(qchisq(p, k, l)),
                                 qu = f17(qchisq(p, k, l, lower.tail = FALSE))))
write.csv(rows, file.path(out, "qncx2.csv"), quote = FALSE, row.names = FALSE)

# ---- Normal mixtures --------------------------------------------------------------------------
mixes <- list(a = list(w = c(0.3, 0.7), m = c(-2, 1.5), s = c(1, 0.5)),
              b = list(w = c(1, 2, 1), m = c(0, 10, 30), s = c(2, 1, 4)),
              c = list(w = c(5), m = c(0), s = c(1)))
rows <- NULL; qrows <- NULL
for (nm in names(mixes)) {
  M <- mixes[[nm]]; w <- M$w / sum(M$w)
  lse <- function(v) { m <- max(v); m + log(sum(exp(v - m))) }
  for (x in c(-30, -8, -3, -1, 0, 0.4, 2, 5, 12, 25, 60)) {
    lc <- lse(log(w) + pnorm(x, M$m, M$s, log.p = TRUE))
    ls <- lse(log(w) + pnorm(x, M$m, M$s, lower.tail = FALSE, log.p = TRUE))
    ld <- lse(log(w) + dnorm(x, M$m, M$s, log = TRUE))
    rows <- rbind(rows, data.frame(mix = nm, x = x, logcdf = f17(lc), logsf = f17(ls), logpdf = f17(ld)))
  }
  Fm <- function(x) sum(w * pnorm(x, M$m, M$s))
  Sm <- function(x) sum(w * pnorm(x, M$m, M$s, lower.tail = FALSE))
  for (p in c(1e-6, 0.01, 0.2, 0.5, 0.8, 0.975, 0.999999)) {
    ql <- uniroot(function(x) log(Fm(x)) - log(p), c(-200, 200), tol = 1e-12)$root
    qu <- uniroot(function(x) log(Sm(x)) - log(p), c(-200, 200), tol = 1e-12)$root
    qrows <- rbind(qrows, data.frame(mix = nm, p = p, qlower = f17(ql), qupper = f17(qu)))
  }
}
for (nm in names(mixes)) {
  line(con, paste0("mix_", nm, "_w"), mixes[[nm]]$w)
  line(con, paste0("mix_", nm, "_m"), mixes[[nm]]$m)
  line(con, paste0("mix_", nm, "_s"), mixes[[nm]]$s)
}
close(con)
write.csv(rows, file.path(out, "nmix.csv"), quote = FALSE, row.names = FALSE)
write.csv(qrows, file.path(out, "nmixq.csv"), quote = FALSE, row.names = FALSE)

# ---- Cramer-von Mises: coda's pcramer, a loose second check ----------------------------------
library(coda)
x <- c(0.05, 0.1, 0.2, 0.3473, 0.46136, 0.74346, 1.16786, 2)
write.csv(data.frame(x = f17(x), F = f17(coda:::pcramer(x))), file.path(out, "pcramer.csv"),
          quote = FALSE, row.names = FALSE)

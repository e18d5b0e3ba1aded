# References for the MCMC summary statistics (tests/bayes/data/mcmc_summary.txt), from R's coda
# and, where the module defines a statistic differently, R transcriptions of its definitions
# built on coda's pieces. Run from the repository root:  Rscript tools/reference/bayes_mcmc_summary.R
#
# The chains are fixed by an exact recipe that the tests repeat bit for bit (only exact integer
# products, divisions and sums): Park-Miller uniforms s' = 16807 s mod (2^31 - 1), u = s/(2^31 - 1);
# an innovation is u1 + ... + u12 - 6 summed left to right; an AR(1) chain is x(1) = e(1),
# x(t) = rho x(t-1) + e(t).
suppressMessages(library(coda))

pm_innov <- function(n, seed) {
  s <- seed; e <- numeric(n)
  for (t in 1:n) {
    a <- 0
    for (k in 1:12) { s <- (16807 * s) %% 2147483647; a <- a + s / 2147483647 }
    e[t] <- a - 6
  }
  e
}
ar1 <- function(n, rho, seed) {
  e <- pm_innov(n, seed); x <- numeric(n); x[1] <- e[1]
  for (t in 2:n) x[t] <- rho * x[t - 1] + e[t]
  x
}

out <- file("tests/bayes/data/mcmc_summary.txt", "w")
put <- function(key, v) writeLines(paste(key, paste(sprintf("%.17g", v), collapse = " ")), out)
writeLines("# key values...  (written by tools/reference/bayes_mcmc_summary.R)", out)

# Percentile definition 5 = quantile type 2.
probs <- c(0.025, 0.05, 0.25, 0.5, 0.75, 0.95, 0.975)
# Bartlett standard errors of the autocorrelations r(0..K).
bartlett <- function(r, n) {
  K <- length(r) - 1; se <- numeric(K + 1); se[2] <- 1 / sqrt(n); s <- 1
  if (K >= 2) for (k in 1:(K - 1)) { s <- s + 2 * r[k + 1]^2; se[k + 2] <- sqrt(s) / sqrt(n) }
  se
}
# ESS with acf and the cut-off |rho(k)| < min(2 se(k), 0.01).
ess_part <- function(x, K = 500) {
  n <- length(x); Kp <- if (n <= K) n - 1 else K
  r <- acf(x, lag.max = Kp, plot = FALSE, demean = TRUE)$acf[, 1, 1]
  se <- bartlett(r, n)
  cut <- 0
  for (k in 1:Kp) if (abs(r[k + 1]) < min(2 * se[k + 1], 0.01)) { cut <- k; break }
  last <- if (cut) cut - 1 else Kp
  tau <- 1 + 2 * sum(r[seq_len(last) + 1])
  c(if (abs(tau) <= 1.110223024625157e-13) n else n / tau, cut)
}
# Limiting Cramer-von Mises distribution function (Anderson and Darling's series).
pcvm <- function(x) {
  if (x <= 1.053671212772351e-8) return(0)
  w <- 1 / x; S <- exp(-w / 16) * besselK(w / 16, 0.25); ck <- 1; k <- 0
  repeat {
    k <- k + 1; ck <- ck * (k - 0.5) / k; u <- w * (k + 0.25)^2
    term <- sqrt(4 * k + 1) * exp(-u) * besselK(u, 0.25) * ck
    if (!is.finite(term)) term <- 0
    S <- S + term
    if (abs(term) <= abs(S) * 1e-12) break
  }
  sqrt(w) / pi * S
}
# coda's spectrum0 (batch means of at most 200, gamma GLM with log link on the periodogram,
# order 1), with the GLM iterated to convergence: its default stopping rule (relative deviance
# change 1e-8) leaves about 1e-4 in the parameters, more than the module's Newton fit.
sp0 <- function(x) {
  n <- length(x); b <- if (n > 200) ceiling(n / 200) else 1
  if (b > 1) { m <- floor(n / b); x <- colMeans(matrix(x[1:(m * b)], nrow = b)) }
  N <- length(x); Nfreq <- floor(N / 2); freq <- seq(from = 1 / N, by = 1 / N, length = Nfreq)
  if (var(x) == 0) return(0)
  spec <- Mod(fft(x))^2 / N
  d <- data.frame(f1 = sqrt(3) * (4 * freq - 1), spec = spec[1 + (1:Nfreq)])
  g <- glm(spec ~ f1, family = Gamma(link = "log"), data = d,
           control = glm.control(epsilon = 1e-15, maxit = 200))
  b * predict(g, type = "response", newdata = data.frame(f1 = -sqrt(3)))
}
geweke_part <- function(x, f1 = 0.1, f2 = 0.5) {
  n <- length(x); e1 <- floor(f1 * n + 0.5); s2 <- floor((1 - f2) * n + 0.5) + 1
  a <- x[1:e1]; b <- x[s2:n]
  z <- (mean(a) - mean(b)) / sqrt(sp0(a) / length(a) + sp0(b) / length(b))
  c(z, if (z > 0) 2 * (1 - pnorm(z)) else 2 * pnorm(z))
}
heidel_part <- function(x, salpha = 0.05, eps = 0.1, halpha = 0.05) {
  n <- length(x); h <- floor(n / 2); S <- sp0(x[(h + 1):n])
  st <- 0; T <- 0; while (st < n / 2) { T <- T + 1; st <- st + n / 10 }
  st <- 0
  for (k in 1:T) {
    s <- floor(st); y <- x[(s + 1):n]; L <- length(y); mu <- mean(y)
    B <- (cumsum(y) - (1:L) * mu)^2 / (L * S)
    Lp <- if (L %% 2) L else L - 1
    wt <- ifelse(1:Lp %% 2 == 0, 4, 2); wt[1] <- 1; wt[Lp] <- 1
    cvm <- sum(wt * B[1:Lp]) / (3 * L); Fv <- pcvm(cvm)
    if (Fv < 1 - salpha) {
      hw <- qnorm(1 - halpha / 2) * sqrt(sp0(y) / L)
      return(c(1, s, cvm, 1 - Fv, hw, hw / mu, mu))
    }
    st <- st + n / 10
  }
  c(0, NA, NA, NA, NA, NA, NA)
}
raftery_part <- function(x, q = 0.025, r = 0.005, s = 0.95, eps = 0.001) {
  n <- length(x); z <- qnorm((s + 1) / 2); nmin <- ceiling(z^2 * q * (1 - q) / r^2)
  if (n < nmin) return(c(1, NA, NA, nmin, NA))
  u <- quantile(x, q, type = 6, names = FALSE)
  k <- 1
  repeat {
    m <- floor(n / k); zz <- as.integer(x[(0:(m - 1)) * k + 1] <= u)
    tr <- table(factor(zz[1:(m - 2)], 0:1), factor(zz[2:(m - 1)], 0:1), factor(zz[3:m], 0:1))
    tr <- array(as.numeric(tr), dim = c(2, 2, 2))
    g2 <- 0
    for (a in 1:2) for (b in 1:2) for (cc in 1:2) if (tr[a, b, cc] > 0) {
      fit <- sum(tr[a, b, ]) * sum(tr[, b, cc]) / sum(tr[, b, ])
      g2 <- g2 + 2 * tr[a, b, cc] * log(tr[a, b, cc] / fit)
    }
    if (g2 - 2 * log(m - 2) <= 0) break
    k <- k + 1
  }
  nab <- apply(tr, c(1, 2), sum)
  al <- nab[1, 2] / sum(nab[1, ]); be <- nab[2, 1] / sum(nab[2, ])
  M <- ceiling(k * log(eps * (al + be) / max(al, be)) / log(abs(1 - al - be)))
  N <- M + ceiling(k * al * be * (2 - al - be) * z^2 / ((al + be)^3 * r^2))
  c(0, M, N, nmin, N / nmin, k)
}

chains <- list()
big05 <- ar1(100000, 0.5, 12345); big95 <- ar1(100000, 0.95, 54321)
for (n in c(150, 1000, 10000, 100000)) {
  chains[[sprintf("ar05_%d", n)]] <- big05[1:n]
  chains[[sprintf("ar95_%d", n)]] <- big95[1:n]
}
chains[["wn_1000"]] <- ar1(1000, 0, 777)
chains[["trend_1000"]] <- pm_innov(1000, 999) + 0.004 * (1:1000)

for (key in names(chains)) {
  x <- chains[[key]]; n <- length(x); mc <- mcmc(x)
  put(paste0(key, ".meansd"), c(mean(x), sd(x)))
  put(paste0(key, ".quant"), quantile(x, probs, type = 2, names = FALSE))
  for (a in c(0.05, 0.1)) if (abs(n * (1 - a) - floor(n * (1 - a)) - 0.5) > 1e-9)
    put(sprintf("%s.hpd%g", key, a), as.numeric(HPDinterval(mc, 1 - a)))
  lags <- c(1, 5, 10, 50); lags <- lags[lags < n]
  put(paste0(key, ".acf"), as.numeric(autocorr(mc, lags = lags)))
  ess <- ess_part(x)
  put(paste0(key, ".ess"), ess)
  put(paste0(key, ".mcse"), sd(x) / sqrt(ess[1]))
  put(paste0(key, ".spec0"), sp0(x))
  put(paste0(key, ".coda_spec0"), spectrum0(x)$spec)
  put(paste0(key, ".geweke"), geweke_part(x))
  put(paste0(key, ".heidel"), heidel_part(x))
  put(paste0(key, ".raftery"), raftery_part(x))
  # coda's own diagnostics, as loose checks.
  g <- geweke.diag(mc, 0.1, 0.5)$z
  hd <- heidel.diag(mc)
  rl <- raftery.diag(mc)$resmatrix
  put(paste0(key, ".coda_geweke"), g)
  put(paste0(key, ".coda_heidel"), as.numeric(hd[1, ]))
  put(paste0(key, ".coda_raftery"), if (length(rl) >= 4) as.numeric(rl[1, ]) else c(NA, NA, NA, NA))
  put(paste0(key, ".coda_ess"), effectiveSize(mc))
}

# Gelman-Rubin: three chains of 2000 draws, the third shifted; the draws after the half point.
gch <- list(ar1(2000, 0.5, 1), ar1(2000, 0.5, 2), ar1(2000, 0.5, 3) + 0.3)
half <- lapply(gch, function(x) mcmc(x[1001:2000]))
gd <- gelman.diag(mcmc.list(half), autoburnin = FALSE)$psrf
put("gelman3.psrf", as.numeric(gd[1, ]))
close(out)

# The spectral estimate on the length paths of its batching and transform: series prefixes.
out <- file("tests/bayes/data/mcmc_summary.txt", "a")
for (n in c(8, 9, 201, 400, 401, 1000)) put(sprintf("spec0_len.%d", n), sp0(big05[1:n]))
for (n in c(8, 9, 201, 400, 401, 1000)) put(sprintf("coda_spec0_len.%d", n), spectrum0(big05[1:n])$spec)
close(out)

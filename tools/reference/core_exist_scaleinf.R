# The scale that grows without end on data censored on one side only (no uncensored value, no
# finite interval), for tests/core/data/scaleinf/: each case's data set (caseNN.csv) and, in
# answers.csv, its model and two answers:
#   runsoff  1 when the likelihood's supremum is approached only as the scale grows without
#            end. With u = 1/scale and g = coefficients/scale a left-censored row's probability
#            is F(u (y - o) - x'g) and a right-censored row's its complement: a binary model of
#            the side with the link of the error's law (Weibull: the complementary log-log on
#            log t; lognormal and normal: probit; log-logistic: logit). The likelihood's
#            supremum lies at u = 0 when the profile over g at some small u > 0 is no higher than
#            at u = 0 (the binary fit without the values); each profile is glm with the values as
#            an offset times u. Checked against survreg: its log-likelihood at fixed scales 10,
#            100 and 1000 rises towards the limit for every such case.
#   limit    the binary fit's log-likelihood at u = 0, which the likelihood approaches as the
#            scale grows (NA where an interval is finite: no such limit).
#
#   Rscript tools/reference/core_exist_scaleinf.R
library(survival)
here <- dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE)))
out <- file.path(here, "..", "..", "tests", "core", "data", "scaleinf")
dir.create(out, showWarnings = FALSE)

set.seed(86)
n <- 40
x <- round(runif(n, 0, 4), 2)
side <- runif(n) < 0.5
# Sides that cross within x: the right-censored values above the left-censored ones at each x.
tcross <- round(exp(1 + 0.3 * x + ifelse(side, 0.5, -0.5) + rnorm(n, 0, 0.3)), 2)
# Sides in their proper order, overlapping: censoring times independent of a Weibull T.
tlat <- exp(1 + 0.3 * x + 0.5 * log(rexp(n)))
cens <- round(exp(1 + 0.3 * x + rnorm(n, 0, 0.6)), 2)
proper <- tlat > cens  # right-censored at cens where T lies beyond it, else left-censored
g <- rep(c("a", "b", "c"), length.out = n)
# A CLASS variable of 80 levels (a design of more than 64 columns), 8 rows a level, each level's
# sides alternating so that the side has a finite fit at every level.
nw <- 640
gw <- sprintf("L%02d", rep(1:80, each = 8))
sidew <- rep(c(TRUE, FALSE), length.out = nw)
effw <- 0.01 * rep(1:80, each = 8)
# Crossing: the right-censored values above the left-censored ones within each level.
tcrossw <- round(exp(1 + effw + ifelse(sidew, 0.5, -0.5) + rnorm(nw, 0, 0.3)), 3)
# In order: the right-censored values below the left-censored ones within each level, as
# censoring times on either side of a lifetime leave them, overlapping.
tinorderw <- round(exp(1 + effw + ifelse(sidew, -0.5, 0.5) + rnorm(nw, 0, 0.8)), 3)

side_csv <- function(t, right, extra) {
  d <- data.frame(lo = ifelse(right, t, NA), hi = ifelse(right, NA, t))
  cbind(d, extra)
}
cases <- list(
  list("sides cross", "model (lo, hi) = / dist=weibull",
       data.frame(lo = c(5, NA, 4, 6, NA), hi = c(NA, 3, NA, NA, 2))),
  list("sides cross, a covariate", "model (lo, hi) = x / dist=weibull",
       side_csv(tcross, side, data.frame(x = x))),
  list("sides cross, lognormal", "model (lo, hi) = x / dist=lognormal",
       side_csv(tcross, side, data.frame(x = x))),
  list("sides cross, by class", "class g;\n  model (lo, hi) = g / dist=llogistic",
       side_csv(tcross, side, data.frame(g = g))),
  list("sides cross, weighted", "model (lo, hi) = x / dist=normal;\n  weight w",
       side_csv(tcross, side, data.frame(x = x, w = rep(c(1, 2.5), length.out = n)))),
  # Ordinary data: the scale has a finite estimate.
  list("sides in order", "model (lo, hi) = x / dist=weibull",
       side_csv(cens, proper, data.frame(x = x))),
  list("sides in order, lognormal", "model (lo, hi) = x / dist=lognormal",
       side_csv(cens, proper, data.frame(x = x))),
  list("sides in order, intercept only", "model (lo, hi) = / dist=weibull",
       data.frame(lo = c(1, NA, 3, NA, 5, NA), hi = c(NA, 2, NA, 4, NA, 6))),
  list("intervals", "model (lo, hi) = x / dist=weibull",
       data.frame(lo = c(cens[1:20], cens[21:40]), hi = c(cens[1:20] + 1, rep(NA, 20)),
                  x = x)),
  list("sides cross, 80 levels", "class g;\n  model (lo, hi) = g / dist=weibull",
       side_csv(tcrossw, sidew, data.frame(g = gw))),
  list("sides in order, 80 levels", "class g;\n  model (lo, hi) = g / dist=weibull",
       side_csv(tinorderw, sidew, data.frame(g = gw)))
)

link <- function(dist) switch(dist, weibull = "cloglog", lognormal = "probit", normal = "probit",
                              llogistic = "logit")

answers <- c("# case|file|model|runsoff|limit (tools/reference/core_exist_scaleinf.R)")
for (i in seq_along(cases)) {
  name <- cases[[i]][[1]]; model <- cases[[i]][[2]]; d <- cases[[i]][[3]]
  file <- sprintf("case%02d", i)
  write.csv(d, file.path(out, paste0(file, ".csv")), row.names = FALSE, na = "")
  dist <- sub(";.*", "", sub(".*dist=", "", model))
  logt <- dist != "normal"
  tr <- if (logt) log else identity
  rhs <- trimws(sub("/.*", "", sub("^[^=]*=", "", sub(".*model", "", model))))
  form <- if (rhs == "") ~1 else as.formula(paste("~", rhs))
  w <- if (is.null(d$w)) rep(1, nrow(d)) else d$w
  if (!is.null(d$g)) d$g <- factor(d$g)
  interval <- any(!is.na(d$lo) & !is.na(d$hi))
  left <- as.numeric(is.na(d$lo))
  y <- tr(ifelse(is.na(d$lo), d$hi, d$lo))
  X <- model.matrix(form, d)
  ctl <- glm.control(epsilon = 1e-14, maxit = 200)
  prof <- function(u) {
    f <- suppressWarnings(glm(left ~ X - 1, family = binomial(link(dist)), weights = w, offset = u * y,
             control = ctl))
    p <- fitted(f)  # glm's logLik rounds non-integer weights: the sum itself
    sum(w * ifelse(left == 1, log(p), log1p(-p)))
  }
  limit <- prof(0)
  runsoff <- !interval && prof(1e-4) <= limit
  sv <- function(s) {
    sd <- d; sd$lo <- ifelse(is.na(d$lo), NA, d$lo); sd$hi <- d$hi
    fm <- update(form, Surv(lo, hi, type = "interval2") ~ .)
    f <- survreg(fm, data = sd, weights = w, dist = switch(dist, llogistic = "loglogistic", normal = "gaussian", dist),
                 scale = s)
    as.numeric(logLik(f))
  }
  prof_sv <- sapply(c(10, 100, 1000), sv)
  if (runsoff) stopifnot(diff(prof_sv) > 0, prof_sv < limit + 1e-6)
  cat(sprintf("%-32s runsoff %d  limit %.8f  survreg at 10, 100, 1000: %s\n", name, runsoff,
              limit, paste(sprintf("%.6f", prof_sv), collapse = " ")))
  answers <- c(answers, sprintf("%s|%s|%s|%d|%s", name, file, gsub("\n", " ", model),
                                as.integer(runsoff), if (interval) "NA" else sprintf("%.10g", limit)))
}
writeLines(answers, file.path(out, "answers.csv"))

# CLASS levels that hold characters a variable name cannot (6-MP from MASS's gehan, Lev+5FU from
# survival's colon, <=20 and >50 from its rotterdam, rIFN-g from its cgd, "Driver & Passenger" from
# MASS's Cars93, and a-b, "a b", "a,b", which give one name), for tests/output. The data are
# gehan's times and censoring with these levels dealt out at random; the reference is a Weibull
# survreg fit with each variable's last level in byte order as its reference level.
# Writes tests/output/data/levelnames.csv and tests/output/data/levelnames_ref.tsv (tab-separated:
# variable, level, estimate; the scale as variable _SCALE_).
# Run from the repository root: Rscript tools/reference/output_levelnames.R
suppressPackageStartupMessages({ library(survival); library(MASS) })
set.seed(20261217)
n <- nrow(gehan)
deal <- function(levels) sample(rep(levels, length.out = n))
d <- data.frame(time = gehan$time, cens = gehan$cens, treat = as.character(gehan$treat),
                rx = deal(c("Obs", "Lev", "Lev+5FU")), size = deal(c("<=20", "20-50", ">50")),
                arm = deal(c("rIFN-g", "placebo")),
                bags = deal(c("Driver & Passenger", "Driver only", "None")),
                grp = deal(c("a-b", "a b", "a,b")), stringsAsFactors = FALSE)
write.csv(d, "tests/output/data/levelnames.csv", row.names = FALSE)
vars <- c("treat", "rx", "size", "arm", "bags", "grp")
for (v in vars) {
  l <- sort(unique(d[[v]]), method = "radix")
  d[[v]] <- factor(d[[v]], levels = c(l[length(l)], l[-length(l)]))
}
f <- survreg(Surv(time, cens) ~ treat + rx + size + arm + bags + grp, data = d, dist = "weibull",
             control = survreg.control(rel.tolerance = 1e-13, maxiter = 100))
b <- coef(f)
out <- data.frame(variable = "Intercept", level = "", estimate = sprintf("%.15g", b[1]))
for (v in vars)
  for (l in levels(d[[v]])[-1])
    out <- rbind(out, data.frame(variable = v, level = l, estimate = sprintf("%.15g", b[paste0(v, l)])))
out <- rbind(out, data.frame(variable = "_SCALE_", level = "", estimate = sprintf("%.15g", f$scale)))
write.table(out, "tests/output/data/levelnames_ref.tsv", sep = "\t", quote = FALSE, row.names = FALSE)

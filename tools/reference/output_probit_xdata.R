# Reference of the PROBIT inverse confidence limits at an XDATA= row (tests/output/
# test_probittabs.cpp): the budworm data (tests/output/data/budworm.csv: numdead of 20 moths
# by sex and log2 dose) under the logistic model sex + ldose, the dose at probability 0.5 with
# Fieller's limits for the row sex = F (XDATA=) and for the default row, the last level M.
# The linear predictor at the row x is a = x'b, so the limits solve
#   (a - Q + b_d d)^2 = w^2 (x'Vx + 2 d x'V e_d + d^2 V_dd),  w = qnorm(0.975),
# V the inverse information (the expected one, which is the observed one for the logit link;
# the Pearson statistic's p-value is above HPROB=0.1, so no heterogeneity factor).
# Writes tests/output/data/probit_xdata_ref.csv (case, table, row, column, value).
#   Rscript tools/reference/output_probit_xdata.R
d <- read.csv("tests/output/data/budworm.csv")
d$sex <- factor(d$sex, levels = c("F", "M"))
d$sex <- relevel(d$sex, ref = "M")
fit <- glm(cbind(numdead, total - numdead) ~ sex + ldose, family = binomial("logit"), data = d,
           control = glm.control(epsilon = 1e-15, maxit = 100))
b <- coef(fit); V <- vcov(fit)
p <- fitted(fit)
X2 <- sum((d$numdead - d$total * p)^2 / (d$total * p * (1 - p)))
stopifnot(pchisq(X2, df.residual(fit), lower.tail = FALSE) > 0.1)
w <- qnorm(0.975); Q <- qlogis(0.5)
out <- data.frame(case = character(), table = character(), row = character(), column = character(),
                  value = character(), stringsAsFactors = FALSE)
for (case in c("xdata_F", "default_M")) {
  x <- c(1, if (case == "xdata_F") 1 else 0, 0)
  e <- c(0, 0, 1)
  a <- sum(x * b); bd <- unname(b[3])
  va <- drop(t(x) %*% V %*% x); cad <- drop(t(x) %*% V %*% e); vdd <- V[3, 3]
  A <- bd^2 - w^2 * vdd; B <- 2 * bd * (a - Q) - 2 * w^2 * cad; C <- (a - Q)^2 - w^2 * va
  disc <- B^2 - 4 * A * C
  vals <- c(Variable = (Q - a) / bd, LowerCL = (-B - sqrt(disc)) / (2 * A),
            UpperCL = (-B + sqrt(disc)) / (2 * A))
  for (n in names(vals))
    out[nrow(out) + 1, ] <- list(case, "ProbitAnalysis", "0.50", n, sprintf("%.17g", vals[[n]]))
}
write.csv(out, "tests/output/data/probit_xdata_ref.csv", row.names = FALSE, quote = FALSE)

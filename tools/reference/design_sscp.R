# Reference values for the crossproduct tests of the effects library: raw crossproducts of the
# full (less-than-full-rank) dummy coding, least-squares solutions with aliased columns set to 0
# (lm drops a column that depends on earlier ones, as the sequential sweep does), residual sums
# of squares and hypothesis sums of squares (Type III by dropping sum-to-zero coded columns;
# the interaction and the covariate by anova of nested fits). Also the orthogonal polynomial
# coding scaled by sqrt(n).
# Run: Rscript tools/reference/design_sscp.R > tests/design/data/design_sscp.txt
set.seed(20261214)
n <- 30
A <- factor(sample(c("a1", "a2", "a3"), n, replace = TRUE), levels = c("a1", "a2", "a3"))
B <- factor(sample(c("b1", "b2"), n, replace = TRUE), levels = c("b1", "b2"))
C <- factor(sample(c("c1", "c2"), n, replace = TRUE), levels = c("c1", "c2"))
x <- round(runif(n, 0, 10), 2)
w <- round(runif(n, 0.5, 2), 2)
y <- round(3 + as.integer(A) - 2 * as.integer(B) + 0.5 * x + 0.3 * as.integer(A) * as.integer(B) + rnorm(n), 3)
out <- function(name, v) cat(name, format(v, digits = 17), "\n")
out("A", as.integer(A)); out("B", as.integer(B)); out("C", as.integer(C))
out("x", x); out("w", w); out("y", y)

# Full dummy coding in the design's column order: Intercept, A, B, A*B (A slowest), x.
ind <- function(f) sapply(levels(f), function(l) as.numeric(f == l))
AB <- sapply(1:6, function(k) as.numeric((as.integer(A) - 1) * 2 + as.integer(B) == k))
X1 <- cbind(1, ind(A), ind(B), AB, x)
M1 <- cbind(X1, y)
# packed lower row by row
pk <- function(S) { r <- c(); for (i in 1:nrow(S)) r <- c(r, S[i, 1:i]); r }
out("m1_sscp_packed", pk(crossprod(M1 * sqrt(w))))
f1 <- lm(y ~ X1 - 1, weights = w)
b1 <- coef(f1); b1[is.na(b1)] <- 0
out("m1_coef", unname(b1))
out("m1_rss", sum(w * resid(f1)^2))
out("m1_rank", f1$rank)
# Type III sums of squares with sum-to-zero coding.
options(contrasts = c("contr.sum", "contr.poly"))
fs <- lm(y ~ A * B + x, weights = w)
mm <- model.matrix(fs); asg <- attr(mm, "assign"); lab <- attr(terms(fs), "term.labels")
rss <- function(keep) { f <- lm.wfit(mm[, keep, drop = FALSE], y, w); sum(w * f$residuals^2) }
full <- rss(rep(TRUE, ncol(mm)))
for (t in seq_along(lab)) out(paste0("m1_type3_", gsub(":", "_", lab[t])), rss(asg != t) - full)
options(contrasts = c("contr.treatment", "contr.poly"))

# Nested model: Intercept, A, C(A) (A slowest), x.
CA <- sapply(1:6, function(k) as.numeric((as.integer(A) - 1) * 2 + as.integer(C) == k))
X2 <- cbind(1, ind(A), CA, x)
M2 <- cbind(X2, y)
out("m2_sscp_packed", pk(crossprod(M2 * sqrt(w))))
f2 <- lm(y ~ X2 - 1, weights = w)
b2 <- coef(f2); b2[is.na(b2)] <- 0
out("m2_coef", unname(b2))
out("m2_rss", sum(w * resid(f2)^2))
# C(A): the nested effect's sum of squares after A and x
f2r <- lm(y ~ A + x, weights = w)
out("m2_ss_CA", sum(w * resid(f2r)^2) - sum(w * resid(f2)^2))
out("m2_ss_x", sum(w * resid(lm(y ~ A + A:C, weights = w))^2) - sum(w * resid(f2)^2))

# Orthogonal polynomial coding of scores 1, 2, 4, 7 scaled by sqrt(4).
out("poly_1247", as.vector(t(contr.poly(4, scores = c(1, 2, 4, 7)))) * 2)

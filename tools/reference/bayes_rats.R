# R's survival::rats (300 rats, tumour times by litter, treatment rx and sex), sorted by sex
# (females first, the rows of either sex in the data's order) so that BY sex reads two groups.
# The males have two events, both at rx = 0: with a flat coefficient prior the posterior of rx
# does not integrate in the male group. Run from the repository root:
#   Rscript tools/reference/bayes_rats.R
# Writes tests/bayes/data/rats.csv.
library(survival)
d <- rats[order(rats$sex, seq_len(nrow(rats))), c("litter", "rx", "time", "status", "sex")]
write.csv(d, "tests/bayes/data/rats.csv", row.names = FALSE, quote = FALSE)

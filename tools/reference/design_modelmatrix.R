# Reference design rows for the levelization tests: R's model.matrix on the mtcars data (cyl and
# gear as CLASS variables, wt continuous). Full indicator coding (contrasts = FALSE) for the
# main effect cyl, the crossing cyl*gear (the combination 8:4 never occurs and is dropped), gear
# nested in cyl and wt*cyl; coded columns of cyl*gear under contr.sum and under contr.treatment
# with the last level as reference. Columns are named by level combination, "cyl=4,gear=3" for
# indicators and "cyl#1,gear#2" for coded columns (the coded column's index within each
# variable), so that the test matches them whatever the column order.
# Run: Rscript tools/reference/design_modelmatrix.R
out_dir <- "tests/design/data"
d <- mtcars[, c("cyl", "gear", "wt", "mpg")]
write.csv(d, file.path(out_dir, "mtcars.csv"), row.names = FALSE, quote = FALSE)
cyl <- factor(d$cyl); gear <- factor(d$gear); wt <- d$wt
ind <- function(f) sapply(levels(f), function(l) as.numeric(f == l))
cols <- list()
add <- function(effect, m, names) {
  keep <- colSums(abs(m)) > 0
  for (j in which(keep)) cols[[paste0(effect, "|", names[j])]] <<- m[, j]
}
C <- ind(cyl); G <- ind(gear)
add("cyl", C, paste0("cyl=", levels(cyl)))
cg <- model.matrix(~ cyl:gear - 1, contrasts.arg = list(cyl = contrasts(cyl, FALSE), gear = contrasts(gear, FALSE)))
grid <- expand.grid(c = levels(cyl), g = levels(gear))
add("cyl*gear", cg, paste0("cyl=", grid$c, ",gear=", grid$g))
add("gear(cyl)", cg, paste0("gear=", grid$g, ",cyl=", grid$c))
add("wt*cyl", C * wt, paste0("cyl=", levels(cyl)))
coded <- function(tag, ctr) {
  Cc <- C %*% ctr; Gc <- G %*% ctr
  add(paste0(tag, ":cyl"), Cc, paste0("cyl#", 1:2))
  m <- NULL; nm <- NULL
  for (i in 1:2) for (j in 1:2) { m <- cbind(m, Cc[, i] * Gc[, j]); nm <- c(nm, paste0("cyl#", i, ",gear#", j)) }
  add(paste0(tag, ":cyl*gear"), m, nm)
}
coded("sum", contr.sum(3))
coded("ref", contr.treatment(3, base = 3))
keys <- names(cols)
con <- file(file.path(out_dir, "design_modelmatrix.txt"), "w")
writeLines("# column key, then its value for each of the 32 observations of mtcars.csv", con)
for (k in keys) writeLines(paste(c(k, format(cols[[k]], digits = 17)), collapse = " "), con)
close(con)

// The coefficient prior of a BY group from COEFFPRIOR: uniform; independent normal priors with
// mean 0 and the precision 1/VAR, or 1/(c se_i^2) from RELVAR = c and the maximum-likelihood
// standard errors; or the means with precisions, variances or a covariance matrix read from a
// normal-prior data set (rows told apart by _TYPE_: COV, PRECISION, VAR, MEAN).
#include <cctype>
#include <cmath>
#include <cstring>

#include "bayes/zbayesgroup.h"
#include "core/fit/zpackactive.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "numeric/zpack.h"

namespace {


// A variance of 0, or one too small to invert, gives ZBAYES_HUGE instead of a division by zero; a
// NaN fails the comparison and ends there too.
double recip(double v) { return v > ZBAYES_TINY ? 1.0 / v : ZBAYES_HUGE; }

int trimlen(const char *s, int n) {
  while (n > 0 && s[n - 1] == ' ') n--;
  return n;
}

// Names match whatever their case and trailing blanks: "AGE  " equals "age". The casts keep
// toupper defined for bytes above 127.
bool sameci(const char *a, int na, const char *b, int nb) {
  na = trimlen(a, na);
  nb = trimlen(b, nb);
  if (na != nb) return false;
  for (int i = 0; i < na; i++)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

// Returns the prior's form (ZBP_...) or a negative error code. badname and badrow are coefficient
// indices, set only with -752 and -753. The values of a row are read by position, so they must be
// in coefficient order, nc of them.
int zbayespriorrows(const ZBayesPriorRow *rows, int nrows, int nc, const char *const *names,
                    const int32_t *namelens, const char *, double *mean, double *prec, double *cov,
                    int *badname, int *badrow) {
  const int64_t hp = int64_t(nc) * (nc + 1) / 2;
  // Missing marks an entry as not yet given; the completeness tests after the loop depend on it.
  for (int64_t i = 0; i < hp; i++) cov[i] = ZMISSING;
  for (int i = 0; i < nc; i++) mean[i] = prec[i] = ZMISSING;
  bool fcov = false, fprec = false, fvar = false, fmean = false;
  int nextcov = 0;
  *badname = *badrow = -1;
  for (int r = 0; r < nrows; r++) {
    const ZBayesPriorRow &row = rows[r];
    // No terminating null is kept, hence memcmp; PRECISION is known by its first eight letters.
    char t[8];
    for (int k = 0; k < 8; k++) t[k] = char(std::toupper(static_cast<unsigned char>(row.type[k])));
    const double *v = row.values;
    if (std::memcmp(t, "COV", 3) == 0) {
      fcov = true;
      int i = -1;
      // Rows without a name are taken in coefficient order by a counter that named rows do not
      // advance; those beyond the last coefficient are skipped.
      if (!row.name) {
        if (nextcov < nc) i = nextcov;
        nextcov++;
      } else {
        for (int j = 0; j < nc && i < 0; j++)
          if (sameci(row.name, row.namelen, names[j], namelens[j])) i = j;
      }
      if (i < 0) continue;
      double d = v[i];
      // d becomes a standard deviation only when the variance is large enough; otherwise it stays
      // as read, to fail the tests below.
      if (!zismissing(d) && d > ZEPS1E3) d = std::sqrt(d);
      for (int j = 0; j < nc; j++) {
        const double x = v[j];
        if (zismissing(x)) continue;
        double &e = cov[zpackidx(i, j)];
        // The two mirror elements of the matrix share one packed entry. The first to arrive is
        // stored, and only the second is compared with it.
        if (zismissing(e) || i == j) {
          e = x;
          continue;
        }
        const double djj = cov[zpackidx(j, j)];
        // A covariance of i and j before both variances: name the one that is missing.
        if (zismissing(d) || zismissing(djj)) {
          *badname = zismissing(d) ? i : j;
          *badrow = i;
          return -752;
        }
        if (!(d > ZEPS1E3) || !(djj > ZEPS1E3)) continue;
        // The two may differ by less than 1e-4 on the correlation scale: with standard deviations
        // 2 and 5, by less than 0.001.
        if (std::fabs(e - x) >= 1e-4 * d * std::sqrt(djj)) {
          *badname = j;
          *badrow = i;
          return -753;
        }
        e = x;
      }
    } else if (std::memcmp(t, "PRECISIO", 8) == 0) {
      fprec = true;
      std::memcpy(prec, v, 8 * size_t(nc));
    } else if (std::memcmp(t, "VAR", 3) == 0) {
      fvar = true;
      // Variances wait in prec until they are inverted below. A PRECISION row would share the
      // array, but the two together are refused.
      std::memcpy(prec, v, 8 * size_t(nc));
    } else if (std::memcmp(t, "MEAN", 4) == 0) {
      fmean = true;
      std::memcpy(mean, v, 8 * size_t(nc));
    }
  }
  if (fmean) {
    for (int i = 0; i < nc; i++)
      if (zismissing(mean[i])) return -755;
  } else {
    for (int i = 0; i < nc; i++) mean[i] = 0;
  }
  // Tested before the pairs, or all three together would be reported as a pair.
  if (fcov && fprec && fvar) return -766;
  if (fcov && fprec) return -764;
  if (fcov && fvar) return -765;
  if (fprec && fvar) return -763;
  if (fprec) {
    for (int i = 0; i < nc; i++) {
      if (zismissing(prec[i])) return -757;
      if (!(prec[i] > 0)) return -758;
    }
    return fmean ? ZBP_INDEPMEAN : ZBP_INDEP;
  }
  if (fvar) {
    for (int i = 0; i < nc; i++) {
      if (zismissing(prec[i])) return -759;
      if (!(prec[i] > 0)) return -760;
      // A variance of 0.25 becomes a precision of 4; a tiny one gets a fixed cap.
      prec[i] = prec[i] > ZBAYES_TINY ? 1.0 / prec[i] : 1.3407807929942596e+154;
    }
    return fmean ? ZBP_INDEPMEAN : ZBP_INDEP;
  }
  if (fcov) {
    for (int64_t i = 0; i < hp; i++)
      if (zismissing(cov[i])) return -762;
    return fmean ? ZBP_COVMEAN : ZBP_COV;
  }
  // Means alone do not make a prior.
  return -756;
}

// se holds variances, the diagonal of the inverse, until the last loop takes the roots; one that
// is not positive gives 0.
int zbayesmlse(ZBayesGroup *b, double *se) {
  // Standard errors of the natural-scale estimates from the fit's information matrix.
  ZFitState *fs = b->fs;
  const int n = b->n, na = fs->nactive;
  const int64_t hp = int64_t(n) * (n + 1) / 2;
  auto *H = static_cast<double *>(zbayesalloc(fs->pool, 8 * uint64_t(hp + 1)));
  auto *work = static_cast<double *>(zbayesalloc(fs->pool, 8 * uint64_t(n) * n + 8));
  // The inversion works on a copy, so the fit's own matrix stays as it was.
  std::memcpy(H, fs->info, 8 * size_t(hp));
  if (na != n) zpackactive(se, fs->mask, n, H);
  int bad = zbayesinvdiag(H, na, se, work, fs->singular);
  for (int i = na; i < n; i++) se[i] = 0;
  if (na != n) zpackactive(se, fs->mask, n, nullptr);
  for (int i = 0; i < n; i++) se[i] = se[i] > 0 ? std::sqrt(se[i]) : 0.0;
  return bad;
}

int zbayesprior(ZBayesGroup *b) {
  const ZBayesOptions *o = b->o;
  const int nc = b->nc;
  ZPool *pool = b->fs->pool;
  // Room for all n parameters, not just the nc coefficients, because zbayesmlse writes n values
  // into it.
  auto *prec = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(b->n + 1)));
  switch (o->coeffkind) {
    case 1: {
      const double t = recip(o->coeffvar);
      for (int a = 0; a < nc; a++) prec[a] = b->mask[a] == '1' ? t : 0.0;
      return zbayespriorset(b, ZBP_COMMON, nullptr, prec, nullptr);
    }
    case 2: {
      zbayesmlse(b, prec);
      for (int a = 0; a < nc; a++) {
        // prec enters as standard errors and is overwritten in place with precisions: se 0.5 and c
        // = 10 give u = 2.5 and a precision of 0.4. Inactive coefficients get 0.
        const double u = prec[a] * o->coeffvar * prec[a];
        prec[a] = b->mask[a] != '1' ? 0.0 : u < ZBAYES_TINY ? ZBAYES_HUGE : 1.0 / u;
      }
      return zbayespriorset(b, ZBP_INDEP, nullptr, prec, nullptr);
    }
    default:
      return zbayespriorset(b, ZBP_UNIFORM, nullptr, nullptr, nullptr);
  }
}

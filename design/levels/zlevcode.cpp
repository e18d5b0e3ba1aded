// CLASS parameterisations and the coding of design variables for the current observation.
//
// Coded vector of level l of a variable with L levels, m = L - 1 columns, scale s:
//   0 effect coding (s at its column, -s in every column for the reference level r);
//   2 reference coding (the reference level all 0); 7 ordinal ("thermometer") coding;
//   9 balanced ordinal coding with c = s sqrt(1.5 L / (L^2 - 1)); 4 powers of the level's value;
//   1, 3, 5, 6, 8 and 10 on: row l of the variable's coding matrix.
#include <cmath>
#include <cstring>

#include "design/levels/zlev.h"
#include "host/zmem.h"
#include "numeric/zbspline.h"
#include "numeric/zconst.h"
#include "numeric/zpowstat.h"

namespace {

double zpos(double u) { return u > 0 ? u : 0.0; }

double zpow(double x, double p) {
  uint32_t st = 0;
  return zpowstat(x, p, &st);
}

// Values of a CLASS member at level L into OUT: external vector, coded vector or indicator.
int zmembercode(ZLevRequest *req, int v, int L, double *out) {
  const ZDesign *d = req->design;
  const ZClassVar &cv = d->classvars[v];
  const bool coded = (d->flagsA & ZDES_CODED) != 0;
  const int n = coded ? cv.nlevels - 1 : cv.nlevels;
  if (n <= 0) return 0;
  if (L < 0) return n;
  if (req->extcoding && req->extcoding[v]) {
    // External values: the k-th value to the k-th level walked, the reference level skipped
    // in coded mode; a value past the variable's columns is dropped.
    if (!coded) {
      std::memcpy(out, req->extcoding[v], 8u * size_t(n));
    } else {
      int k = 0;
      for (int l = 0; l < cv.nlevels; ++l) {
        if (l == cv.reflevel) continue;
        if (l < n) out[l] = req->extcoding[v][k];
        ++k;
      }
    }
  } else if (coded) {
    zlevelcode(&cv, out, L, n, 1.0);
  } else {
    out[L] = 1.0;
  }
  return n;
}

// Truncated power or natural cubic spline columns of one member value.
int zsplinecols(const ZSplineOpts &sp, int member, double x, double *out) {
  const int K = sp.nknots ? sp.nknots[member] : 0;
  const double *t = sp.knots ? sp.knots[member] : nullptr;
  int c = 0;
  if (sp.leading >= 2) out[c++] = 1.0;
  if (sp.natural) {
    if (sp.leading >= 1) out[c++] = x;
    if (K >= 3) {
      const double a = zpow(zpos(x - t[K - 1]), 3);
      const double b = (zpow(zpos(x - t[K - 2]), 3) - a) / (t[K - 1] - t[K - 2]);
      int rep = 0;
      for (int j = 0; j <= K - 3; ++j) {
        rep = (j > 0 && t[j] == t[j - 1]) ? rep + 1 : 0;
        const double p = 3 - rep > 0 ? 3 - rep : 0;
        out[c++] = (zpow(zpos(x - t[j]), p) - a) / (t[K - 1] - t[j]) - b;
      }
    }
    return c;
  }
  if (sp.leading >= 1)
    for (int j = 1; j <= sp.degree; ++j) out[c++] = zpow(x, j);
  int rep = 0;
  for (int j = 0; j < K; ++j) {
    rep = (j > 0 && t[j] == t[j - 1]) ? rep + 1 : 0;
    const int p = sp.degree - rep > 0 ? sp.degree - rep : 0;
    out[c++] = zpow(zpos(x - t[j]), p);
  }
  return c;
}

}  // namespace

void zlevelcode(const ZClassVar *cv, double *out, int l, int m, double s) {
  if (m <= 0) return;
  for (int j = 0; j < m; ++j) out[j] = 0.0;
  const int r = cv->reflevel;
  switch (cv->param) {
  case 0:
    if (l < r) out[l] = s;
    else if (l == r) for (int j = 0; j < m; ++j) out[j] = -s;
    else out[l - 1] = s;
    break;
  case 2:
    if (l < r) out[l] = s;
    else if (l > r) out[l - 1] = s;
    break;
  case 4: {
    double x = l + 1.0;
    if (cv->desc && cv->desc->type == 1 && cv->rawvalues) x = static_cast<const ZLevRaw *>(cv->rawvalues)[l].v.num;
    if (x == 0) break;
    double p = x;
    for (int j = 0; j < m; ++j, p *= x) out[j] = s * p;
    break;
  }
  case 7:
    for (int j = 0; j < l && j < m; ++j) out[j] = s;
    break;
  case 9: {
    const double L = m + 1.0;
    const double c = s * std::sqrt(1.5 * L / (L * L - 1.0));
    for (int j = 0; j < m; ++j) out[j] = j < l ? c : -c;
    break;
  }
  default:
    if (cv->coding)
      for (int j = 0; j < m; ++j) out[j] = s * cv->coding[int64_t(l) * m + j];
    break;
  }
}

void zdesvarcode(ZLevRequest *req, ZDesignVar *dv0) {
  ZDesign *d = req->design;
  ZDesignVar *dv = dv0;
  if (dv0->shares) {
    dv = &d->designvars[dv0->sharesidx];
    if (dv->codedflag) return;
  }
  if (dv->coded && dv->codedlen > 0) std::memset(dv->coded, 0, 8u * size_t(dv->codedlen));
  double *u = dv->coded;
  const auto *lev = reinterpret_cast<const int32_t *>(req->levelidx);
  const double *x = req->numvalues;
  const bool coded = (d->flagsA & ZDES_CODED) != 0;
  switch (u ? dv->type : 0) {
  case 1: {
    double S = 0;
    for (int k = 0; k < dv->nclass; ++k) {
      const int L = lev[dv->cls[k]];
      if (L < 0) continue;
      const double w = dv->hasweights ? x[dv->num[k]] : 1.0;
      const int col = dv->membermaps ? dv->membermaps[k][L] : L;
      if (col >= 0 && col < dv->codedlen) u[col] += w;
      S += w;
    }
    dv->weightsum = S;
    if (dv->normalise && S != 0.0) {
      if (std::fabs(S) <= ZEPS1E4)
        for (int j = 0; j < dv->codedlen; ++j) u[j] = 0.0;
      else
        for (int j = 0; j < dv->codedlen; ++j) u[j] *= 1.0 / S;
    }
    break;
  }
  case 2: {
    int c = 0;
    for (int k = 0; k < dv->nnum; ++k) u[c++] = x[dv->num[k]];
    for (int k = 0; k < dv->nclass; ++k) c += zmembercode(req, dv->cls[k], lev[dv->cls[k]], u + c);
    break;
  }
  case 3: {
    const ZSplineOpts *sp = dv->spline;
    if (!sp) break;
    for (int k = 0; k < dv->nnum; ++k) {
      double *blk = u + int64_t(k) * sp->colspermember;
      const double xv = x[dv->num[k]];
      if (sp->basis == 1) {
        const int K = sp->nknots[k];
        int interval = sp->degree;
        double *vals = sp->work, *right = vals + sp->degree + 1, *left = right + sp->degree + 1;
        zbsplbasis(xv, sp->degree, K, &interval, sp->knots[k], vals, right, left);
        const int first = interval - sp->degree;
        for (int j = 0; j <= sp->degree; ++j)
          if (first + j >= 0 && first + j < sp->colspermember) blk[first + j] = vals[j];
      } else {
        zsplinecols(*sp, k, xv, blk);
      }
    }
    break;
  }
  case 4: {
    const ZPolyTerms *ps = dv->poly;
    if (!ps) break;
    // The members are the first p factors of the term record (the degree-1 terms): a term
    // variable's own numeric members are only its factors.
    const int p = dv->npolyvars;
    double *b = ps->values;
    for (int k = 0; k < p; ++k) {
      double v = x[ps->factors[k]];
      const bool ctr = ps->standardize == 1 || ps->standardize == 3, scl = ps->standardize >= 2;
      if (ctr) v -= ps->means[k];
      if (scl) v /= ps->scales[k];
      b[k] = v;
      u[k] = v;
    }
    int32_t end = p;
    const double miss = zlevmissingvalue();
    for (int deg = 2; deg <= ps->degree; ++deg) {
      const int32_t from = ps->cumterms[deg - 2], to = ps->cumterms[deg - 1];
      for (int k = 0; k < p; ++k)
        for (int32_t t = ps->termpos[(deg - 2) * p + k]; t < to; ++t) {
          if (t < from) continue;
          u[end++] = (zlevmissing(u[t]) || zlevmissing(b[k])) ? miss : u[t] * b[k];
        }
    }
    break;
  }
  case 5: {
    ZIndexSpec *ix = dv->index;
    if (!ix) break;
    const int v = ix->codingvar >= 0 ? ix->codingvar : ix->levelvar;
    const ZClassVar &cv = d->classvars[v];
    if (req->extcoding && req->extcoding[v]) {
      zmembercode(req, v, ix->current, u);
    } else if (ix->levelvar >= 0 && lev[ix->levelvar] >= ix->base) {
      const int n = coded ? cv.nlevels - 1 : cv.nlevels;
      if (ix->current < 0) for (int j = 0; j < n; ++j) u[j] = zlevmissingvalue();
      else if (coded) zlevelcode(&cv, u, ix->current, n, 1.0);
      else if (ix->current < n) u[ix->current] = 1.0;
    }
    ix->current = -1;
    break;
  }
  default: break;
  }
  if (dv != dv0 || dv0->shares) dv->codedflag = 1;
}

int zcollevelmaps(ZPool *pool, ZDesign *d) {
  for (int i = 0; i < d->ndesignvars; ++i) {
    ZDesignVar &dv = d->designvars[i];
    if ((dv.type != 1 && dv.type != 2) || !dv.leveltable || dv.nclass <= 0) continue;
    auto **maps = static_cast<int32_t **>(zdesmemtry(pool, 8u * uint64_t(dv.nclass), ZPOOL_TABLE));
    if (!maps) return 1;
    for (int m = 0; m < dv.nclass; ++m) {
      const int nl = d->classvars[dv.cls[m]].nlevels;
      maps[m] = static_cast<int32_t *>(zdesmemtry(pool, 4u * uint64_t(nl > 0 ? nl : 1), ZPOOL_LIST));
      if (!maps[m]) return 1;
      for (int l = 0; l < nl; ++l) maps[m][l] = -1;
      for (int c = 0; c < dv.nlevels; ++c) {
        const uint32_t l = dv.leveltable[int64_t(m) * dv.nlevels + c];
        if (int32_t(l) >= 0 && int32_t(l) < nl) maps[m][l] = c;
      }
    }
    dv.membermaps = maps;
  }
  return 0;
}

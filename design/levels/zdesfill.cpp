// Full (dense) design rows: the columns of every effect for the current observation, from the
// sparse design row, the coded vectors of the CLASS variables (coded mode) and the coded vectors
// of the design variables, multiplied in as Kronecker products (design variables slowest).
#include <cstring>

#include "design/levels/zlev.h"

namespace {

bool zselected(const ZDesign *d, int k) {
  const auto *sel = static_cast<const ZDesignSel *>(d->selection);
  return !sel || sel->enabled != '1' || !sel->effects || sel->effects[k] != '0';
}

// Steps 4.1 to 4.3 of the full row for one effect, on its slice.
void zeffslice(ZLevRequest *req, int k, double *slice) {
  ZDesign *d = req->design;
  const ZEffect &e = d->effects[k];
  int last = e.ndesvars - 1;
  int64_t width;
  if (!e.ncont && !e.nallclass && e.ndesvars) {
    const ZDesignVar &dv = d->designvars[e.desvars[last]];
    if (dv.coded && dv.codedcols) std::memcpy(slice, dv.coded, 8u * size_t(dv.codedcols));
    width = dv.codedcols;
    --last;
  } else {
    zeffcolumns(req, k, slice);
    width = e.basiccols;
  }
  for (int i = last; i >= 0; --i) {
    const ZDesignVar &dv = d->designvars[e.desvars[i]];
    // A component (a later basis function of a split spline, a later term of a polynomial kept
    // per term) codes through the variable it shares; its own coded vector is its one column.
    const ZDesignVar &src = dv.shares && !dv.component ? d->designvars[dv.sharesidx] : dv;
    if (!src.codedcols || !width || !src.coded) continue;
    zkronexpandt(slice, int(width), src.coded, src.codedcols);
    width *= src.codedcols;
  }
}

// Codes the effect's design variables for the current observation. A coding shared with another
// variable is made anew here: its coded flag may still stand from an earlier observation.
void zcodeeffectvars(ZLevRequest *req, int k) {
  ZDesign *d = req->design;
  const ZEffect &e = d->effects[k];
  for (int i = 0; i < e.ndesvars; ++i) {
    ZDesignVar &dv = d->designvars[e.desvars[i]];
    dv.codedflag = 0;
    if (dv.shares) d->designvars[dv.sharesidx].codedflag = 0;
  }
  for (int i = 0; i < e.ndesvars; ++i) zdesvarcode(req, &d->designvars[e.desvars[i]]);
}

}  // namespace

// V (m1 values) becomes m1 blocks of U's m2 values, block i scaled by the old V[i].
void zkronexpand(double *v, int m1, const double *u, int m2) {
  for (int i = m1 - 1; i >= 0; --i) {
    const double a = v[i];
    for (int j = m2 - 1; j >= 0; --j) v[int64_t(i) * m2 + j] = a * u[j];
  }
}

void zkronexpand2(double *v, int m1, const double *u, int m2) {
  for (int64_t t = int64_t(m1) * m2 - 1; t >= 0; --t) v[t] = v[t / m2] * u[t % m2];
}

// V (m1 values) becomes m2 blocks, block j the old V scaled by U[j] (block 0 written last).
void zkronexpandt(double *v, int m1, const double *u, int m2) {
  for (int j = m2 - 1; j >= 0; --j)
    for (int i = 0; i < m1; ++i) v[int64_t(j) * m1 + i] = v[i] * u[j];
}

void zkronexpandt2(double *v, int m1, const double *u, int m2) {
  for (int i = 0; i < m1; ++i) {
    const double a = v[i];
    for (int j = m2 - 1; j >= 1; --j) v[int64_t(j) * m1 + i] = a * u[j];
    v[i] = a * u[0];
  }
}

namespace {

// The columns of effect K where some of its CLASS variables have an external coding.
void externalcolumns(ZLevRequest *req, int k, double *slice) {
  ZDesign *d = req->design;
  const ZEffect &e = d->effects[k];
  const ZDesignRowEntry &r = d->row[k];
  const auto *lev = reinterpret_cast<const int32_t *>(req->levelidx);
  // Column j: the entry's value, times the external value of each variable at the level the
  // column-level table gives it, or 0 unless that level is the observation's.
  const int outer = e.nallclass - e.nnested;
  const double miss = zlevmissingvalue();
  for (int j = 0; j < e.basiccols; ++j) {
    double c = r.value;
    const uint32_t *row = e.chosen ? e.chosen + int64_t(j) * e.chosenwidth + e.ndesvars : nullptr;
    for (int pass = 0; pass < 2 && row; ++pass) {
      const int from = pass == 0 ? e.nallclass - 1 : 0, to = pass == 0 ? outer - 1 : outer,
                step = pass == 0 ? -1 : 1;
      for (int i = from; i != to; i += step) {
        const int v = e.allclass[i];
        const int L = int(row[i]);
        const double *x = req->extcoding[v];
        if (x) {
          c = (zlevmissing(c) || zlevmissing(x[L])) ? miss : c * x[L];
        } else if (L != lev[v]) {
          c = 0.0;
        } else if (pass == 1) {
          const ZClassVar &cv = d->classvars[v];
          const bool full = k == 0 && i == 0 && (d->flagsA & ZDES_NOINT);
          const int m = full ? cv.nlevels : cv.nlevels - 1;
          double *s = req->levelscratch;
          if (full) {
            for (int q = 0; q < m; ++q) s[q] = q == L ? 1.0 : 0.0;
          } else {
            zlevelcode(&cv, s, L, m, 1.0);
          }
          const double el = L < m ? s[L] : 0.0;
          c = (zlevmissing(c) || zlevmissing(el)) ? miss : c * el;
        }
      }
    }
    slice[j] = c;
  }
}

}  // namespace

int zeffcolumns(ZLevRequest *req, int k, double *slice) {
  ZDesign *d = req->design;
  const ZEffect &e = d->effects[k];
  const ZDesignRowEntry &r = d->row[k];
  const auto *lev = reinterpret_cast<const int32_t *>(req->levelidx);
  bool external = false;
  for (int i = 0; i < e.nallclass && req->extcoding; ++i)
    external = external || req->extcoding[e.allclass[i]];
  if (external) {
    externalcolumns(req, k, slice);
    return 1;
  }
  if (!(d->flagsA & ZDES_CODED)) {
    if (r.col < 0 || r.col >= e.ncols) return 0;
    slice[r.col] = r.value;
    return 1;
  }
  int64_t nidx = 0;
  for (int i = 0; i < e.nnested; ++i) nidx = nidx * d->classvars[e.nested[i]].nlevels + lev[e.nested[i]];
  if (!e.ncrossed) {
    slice[nidx] = r.value;
    return 1;
  }
  const bool full = k == 0 && (d->flagsA & ZDES_NOINT);
  int64_t width = 1;
  for (int i = 0; i < e.ncrossed; ++i) {
    const int l = d->classvars[e.crossed[i]].nlevels;
    width *= (i == 0 && full) ? l : l - 1;
  }
  if (width == 0) return 0;
  double *blk = slice + nidx * width;
  const ZClassVar &c0 = d->classvars[e.crossed[0]];
  int w;
  if (full) {
    w = c0.nlevels;
    for (int q = 0; q < w; ++q) blk[q] = 0.0;
    blk[lev[e.crossed[0]]] = r.value;
  } else {
    w = c0.nlevels - 1;
    zlevelcode(&c0, blk, lev[e.crossed[0]], w, r.value);
  }
  for (int i = 1; i < e.ncrossed; ++i) {
    const ZClassVar &cv = d->classvars[e.crossed[i]];
    const int m = cv.nlevels - 1;
    double *s = req->levelscratch;
    for (int q = 0; q < req->maxlevels; ++q) s[q] = 0.0;
    zlevelcode(&cv, s, lev[e.crossed[i]], m, 1.0);
    zkronexpand(blk, w, s, m);
    w *= m;
  }
  return w;
}

int zdesrowfill(ZLevRequest *req, const double *values, const uint32_t *levels, double *row) {
  ZDesign *d = req->design;
  if (values && values != req->numvalues) std::memcpy(req->numvalues, values, 8u * size_t(d->nnum));
  if (levels && levels != req->levelidx) std::memcpy(req->levelidx, levels, 4u * size_t(d->nclass));
  for (int i = 0; i < d->ndesignvars; ++i) d->designvars[i].codedflag = 0;
  const auto *sel = static_cast<const ZDesignSel *>(d->selection);
  for (int i = 0; i < d->ndesignvars; ++i)
    if (!sel || sel->enabled != '1' || !sel->desvars || sel->desvars[i] != '0') zdesvarcode(req, &d->designvars[i]);
  if (req->postcode) reinterpret_cast<void (*)(ZLevRequest *)>(req->postcode)(req);
  if (d->ncolumns > 0) std::memset(row, 0, 8u * size_t(d->ncolumns));
  for (int k = 0; k < d->neffects; ++k)
    if (zselected(d, k)) zeffslice(req, k, row + d->effects[k].firstcol);
  return d->neffects;
}

// The columns of one effect in the full row (its design variables coded first).
int zeffcolsfill(ZLevRequest *req, int k, double *row) {
  ZDesign *d = req->design;
  const ZEffect &e = d->effects[k];
  zcodeeffectvars(req, k);
  if (e.ncols > 0) std::memset(row + e.firstcol, 0, 8u * size_t(e.ncols));
  zeffslice(req, k, row + e.firstcol);
  return 1;
}

int zeffcolsfill2(ZLevRequest *req, int k, double *row) { return zeffcolsfill(req, k, row); }

// The columns of a run of effects from K: RUN effects, or with RUN 0 the following effects with
// the same number of design variables that carry the continuation flag.
int zeffrunfill(ZLevRequest *req, int k, int run, double *row) {
  ZDesign *d = req->design;
  int n = run;
  if (n <= 0) {
    n = 1;
    while (k + n < d->neffects && d->effects[k + n].contflag &&
           d->effects[k + n].ndesvars == d->effects[k].ndesvars)
      ++n;
  }
  for (int i = 0; i < n && k + i < d->neffects; ++i) zeffcolsfill(req, k + i, row);
  return n;
}

int zeffrunfill2(ZLevRequest *req, int k, int run, double *row) { return zeffrunfill(req, k, run, row); }

// Spline EFFECT statements: the option record (zsplineopts), the checks of the counting pass and
// the number of design variables a spline statement makes.
//
// A spline of degree D with K knots has, per variable, D + 1 + K truncated-power columns
// (1, x, .., x^D, (x - t_j)+^D) or, natural, K columns (x and K - 2 natural cubic terms), fewer
// without the leading terms; a B-spline basis has K + 1 + D columns on an extended knot vector
// (K - D + 1 on a full vector of K knots). Both passes take the options through one resolver,
// so that the counting pass counts exactly the design variables that the building pass makes.
//
// Statement slots: 5 degree, 6 and 7 boundary values, 8 number of knots or percentiles (set
// byte 2) or a percentile list, 9 knot list, 10 basis (1 B-spline, 2 truncated power,
// 3 automatic), 11 and 12 start and end scale, 13 knot method. Switches: 1 natural, 2 one design
// variable per variable, 3 one per basis function, 5 and 6 boundary handling, 7 repeated
// boundary knots.
#include <cmath>
#include <cstring>

#include "design/zdesign.h"
#include "design/zsplinepoly.h"
#include "host/zmem.h"
#include "host/zmissval.h"
#include "host/zstmt.h"
#include "host/zsvc_core.h"
#include "numeric/zqsort.h"

namespace {

constexpr int ZINTMAX = 2147483647;

void zwarn(ZDesign *d, bool quiet, int number) {
  if (quiet) return;
  vxMessageIssue(174, number);
  if (d->rc < 4) d->rc = 4;
}
void zwarnname(ZDesign *d, bool quiet, int number, const char *name, int len) {
  if (quiet) return;
  vxMessageIssue(174, number, len, name);
  if (d->rc < 4) d->rc = 4;
}
int zfail(ZDesign *d, int result) {
  if (d->rc < ZRC_INTERNAL) d->rc = ZRC_INTERNAL;
  return result;
}

// Slot K's list of doubles (count and array), or null.
double *zslotlist(const ZStmtNode *n, int k, int *count) {
  const ZStmtSlot *s = zstmtslot(n, k);
  *count = s && s->set == ZSLOT_LIST && s->ptr ? s->value.list.count : 0;
  return *count > 0 ? static_cast<double *>(s->ptr) : nullptr;
}

// Sorts A (N values) ascending and removes every occurrence of a value beyond the first KEEP;
// returns the new count.
int zsortkeep(double *a, int n, int keep) {
  if (n < 2) return n;
  if (zqsortd(a, nullptr, 0, n - 1)) zisortd(a, nullptr, 0, n - 1);
  int m = 0, run = 0;
  for (int i = 0; i < n; ++i) {
    run = (m > 0 && a[i] == a[m - 1]) ? run + 1 : 1;
    if (run <= keep) a[m++] = a[i];
  }
  return m;
}

// A copy of N doubles from the main pool (null for none).
double *zcopyd(const double *a, int n) {
  if (n < 1) return nullptr;
  auto *c = static_cast<double *>(zdesalloc(8u * uint64_t(n), ZPOOL_LIST));
  std::memcpy(c, a, 8u * size_t(n));
  return c;
}

bool zboundgiven(const ZStmtNode *n, int k) {
  const ZStmtSlot *s = zstmtslot(n, k);
  return s && s->set == ZSLOT_VALUE && !zmissp(s->value.num);
}

// The options of statement N into O, as the building pass resolves them (steps 1 to 4 of
// zsplineopts and the knot counts of step 6, without the lists); warnings unless QUIET.
void zsplinefields(ZDesign *d, ZSplineOpts *o, const ZStmtNode *n, bool quiet, const char *name, int len) {
  o->natural = zstmtswitch(n, 1);
  o->onecol = zstmtswitch(n, 3) || (d->flagsB & ZDES_ONECOL);
  o->separate = zstmtswitch(n, 2) || o->onecol;
  o->degree = zeffslotint(n, 5, 3);
  if (o->degree < 0) o->degree = 0;
  int basis = zeffslotint(n, 10, 3);
  o->bounds[0] = zboundgiven(n, 6) ? zstmtnum(n, 6, 0) : zmissval('.');
  o->bounds[1] = zboundgiven(n, 7) ? zstmtnum(n, 7, 0) : zmissval('.');
  const int method = zeffslotint(n, 13, 1);
  o->knotmethod = uint8_t(method >= 1 && method <= 6 ? method : 0);
  if (basis != 1 && basis != 2) basis = o->natural ? 2 : 1;
  else if (basis == 1 && o->natural) {
    zwarnname(d, quiet, 88, name, len);
    basis = 2;
  }
  o->basis = uint8_t(basis);
  o->leading = zstmtswitch(n, 6) ? 0 : zstmtswitch(n, 5) ? 1 : 2;
  o->extspacing = zstmtswitch(n, 7);
  const bool bounds = zboundgiven(n, 6) || zboundgiven(n, 7);
  if (basis == 2) {
    if (o->knotmethod == 2) {
      zwarn(d, quiet, 26);
      o->knotmethod = 1;
    }
    if (bounds) zwarn(d, quiet, 27);
    if (o->extspacing) zwarn(d, quiet, 28);
    if (o->knotmethod == 6) {
      zwarn(d, quiet, 60);
      o->knotmethod = 3;
    }
  } else if ((o->extspacing || o->knotmethod == 6) && bounds) {
    zwarn(d, quiet, o->extspacing ? 29 : 68);
    o->bounds[0] = o->bounds[1] = zmissval('.');
  }
  if (o->natural && o->degree != 3) {
    zwarnname(d, quiet, 87, name, len);
    o->degree = 3;
  }
  o->knotcount = 0;
  o->pctmode = 0;
  switch (o->knotmethod) {
  case 1: {
    const ZStmtSlot *s = zstmtslot(n, 8);
    o->knotcount = !s ? 3 : s->set == ZSLOT_LIST ? s->value.list.count : zeffslotint(n, 8, 3);
    break;
  }
  case 2:
    o->startscale = zeffslotint(n, 11, 0);
    o->endscale = zeffslotint(n, 12, 7);
    if (o->startscale < 0) o->startscale = 0;
    o->separate = 1;
    break;
  case 5: {
    const ZStmtSlot *s = zstmtslot(n, 8);
    o->pctmode = s ? s->set : 2;
    if (o->pctmode == 2) o->knotcount = zeffslotint(n, 8, 3);
    break;
  }
  default: break;
  }
  if (o->knotcount < 0) o->knotcount = 0;
}

// Method 5 with a list: every percentile in [0, 100] (else 174/96 with the value, false); the
// list sorted and its repeats beyond D + 1 removed (174/62), written back into the statement
// (the counting pass) when STOREBACK, else kept in the record as a copy; an empty list (174/95)
// becomes three percentiles by number.
bool zsplinepcts(ZDesign *d, ZSplineOpts *o, const ZStmtNode *n, bool storeback) {
  if (o->knotmethod != 5 || o->pctmode == 2) return true;
  int count = 0;
  double *list = zslotlist(n, 8, &count);
  for (int i = 0; i < count; ++i)
    if (!(list[i] >= 0 && list[i] <= 100)) {
      vxMessageIssue(174, 96, list[i]);
      return false;
    }
  if (count == 0) {
    zwarn(d, false, 95);
    o->pctmode = 2;
    o->knotcount = 3;
    return true;
  }
  double *work = storeback ? list : zcopyd(list, count);
  const int kept = zsortkeep(work, count, o->degree + 1);
  if (kept < count) zwarn(d, false, 62);
  if (storeback) const_cast<ZStmtSlot *>(zstmtslot(n, 8))->value.list.count = kept;
  else o->pcts = work;
  o->knotcount = kept;
  return true;
}

// Method 3, 4 or 6: the knot list of slot 9, sorted, with its repeats beyond D + 1 removed
// (174/62 unless QUIET); the count only when COUNTONLY.
void zsplineknotlist(ZDesign *d, ZSplineOpts *o, const ZStmtNode *n, bool quiet, bool countonly) {
  if (o->knotmethod != 3 && o->knotmethod != 4 && o->knotmethod != 6) return;
  int count = 0;
  const double *list = zslotlist(n, 9, &count);
  double *work = zcopyd(list, count);
  const int kept = zsortkeep(work, count, o->degree + 1);
  if (kept < count) zwarn(d, quiet, 62);
  o->knotcount = kept;
  if (countonly) {
    if (work) zdesfree(work);
  } else {
    o->given = work;
  }
}

// Basis functions of one variable at scale index S (the design variables of one group when the
// options ask for one per basis function).
int64_t zsplinebasisfns(const ZSplineOpts *o, int s) {
  const int64_t D = o->degree, K = o->knotcount;
  int64_t c;
  if (o->knotmethod == 2) {
    const int64_t sc = int64_t(o->startscale) + s;
    c = D + 1 + (sc < 62 ? int64_t(1) << sc : int64_t(ZINTMAX));
  } else if (o->basis == 2) {
    c = (o->natural ? (K - 2 > 0 ? K - 2 : 0) : K) + (o->leading >= 1 ? (o->natural ? 1 : D) : 0) + (o->leading == 2);
  } else if (o->knotmethod == 6) {
    c = D == 0 ? K : K - D + 1;
  } else {
    c = K + 1 + D;
  }
  return c < 0 ? 0 : c;
}

}  // namespace

// An integer option: the slot's number, DFLT when not given; values beyond the int range are
// held at its ends (NaN counts as not given).
int zeffslotint(const ZStmtNode *n, int k, int dflt) {
  const ZStmtSlot *s = zstmtslot(n, k);
  if (!s || s->set != ZSLOT_VALUE || std::isnan(s->value.num)) return dflt;
  const double v = s->value.num;
  return v >= ZINTMAX ? ZINTMAX : v <= -ZINTMAX ? -ZINTMAX : int(v);
}

int zsplinescales(const ZSplineOpts *o) {
  if (o->knotmethod != 2) return 1;
  const int64_t s = int64_t(o->endscale) - o->startscale + 1;
  return s < 1 ? 0 : s > ZINTMAX ? ZINTMAX : int(s);
}

int zsplinegroupfns(const ZSplineOpts *o, int s) {
  if (!o->onecol) return 1;
  const int64_t c = zsplinebasisfns(o, s);
  return c > ZINTMAX ? ZINTMAX : int(c);
}

int zsplinesubvars(const ZDesign *d, const ZSplineOpts *o, int nvars) {
  if (!o->separate || (d->flagsB & ZDES_ONEDESVAR)) return 1;
  int64_t per = 0;
  for (int s = 0, S = zsplinescales(o); s < S && per < ZINTMAX; ++s) per += zsplinegroupfns(o, s);
  const int64_t total = per * nvars;
  return total > ZINTMAX ? ZINTMAX : int(total);
}

int zsplinecount(ZDesign *d, const ZStmtNode *n, int nvars, const char *name, int len, int *count) {
  ZSplineOpts o{};
  zsplinefields(d, &o, n, true, name, len);
  if (o.knotmethod == 2 && o.startscale > o.endscale) {
    vxMessageIssue(174, 81, o.startscale, o.endscale);
    return zfail(d, 1);
  }
  if (!zsplinepcts(d, &o, n, true)) return zfail(d, 1);
  zsplineknotlist(d, &o, n, true, true);
  // Basis columns of one variable: K natural (at least 2), else D + 1 + K; without the leading
  // terms their count fewer (a natural basis leads with 1 and x, a truncated-power basis with
  // 1, x, ..., x^D), without the constant 1 fewer.
  int64_t cols;
  if (o.natural) {
    cols = o.knotcount;
    if (cols < 3) {
      vxMessageIssue(174, 86);
      cols = 2;
    }
  } else {
    cols = int64_t(o.degree) + 1 + o.knotcount;
  }
  const int64_t lead = o.natural ? 2 : int64_t(o.degree) + 1;
  cols -= o.leading == 0 ? lead : o.leading == 1 ? 1 : 0;
  if (cols < 1) {
    vxMessageIssue(174, 73, len, name);
    return zfail(d, 1);
  }
  *count = zsplinesubvars(d, &o, nvars);
  return 0;
}

int zsplineopts(ZDesign *design, ZSplineOpts *opts, int nvars, const ZStmtNode *stmt, const char *name, int namelen) {
  ZSplineOpts &o = *opts;
  zsplinefields(design, &o, stmt, false, name, namelen);
  const int per = o.separate ? 1 : nvars;
  if (per > 0) {
    o.nknots = static_cast<int32_t *>(zdesalloc(4u * uint64_t(per), ZPOOL_TABLE));
    o.knots = static_cast<double **>(zdesalloc(8u * uint64_t(per), ZPOOL_TABLE));
  }
  zsplineknotlist(design, &o, stmt, false, false);
  if (!zsplinepcts(design, &o, stmt, false)) return zfail(design, 3);
  if (o.knotmethod == 6 && o.basis == 1 && int64_t(o.knotcount) < 2 * int64_t(o.degree)) {
    vxMessageIssue(174, 61);
    return zfail(design, 1);
  }
  if (o.natural && o.given && o.knotcount >= 2)
    for (int i = 1; i < o.knotcount; ++i)
      if (o.given[i] == o.given[i - 1]) {
        vxMessageIssue(174, 90, namelen, name);
        return zfail(design, 1);
      }
  return 0;
}

// Design-structure accessors (see zdesaccess.h).
#include "design/zdesaccess.h"

#include <cstring>

#include "host/zfield.h"
#include "host/zmem.h"
#include "numeric/zvec.h"

namespace {

// A text without its leading and trailing blanks.
void ztrimmed(const char *t, int64_t len, const char **start, int64_t *n) {
  int64_t a = 0;
  while (a < len && t[a] == ' ') ++a;
  int64_t b = len;
  while (b > a && t[b - 1] == ' ') --b;
  *start = t + a;
  *n = b - a;
}

// A is a field of known length and B a NUL-terminated text. A null B gets length 0, so it is
// compared as an all-blank text would be.
bool zsametext(const char *a, int64_t alen, const char *b) {
  const char *s1, *s2;
  int64_t n1, n2;
  ztrimmed(a, alen, &s1, &n1);
  ztrimmed(b, b ? int64_t(std::strlen(b)) : 0, &s2, &n2);
  return zfldcmp(s1, n1, s2, n2) == 0;
}

bool zempty(const char *t) {
  const char *s;
  int64_t n;
  ztrimmed(t ? t : "", t ? int64_t(std::strlen(t)) : 0, &s, &n);
  return n == 0;
}

}  // namespace

int zeffleveltable(ZLevRequest *req, ZEffect *e, int32_t *scratch, ZPool *pool) {
  ZDesign *d = req->design;
  const bool coded = (d->flagsA & ZDES_CODED) != 0;
  // This has to come before the table is picked below, since coded mode reads codedtab. A table
  // that is already there is reused.
  if (coded && !e->codedtab && e->nallclass) zlevcombtable(d, pool, e, nullptr);
  uint32_t *classtab = coded ? e->codedtab : e->lookup;
  if (!d->ndesignvars || !e->ndesvars) {
    // The effect shares the table here instead of copying it. zcolmemberlevels compares these
    // pointers to learn that the rows hold no design-variable levels.
    e->chosen = classtab;
    e->chosenwidth = e->nallclass;
    return 0;
  }
  const int n = e->ndesvars, C = e->ncombdv > 0 ? e->ncombdv : 1;
  int32_t own[8];
  int32_t *s = scratch ? scratch : n <= 8 ? own : static_cast<int32_t *>(zdesmemget(pool, 4u * uint64_t(n), ZPOOL_LIST));
  // s[k] is the number of consecutive columns over which member k keeps one level; the CLASS
  // combination varies fastest. With members of 2 and 3 levels and C = 4, s is {12, 4}, and column
  // 17 gets levels 17/12 % 2 = 1 and 17/4 % 3 = 1 and CLASS row 17 % 4 = 1.
  s[n - 1] = C;
  for (int k = n - 1; k > 0; --k) s[k - 1] = s[k] * d->designvars[e->desvars[k]].nlevels;
  e->chosenwidth = e->nallclass + n;
  const int64_t size = int64_t(e->ncols) * e->chosenwidth;
  e->chosen = size > 0 ? static_cast<uint32_t *>(zdesmemget(pool, 4u * uint64_t(size), ZPOOL_LIST)) : nullptr;
  for (int64_t c = 0; c < e->ncols; ++c) {
    uint32_t *row = e->chosen + c * e->chosenwidth;
    for (int k = 0; k < n; ++k) {
      const int nl = d->designvars[e->desvars[k]].nlevels;
      row[k] = nl > 0 ? uint32_t((c / s[k]) % nl) : 0u;
    }
    if (classtab && e->nallclass) std::memcpy(row + n, classtab + (c % C) * e->nallclass, 4u * size_t(e->nallclass));
  }
  // Only a block taken from the pool above is released; the caller's scratch and the stack array
  // are left alone.
  if (s != scratch && s != own) zpoolfree(pool, s);
  return 0;
}

int zeffleveltables(ZLevRequest *req, int count, const int32_t *list, ZPool *pool) {
  ZDesign *d = req->design;
  const int m = count ? count : d->neffects;
  auto effect = [&](int i) { return &d->effects[count ? list[i] : i]; };
  // Coded tables are built first so that one work block serves all effects; zeffleveltable itself
  // would pass a null one.
  if (d->flagsA & ZDES_CODED) {
    auto *scratch = static_cast<uint32_t *>(zdesmemget(pool, 12u * uint64_t(d->nclass ? d->nclass : 1), ZPOOL_TABLE));
    for (int i = 0; i < m; ++i)
      if (effect(i)->nallclass) zlevcombtable(d, pool, effect(i), scratch);
    zpoolfree(pool, scratch);
  }
  // Starting at 1 keeps the shared block from having size zero when no effect has design-variable
  // members.
  int most = 1;
  for (int i = 0; i < m; ++i) most = zimax(most, effect(i)->ndesvars);
  auto *scratch = static_cast<int32_t *>(zdesmemget(pool, 4u * uint64_t(most), ZPOOL_LIST));
  for (int i = 0; i < m; ++i) zeffleveltable(req, effect(i), scratch, pool);
  zpoolfree(pool, scratch);
  return 0;
}

int zcolmemberlevels(const ZEffect *e, int c, int32_t *out) {
  const ZDesign *d = e->design;
  if (!e->chosen || c < 0 || c >= e->ncols) return 0;
  const uint32_t *row = e->chosen + int64_t(c) * e->chosenwidth;
  // A shared table has no leading design-variable entries, so its CLASS levels start at row[0].
  const int dvn = e->chosen == e->lookup || e->chosen == e->codedtab ? 0 : e->ndesvars;
  int n = 0;
  for (int i = 0; i < dvn; ++i) {
    const ZDesignVar &dv = d->designvars[e->desvars[i]];
    // Other types write nothing, but their level still fills a slot of the row, which is why row
    // is indexed by i and not by n.
    if (dv.type != 1 && dv.type != 2) continue;
    for (int j = 0; j < dv.nclass; ++j)
      out[n++] = dv.leveltable ? int32_t(dv.leveltable[int64_t(j) * dv.nlevels + row[i]]) : -1;
  }
  for (int i = 0; i < e->nallclass; ++i) out[n++] = int32_t(row[dvn + i]);
  return n;
}

int zdvarobslevels(ZLevRequest *req, const ZDesignVar *dv, int32_t *out, uint8_t *flags) {
  const ZDesign *d = req->design;
  const auto *lev = reinterpret_cast<const int32_t *>(req->levelidx);
  switch (dv->type) {
  case 5:
    out[0] = dv->index && dv->index->current >= 0 ? dv->index->current : -1;
    return out[0] < 0 ? -1 : 1;
  case 2: {
    // The offset moves on even when a member's level is negative, so later members keep their
    // positions. With nnum = 1, members of 3 and 2 levels and current levels 2 and 1, the
    // positions are 1 + 2 = 3 and 4 + 1 = 5.
    int n = 0, offset = dv->nnum;
    for (int m = 0; m < dv->nclass; ++m) {
      const int L = lev[dv->cls[m]];
      if (L >= 0) out[n++] = offset + L;
      offset += d->classvars[dv->cls[m]].nlevels;
    }
    return n;
  }
  case 1: {
    if (dv->nlevels > 0) {
      std::memset(out, 0, 4u * size_t(dv->nlevels));
      std::memset(flags, 0, size_t(dv->nlevels));
    }
    int n = 0;
    for (int m = 0; m < dv->nclass; ++m) {
      const int L = lev[dv->cls[m]];
      if (L < 0 || !dv->membermaps || !dv->membermaps[m]) continue;
      const int c = dv->membermaps[m][L];
      // The flags drop repeats: two members that both map to level 4 write it once. They must be
      // cleared on entry for this to work.
      if (c < 0 || flags[c]) continue;
      flags[c] = 1;
      out[n++] = c;
    }
    return n;
  }
  default: return -1;
  }
}

int zlevtextfind(const ZEffect *e, int m, const char *const *texts, int ntexts) {
  const ZDesign *d = e->design;
  // For an effect without design-variable members, M = 0 lands here. The result is a row of
  // lookup, even in coded mode, and the first matching row wins.
  if (m == e->ndesvars) {
    if (ntexts < e->nallclass || !e->lookup) return -1;
    for (int r = 0; r < e->ncomb; ++r) {
      bool all = true;
      for (int i = 0; i < e->nallclass && all; ++i) {
        const ZClassVar &cv = d->classvars[e->allclass[i]];
        all = zsametext(cv.levels[e->lookup[int64_t(r) * e->nallclass + i]], cv.fmtwidth, texts[i]);
      }
      if (all) return r;
    }
    return -1;
  }
  if (m < 0 || m > e->ndesvars) return -1;
  const ZDesignVar &dv = d->designvars[e->desvars[m]];
  switch (dv.type) {
  case 1:
  case 5:
    for (int l = 0; ntexts > 0 && dv.leveltexts && l < dv.nlevels; ++l)
      if (zsametext(dv.leveltexts[l], dv.leveltextlens[l], texts[0])) return l;
    return -1;
  case 2: {
    int which = -1;
    for (int j = 0; j < dv.nclass && j < ntexts; ++j)
      if (!zempty(texts[j])) {
        // A second non-empty text makes the choice of member ambiguous, so nothing is found.
        if (which >= 0) return -1;
        which = j;
      }
    if (which < 0) return -1;
    // This is the numbering zdvarobslevels uses: nnum positions first, then each member's levels
    // in turn.
    int offset = dv.nnum;
    for (int j = 0; j < which; ++j) offset += d->classvars[dv.cls[j]].nlevels;
    const ZClassVar &cv = d->classvars[dv.cls[which]];
    for (int l = 0; l < cv.nlevels; ++l)
      if (zsametext(cv.levels[l], cv.fmtwidth, texts[which])) return offset + l;
    return -1;
  }
  default: return -1;
  }
}

int zeffclasscount(const ZEffect *e) {
  const ZDesign *d = e->design;
  int n = e->nallclass;
  for (int i = 0; i < e->ndesvars; ++i) {
    const ZDesignVar &dv = d->designvars[e->desvars[i]];
    // A multimember variable counts once here, while zcolmemberlevels writes one entry per CLASS
    // member, so this count does not size that routine's output.
    if (dv.type == 1 || dv.type == 5) n += 1;
    else if (dv.type == 2) n += dv.nclass;
  }
  return n;
}

int zefftotals(ZLevRequest *req, const double *x, double *out, const double *divisors, double a) {
  ZDesign *d = req->design;
  ZPool *pool = zlevpool(req);
  for (int k = 0; k < d->neffects; ++k) {
    ZEffect &e = d->effects[k];
    const double *xe = x + e.firstcol;
    double t = a * zvecsum(xe, e.ncols);
    // The divisor affects the total only, not the weights kept below. With A = 0.5, X = 2, 4 and
    // divisor 3, the total is 3 / 3 = 1 and the weights are 1 and 2.
    if (divisors && !zlevmissing(divisors[k]) && divisors[k] != 0) t /= divisors[k];
    out[k] = t;
    bool keep = false;
    for (int i = 0; i < e.ndesvars && !keep; ++i) {
      const int type = d->designvars[e.desvars[i]].type;
      keep = type == 2 || type == 3 || type == 4;
    }
    if (!keep || e.ncols <= 0) continue;
    e.colweights = static_cast<double *>(zdesmemget(pool, 8u * uint64_t(e.ncols), ZPOOL_LIST));
    zvecscale(e.colweights, xe, e.ncols, a);
  }
  return 0;
}

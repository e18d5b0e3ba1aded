// Polynomial EFFECT statements: the terms of a polynomial (zpolybuild, zpolycount), the binomial
// coefficient that counts them (zbinom), the text of a term (zpolyterm) and the labels of
// polynomial design variables (zpolynames).
//
// The terms of n members up to degree d are the monomials x_1^a_1 .. x_n^a_n with
// 1 <= a_1 + .. + a_n <= d: C(n + k - 1, k) of degree k. With a maximum exponent e < d the terms
// with some a_i > e are dropped; their number of degree k is then the coefficient of t^k in
// (1 + t + .. + t^e)^n.
//
// Statement slots: 15 degree, 16 standardisation method (with switch 21), 17 prefix, 18 power
// label, 19 product label, 20 standardisation kind, 21 maximum exponent. Switches: 20 all terms
// in one design variable, 21 standardisation, 22 no prefix, 23 power labels, 24 repeated
// products, 25 statement name before term names, 26 no product label.
#include <cmath>
#include <cstring>

#include "design/zdesign.h"
#include "design/zsplinepoly.h"
#include "host/zmem.h"
#include "host/zstmt.h"
#include "host/zsvc_core.h"

namespace {

constexpr int ZINTMAX = 2147483647;

// Text slot K (or DFLT when not given) as a NUL-terminated copy and its length.
char *zslottext(const ZStmtNode *n, int k, const char *dflt, int32_t *len) {
  const ZStmtSlot *s = zstmtslot(n, k);
  const char *t = dflt;
  int l = int(std::strlen(dflt));
  if (s && s->ptr) {
    const auto *st = static_cast<const ZStmtText *>(s->ptr);
    t = st->text;
    l = st->len;
  }
  auto *c = static_cast<char *>(zdesalloc(uint64_t(l) + 1, ZPOOL_LIST));
  std::memcpy(c, t, size_t(l));
  c[l] = 0;
  *len = l;
  return c;
}

// Appends L bytes of T at OUT + *POS (only counts when OUT is null).
void zput(char *out, int *pos, const char *t, int l) {
  if (out && l > 0) std::memcpy(out + *pos, t, size_t(l));
  *pos += l;
}

}  // namespace

// C(n, k) by the product n/k (n-1)/(k-1) .. in double precision, guarded so that no partial
// product passes 2147483647.
int zbinom(int n, int k) {
  if (k < 0 || n < 0 || k > n) return 0;
  if (k == 0 || k == n) return 1;
  if (k == 1 || k == n - 1) return n;
  if (k > n / 2) k = n - k;
  double r = double(n) / k;
  int m = n - 1;
  for (int j = k - 1; j >= 1; --j, --m) {
    if (r / j > double(ZINTMAX / m)) return ZINTMAX;
    r = (r / j) * m;
  }
  return int(std::floor(r + 0.5));
}

int zpolycount(int n, int d, int e) {
  if (n < 1 || d < 1) return 0;
  if (e < 1) e = 1;
  if (e > d) e = d;
  // c[k]: monomials of degree k in the members so far with every exponent at most e.
  auto *c = static_cast<int64_t *>(zdesalloc(8u * uint64_t(d + 1), ZPOOL_TABLE));
  auto *w = static_cast<int64_t *>(zdesalloc(8u * uint64_t(d + 1), ZPOOL_TABLE));
  c[0] = 1;
  for (int v = 0; v < n; ++v) {
    for (int k = 0; k <= d; ++k) {
      int64_t s = 0;
      for (int j = 0; j <= e && j <= k && s < ZINTMAX; ++j) s += c[k - j];
      w[k] = s < ZINTMAX ? s : ZINTMAX;
    }
    std::memcpy(c, w, 8u * size_t(d + 1));
  }
  int64_t total = 0;
  for (int k = 1; k <= d && total < ZINTMAX; ++k) total += c[k];
  zdesfree(c);
  zdesfree(w);
  return total < ZINTMAX ? int(total) : ZINTMAX;
}

ZPolyTerms *zpolybuild(ZDesign *design, const ZStmtNode *stmt, const int32_t *members, int n) {
  auto *t = static_cast<ZPolyTerms *>(zdesalloc(sizeof(ZPolyTerms), ZPOOL_TABLE));
  t->onevar = zstmtswitch(stmt, 20);
  t->standardize = uint8_t(zstmtswitch(stmt, 21) ? zeffslotint(stmt, 16, 3) : 0);
  if (t->standardize > 3) t->standardize = 3;
  const bool powers = zstmtswitch(stmt, 23), products = zstmtswitch(stmt, 24);
  if (powers && products) vxMessageIssue(174, 72);
  t->notation = products && !powers;
  t->nameprefix = zstmtswitch(stmt, 25) && !(t->onevar && !(design->flagsB & ZDES_ONEDESVAR));
  t->source = uint8_t(t->standardize ? zeffslotint(stmt, 20, 3) : 0);
  t->nmembers = n;
  const int d = zeffslotint(stmt, 15, 1);
  t->degree = d < 1 ? 1 : d;
  const int maxexp = zeffslotint(stmt, 21, t->degree);
  t->maxexp = maxexp < 1 ? 1 : maxexp > t->degree ? t->degree : maxexp;
  if (t->standardize && !zstmtswitch(stmt, 22)) t->prefix = zslottext(stmt, 17, "s_", &t->prefixlen);
  t->power = zslottext(stmt, 18, "^", &t->powerlen);
  if (!zstmtswitch(stmt, 26)) t->product = zslottext(stmt, 19, "*", &t->productlen);

  // Terms degree by degree as member positions: degree 1 the members; degree k + 1, for each
  // member j, j before every term of degree k whose first factor is j or a later member, in
  // their order, except those that already start with maxexp copies of j. Those come first
  // among the terms led by j, so the terms j may precede run from one position, the first
  // allowed one (termpos), to the end of degree k.
  const int D = t->degree, e = t->maxexp;
  t->nterms = zpolycount(n, D, e);
  t->perdegree = static_cast<int32_t *>(zdesalloc(4u * uint64_t(D), ZPOOL_TABLE));
  t->cumterms = static_cast<int32_t *>(zdesalloc(4u * uint64_t(D + 1), ZPOOL_TABLE));
  t->termpos = static_cast<int32_t *>(zdesalloc(4u * uint64_t(n) * uint64_t(D), ZPOOL_TABLE));
  uint64_t nfactors = 0;
  for (int k = 1, prev = 0; k <= D; ++k) {
    const int upto = zpolycount(n, k, e);
    nfactors += uint64_t(k) * uint64_t(upto - prev);
    prev = upto;
  }
  auto *pos = static_cast<int32_t *>(zdesalloc(4u * (nfactors ? nfactors : 1), ZPOOL_LIST));
  uint64_t at = 0, start = 0;
  for (int j = 0; j < n; ++j) pos[at++] = j;
  int32_t term = n;
  t->cumterms[0] = 0;
  t->cumterms[1] = n;
  t->perdegree[0] = n;
  for (int k = 1; k <= D; ++k) {
    const int32_t from = t->cumterms[k - 1], to = t->cumterms[k];
    auto factor = [&](int32_t s) { return pos + start + uint64_t(s - from) * uint64_t(k); };
    for (int j = 0; j < n; ++j) {
      int32_t first = to;
      for (int32_t s = from; s < to && first == to; ++s) {
        const int32_t *f = factor(s);
        int run = 0;
        while (run < k && f[run] == j) ++run;
        if (f[0] >= j && run < e) first = s;
      }
      t->termpos[(k - 1) * n + j] = first;
    }
    if (k == D) break;
    const uint64_t next = at;
    for (int j = 0; j < n; ++j)
      for (int32_t s = t->termpos[(k - 1) * n + j]; s < to; ++s) {
        pos[at++] = j;
        std::memcpy(pos + at, factor(s), 4u * size_t(k));
        at += uint64_t(k);
        ++term;
      }
    t->cumterms[k + 1] = term;
    t->perdegree[k] = term - to;
    start = next;
  }
  // Factor lists: the members' numeric-table indices.
  t->factors = pos;
  for (uint64_t i = 0; i < at; ++i) pos[i] = members[pos[i]];
  t->means = static_cast<double *>(zdesalloc(8u * uint64_t(n), ZPOOL_TABLE));
  t->scales = static_cast<double *>(zdesalloc(8u * uint64_t(n), ZPOOL_TABLE));
  t->values = static_cast<double *>(zdesalloc(8u * uint64_t(n), ZPOOL_TABLE));
  return t;
}

// A term: runs of equal factors joined by the product label; a run of v repeated r times is
// prefix v^r (power labels, ^r only for r > 1) or prefix v * .. * prefix v (repeated products).
int zpolyterm(ZDesign *design, const ZPolyTerms *terms, int k, const int32_t *factors, char *out) {
  int at = 0;
  for (int i = 0; i < k;) {
    int r = 1;
    while (i + r < k && factors[i + r] == factors[i]) ++r;
    const ZVarDesc *desc = design->numvars[factors[i]].desc;
    const int nl = desc ? desc->namelen : 0;
    const char *nm = desc && desc->name ? desc->name : "";
    if (i > 0) zput(out, &at, terms->product, terms->productlen);
    for (int c = 0; c < (terms->notation ? r : 1); ++c) {
      if (c > 0) zput(out, &at, terms->product, terms->productlen);
      zput(out, &at, terms->prefix, terms->prefixlen);
      zput(out, &at, nm, nl);
    }
    if (!terms->notation && r > 1) {
      char buf[16];
      const int w = vxStringPrintf(buf, sizeof buf, "%d", r);
      zput(out, &at, terms->power, terms->powerlen);
      zput(out, &at, buf, w > 0 ? w : 0);
    }
    i += r;
  }
  if (out) out[at] = 0;
  return at;
}

int zpolynames(ZDesign *design, ZDesignVar *dv, const char *name, int namelen) {
  const ZPolyTerms *t = dv->poly;
  if (dv->type != 4 || !t) return 0;
  if (t->onevar || (design->flagsB & ZDES_ONEDESVAR)) {
    if (dv->termlabels) return 0;
    dv->termlabels = static_cast<char **>(zdesalloc(8u * uint64_t(t->nterms > 0 ? t->nterms : 1), ZPOOL_TABLE));
    dv->labellens = static_cast<int32_t *>(zdesalloc(4u * uint64_t(t->nterms > 0 ? t->nterms : 1), ZPOOL_TABLE));
    dv->widestlabel = 0;
    uint64_t off = 0;
    for (int k = 1, term = 0; k <= t->degree; ++k)
      for (int i = 0; i < t->perdegree[k - 1]; ++i, ++term, off += uint64_t(k)) {
        const int l = zpolyterm(design, t, k, t->factors + off, nullptr);
        dv->termlabels[term] = static_cast<char *>(zdesalloc(uint64_t(l) + 1, ZPOOL_LIST));
        zpolyterm(design, t, k, t->factors + off, dv->termlabels[term]);
        dv->labellens[term] = l;
        if (l > dv->widestlabel) dv->widestlabel = l;
      }
    return 0;
  }
  if (dv->name) return 0;
  const int l = zpolyterm(design, t, dv->nnum, dv->num, nullptr);
  const int pre = t->nameprefix ? namelen + 1 : 0;
  char *s = static_cast<char *>(zdesalloc(uint64_t(pre + l) + 1, ZPOOL_LIST));
  if (pre) {
    std::memcpy(s, name, size_t(namelen));
    s[namelen] = '_';
  }
  zpolyterm(design, t, dv->nnum, dv->num, s + pre);
  dv->name = s;
  dv->namelen = pre + l;
  return 0;
}

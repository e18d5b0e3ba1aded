// zconecheck (see zcone.h): a subset of the rows first, constraint generation, the full check
// last.
//
// Rows only add constraints: a direction that keeps every row keeps every row of a subset. So
// a subset S whose rows hold every direction back answers for all of them. The answer is taken
// only with a margin: the multipliers of S's zero minimum (zconemargin) show that every d of
// largest magnitude 1 breaks some row of S, scaled as the check scales it, by at least
// ZCONE_SUBSET, far beyond the tolerance by which the full check finds a direction that keeps
// the rows nearly; the rows outside S, which add constraints, cannot take that away. Where S's
// equality rows (and events/trials pairs) pin every direction by far (zconepinned on S), no
// simplex runs at all.
//
// The first S: pairs of neighbouring rows (an events/trials observation's two rows are
// neighbours) at 2Q + 32 places spread evenly over the rows. A direction d found on S is checked
// against every row in one pass (on the caller's threads where it offers them): of the rows that
// break it by more than ZCONE_EXACT, the Q + 16 that break it most (the lower row number first
// at a tie, so that the choice is the same on any number of threads) join S, and S is asked
// again. Each round cuts d off, and a direction that survives a pass, or a subset grown past
// its bound or that cannot show its margin, leaves the question to the full check on every row
// (zconefull): there the rows really have a direction, or are too near to having one for a
// subset to say.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "numeric/zcone.h"
#include "numeric/zconeint.h"

namespace {

constexpr int kRounds = 12;  // passes of constraint generation at most

int64_t picks(int q) { return 2 * int64_t(q) + 32; }

// The caller's rows with their reads counted.
struct Counted {
  const ZConeRows *r;
  int64_t visited;
};
int8_t countedrow(void *arg, int64_t i, double *x) {
  auto &c = *static_cast<Counted *>(arg);
  c.visited++;
  return c.r->row(c.r->arg, i, x);
}
bool countedvisit(void *arg, ZConeVisitFn fn, void *ctx) {
  auto &c = *static_cast<Counted *>(arg);
  if (!c.r->visit(c.r->arg, fn, ctx)) return false;
  c.visited += c.r->m;
  return true;
}
void *countedalloc(void *arg, uint64_t bytes) {
  const auto &c = *static_cast<Counted *>(arg);
  return c.r->alloc(c.r->arg, bytes);
}

// The subset: its rows as read (N of room CAP), their constraints and row numbers, and per row
// of the data whether it is in (a bit each).
struct Subset {
  const ZConeRows *r;
  int q;
  int64_t n, cap;
  double *X;
  int8_t *kind;
  int64_t *at;
  uint8_t *in;
};

bool room(Subset &s, int64_t need) {
  if (need <= s.cap) return true;
  int64_t cap = s.cap > 0 ? s.cap : 64;
  while (cap < need) cap *= 2;
  auto *p = static_cast<char *>(s.r->alloc(s.r->arg, (8 * uint64_t(s.q) + 16) * uint64_t(cap)));
  if (!p) return false;
  auto *X = reinterpret_cast<double *>(p);
  auto *at = reinterpret_cast<int64_t *>(X + cap * s.q);
  auto *kind = reinterpret_cast<int8_t *>(at + cap);
  if (s.n > 0) {
    std::memcpy(X, s.X, 8 * size_t(s.n) * size_t(s.q));
    std::memcpy(at, s.at, 8 * size_t(s.n));
    std::memcpy(kind, s.kind, size_t(s.n));
  }
  s.X = X, s.at = at, s.kind = kind, s.cap = cap;
  return true;
}

// Row I of the data into S when it counts (X: its values as read).
bool add(Subset &s, int64_t i, const double *x, int8_t kind) {
  if (!zconecounts(x, s.q, kind) || (s.in[i >> 3] >> (i & 7) & 1)) return true;
  if (!room(s, s.n + 1)) return false;
  std::memcpy(s.X + s.n * s.q, x, 8 * size_t(s.q));
  s.kind[s.n] = kind;
  s.at[s.n++] = i;
  s.in[i >> 3] |= uint8_t(1u << (i & 7));
  return true;
}

int8_t subsetrow(void *arg, int64_t i, double *x) {
  const Subset &s = *static_cast<const Subset *>(arg);
  std::memcpy(x, s.X + i * s.q, 8 * size_t(s.q));
  return s.kind[i];
}
void *subsetalloc(void *arg, uint64_t bytes) {
  const Subset &s = *static_cast<const Subset *>(arg);
  return s.r->alloc(s.r->arg, bytes);
}

// The rows that break a direction most: per slot a heap of at most K (the least kept on top),
// ordered by breach and then by row number (the lower first).
struct Breakers {
  const Subset *s;
  const double *cs, *d;  // the columns' factors, the direction on the scaled columns
  int k;
  double *b;   // per slot K breaches
  int64_t *i;  // ... and row numbers
  int *n;      // per slot its heap's size
};

bool before(double b1, int64_t i1, double b2, int64_t i2) { return b1 > b2 || (b1 == b2 && i1 < i2); }

void push(const Breakers &B, int slot, double b, int64_t i) {
  double *hb = B.b + int64_t(slot) * B.k;
  int64_t *hi = B.i + int64_t(slot) * B.k;
  int &n = B.n[slot];
  int at;
  if (n < B.k) {
    at = n++;
    // Up: the least kept on top.
    while (at > 0) {
      const int up = (at - 1) / 2;
      if (!before(hb[up], hi[up], b, i)) break;
      hb[at] = hb[up], hi[at] = hi[up], at = up;
    }
    hb[at] = b, hi[at] = i;
    return;
  }
  if (!before(b, i, hb[0], hi[0])) return;
  at = 0;
  for (;;) {
    int c = 2 * at + 1;
    if (c >= n) break;
    if (c + 1 < n && before(hb[c], hi[c], hb[c + 1], hi[c + 1])) c++;
    if (!before(b, i, hb[c], hi[c])) break;
    hb[at] = hb[c], hi[at] = hi[c], at = c;
  }
  hb[at] = b, hi[at] = i;
}

// Row I (values X as read) against the direction: its breach on the scaled row.
void breaks(void *ctx, int slot, int64_t i, const double *x, int8_t kind) {
  const Breakers &B = *static_cast<const Breakers *>(ctx);
  if (kind != ZCONE_EQ && kind != ZCONE_GE && kind != ZCONE_LE) return;
  if (B.s->in[i >> 3] >> (i & 7) & 1) return;
  const int q = B.s->q;
  double s = 0, big = 0;
  for (int k = 0; k < q; k++) {
    const double v = x[k] * B.cs[k];
    s += v * B.d[k];
    big = std::fmax(big, std::fabs(v));
  }
  if (!(big > 0) || !std::isfinite(big) || !std::isfinite(s)) return;
  s /= big;
  const double b = kind == ZCONE_EQ ? std::fabs(s) : kind == ZCONE_GE ? -s : s;
  if (b > ZCONE_EXACT) push(B, slot, b, i);
}

// One pass over every row: the rows that break D most into S. False when none does (or memory
// runs out).
bool generate(const ZConeRows *r, Subset &s, const double *cs, const double *d, double *x,
              int32_t *passes) {
  const int q = s.q;
  const int slots = r->visit && r->slots > 1 ? r->slots : 1;
  const int k = q + 16;
  auto *p = static_cast<char *>(r->alloc(r->arg, 16 * uint64_t(k) * uint64_t(slots) + 8 * uint64_t(slots)));
  if (!p) return false;
  Breakers B{&s, cs, d, k, reinterpret_cast<double *>(p), nullptr, nullptr};
  B.i = reinterpret_cast<int64_t *>(B.b + int64_t(k) * slots);
  B.n = reinterpret_cast<int *>(B.i + int64_t(k) * slots);
  for (int t = 0; t < slots; t++) B.n[t] = 0;
  (*passes)++;
  if (!(r->visit && r->visit(r->arg, &breaks, &B))) {
    for (int t = 0; t < slots; t++) B.n[t] = 0;
    for (int64_t i = 0; i < r->m; i++) breaks(&B, 0, i, x, r->row(r->arg, i, x));
  }
  // The K best over the slots, then read again in order of row number.
  for (int t = 1; t < slots; t++)
    for (int j = 0; j < B.n[t]; j++) push(B, 0, B.b[int64_t(t) * k + j], B.i[int64_t(t) * k + j]);
  const int n = B.n[0];
  if (n == 0) return false;
  std::sort(B.i, B.i + n);
  for (int j = 0; j < n; j++)
    if (!add(s, B.i[j], x, r->row(r->arg, B.i[j], x))) return false;
  return true;
}

// The subset's columns' factors into CS and its rows scaled by them into Z.
void scale(const Subset &s, double *cs, double *Z) {
  const int q = s.q;
  for (int k = 0; k < q; k++) cs[k] = 0;
  for (int64_t i = 0; i < s.n; i++)
    for (int k = 0; k < q; k++) cs[k] = std::fmax(cs[k], std::fabs(s.X[i * q + k]));
  for (int k = 0; k < q; k++) cs[k] = cs[k] > 0 ? 1.0 / cs[k] : 1.0;
  for (int64_t i = 0; i < s.n; i++)
    for (int k = 0; k < q; k++) Z[i * q + k] = s.X[i * q + k] * cs[k];
}

// The decision on subsets: ZCONE_NONE when one answers, else -3 (the full check's turn).
int bysubset(const ZConeRows *r, ZConeTrace &tr) {
  const int64_t m = r->m;
  const int q = r->q;
  Subset s{r, q, 0, 0, nullptr, nullptr, nullptr, nullptr};
  s.in = static_cast<uint8_t *>(r->alloc(r->arg, uint64_t(m / 8 + 1)));
  auto *x = static_cast<double *>(r->alloc(r->arg, 24 * uint64_t(q)));
  if (!s.in || !x) return -3;
  double *cs = x + q, *d = x + 2 * q;
  std::memset(s.in, 0, size_t(m / 8 + 1));
  // Pairs of neighbours at spread places.
  const int64_t P = picks(q);
  for (int64_t p = 0; p < P; p++) {
    const int64_t i = p * m / P, next = (p + 1) * m / P;
    for (int64_t j = i; j < i + 2 && j < next; j++)
      if (!add(s, j, x, r->row(r->arg, j, x))) return -3;
  }
  tr.subset = s.n;
  const ZConeRows sr{s.n, q, &s, subsetrow, subsetalloc};
  if (zconepinned(&sr)) {
    tr.path = ZCONE_BYPINNED;
    return ZCONE_NONE;
  }
  const int64_t most = 16 * 2 * P;
  for (int round = 0;; round++) {
    auto *Z = static_cast<double *>(
        r->alloc(r->arg, 8 * (uint64_t(s.n) * uint64_t(q) + uint64_t(zconemarginwork(s.n, q)))));
    if (!Z) return -3;
    scale(s, cs, Z);
    double low = 0;
    const int rc = zconemargin(s.n, q, Z, s.kind, d, Z + s.n * q, &low);
    tr.subset = s.n;
    if (rc == 0 && low >= ZCONE_SUBSET) {
      tr.path = round == 0 ? ZCONE_BYSUBSET : ZCONE_BYGENERATION;
      return ZCONE_NONE;
    }
    if (rc != 1 || round == kRounds || s.n > most) return -3;
    if (!generate(r, s, cs, d, x, &tr.passes)) return -3;
  }
}

}  // namespace

const char *zconepath(uint8_t path) {
  switch (path) {
    case ZCONE_BYSUBSET: return "subset";
    case ZCONE_BYPINNED: return "pinned test";
    case ZCONE_BYGENERATION: return "constraint generation";
    case ZCONE_BYFULL: return "full simplex";
    default: return "?";
  }
}

int zconecheck(const ZConeRows *r, double *d, double *worst) {
  const std::clock_t t0 = std::clock();
  const int64_t m = r->m;
  const int q = r->q;
  if (worst) *worst = 0;
  for (int k = 0; k < q; k++) d[k] = 0;
  Counted c{r, 0};
  ZConeRows rc = *r;
  rc.arg = &c;
  rc.row = countedrow;
  rc.alloc = countedalloc;
  rc.visit = r->visit ? countedvisit : nullptr;
  ZConeTrace tr{ZCONE_BYFULL, 0, m, 0, 0};
  int answer = ZCONE_NONE;
  if (q > 0) {
    // A small check decides on every row at once.
    answer = m > 4 * picks(q) ? bysubset(&rc, tr) : -3;
    if (answer == -3) {
      tr.path = ZCONE_BYFULL;
      tr.subset = m;
      answer = zconefull(&rc, d, worst);
    }
  }
  tr.visited = c.visited;
  tr.cpu = double(std::clock() - t0) / CLOCKS_PER_SEC;
  if (r->trace) *r->trace = tr;
  return answer;
}

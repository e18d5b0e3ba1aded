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
// neighbours) at 2Q + 32 places spread evenly over the rows (more for many rows: picks). A direction d found on S is checked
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

// Places of the first subset: 2Q + 32, and for many rows up to 8Q (one place in 256 rows), so
// that a design of many levels finds each level's rows there without a pass over every row.
int64_t picks(int q, int64_t m) {
  const int64_t few = 2 * int64_t(q) + 32, many = std::min(8 * int64_t(q), m / 256);
  return std::max(few, many);
}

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
void countedrelease(void *arg, void *p) {
  const auto &c = *static_cast<Counted *>(arg);
  if (p && c.r->release) c.r->release(c.r->arg, p);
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
  int64_t cap = s.cap > 0 ? s.cap : need;
  while (cap < need) cap += cap / 2 + 1;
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
  countedrelease(s.r->arg, s.X);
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

// A pass over every row against a direction: per slot (one thread's at a time) a heap of the
// at most K rows that break it most (the least kept on top), ordered by breach and then by row
// number (the lower first); and what the full check's first pass finds, over the counted rows:
// the columns' largest magnitudes and free axes (zconesizes), and per axis (+e_k, -e_k) the
// first row that breaks it, so that a subset grown by those rows leaves no axis free that every
// row does not.
struct Scan {
  const Subset *s;
  int slots, k, q;
  const double *cs, *d;  // the columns' factors, the direction on the scaled columns
  double *b;             // per slot K breaches
  int64_t *i;            // ... and row numbers
  int *n;                // per slot its heap's size
  double *sizes;         // per slot Q largest magnitudes
  int64_t *first;        // ... 2Q rows: the first to break +e_k, then -e_k (-1: none)
  double *colb;          // ... per column the breach of the row that breaks D most of those
  int64_t *coli;         //     with a value in it, and that row (-1: none)
  uint8_t *axis;         // ... and Q axes
  int *nz;               // ... and Q places of a row's nonzero values
};

bool scanroom(const ZConeRows *r, const Subset &s, Scan &S) {
  const int q = s.q, slots = r->visit && r->slots > 1 ? r->slots : 1, k = q + 16;
  const uint64_t per = 16 * uint64_t(k) + 8 + 40 * uint64_t(q) + 8 * uint64_t(q);
  auto *p = static_cast<char *>(r->alloc(r->arg, per * uint64_t(slots)));
  if (!p) return false;
  S = Scan{&s,      slots,   k,       q,       nullptr, nullptr, nullptr, nullptr,
           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  S.b = reinterpret_cast<double *>(p);
  S.sizes = S.b + int64_t(k) * slots;
  S.colb = S.sizes + int64_t(q) * slots;
  S.i = reinterpret_cast<int64_t *>(S.colb + int64_t(q) * slots);
  S.first = S.i + int64_t(k) * slots;
  S.coli = S.first + 2 * int64_t(q) * slots;
  S.n = reinterpret_cast<int *>(S.coli + int64_t(q) * slots);
  S.nz = S.n + 2 * slots;
  S.axis = reinterpret_cast<uint8_t *>(S.nz + int64_t(q) * slots);
  return true;
}

void clear(Scan &S) {
  for (int t = 0; t < S.slots; t++) S.n[t] = 0;
  for (int64_t j = 0; j < int64_t(S.q) * S.slots; j++)
    S.sizes[j] = 0, S.axis[j] = 3, S.colb[j] = 0, S.coli[j] = -1;
  for (int64_t j = 0; j < 2 * int64_t(S.q) * S.slots; j++) S.first[j] = -1;
}

bool before(double b1, int64_t i1, double b2, int64_t i2) {
  return b1 > b2 || (b1 == b2 && i1 < i2);
}

void push(const Scan &S, int slot, double b, int64_t i) {
  double *hb = S.b + int64_t(slot) * S.k;
  int64_t *hi = S.i + int64_t(slot) * S.k;
  int &n = S.n[slot];
  int at;
  if (n < S.k) {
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

// Row I (values X as read) into the sizes and the axes' first breaking rows, then against the
// direction: its breach on the scaled row. Only the row's nonzero values are visited after the
// first look (a CLASS design's rows have few).
void breaks(void *ctx, int slot, int64_t i, const double *x, int8_t kind) {
  const Scan &S = *static_cast<const Scan *>(ctx);
  const int q = S.q;
  if (kind != ZCONE_EQ && kind != ZCONE_GE && kind != ZCONE_LE) return;
  int *nz = S.nz + int64_t(slot) * q;
  int n = 0;
  for (int k = 0; k < q; k++) {
    nz[n] = k;
    n += x[k] != 0;
  }
  if (n == 0) return;
  for (int j = 0; j < n; j++)
    if (!std::isfinite(x[nz[j]])) return;
  double *sizes = S.sizes + int64_t(slot) * q;
  uint8_t *axis = S.axis + int64_t(slot) * q;
  int64_t *first = S.first + 2 * int64_t(slot) * q;
  double s = 0, big = 0;
  for (int j = 0; j < n; j++) {
    const int k = nz[j];
    const double v = x[k], a = std::fabs(v);
    sizes[k] = a > sizes[k] ? a : sizes[k];
    // +e_k moves the row by x_k: an equality breaks both ways, an inequality one.
    const bool up = kind == ZCONE_EQ || (kind == ZCONE_GE) == (v < 0);
    const bool down = kind == ZCONE_EQ || !up;
    axis[k] &= uint8_t((up ? 0 : 1) | (down ? 0 : 2));
    if (up && first[k] < 0) first[k] = i;
    if (down && first[q + k] < 0) first[q + k] = i;
    const double w = v * S.cs[k], aw = std::fabs(w);
    s += w * S.d[k];
    big = aw > big ? aw : big;
  }
  if (S.s->in[i >> 3] >> (i & 7) & 1) return;
  s /= big;
  const double b = kind == ZCONE_EQ ? std::fabs(s) : kind == ZCONE_GE ? -s : s;
  if (!(b > ZCONE_EXACT)) return;
  push(S, slot, b, i);
  double *colb = S.colb + int64_t(slot) * q;
  int64_t *coli = S.coli + int64_t(slot) * q;
  for (int j = 0; j < n; j++) {
    const int k = nz[j];
    if (S.d[k] != 0 && (coli[k] < 0 || before(b, i, colb[k], coli[k]))) colb[k] = b, coli[k] = i;
  }
}

// Rows ROWS (N of them, row numbers) into S, read in order.
bool addrows(const ZConeRows *r, Subset &s, int64_t *rows, int n, double *x) {
  std::sort(rows, rows + n);
  for (int j = 0; j < n; j++)
    if (!add(s, rows[j], x, r->row(r->arg, rows[j], x))) return false;
  return true;
}

// One pass over every row against D (on the columns scaled by CS): the rows that break it most
// into S, and for each column D moves the row that breaks it most of those with a value there
// (so that one pass cuts D off in each of its coefficients) (1), or none breaks it (0): then S.sizes, S.axis and S.first (slot 0's) hold what they
// found over every row. -1 when memory runs out.
int generate(const ZConeRows *r, Subset &s, Scan &S, const double *cs, const double *d, double *x,
             int32_t *passes) {
  const int q = s.q, k = S.k;
  S.cs = cs, S.d = d;
  clear(S);
  (*passes)++;
  if (!(r->visit && r->visit(r->arg, &breaks, &S))) {
    clear(S);
    for (int64_t i = 0; i < r->m; i++) breaks(&S, 0, i, x, r->row(r->arg, i, x));
  }
  // Over the slots into slot 0: the K best, the sizes, the axes and their first rows.
  for (int t = 1; t < S.slots; t++) {
    for (int j = 0; j < q; j++) {
      S.sizes[j] = std::fmax(S.sizes[j], S.sizes[int64_t(t) * q + j]);
      S.axis[j] &= S.axis[int64_t(t) * q + j];
    }
    for (int j = 0; j < 2 * q; j++) {
      const int64_t f = S.first[2 * int64_t(t) * q + j];
      if (f >= 0 && (S.first[j] < 0 || f < S.first[j])) S.first[j] = f;
    }
    for (int j = 0; j < S.n[t]; j++) push(S, 0, S.b[int64_t(t) * k + j], S.i[int64_t(t) * k + j]);
    for (int j = 0; j < q; j++) {
      const double b = S.colb[int64_t(t) * q + j];
      const int64_t i = S.coli[int64_t(t) * q + j];
      if (i >= 0 && (S.coli[j] < 0 || before(b, i, S.colb[j], S.coli[j])))
        S.colb[j] = b, S.coli[j] = i;
    }
  }
  if (S.n[0] == 0) return 0;
  if (!addrows(r, s, S.i, S.n[0], x)) return -1;
  int n = 0;
  for (int j = 0; j < q; j++)
    if (S.coli[j] >= 0 && !(s.in[S.coli[j] >> 3] >> (S.coli[j] & 7) & 1)) S.coli[n++] = S.coli[j];
  std::sort(S.coli, S.coli + n);
  n = int(std::unique(S.coli, S.coli + n) - S.coli);
  return addrows(r, s, S.coli, n, x) ? 1 : -1;
}

// The subset's columns' factors into CS and its rows scaled by them into Z.
void scale(const Subset &s, double *cs, double *Z) {
  const int q = s.q;
  for (int k = 0; k < q; k++) cs[k] = 0;
  for (int64_t i = 0; i < s.n; i++)
    for (int k = 0; k < q; k++) {
      const double a = std::fabs(s.X[i * q + k]);
      cs[k] = a > cs[k] ? a : cs[k];
    }
  for (int k = 0; k < q; k++) cs[k] = cs[k] > 0 ? 1.0 / cs[k] : 1.0;
  for (int64_t i = 0; i < s.n; i++)
    for (int k = 0; k < q; k++) Z[i * q + k] = s.X[i * q + k] * cs[k];
}

// Every row keeps a direction found on S (to within ZCONE_EXACT): the full check's answer from
// the subset's rows, in every row's scaling (from the pass that found it), the subset first
// grown by the rows that break each axis every row breaks, its breach measured on every row.
// Taken when it keeps every row (ZCONE_FREE); else -3, the full check's turn (a direction kept
// only nearly, or one that rows outside the subset break).
int finish(const ZConeRows *r, Subset &s, Scan &S, double *d, double *worst, double *x,
           int32_t *passes) {
  const int q = s.q;
  double *cs = x + 2 * q;
  std::memcpy(cs, S.sizes, 8 * size_t(q));
  if (zconeaxis(S.axis, cs, q, d) == ZCONE_FREE) return ZCONE_FREE;
  int n = 0;
  for (int j = 0; j < 2 * q; j++)
    if (S.first[j] >= 0 && !(s.in[S.first[j] >> 3] >> (S.first[j] & 7) & 1))
      S.first[n++] = S.first[j];
  std::sort(S.first, S.first + n);
  n = int(std::unique(S.first, S.first + n) - S.first);
  if (!addrows(r, s, S.first, n, x)) return -3;
  const ZConeRows sr{s.n, q, &s, subsetrow, subsetalloc};
  const ZConeChk sub{&sr, s.n, q, cs}, all{r, r->m, q, cs};
  int64_t neq = 0;
  for (int64_t i = 0; i < s.n; i++) neq += s.kind[i] == ZCONE_EQ;
  double w = 0;
  const int rc = zconesolve(sub, all, neq, s.n - neq, d, &w, x, x + q);
  (*passes)++;
  if (rc != ZCONE_FREE) {
    for (int k = 0; k < q; k++) d[k] = 0;
    return -3;
  }
  if (worst) *worst = w;
  return ZCONE_FREE;
}

// What a decision on subsets holds, given back at its end.
struct Held {
  const ZConeRows *r;
  Subset s;
  Scan S;
  double *x, *Z;
  ~Held() {
    for (void *p : {static_cast<void *>(s.X), static_cast<void *>(s.in), static_cast<void *>(S.b),
                    static_cast<void *>(x), static_cast<void *>(Z)})
      countedrelease(r->arg, p);
  }
};

// The decision on subsets: ZCONE_NONE when one answers, ZCONE_FREE with D for a direction that
// keeps every row, else -3 (the full check's turn).
int bysubset(const ZConeRows *r, ZConeTrace &tr, double *d, double *worst) {
  const int64_t m = r->m;
  const int q = r->q;
  Held h{r, Subset{r, q, 0, 0, nullptr, nullptr, nullptr, nullptr}, Scan{}, nullptr, nullptr};
  Subset &s = h.s;
  Scan &S = h.S;
  s.in = static_cast<uint8_t *>(r->alloc(r->arg, uint64_t(m / 8 + 1)));
  auto *x = h.x = static_cast<double *>(r->alloc(r->arg, 40 * uint64_t(q)));
  if (!s.in || !x || !scanroom(r, s, S)) return -3;
  double *cs = x + 2 * q, *ds = x + 3 * q;
  std::memset(s.in, 0, size_t(m / 8 + 1));
  // Pairs of neighbours at spread places.
  const int64_t P = picks(q, m);
  if (!room(s, 2 * P)) return -3;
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
  double *&Z = h.Z;
  int64_t zcap = 0;
  for (int round = 0;; round++) {
    int64_t nnz = 0;
    for (int64_t j = 0; j < s.n * q; j++) nnz += s.X[j] != 0;
    const int64_t need = s.n * q + zconemarginwork(s.n, q, nnz);
    if (need > zcap) {
      zcap = need;
      countedrelease(r->arg, Z);
      Z = static_cast<double *>(r->alloc(r->arg, 8 * uint64_t(zcap)));
      if (!Z) return -3;
    }
    scale(s, cs, Z);
    double low = 0;
    const int rc = zconemargin(s.n, q, Z, s.kind, ds, Z + s.n * q, &low, nnz);
    tr.subset = s.n;
    tr.path = round == 0 ? ZCONE_BYSUBSET : ZCONE_BYGENERATION;
    if (rc == 0 && low >= ZCONE_SUBSET) return ZCONE_NONE;
    if (rc != 1 || round == kRounds || s.n > most) return -3;
    const int g = generate(r, s, S, cs, ds, x, &tr.passes);
    if (g < 0) return -3;
    if (g == 0) {
      tr.path = ZCONE_BYGENERATION;
      const int answer = finish(r, s, S, d, worst, x, &tr.passes);
      tr.subset = s.n;
      return answer;
    }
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
  rc.release = r->release ? countedrelease : nullptr;
  rc.visit = r->visit ? countedvisit : nullptr;
  ZConeTrace tr{ZCONE_BYFULL, 0, m, 0, 0};
  int answer = ZCONE_NONE;
  if (q > 0) {
    // A small check decides on every row at once.
    answer = m > 4 * picks(q, m) ? bysubset(&rc, tr, d, worst) : -3;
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

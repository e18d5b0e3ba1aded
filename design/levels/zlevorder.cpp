// Level ordering and key sort (see zlevorder.h).
//
// The levels arrive in ascending byte order of their formatted values. They are ordered as
// compact key records with a companion index, and the payload (formatted and raw values) is
// permuted once afterwards. The Shell sort halves its gap from n/2 and never exchanges equal
// keys directly, so ties keep the order that this exact gap sequence gives them.
//
// Coding matrices of the orthogonal parameterizations: the raw contrast rows (effect, reference,
// polynomial, ordinal or the balanced code) are centred column by column and replaced by the
// orthonormal factor of their modified Gram-Schmidt QR decomposition, scaled by sqrt(n), so that
// the n x (n-1) coding C satisfies C'C = n I and 1'C = 0.
#include <cmath>
#include <cstring>

#include "design/levels/zlevorder.h"
#include "host/zfield.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zmgsqr.h"

namespace {

int zsign64(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

int zcmpdouble(const uint8_t *a, const uint8_t *b) {
  double x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  bool mx = zlevmissing(x), my = zlevmissing(y);
  if (mx || my) return mx && my ? 0 : mx ? -1 : 1;
  return x < y ? -1 : x > y ? 1 : 0;
}

int zcmpint(const uint8_t *a, const uint8_t *b) {
  int64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  return zsign64(x, y);
}

int zcmpbytes(const uint8_t *a, const uint8_t *b, int len) {
  int c = len > 0 ? std::memcmp(a, b, size_t(len)) : 0;
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int zcmpkey(int type, const uint8_t *a, const uint8_t *b, int width) {
  switch (type) {
  case 'L': return zcmpint(a, b);
  case 'D': return zcmpdouble(a, b);
  case 'S': return zcmpbytes(a, b, width);
  case 'X': return zcmpint(a, b);
  default: return 0;
  }
}

void zswapbytes(uint8_t *a, uint8_t *b, int len) {
  for (int i = 0; i < len; ++i) {
    uint8_t t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

}  // namespace

void zkeyswap(uint8_t *a, uint8_t *b, int type1, int type2, int width) {
  switch (type1) {
  case 'D':
  case 'L': zswapbytes(a, b, 8); break;
  case 'S': zswapbytes(a, b, width); break;
  case 'X':
    zswapbytes(a, b, 8);
    if (type2 == 'S') zswapbytes(a + 8, b + 8, width - 8);
    else if (type2 == 'D' || type2 == 'L') zswapbytes(a + 8, b + 8, 8);
    break;
  default: break;
  }
}

void zkeysort(uint8_t *base, int n, int64_t *comp, const char *spec1, const char *spec2, int width, int stride) {
  int dir1 = 1, dir2 = 1;
  if (*spec1 == '-') { dir1 = -1; ++spec1; }
  if (spec2 && *spec2 == '-') { dir2 = -1; ++spec2; }
  const int type1 = *spec1, type2 = spec2 ? *spec2 : ' ';
  for (int gap = n / 2; gap >= 1; gap /= 2) {
    for (int i = gap; i < n; ++i) {
      for (int j = i - gap; j >= 0; j -= gap) {
        uint8_t *a = base + int64_t(j) * stride, *b = base + int64_t(j + gap) * stride;
        int c = zcmpkey(type1, a, b, width);
        bool swap = c == dir1;
        if (!swap && c == 0 && type1 == 'X') swap = zcmpkey(type2, a + 8, b + 8, width - 8) == dir2;
        if (!swap) break;
        zkeyswap(a, b, type1, type2, width);
        if (comp) std::swap(comp[j], comp[j + gap]);
      }
    }
  }
}

namespace {

// The levels of variable V (N of them, formatted LEVELS, raw values RAW) put in the order
// ORDER asks (descending with DESC) by a key sort of their records and one permutation of the
// payload; whether an order by internal value in place of the formatted one moved any level
// (MASI) marks the variable as reordered.
void sortlevels(ZPool *pool, ZLevContext *ctx, ZDesign *d, int v, char **levels, int mode,
                uint32_t order, bool masI) {
  ZClassVar &cv = d->classvars[v];
  const int n = int(ctx->nfound[v]);
  const int w = cv.fmtwidth;
  const bool ischar = cv.desc && cv.desc->type == 2;
  auto *raw = static_cast<ZLevRaw *>(cv.rawvalues);
  const int desc = cv.descending;
  // Key records: first spec, second spec, key width.
  const char *s1 = nullptr, *s2 = " ";
  int width = 8;
  const int rawlen = ischar ? int(raw[0].len) : 8;
  switch (order) {
  case 'D': s1 = desc ? "-L" : "L"; break;
  case 'F': s1 = desc ? "L" : "-L"; break;
  case 'I':
    s1 = ischar ? (desc ? "-S" : "S") : (desc ? "-D" : "D");
    width = ischar ? rawlen : 8;
    break;
  case 'M':
    s1 = desc ? "-S" : "S";
    width = w;
    break;
  case 'X':
    s1 = desc ? "X" : "-X";
    s2 = desc ? "-S" : "S";
    width = w + 8;
    break;
  case 'Y':
    s1 = desc ? "X" : "-X";
    s2 = desc ? "-L" : "L";
    width = 16;
    break;
  default:  // 'Z'
    s1 = desc ? "X" : "-X";
    s2 = ischar ? (desc ? "-S" : "S") : (desc ? "-D" : "D");
    width = ischar ? rawlen + 8 : 16;
    break;
  }
  const int stride = (width + 7) & ~7;
  auto *rec = static_cast<uint8_t *>(zdesmemget(pool, uint64_t(stride) * uint64_t(n), ZPOOL_TABLE));
  auto *comp = static_cast<int64_t *>(zdesmemget(pool, 8u * uint64_t(n), ZPOOL_LIST));
  // The levels' nodes in ascending key order: the list the tree was turned into (mode 'L'),
  // or an in-order walk of the tree itself (mode 'T').
  auto *root = static_cast<ZTreeNode *>(ctx->roots[v]);
  auto next = [&](ZLevelNode *at) -> ZLevelNode * {
    if (mode == 'T') return reinterpret_cast<ZLevelNode *>(ZTREORD(root));
    return at ? reinterpret_cast<ZLevelNode *>(at->tree.left) : nullptr;
  };
  ZLevelNode *node = mode == 'T' ? next(nullptr) : reinterpret_cast<ZLevelNode *>(root);
  for (int i = 0; i < n; ++i, node = next(node)) {
    uint8_t *r = rec + int64_t(i) * stride;
    comp[i] = i;
    const int64_t freq = node ? node->freq : 0, first = node ? node->first : i;
    auto putraw = [&](uint8_t *at, int len) {
      if (ischar) {
        int l = int(raw[i].len) < len ? int(raw[i].len) : len;
        if (l > 0) std::memcpy(at, raw[i].v.bytes, size_t(l));
      } else {
        std::memcpy(at, &raw[i].v.num, 8);
      }
    };
    switch (order) {
    case 'D': std::memcpy(r, &first, 8); break;
    case 'F': std::memcpy(r, &freq, 8); break;
    case 'I': putraw(r, width); break;
    case 'M': std::memcpy(r, levels[i], size_t(w)); break;
    case 'X':
      std::memcpy(r, &freq, 8);
      std::memcpy(r + 8, levels[i], size_t(w));
      break;
    case 'Y':
      std::memcpy(r, &freq, 8);
      std::memcpy(r + 8, &first, 8);
      break;
    default:
      std::memcpy(r, &freq, 8);
      putraw(r + 8, width - 8);
      break;
    }
  }
  if (mode == 'T') ztreordend(root);
  zkeysort(rec, n, comp, s1, s2, width, stride);
  bool changed = false;
  for (int i = 0; i < n; ++i) changed |= comp[i] != i;
  if (masI && changed && desc == 0 && !(d->flagsA & ZDES_NOREORDER) && !cv.reordered)
    cv.reordered = 1;
  if (changed) {
    auto **lv = static_cast<char **>(zdesmemget(pool, 8u * uint64_t(n), ZPOOL_LIST));
    auto *rv = static_cast<ZLevRaw *>(zdesmemget(pool, sizeof(ZLevRaw) * uint64_t(n), ZPOOL_LIST));
    for (int i = 0; i < n; ++i) {
      lv[i] = levels[comp[i]];
      rv[i] = raw[comp[i]];
    }
    std::memcpy(levels, lv, 8u * size_t(n));
    std::memcpy(raw, rv, sizeof(ZLevRaw) * size_t(n));
    zpoolfree(pool, lv);
    zpoolfree(pool, rv);
  }
  zpoolfree(pool, rec);
  zpoolfree(pool, comp);
}

// The reference level resolved (first, last, or the one REF= names) and, unless the design or
// the variable keeps the order, moved to the end; its row in *REFROW. False after an error.
bool placereference(ZDesign *d, int v, int n, char **levels, int *refrowout) {
  ZClassVar &cv = d->classvars[v];
  const int w = cv.fmtwidth;
  auto *raw = static_cast<ZLevRaw *>(cv.rawvalues);
  if (cv.reflevel == -1) cv.reflevel = 0;
  else if (cv.reflevel == -2) cv.reflevel = n - 1;
  else if (cv.reflevel == -3) {
    const char *t = cv.reftext ? cv.reftext : "";
    const uint64_t tl = ztrimlen(t, std::strlen(t));
    int found = -1;
    for (int i = 0; i < n && found < 0; ++i)
      if (ztrimlen(levels[i], uint64_t(w)) == tl && std::memcmp(levels[i], t, tl) == 0) found = i;
    if (found < 0) {
      vxMessageIssue(172, 394, int(cv.desc ? cv.desc->namelen : 0), cv.desc ? cv.desc->name : "");
      vxStepEnd(ZRC_STMT, 0);
      return false;
    }
    cv.reflevel = found;
  }
  // The reference level moves to the end unless the design (ZDES_CODED) or the variable (its
  // keep-order flag) keeps it in place; the reference-level field keeps its former index.
  int refrow = cv.reflevel;
  if (n > 0 && !(d->flagsA & ZDES_CODED) && !cv.keeporder && cv.reflevel != n - 1) {
    char *lv = levels[refrow];
    ZLevRaw rv = raw[refrow];
    for (int i = refrow; i < n - 1; ++i) {
      levels[i] = levels[i + 1];
      raw[i] = raw[i + 1];
    }
    levels[n - 1] = lv;
    raw[n - 1] = rv;
    refrow = n - 1;
  }
  *refrowout = refrow;
  return true;
}

// The coding matrix of an orthogonal parameterization of variable V's N levels, the reference
// level at row REFROW.
void codingmatrix(ZPool *pool, ZDesign *d, int v, int n, int refrow) {
  ZClassVar &cv = d->classvars[v];
  const bool ischar = cv.desc && cv.desc->type == 2;
  auto *raw = static_cast<ZLevRaw *>(cv.rawvalues);
  // Coding matrix of the orthogonal parameterizations.
  cv.coding = nullptr;
  const int code = cv.param;
  if (code == 0 || code == 2 || code == 4 || code == 7 || code == 9 || n < 2) return;
  if (8.0 * double(n) * double(n - 1) > 2147483647.0) {
    vxMessageIssue(172, 405);
    vxStepEnd(ZRC_INTERNAL, 0);
    return;
  }
  const int m = n - 1;
  auto *a = static_cast<double *>(zdesmemget(pool, 8u * uint64_t(n) * uint64_t(m), ZPOOL_TABLE));
  const double half = 0.5 * double(n - 1), c10 = std::sqrt(1.5 * n / (double(n) * n - 1.0));
  for (int i = 0; i < n; ++i) {
    double *row = a + int64_t(i) * m;
    switch (code) {
    case 1:
    case 3:
      if (i < refrow) row[i] = 1.0;
      else if (i > refrow) row[i - 1] = 1.0;
      else if (code == 1) for (int j = 0; j < m; ++j) row[j] = -1.0;
      break;
    case 5: {
      double x = ischar ? (2 * i == n - 1 ? 0.0 : (i - half) / half) : raw[i].v.num;
      if (x != 0.0) {
        double p = 1.0;
        for (int j = 0; j < m; ++j) row[j] = p *= x;
      }
      break;
    }
    case 8: for (int j = 0; j < i && j < m; ++j) row[j] = 1.0; break;
    case 10: for (int j = 0; j < m; ++j) row[j] = j < i ? c10 : -c10; break;
    default: break;
    }
  }
  for (int j = 0; j < m; ++j) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += a[int64_t(i) * m + j];
    s /= n;
    for (int i = 0; i < n; ++i) a[int64_t(i) * m + j] -= s;
  }
  ZPool *mp = zmainpool();
  auto *q = static_cast<double *>(zdesmemget(pool, 8u * uint64_t(n) * uint64_t(m), ZPOOL_LIST));
  auto *r = static_cast<double *>(zdesmemget(mp, 8u * uint64_t(m) * uint64_t(m + 1) / 2, ZPOOL_LIST));
  zmgsqr(n, m, a, q, r);
  const double sn = std::sqrt(double(n));
  for (int64_t k = 0; k < int64_t(n) * m; ++k) q[k] *= sn;
  zpoolfree(mp, r);
  zpoolfree(pool, a);
  cv.coding = q;
}

}  // namespace

void zlevorder(ZPool *pool, ZLevContext *ctx, ZDesign *d, int v, char **levels, int mode) {
  ZClassVar &cv = d->classvars[v];
  const int n = int(ctx->nfound[v]);
  const bool ischar = cv.desc && cv.desc->type == 2;
  if (!std::strchr("MFDXYZI", int(cv.order)) || cv.order == 0) cv.order = d->deforder;
  if (cv.reflevel != -1 && cv.reflevel != -2 && cv.reflevel != -3 &&
      (cv.reflevel < 0 || cv.reflevel >= n))
    cv.reflevel = -2;
  if (cv.descending != 0 && cv.descending != 1) cv.descending = 0;
  const int desc = cv.descending;

  uint32_t order = cv.order;
  bool masI = false;
  if (order == 'M' && !ischar && cv.desc && cv.desc->fmtnamelen == 0 && cv.desc->fmtnamelen2 == 0) {
    order = 'I';
    masI = true;
  }
  if (!(order == 'M' && desc == 0) && n > 1) sortlevels(pool, ctx, d, v, levels, mode, order, masI);
  int refrow = 0;
  if (!placereference(d, v, n, levels, &refrow)) return;
  codingmatrix(pool, d, v, n, refrow);
}

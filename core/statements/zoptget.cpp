// Option accessors of parsed statements and small procedure helpers: option-list sorting, the
// module's catalogue texts, the pool allocation shim, upper-casing of name fields and vector fill.
#include <algorithm>
#include <cstring>

#include "core/statements/zstmtpass.h"
#include "core/statements/zoptget.h"
#include "host/zsvc_core.h"
#include "zgnames.h"

namespace {

// Slot K of the node when given (K within the slot count and its set byte on), else DFLT.
double zoptnum(const ZStmtNode *n, ZSlotNo k, double dflt) {
  if (!n || k > n->nslots || !n->slots || !n->slots[k].set) return dflt;
  return n->slots[k].value.num;
}

} // namespace

double zoptmaxiter(const ZStmtNode *n, int32_t, double) {
  return zoptnum(n, ZC_MODEL_MAXITER, 50.0);
}
double zoptconverge(const ZStmtNode *n, int32_t, double) {
  return zoptnum(n, ZC_MODEL_CONVERGE, 1e-8);
}
double zoptconvg(const ZStmtNode *n, int32_t, double) { return zoptnum(n, ZV_MODEL_CONVG, 1e-4); }
double zoptsingular(const ZStmtNode *n, int32_t, double) {
  return zoptnum(n, ZC_MODEL_SINGULAR, 1e-12);
}
double zoptintercept(const ZStmtNode *n, int32_t, double d) {
  return zoptnum(n, ZC_MODEL_INTERCEPT, d);
}
double zoptscale(const ZStmtNode *n, int32_t, double d) { return zoptnum(n, ZC_MODEL_SCALE, d); }
double zoptshape1(const ZStmtNode *n, int32_t, double d) { return zoptnum(n, ZV_MODEL_SHAPE1, d); }
double zoptslot13(const ZStmtNode *n, int32_t, double d) { return zoptnum(n, ZC_MODEL_SHAPE2, d); }
double zoptalpha(const ZStmtNode *n, int32_t, double) { return zoptnum(n, ZC_MODEL_ALPHA, 0.05); }
double zoptslot21(const ZStmtNode *n, int32_t, double d) { return zoptnum(n, ZP_MODEL_HPROB, d); }
double zoptslot8(const ZStmtNode *n, int32_t, double) { return zoptnum(n, ZP_PROC_HPROB, 0.1); }

int32_t zuniqsortd(double *a, int32_t n) {
  if (n < 2) return 1;
  int32_t kept = 1;
  for (int32_t i = 1; i < n; ++i)
    if (a[i] > a[kept - 1]) a[kept++] = a[i];
  return kept;
}

// Shell's method with the gaps n/2, n/4, ..., 1 (D. L. Shell, Comm. ACM 2(7), 1959).
void zshellsortd(double *a, int32_t n) {
  for (int32_t gap = n / 2; gap > 0; gap /= 2)
    for (int32_t i = gap; i < n; ++i)
      for (int32_t j = i - gap; j >= 0 && a[j] > a[j + gap]; j -= gap) std::swap(a[j], a[j + gap]);
}

void zmsgtextget(int32_t msgno, char out[40], int32_t *len) {
  const char *text = nullptr;
  int64_t tlen = 0;
  vxMessageTextGet(325, msgno, &text, &tlen);
  std::memset(out, ' ', 40);
  int32_t n = text ? static_cast<int32_t>(std::clamp<int64_t>(tlen, 0, 40)) : 0;
  if (n) std::memcpy(out, text, n);
  *len = n;
}

void *zallocthru(ZPool *pool, uint64_t size, uint32_t flags) { return pool->alloc(pool, size, flags); }

void zupcasefield(char *field, int64_t len) {
  auto *nls = reinterpret_cast<const uint64_t *>(zhostctx->slot[ZHC_NLS]);
  if (nls && nls[ZNLS_FIELD_MBCS] != 0) {
    vxTextUpcase(field, len);
    return;
  }
  const uint8_t *up = zupcasetab();
  for (int64_t i = 0; i < len; ++i) field[i] = static_cast<char>(up[static_cast<uint8_t>(field[i])]);
}

void zdistnamecase(char name[12]) { zupcasefield(name, 12); }
void zeffnamecase(char name[10]) { zupcasefield(name, 10); }

void zfilld(double value, double *v, int32_t n) {
  if (n > 0) std::fill(v, v + n, value);
}

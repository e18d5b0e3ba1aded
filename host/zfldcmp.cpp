// zfldcmp, zfldcmpci: comparing blank-padded fields.
//
// The result is the signed 1-based position of the first difference (negative when A is the
// smaller), 0 when equal. The shorter field counts as extended with blanks: in the rest of the
// longer field the first byte that is not a blank decides, a byte below blank making that field
// the smaller.
#include "host/zfield.h"
#include "host/zsvc_core.h"

namespace {

template <class Map>
int32_t fldcmp(const uint8_t *a, int64_t alen, const uint8_t *b, int64_t blen, Map map) {
  if (!a || alen < 0) alen = 0;
  if (!b || blen < 0) blen = 0;
  int64_t n = alen < blen ? alen : blen;
  for (int64_t i = 0; i < n; ++i) {
    uint8_t x = map(a[i]), y = map(b[i]);
    if (x != y) return x < y ? static_cast<int32_t>(-(i + 1)) : static_cast<int32_t>(i + 1);
  }
  if (alen == blen) return 0;
  bool a_longer = alen > blen;
  const uint8_t *rest = a_longer ? a : b;
  int64_t len = a_longer ? alen : blen;
  for (int64_t j = n; j < len; ++j) {
    uint8_t c = map(rest[j]);
    if (c == ' ') continue;
    int32_t pos = static_cast<int32_t>(j + 1);
    bool below = c < ' ';
    return a_longer ? (below ? -pos : pos) : (below ? pos : -pos);
  }
  return 0;
}

// The national-language object reports multi-byte text when the sub-object at its field 3 has
// a non-zero byte 72.
bool nls_multibyte() {
  if (!zhostctx) return false;
  auto *nls = reinterpret_cast<const uint64_t *>(zhostctx->slot[ZHC_NLS]);
  if (!nls) return false;
  auto *sub = reinterpret_cast<const uint8_t *>(nls[ZNLS_FIELD_MBCS]);
  return sub && sub[ZNLS_MBCS_FLAG] != 0;
}

} // namespace

int32_t zfldcmp(const void *a, int64_t alen, const void *b, int64_t blen) {
  return fldcmp(static_cast<const uint8_t *>(a), alen, static_cast<const uint8_t *>(b), blen,
                [](uint8_t c) { return c; });
}

int32_t zfldcmpci(const void *a, int64_t alen, const void *b, int64_t blen, int64_t arg) {
  if (nls_multibyte())
    return vxTextCompareNls(static_cast<const uint8_t *>(a), alen, static_cast<const uint8_t *>(b),
                            blen, arg);
  const uint8_t *up = zhostctx ? zupcasetab() : nullptr;
  auto map = [up](uint8_t c) -> uint8_t {
    if (up) return up[c];
    return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
  };
  return fldcmp(static_cast<const uint8_t *>(a), alen, static_cast<const uint8_t *>(b), blen, map);
}

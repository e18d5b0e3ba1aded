// zfmtvalue: one value formatted through the host's format item of its variable, converting
// between the session encoding and the format's encoding when the item asks for it.
#include <cstring>

#include "host/zfmt.h"

namespace {

constexpr uint32_t ZTRANS_PARTIAL = 0x803fe807u;  // converted (the host's "done, more room" status)

bool zfmtconvok(uint32_t st) { return st == 0 || st == ZTRANS_PARTIAL; }

// Creates the transcoder of national-language slot SLOT on first need; false when it cannot be.
bool zfmttrans(uint64_t *&trans, const ZFmtShared *sh, int slot) {
  if (trans) return true;
  if (!sh->nls || !sh->nls[slot]) return false;
  trans = reinterpret_cast<ZNlsTransNew>(sh->nls[slot])(sh->nls, sh->encoding, 0, 0);
  return trans != nullptr;
}

uint32_t zfmtconvert(uint64_t *trans, const void *src, uint64_t n, void *dst, uint64_t cap, uint64_t *len) {
  return reinterpret_cast<ZTransConvert>(trans[ZTRANS_CONVERT])(trans, src, n, dst, cap, len, 0);
}

}  // namespace

int zfmtvalue(ZFmtRecord *rec, int32_t idx) {
  const ZFmtShared *sh = rec->shared;
  if (!sh) return 1;
  if (idx < 0 || idx >= sh->nvars) return 2;
  const ZFmtVarInfo &vi = sh->vars[idx];
  ZFmtItem *item = rec->items[idx];
  if (item->outconv == 2 && !zfmttrans(rec->outtrans, sh, ZNLS_TRANS_OUT)) return 1;
  if (item->inconv == 2 && !zfmttrans(rec->intrans, sh, ZNLS_TRANS_IN)) return 1;
  rec->outlen = 0;
  item->output = rec->work;
  item->capacity = uint32_t(sh->maxwidth);
  if (vi.kind == 1) {
    bool conv = item->outconv == 2;
    item->width = conv ? vi.natwidth : vi.dispwidth;
    item->decimals = vi.decimals;
    item->value = &rec->number;
    item->valuelen = 8;
    item->format(item, 0);
    uint32_t len = item->outlen;
    if (len == 0 || len > item->capacity) return 3;  // nothing, or more than the buffer holds
    if (!conv) {
      std::memcpy(rec->outtext, rec->work, len);
      rec->outlen = len;
      return 0;
    }
    // Right-aligned in the display width: blanks first, then the converted text.
    int64_t pad = int64_t(vi.dispwidth) - int64_t(len);
    if (pad > 0) std::memset(rec->outtext, ' ', size_t(pad));
    else pad = 0;
    uint64_t got = 0;
    if (!zfmtconvok(zfmtconvert(rec->outtrans, rec->work, 2ull * len, rec->outtext + pad, len, &got))) {
      rec->outlen = 0;
      return 4;
    }
    rec->outlen = got + uint64_t(pad);
    return 0;
  }
  if (item->inconv == 2) {
    uint64_t got = 0;
    if (!zfmtconvok(zfmtconvert(rec->intrans, rec->raw, uint64_t(rec->rawlen), rec->transbuf,
                                2ull * uint64_t(rec->rawlen), &got)))
      return 3;
    item->value = rec->transbuf;
    item->valuelen = uint32_t(got / 2);
  } else {
    item->value = rec->raw;
    item->valuelen = uint32_t(rec->rawlen);
  }
  item->width = vi.dispwidth;
  item->decimals = 0;
  item->format(item, 0);
  uint32_t len = item->outlen;
  if (len == 0 || len > item->capacity) return 3;
  if (item->outconv == 2) {
    uint64_t got = 0;
    if (!zfmtconvok(zfmtconvert(rec->outtrans, rec->work, 2ull * len, rec->outtext, uint64_t(sh->maxwidth), &got))) {
      rec->outlen = 0;
      return 4;
    }
    rec->outlen = got;
    return 0;
  }
  std::memcpy(rec->outtext, rec->work, len);
  rec->outlen = len;
  return 0;
}

// The cached observation record: its layout and host variable lists (zobsreclen) and the
// field fetcher that reads it (zobsfieldget). Field order as in zobs.h.
#include <cstdarg>
#include <cstring>

#include "design/levels/zlevel.h"
#include "design/levels/zobs.h"
#include "host/zmem.h"
#include "host/zmissval.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"

namespace {

bool zobsismissing(double v) { return zmissp(v); }

// A CLASS variable's formatted width in the record (0 means 16; -1 the variable's own width).
int zobsfmtwidth(const ZClassVar &cv) {
  if (cv.fmtwidth > 0) return cv.fmtwidth;
  if (cv.fmtwidth == 0) return 16;
  const ZVarDesc *d = cv.desc;
  if (!d) return 0;
  if (d->fmtnamelen || d->fmtnamelen2) return d->fmtwidth;
  return d->type == 2 ? d->defwidth : 12;
}

bool zobsischar(const ZVarDesc *d) { return d && d->type == 2; }

// Storage length of a raw CLASS value: 8 for a number, the storage length of a character value.
int64_t zobsrawlen(const ZClassVar &cv) { return zobsischar(cv.desc) ? int64_t(cv.desc->length) : 8; }

int zobsnweights(const ZLevRequest *req) { return req->weights ? int(req->nweights) : 0; }

// N values of the record at FROM into TO; one value, the usual case, copied in line.
void zobsdoubles(double *to, const uint8_t *from, int64_t n) {
  if (n == 1)
    std::memcpy(to, from, 8);
  else if (n > 1)
    std::memcpy(to, from, 8 * size_t(n));
}

// Whether the record has a CLASS variable's entry (only the full record formats them).
bool zobsanyclass(const ZDesign *d) {
  for (int j = 0; j < d->nclass; ++j)
    if (d->classvars[j].desc) return true;
  return false;
}

// Calls EMIT(descriptor, offset, length, kind) for every field of the record in order and
// returns the record's length. A CLASS variable whose format is wider than its formatted width
// is warned once: in the full layout before its formatted entry, in the short layout after the
// raw entry of a numeric CLASS variable.
template <class F> int64_t zobslayout(const ZLevRequest *req, uint8_t mode, F emit) {
  const ZDesign *d = req->design;
  int64_t off = 0;
  for (int i = 0; i < d->nnum; ++i, off += 8) emit(d->numvars[i].desc, off, 8, ZVL_RAW);
  if (req->xslot) emit(req->xslot->desc, off, 8, ZVL_RAW), off += 8;
  for (uint32_t r = 0; r < req->nresponses; ++r, off += 8)
    emit(zobsrespvar(req->responses[r].desc), off, 8, ZVL_RAW);
  if (req->resp1slot) emit(req->resp1slot->desc, off, 8, ZVL_RAW), off += 8;
  if (req->resp2slot) emit(req->resp2slot->desc, off, 8, ZVL_RAW), off += 8;
  if (mode == 1)
    for (int j = 0; j < d->nclass; ++j) {
      const ZClassVar &cv = d->classvars[j];
      if (!cv.desc) continue;
      int w = zobsfmtwidth(cv);
      zlevtoolong(req->design->classvars[j]);
      emit(cv.desc, off, w, ZVL_FORMATTED);
      off += w;
    }
  int nw = zobsnweights(req);
  if (nw == 0) off += 8;
  for (int k = 0; k < nw; ++k, off += 8) emit(req->weights[k].desc, off, 8, ZVL_RAW);
  emit(req->freqslot ? req->freqslot->desc : nullptr, off, 8, ZVL_RAW);
  off += 8;
  for (int j = 0; j < d->nclass; ++j) {
    const ZClassVar &cv = d->classvars[j];
    if (!cv.desc) continue;
    int64_t n = zobsrawlen(cv);
    emit(cv.desc, off, n, ZVL_RAW);
    if (mode != 1 && !zobsischar(cv.desc)) zlevtoolong(req->design->classvars[j]);
    off += n;
  }
  return off;
}

}  // namespace

int zobslistput(ZDsReader *ds, ZDsVarList *list, const ZVarDesc *vd, int64_t off, int64_t len,
                int32_t kind) {
  if (!vd) return 1;
  int32_t vn = vd->varnum;
  if (vn == 0) vxDsVarFind(ds, vd->name, vd->namelen, &vn, 0);
  if (vn <= 0) return 1;
  if (kind == ZVL_FORMATTED) vxVarAccessSet(ds, 70, &vn, 1);
  return vxDsVarListSet(list, vn, off, nullptr, len, kind, 0, 0) != 0 ? 1 : 0;
}

namespace {

// Lays out the record of the given mode (1 formatted, 0 unformatted) and creates its host
// variable list and record buffer in the reader holder. 0, or 1 on failure.
int zobsbuild(ZLevRequest *req, uint8_t mode) {
  ZReaderHolder *h = req->holder;
  const ZDesign *d = req->design;
  ZDsVarList *list = nullptr;
  // Room for every entry the layout can make.
  const int64_t count = int64_t(req->nresponses) + zobsnweights(req) + d->nnum + d->nclass * (mode == 1 ? 2 : 1) +
                        (req->xslot ? 1 : 0) + (req->resp1slot ? 1 : 0) + 2;
  if (vxDsVarListCreate(h->reader, count, &list) != 0 || !list) return 1;
  int64_t len =
      zobslayout(req, mode, [&](const ZVarDesc *vd, int64_t off, int64_t n, int32_t kind) {
        zobslistput(h->reader, list, vd, off, n, kind);
      });
  vxDsVarListCommit(list);
  // A rebuilt layout frees the buffer of the old one; both live in the step's task pool.
  ZPool *pool = zdespool();
  uint8_t *&old = mode == 1 ? h->fmtbuf : h->rawbuf;
  if (old) zpoolfree(pool, old);
  old = nullptr;
  auto *buf = len > 0 ? static_cast<uint8_t *>(zdesmemget(pool, uint64_t(len), ZPOOL_TABLE)) : nullptr;
  if (mode == 1) {
    h->fmtlist = list;
    h->fmtbuf = buf;
  } else {
    h->rawlist = list;
    h->rawbuf = buf;
  }
  return 0;
}

}  // namespace

// zobsreclen: builds the full layout when formatted values are wanted (WANT 1) and it does not
// exist yet, then the short layout when it does not exist yet. 0, or 1 without a reader holder
// or a design; a record buffer that cannot be allocated ends the step with 1016.
int zobsreclen(ZLevRequest *req, uint8_t want) {
  ZReaderHolder *h = req->holder;
  if (!h || !req->design) return 1;
  int rc = 0;
  if (want == 1 && !h->fmtlist) rc |= zobsbuild(req, 1);
  if (!h->rawlist) rc |= zobsbuild(req, 0);
  return rc;
}

// zobsfieldget: copies fields of the current observation into the arguments named by the code
// letters (z numeric values, y responses, w weight, u numeric CLASS raw values, f frequency,
// c formatted CLASS values, b character CLASS raw values); other letters take no argument.
int zobsfieldget(ZLevRequest *req, const char *codes, ...) {
  double *z = nullptr, *y = nullptr, *w = nullptr, *u = nullptr, *f = nullptr;
  char **c = nullptr;
  struct Raw {
    char *p;
    int32_t len;
  } *b = nullptr;
  uint8_t mode = req->fetchmode;
  va_list ap;
  va_start(ap, codes);
  for (const char *p = codes; p && *p; ++p) {
    switch (*p) {
      case 'z': z = va_arg(ap, double *); break;
      case 'y': y = va_arg(ap, double *); break;
      case 'w': w = va_arg(ap, double *); break;
      case 'u': u = va_arg(ap, double *); break;
      case 'f': f = va_arg(ap, double *); break;
      case 'c': c = va_arg(ap, char **), mode = 1; break;
      case 'b': b = va_arg(ap, Raw *); break;
      default: break;
    }
  }
  va_end(ap);
  if (req->weights && req->nweights == 0) req->nweights = 1;
  if (!req->weights && req->nweights != 0) req->nweights = 0;
  ZReaderHolder *h = req->holder;
  const ZDesign *d = req->design;
  // The full record of a design without a CLASS variable to format would be the unformatted
  // one, entry for entry: it is not laid out, the unformatted one serves.
  if (mode == 1 && d && !zobsanyclass(d)) mode = 0;
  if ((mode == 1 && !h->fmtlist) || (mode == 0 && !h->rawlist)) zobsreclen(req, mode);
  // Without formatted values asked for, the unformatted record serves: it holds every other
  // field, and no CLASS value is formatted for nothing.
  if (!c && mode == 1 && h->rawlist) mode = 0;
  ZDsVarList *list = mode == 1 ? h->fmtlist : h->rawlist;
  uint8_t *rec = mode == 1 ? h->fmtbuf : h->rawbuf;
  if (list) {
    void *mdata = list->holder ? *reinterpret_cast<void **>(static_cast<uint8_t *>(list->holder) + 0x20) : nullptr;
    if ((list->flags & 0x01) && mdata) {
      list->dest = rec;
      list->methoddata = mdata;
      list->fill->fill(list);
    } else {
      vxDsListGet(list, rec);
    }
  }
  if (!rec) return 1;
  auto dbl = [&](int64_t off) {
    double v;
    std::memcpy(&v, rec + off, 8);
    return v;
  };
  int64_t off = 0;
  if (z) zobsdoubles(z, rec, d->nnum);
  off += 8 * int64_t(d->nnum > 0 ? d->nnum : 0);
  if (req->xslot) req->xslot->value = dbl(off), off += 8;
  if (y) zobsdoubles(y, rec + off, int64_t(req->nresponses));
  off += 8 * int64_t(req->nresponses);
  if (req->resp1slot) req->resp1slot->value = dbl(off), off += 8;
  if (req->resp2slot) req->resp2slot->value = dbl(off), off += 8;
  if (mode == 1)
    for (int j = 0; j < d->nclass; ++j) {
      const ZClassVar &cv = d->classvars[j];
      if (!cv.desc) continue;
      int wd = zobsfmtwidth(cv);
      if (c && c[j]) std::memcpy(c[j], rec + off, size_t(wd));
      off += wd;
    }
  int nw = zobsnweights(req);
  if (nw >= 1 && w) {
    double sum = 0, v;
    bool missing = false;
    for (int k = 0; k < nw && !missing; ++k) {
      v = dbl(off + 8 * k);
      sum += v;
      missing = zobsismissing(v) || zobsismissing(sum);
    }
    if (missing) std::memcpy(w, &ZMISSING_BITS, 8);
    else *w = sum / nw;
  }
  off += 8 * (nw ? nw : 1);
  if (f && req->freqslot) *f = dbl(off);
  off += 8;
  if (u || b) {
    int iu = 0, ib = 0;
    for (int j = 0; j < d->nclass; ++j) {
      const ZClassVar &cv = d->classvars[j];
      if (!cv.desc) continue;
      int64_t n = zobsrawlen(cv);
      if (zobsischar(cv.desc)) {
        if (b && b[ib].p) std::memcpy(b[ib].p, rec + off, size_t(n));
        ++ib;
      } else {
        if (u) u[iu] = dbl(off);
        ++iu;
      }
      off += n;
    }
  }
  return 1;
}

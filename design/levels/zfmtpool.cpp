// The Format pool (see zfmtpool.h). Everything lives in the named pool "Format pool" of the
// kernel object, so that one deletion releases it; the format items are the host's, one bound
// per thread and variable through vxFormatRegister.
#include "design/levels/zfmtpool.h"

#include <cstring>

#include "host/zkernel.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"

namespace {

using NpAlloc = void *(*)(void *pool, uint64_t size, uint32_t flags);
using ObjRelease = void (*)(void *obj);
using ExtCreate = uint64_t *(*)(uint64_t *ext, void *block, void *, void *);
using FmtCtxSet = int (*)(uint64_t *formatter, uint64_t value);

// A request for 0 bytes is raised to 8. Callers test for null and clear the blocks whose first
// contents matter.
void *zfmtget(void *pool, uint64_t size) {
  return zobjslot<NpAlloc>(pool, ZNPOOL_ALLOC)(pool, size ? size : 8, 0x80000000u);
}

void zfmtrelease(void *obj) {
  if (obj) zobjslot<ObjRelease>(obj, ZOBJ_DESTROY)(obj);
}

// The encoding of the session: registry entry VXNLS.QLN_SESSION_CEI (an integer).
bool zfmtencoding(uint32_t *enc) {
  static const char16_t name[] = u"VXNLS.QLN_SESSION_CEI";
  int64_t value = 0, size = 8;
  // The length counts UTF-16 units without the terminating zero.
  if (vxNameValueGet(name, int64_t(sizeof name / 2 - 1), ZNV_INT64, &value, &size) != 0) return false;
  *enc = uint32_t(value);
  return true;
}

}  // namespace

void zfmtwidths(const ZVarDesc *desc, int32_t mode, int32_t *width, int32_t *raw) {
  const bool formatted = desc->fmtnamelen != 0 || desc->fmtnamelen2 != 0;
  *raw = mode == -2 ? desc->declen : desc->valuelen;
  // Under mode -1 an unformatted character variable of length 20 gets 20 and an unformatted number
  // 12; under mode 8 both get 8.
  if (mode == -1) *width = formatted ? desc->fmtwidth : desc->type == 2 ? desc->declen : 12;
  else if (mode == -2) *width = desc->fmtwidth;
  else if (mode == 0) *width = 16;
  else *width = mode;
}

// Builds in the order that cleanup relies on: pool and blocks, encoding, extension, formatter,
// then one binding per thread and variable. The text buffers come last because their sizes depend
// on the widths gathered while binding.
ZFormatPool *zfmtpoolnew(ZDsReader *ds, const int32_t *varnums, int count, int threads, int32_t *rc,
                         int32_t widthmode) {
  int32_t dummy = 0;
  if (!rc) rc = &dummy;
  if (!varnums || count < 1 || threads < 1) {
    *rc = 2;
    return nullptr;
  }
  *rc = 0;
  ZPoolAttr attr{};
  void *pool = vxPoolCreateNamed(&attr, nullptr, "Format pool");
  if (!pool) {
    *rc = 1;
    return nullptr;
  }
  // Enough until the extension is loaded: every block made so far lives in the pool and goes with
  // it.
  auto fail = [&](int32_t code) -> ZFormatPool * {
    *rc = code;
    zfmtrelease(pool);
    return nullptr;
  };
  auto *fp = static_cast<ZFormatPool *>(zfmtget(pool, sizeof(ZFormatPool)));
  if (!fp) return fail(1);
  // Zeroed members let zfmtpoolfree work on a half-built pool, where null or 0 means not made yet.
  std::memset(fp, 0, sizeof *fp);
  fp->pool = pool;
  fp->ds = ds;
  fp->nthreads = threads;
  fp->shared.nvars = count;
  fp->shared.nls = static_cast<uint64_t *>(zknls());
  fp->shared.vars = static_cast<ZFmtVarInfo *>(zfmtget(pool, sizeof(ZFmtVarInfo) * uint64_t(count)));
  fp->varnums = static_cast<int32_t *>(zfmtget(pool, 4u * uint64_t(count)));
  fp->records = static_cast<ZFmtRecord *>(zfmtget(pool, sizeof(ZFmtRecord) * uint64_t(threads)));
  fp->bindings = static_cast<int32_t *>(zfmtget(pool, 4u * uint64_t(count) * uint64_t(threads)));
  fp->fmtwidths = static_cast<int32_t *>(zfmtget(pool, 4u * uint64_t(count)));
  if (!fp->shared.vars || !fp->varnums || !fp->records || !fp->bindings || !fp->fmtwidths) return fail(1);
  std::memset(fp->varnums, 0, 4u * size_t(count));
  std::memset(fp->records, 0, sizeof(ZFmtRecord) * size_t(threads));
  std::memset(fp->bindings, 0, 4u * size_t(count) * size_t(threads));
  if (!zfmtencoding(&fp->shared.encoding)) return fail(3);
  fp->ext = static_cast<uint64_t *>(vxExtensionLoad(u"vxefmt", int64_t{6}, nullptr));
  if (!fp->ext) return fail(1);
  // Whatever fails from here releases the bindings made and the extension with the pool.
  auto failext = [&](int32_t code) {
    // zfmtpoolfree clears the pointer it is given, so it gets a copy. The code is stored after the
    // cleanup.
    ZFormatPool *made = fp;
    zfmtpoolfree(&made);
    *rc = code;
    return static_cast<ZFormatPool *>(nullptr);
  };
  fp->formatter = zobjslot<ExtCreate>(fp->ext, ZEXT_CREATE)(fp->ext, nullptr, nullptr, nullptr);
  if (!fp->formatter || zobjslot<FmtCtxSet>(fp->formatter, 3)(fp->formatter, vxContextValueGet(0)) != 0)
    return failext(1);
  for (int t = 0; t < threads; ++t) {
    ZFmtRecord &r = fp->records[t];
    r.shared = &fp->shared;
    r.items = static_cast<ZFmtItem **>(zfmtget(pool, 8u * uint64_t(count)));
    if (!r.items) return failext(1);
    for (int i = 0; i < count; ++i) {
      int32_t vn = varnums[i];
      ZVarDesc *desc = nullptr;
      if (vxVarDescGet(ds, vn, &desc) != 0 || !desc) return failext(1);
      // Filled in as the first thread proceeds, so after a failure the entries not reached are
      // still 0 and zfmtpoolfree skips them.
      if (t == 0) fp->varnums[i] = vn;
      if (vxFormatRegister(ztaskmemctx(), vxContextValueGet(0), ds, 70, &vn, 1, 0, fp->ext) != 0 ||
          !desc->fmthandle)
        return failext(1);
      // Binding and handle are copied out straight after registering, because the descriptor has
      // room for just one of each and the next thread registers the same variable.
      fp->bindings[int64_t(t) * count + i] = desc->fmtbinding;
      auto *item = static_cast<ZFmtItem *>(desc->fmthandle);
      r.items[i] = item;
      // These facts are the same for every thread, so the first one gathers them.
      if (t == 0) {
        // The item formats in the format's own width, as the observation record does; the
        // level collection cuts or pads the text to the variable's formatted width.
        ZFmtVarInfo &vi = fp->shared.vars[i];
        vi.kind = desc->type == 2 ? 2 : 1;
        vi.dispwidth = vi.natwidth = item->width;
        vi.decimals = item->decimals;
        int32_t width = 0, raw = 0;
        zfmtwidths(desc, widthmode, &width, &raw);
        fp->fmtwidths[i] = width > 0 ? width : int32_t(item->width);
        // The buffers must hold both the item's own width and the width the text is cut or padded
        // to: with 12 and 8, maxwidth becomes at least 12.
        for (int32_t w : {fp->fmtwidths[i], int32_t(item->width)})
          if (w > fp->shared.maxwidth) fp->shared.maxwidth = w;
        if (raw > fp->longestraw) fp->longestraw = raw;
      }
    }
  }
  // At least 1, so that no buffer size comes out as 0.
  const uint64_t widest = uint64_t(fp->shared.maxwidth > 0 ? fp->shared.maxwidth : 1);
  const uint64_t raw = uint64_t(fp->longestraw);
  for (int t = 0; t < threads; ++t) {
    ZFmtRecord &r = fp->records[t];
    // With widest 12 and longest raw value 20, work gets 20 + 24 = 44 bytes, outtext 25 and
    // transbuf 40.
    r.work = static_cast<uint8_t *>(zfmtget(pool, raw + 2 * widest));
    r.outtext = static_cast<uint8_t *>(zfmtget(pool, 2 * widest + 1));
    r.transbuf = static_cast<uint8_t *>(zfmtget(pool, 2 * (raw > widest ? raw : widest)));
    if (!r.work || !r.outtext || !r.transbuf) return failext(1);
  }
  return fp;
}

// Also cleans up after a failed build. Bindings go back first, then the formatter, then the
// extension that made it, and the pool last.
void zfmtpoolfree(ZFormatPool **pp) {
  if (!pp || !*pp) return;
  ZFormatPool *fp = *pp;
  *pp = nullptr;
  const int count = fp->shared.nvars;
  for (int t = 0; t < fp->nthreads; ++t) {
    ZFmtRecord &r = fp->records[t];
    // Every thread's binding of every variable goes back to the host.
    for (int i = 0; i < count; ++i) {
      int32_t &b = fp->bindings[int64_t(t) * count + i];
      if (b) vxFormatRelease(ztaskmemctx(), b);
      b = 0;
    }
    // Only the pointers are cleared; the items belong to the host.
    if (r.items) std::memset(r.items, 0, 8u * size_t(count));
    if (r.outtrans) zfmtrelease(r.outtrans);
    if (r.intrans) zfmtrelease(r.intrans);
    r.outtrans = r.intrans = nullptr;
  }
  if (fp->formatter) zfmtrelease(fp->formatter);
  if (fp->ext) {
    // The descriptors held the pool's format handles: cleared, and the variables prepared for
    // ordinary access again.
    for (int i = 0; i < count; ++i) {
      int32_t vn = fp->varnums[i];
      ZVarDesc *desc = nullptr;
      // Passes over variables the build never reached and those whose descriptor can no longer be
      // had.
      if (vn < 1 || vxVarDescGet(fp->ds, vn, &desc) != 0 || !desc) continue;
      desc->fmtbinding = 0;
      desc->fmthandle = nullptr;
      // Done after the handle is cleared, so that the variable is not prepared with the pool's
      // format still attached.
      vxVarAccessSet(fp->ds, 70, &vn, 1);
    }
    zfmtrelease(fp->ext);
  }
  // Must be last: the header fp, its records and its arrays all lie in this pool and are gone
  // afterwards.
  zfmtrelease(fp->pool);
}

// One output table through the output manager: see zouttable.h.
#include "core/zouttable.h"

#include <cstring>

#include "core/zprocctx.h"
#include "host/zhostctx.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"

// Drives output objects through attribute arrays passed to zobjcall, for tables with rows and
// columns and for factoids with label and value items. A ZOutTable carries the handles and two
// flags from open through columns, bind and rows to close, and the overloads taking only the
// context apply the same steps to ctx->table. A ZOutPiece sits on top of a table, gathers rows in
// a pool block and passes them on through ztabemitrows; it must be closed before its table is.
// Handles come back in the attribute slots that went in null.
void zoutcheck(int32_t status) {
  if (status < 0) zstatuschk(uint32_t(status));
}

void ztabopen(ZProcContext *ctx, ZOutTable *t, const char *name, ZHostString *label, int nextra,
              const ZOutAttr *extra) {
  // The standard attributes take five places, or six with a label, so six or seven extras fit and
  // later ones are dropped.
  ZOutAttr a[12];
  int n = 0;
  zattrtext(&a[n++], ZOK_SYSTEM, "kwp", 3);
  zattrtext(&a[n++], ZOK_KIND, "data", 4);
  zattrhandle(&a[n++], ZOK_NEWOBJ, nullptr);
  zattrint(&a[n++], ZOK_OPEN148, -1);
  zattrstr(&a[n++], ZOK_NAME, vxStringNew(name, -1));
  if (label) zattrstr(&a[n++], ZOK_LABEL, label);
  for (int i = 0; i < nextra && n < 12; i++) a[n++] = extra[i];
  zoutcheck(zobjcall(ctx->outmgr, nullptr, vxOutObjectOpen, uint64_t(n), a));
  // The optional label is added after the new-object attribute, so the handle is at index 2 with
  // or without one.
  t->obj = reinterpret_cast<ZOutHandle *>(a[2].value);
  t->bound = nullptr;
  t->colsended = false;
  // Each newly opened table tries whole pieces again, whatever the host answered for the one
  // before.
  t->rowbyrow = false;
}

void ztabcol(ZOutTable *t, const char *name, int64_t namelen, int type, const void *storage,
             ZHostString *label, int nattrs, const ZOutAttr *attrs) {
  // Three attributes are standard, four with a label, which leaves room for 13 or 12 of the
  // caller's; any beyond that are dropped.
  ZOutAttr a[16];
  int n = 0;
  zattrint(&a[n++], ZOK_COLTYPE, type);
  zattrstr(&a[n++], ZOK_NAME, vxStringNew(name, namelen));
  if (label) zattrstr(&a[n++], ZOK_LABEL, label);
  zattraddr(&a[n++], ZOK_STORAGE, ZOT_STORAGE, storage);
  for (int i = 0; i < nattrs && n < 16; i++) a[n++] = attrs[i];
  zoutcheck(zobjcall(t->obj, nullptr, vxOutColumnDefine, uint64_t(n), a));
}

void ztabprops(ZOutTable *t, int n, ZOutAttr *attrs) {
  zoutcheck(zobjcall(t->obj, nullptr, vxOutPropertySet, uint64_t(n), attrs));
}

void ztabendcols(ZOutTable *t) {
  zoutcheck(zobjcall(t->obj, nullptr, vxOutColumnsEnd, 0, nullptr));
  t->colsended = true;
}

void ztabbind(ZProcContext *ctx, ZOutTable *t, const char *tmpl, int nextra, const ZOutAttr *extra,
              bool key504) {
  // The flag stays set after a close, so binding the same object again does not end its columns
  // twice.
  if (!t->colsended) ztabendcols(t);
  ZOutAttr b[16];
  int n = 0;
  zattrhandle(&b[n++], ZOK_HANDLE, nullptr);
  zattrhandle(&b[n++], key504 ? ZOK_BINDOBJ : ZOK_HANDLE, t->obj);
  zattrstr(&b[n++], ZOK_TEMPLATE, vxStringNew(tmpl, -1));
  for (int i = 0; i < nextra && n < 16; i++) b[n++] = extra[i];
  zoutcheck(zobjcall(ctx->outmgr, nullptr, vxOutTemplateBind, uint64_t(n), b));
  // Slot 0 went in as a null handle and now holds the bound output, which ztabclose releases.
  t->bound = reinterpret_cast<ZOutHandle *>(b[0].value);
}

void ztabemit(ZOutTable *t) { zoutcheck(zobjcall(t->obj, nullptr, vxOutRowEmit, 0, nullptr)); }

void ztabemitrows(ZOutTable *t, int64_t n, const ZOutCells *cells, int32_t ncols,
                  const void *const *storage) {
  if (!t->rowbyrow) {
    ZOutAttr a[2];
    zattrint(&a[0], ZOK_ROWCOUNT, n);
    zattrclear(&a[1]);
    // The cell records travel as a pointer in the text field, with the column count, not a byte
    // size, as the length.
    a[1].key = ZOK_ROWCELLS;
    a[1].type = ZOT_CELLS;
    a[1].len = uint64_t(ncols);
    a[1].text = cells;
    const int32_t st = zobjcall(t->obj, nullptr, vxOutRowsEmit, 2, a);
    // Only the status for an unanswered method leads to the row loop; any other negative status
    // goes to zoutcheck, since repeating the rows could emit some twice.
    if (uint32_t(st) != ZOS_NOMETHOD) {
      zoutcheck(st);
      return;
    }
    t->rowbyrow = true;  // and so for the rest of the table
  }
  for (int64_t i = 0; i < n; i++) {
    for (int32_t k = 0; k < ncols; k++) {
      // A stride of 0 stays on the same cell for every row; with stride 8, row 3 is read 24 bytes
      // in.
      const char *cell = static_cast<const char *>(cells[k].cells) + i * cells[k].stride;
      // A fixed column's cell is its own storage, so it is skipped and may be of any type; the
      // 8-byte copy is for numbers gathered elsewhere.
      if (cell != storage[k]) std::memcpy(const_cast<void *>(storage[k]), cell, 8);
    }
    ztabemit(t);
  }
}

// Rows a piece holds: the varying cells of a piece stay in the cache between the module's
// writing them and the host's reading them, and the piece (40 KB for five columns) takes no
// memory of its own from the system.
constexpr int64_t kPieceRows = 1024;

void zpieceopen(ZOutPiece *pc, ZPool *pool, ZOutTable *t, int32_t ncols, const void *const *storage,
                int32_t nvary, const double *const *vary) {
  *pc = ZOutPiece{};
  pc->t = t;
  pc->pool = pool;
  pc->ncols = ncols;
  pc->nvary = nvary;
  pc->cap = kPieceRows;
  // Each column takes 24 bytes for its cell record and storage pointer; each varying column takes
  // one pointer and 1024 doubles. Five columns that all vary need 120 + 40 * 1025 = 41120 bytes.
  const uint64_t bytes = 24 * uint64_t(ncols) + 8 * uint64_t(nvary) * (1 + uint64_t(kPieceRows));
  pc->block = pool->alloc(pool, bytes, ZPOOL_WORK);
  // The record was cleared above, so buf is null here and zpieceadd emits each row directly.
  if (!pc->block) return;
  pc->cells = static_cast<ZOutCells *>(pc->block);
  pc->storage = reinterpret_cast<const void **>(pc->cells + ncols);
  pc->vary = reinterpret_cast<const double **>(pc->storage + ncols);
  pc->buf = reinterpret_cast<double *>(pc->vary + nvary);
  for (int32_t c = 0; c < ncols; c++) {
    // Every column starts as fixed, read from its storage with stride 0; the loop below redirects
    // those that vary.
    pc->cells[c] = ZOutCells{storage[c], 0};
    pc->storage[c] = storage[c];
  }
  for (int32_t k = 0; k < nvary; k++) {
    pc->vary[k] = vary[k];
    // Columns are matched by storage address, so vary must hold the same pointers as storage. The
    // cells of varying column k start at buf[k * 1024], so column 2 starts at buf[2048].
    for (int32_t c = 0; c < ncols; c++)
      if (storage[c] == vary[k]) pc->cells[c] = ZOutCells{pc->buf + k * kPieceRows, 8};
  }
}

// An empty piece makes no output call, so flushing twice does no harm.
void zpieceflush(ZOutPiece *pc) {
  if (pc->n > 0) ztabemitrows(pc->t, pc->n, pc->cells, pc->ncols, pc->storage);
  pc->n = 0;
}

void zpiececlose(ZOutPiece *pc) {
  if (!pc->block) return;
  // The rows left must go out before the block is freed, because their cells lie in it.
  zpieceflush(pc);
  zpoolfree(pc->pool, pc->block);
  pc->block = nullptr;
  // With buf null, a later zpieceadd emits its row directly instead of writing into the freed
  // block.
  pc->buf = nullptr;
}

void ztabclose(ZProcContext *ctx, ZOutTable *t, int nattrs, ZOutAttr *attrs) {
  zoutcheck(zobjcall(t->obj, nullptr, vxOutObjectClose, uint64_t(nattrs), attrs));
  ZOutAttr r;
  zattrhandle(&r, ZOK_HANDLE, t->bound);
  zoutcheck(zobjcall(ctx->outmgr, nullptr, vxOutObjectRelease, 1, &r));
  t->bound = nullptr;
}

void ztabopen(ZProcContext *ctx, const char *name, ZHostString *label, int nextra, const ZOutAttr *extra) {
  ztabopen(ctx, &ctx->table, name, label, nextra, extra);
}

void ztabcol(ZProcContext *ctx, const char *name, int64_t namelen, int type, const void *storage,
             ZHostString *label, int nattrs, const ZOutAttr *attrs) {
  ztabcol(&ctx->table, name, namelen, type, storage, label, nattrs, attrs);
}

void ztabprops(ZProcContext *ctx, int n, ZOutAttr *attrs) { ztabprops(&ctx->table, n, attrs); }

void ztabbind(ZProcContext *ctx, const char *tmpl, bool key504, ZHostString *footnote) {
  ZOutAttr f;
  // Without a footnote f stays unset, but the count passed below is then 0 and it is not read.
  if (footnote) zattrstr(&f, ZOK_FOOTNOTE, footnote);
  ztabbind(ctx, &ctx->table, tmpl, footnote ? 1 : 0, &f, key504);
}

void ztabemit(ZProcContext *ctx) { ztabemit(&ctx->table); }

void ztabclose(ZProcContext *ctx) { ztabclose(ctx, &ctx->table); }

// The template goes in with the open call, so a factoid needs no separate bind; its name and
// labels are set on the object afterwards.
ZOutHandle *zfactopen(ZProcContext *ctx, const char *tmpl, const char *name, int set, int number) {
  ZOutAttr a[4];
  zattrtext(&a[0], ZOK_SYSTEM, "kwp", 3);
  zattrtext(&a[1], ZOK_KIND, "factoid", 7);
  zattrhandle(&a[2], ZOK_NEWOBJ, nullptr);
  zattrstr(&a[3], ZOK_TEMPLATE, vxStringNew(tmpl, -1));
  zoutcheck(zobjcall(ctx->outmgr, nullptr, vxOutObjectOpen, 4, a));
  auto *f = reinterpret_cast<ZOutHandle *>(a[2].value);
  ZOutAttr s[3];
  zattrstr(&s[0], ZOK_NAME, vxStringNew(name, -1));
  ZHostString *label = vxStringFromMessage(set, number);  // one string serves both
  zattrstr(&s[1], ZOK_ROWLABEL, label);
  zattrstr(&s[2], ZOK_LABEL, label);
  zoutcheck(zobjattr(f, ZOE_SET, 3, s));
  return f;
}

void zfactadd(ZOutHandle *f, ZHostString *label, ZOutAttr value, int decimals) {
  ZOutAttr a[3];
  int n = 0;
  zattrstr(&a[n++], ZOK_LABEL, label);
  if (decimals >= 0) zattrint(&a[n++], ZOK_DECIMALS, decimals);
  a[n] = value;
  // Whatever key the caller's attribute carried is replaced; its type and value are kept.
  a[n++].key = ZOK_VALUE;
  zoutcheck(zobjcall(f, nullptr, vxOutFactoidAdd, uint64_t(n), a));
}

void zfactcont(ZOutHandle *f, ZHostString *value) {
  ZOutAttr a[2];
  zattrint(&a[0], ZOK_CONTINUE, 2);
  zattrstr(&a[1], ZOK_VALUE, value);
  zoutcheck(zobjcall(f, nullptr, vxOutFactoidAdd, 2, a));
}

// Releases the object itself, unlike ztabclose, so the handle must not be used afterwards.
void zfactclose(ZOutHandle *f) {
  zoutcheck(zobjcall(f, nullptr, vxOutObjectClose, 0, nullptr));
  zoutcheck(zobjrelease(f));
}

// Fills two adjacent attributes, so the third pair of an array starts at a[4]. The count given to
// ztabprops is of attributes: 6 for three pairs.
void zpropint(ZOutAttr *a, const char *name, int64_t v) {
  zattrstr(&a[0], ZOK_PROPNAME, vxStringNew(name, -1));
  zattrint(&a[1], ZOK_VALUE, v);
}

void zpropbool(ZOutAttr *a, const char *name, bool v) {
  zattrstr(&a[0], ZOK_PROPNAME, vxStringNew(name, -1));
  zattrbool(&a[1], ZOK_VALUE, v);
}

void zpropchar(ZOutAttr *a, const char *name, char v) {
  zattrstr(&a[0], ZOK_PROPNAME, vxStringNew(name, -1));
  zattrchar(&a[1], ZOK_VALUE, v);
}

void zpropstr(ZOutAttr *a, const char *name, ZHostString *v) {
  zattrstr(&a[0], ZOK_PROPNAME, vxStringNew(name, -1));
  zattrstr(&a[1], ZOK_VALUE, v);
}

// Iteration-history tables: see zitertable.h.
#include "core/zitertable.h"

#include "host/zsvc_core.h"

namespace {

// Builds an output table whose cells are read from a ZIterTable: three fixed columns from its
// iter, ridge and objective fields, and added columns from its values array. Open it, add the
// value columns, bind it, then for each row fill the fields and call zitertablerow, and close
// last. The columns hold addresses into the record, so the record must stay in place until the
// last row is out. A negative status from an output call goes to zstatuschk.
void check(int32_t st) {
  if (st < 0) zstatuschk(uint32_t(st));
}

// One column: type 3 (integer) or 5 (number); parameter columns take the "value" template with
// width 12 and as many decimals as fit.
void column(ZOutHandle *t, const char *name, int64_t len, int type, const void *storage, ZHostString *label,
            bool param) {
  // Four attributes are common to both kinds of column and param adds three, which fills the array
  // exactly.
  ZOutAttr a[7];
  int n = 0;
  zattrint(&a[n++], ZOK_COLTYPE, type);
  zattrstr(&a[n++], ZOK_NAME, vxStringNew(name, len));
  zattrstr(&a[n++], ZOK_LABEL, label ? label : vxStringNew(name, len));
  zattraddr(&a[n++], ZOK_STORAGE, ZOT_STORAGE, storage);
  if (param) {
    zattrstr(&a[n++], ZOK_TEMPLATE, vxStringNew("value", 5));
    zattrint(&a[n++], ZOK_WIDTH, 12);
    zattrint(&a[n++], ZOK_DECIMALS, 99);
  }
  check(zobjcall(t, nullptr, vxOutColumnDefine, uint64_t(n), a));
}

}  // namespace

ZIterTable *zitertableopen(ZProcContext *ctx, ZPool *pool, int nvalues, const char *name, int64_t namelen,
                           ZHostString *label) {
  auto *it = static_cast<ZIterTable *>(pool->alloc(pool, sizeof(ZIterTable), 0x3006));
  if (!it) return nullptr;
  // One double more than nvalues: with nvalues 3 the block is 32 bytes and indices 0 to 3 fit.
  it->values = static_cast<double *>(pool->alloc(pool, 8 * uint64_t(nvalues + 1), 0x3006));
  if (!it->values) return nullptr;
  ZOutAttr a[6];
  zattrtext(&a[0], ZOK_SYSTEM, "kwp", 3);
  zattrtext(&a[1], ZOK_KIND, "data", 4);
  zattrhandle(&a[2], ZOK_NEWOBJ, nullptr);
  zattrint(&a[3], ZOK_OPEN148, -1);
  zattrstr(&a[4], ZOK_NAME, vxStringNew(name, namelen));
  zattrstr(&a[5], ZOK_LABEL, label);
  check(zobjcall(ctx->outmgr, nullptr, vxOutObjectOpen, 6, a));
  // The open call returns the new object through the third attribute, so this index must follow
  // that attribute's position.
  it->table = reinterpret_cast<ZOutHandle *>(a[2].value);
  column(it->table, "Iter", 4, 3, &it->iter, vxStringFromMessage(0, 340), false);
  column(it->table, "Ridge", 5, 5, &it->ridge, vxStringFromMessage(0, 341), false);
  column(it->table, "Loglike", 7, 5, &it->objective, vxStringFromMessage(0, 342), false);
  return it;
}

void zitertablecolumn(ZIterTable *it, int i, const char *name, int64_t len, ZHostString *label) {
  column(it->table, name, len, 5, &it->values[i], label, true);
}

// Ends the column list first, so zitertablecolumn must not be called after this. The first handle
// attribute goes in null and comes back as the bound output; the second names the table.
void zitertablebind(ZProcContext *ctx, ZIterTable *it, const char *tmpl, int64_t tmpllen) {
  check(zobjcall(it->table, nullptr, vxOutColumnsEnd, 0, nullptr));
  ZOutAttr b[3];
  zattrhandle(&b[0], ZOK_HANDLE, nullptr);
  zattrhandle(&b[1], ZOK_HANDLE, it->table);
  zattrstr(&b[2], ZOK_TEMPLATE, vxStringNew(tmpl, tmpllen));
  check(zobjcall(ctx->outmgr, nullptr, vxOutTemplateBind, 3, b));
  it->bound = reinterpret_cast<ZOutHandle *>(b[0].value);
}

void zitertablerow(ZIterTable *it) { check(zobjcall(it->table, nullptr, vxOutRowEmit, 0, nullptr)); }

// Needs an earlier zitertablebind, which is what sets the bound handle released here.
void zitertableclose(ZProcContext *ctx, ZIterTable *it) {
  check(zobjcall(it->table, nullptr, vxOutObjectClose, 0, nullptr));
  ZOutAttr r;
  zattrhandle(&r, ZOK_HANDLE, it->bound);
  check(zobjcall(ctx->outmgr, nullptr, vxOutObjectRelease, 1, &r));
}

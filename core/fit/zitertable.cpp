// Iteration-history tables: see zitertable.h.
#include "core/fit/zitertable.h"

#include "host/zmem.h"
#include "host/zsvc_core.h"

namespace {

// One column: type 3 (integer) or 5 (number), labelled LABEL (the name when null); parameter
// columns take the "value" template with width 12 and as many decimals as fit.
void column(ZIterTable *it, const char *name, int64_t len, int type, const void *storage, ZHostString *label,
            bool param) {
  // Filled only for parameter columns; otherwise the count of 0 passed to ztabcol says there are
  // no attributes, and the entries stay unset.
  ZOutAttr a[3];
  if (param) {
    zattrstr(&a[0], ZOK_TEMPLATE, vxStringNew("value", 5));
    zattrint(&a[1], ZOK_WIDTH, 12);
    zattrint(&a[2], ZOK_DECIMALS, 99);
  }
  ztabcol(&it->table, name, len, type, storage, label ? label : vxStringNew(name, len), param ? 3 : 0, a);
}

}  // namespace

// Both allocations come before ztabopen, so a null return leaves no table open for the caller to
// close.
ZIterTable *zitertableopen(ZProcContext *ctx, ZPool *pool, int nvalues, const char *name, ZHostString *label) {
  auto *it = static_cast<ZIterTable *>(pool->alloc(pool, sizeof(ZIterTable), ZPOOL_TABLE));
  if (!it) return nullptr;
  // The extra element keeps the request above zero bytes: nvalues 0 asks for 8 bytes, nvalues 3
  // for 32.
  it->values = static_cast<double *>(pool->alloc(pool, 8 * uint64_t(nvalues + 1), ZPOOL_TABLE));
  if (!it->values) return nullptr;
  ztabopen(ctx, &it->table, name, label);
  // Columns are given the addresses of the struct's fields, not values, so the struct must stay in
  // place while rows are emitted.
  column(it, "Iter", 4, 3, &it->iter, vxStringFromMessage(0, 340), false);
  column(it, "Ridge", 5, 5, &it->ridge, vxStringFromMessage(0, 341), false);
  column(it, "Loglike", 7, 5, &it->objective, vxStringFromMessage(0, 342), false);
  return it;
}

// The index is not checked against the nvalues given to zitertableopen, so the caller must keep it
// from 0 to nvalues - 1.
void zitertablecolumn(ZIterTable *it, int i, const char *name, int64_t len, ZHostString *label) {
  column(it, name, len, 5, &it->values[i], label, true);
}

void zitertablebind(ZProcContext *ctx, ZIterTable *it, const char *tmpl) { ztabbind(ctx, &it->table, tmpl); }

void zitertablerow(ZIterTable *it) { ztabemit(&it->table); }

void zitertableclose(ZProcContext *ctx, ZIterTable *it) { ztabclose(ctx, &it->table); }

// The plots' data objects, written by core/zouttable.cpp's calls on the context's table: open
// with the columns and the bind as data for graphs (key 2640) whose bound output goes into the
// plot's list (key 784), rows, and close with the release of the bound output.
#include <cstdio>

#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zmissing.h"
#include "plots/sg/zsg.h"
#include "plots/zplot.h"

// Opens one data object on the context's table. Each column keeps the address in its storage
// field, so that memory must stay in place until zsgobjclose.
void zsgobjopen(ZProcContext *ctx, const char *name, const char *label, const ZSgColumn *cols,
                int32_t ncols, ZBoundList *list) {
  ZOutAttr a[3];
  zattrint(&a[0], ZOK_OPT336, 0);
  ztabopen(ctx, name, vxStringNew(label, -1), 1, a);
  for (int32_t k = 0; k < ncols; k++) {
    int n = 0;
    // The attribute count restarts at 0 for each column: a text column (type 6) passes its length
    // and its template, any other type only the template.
    if (cols[k].type == 6) zattrint(&a[n++], ZOK_TEXTLEN, cols[k].textlen);
    zattrstr(&a[n++], ZOK_TEMPLATE, vxStringNew(cols[k].tcolumn, -1));
    ztabcol(ctx, cols[k].name, -1, cols[k].type, cols[k].storage, vxStringNew(cols[k].name, -1), n, a);
  }
  // With the list full, the handle goes to a local variable and the count stays. The rows are
  // still written, but the graph's list doesn't gain the object.
  const bool room = list->n < sizeof list->h / sizeof list->h[0];
  uint64_t spare = 0;
  zattrbool(&a[0], ZOK_GRAPHDATA, true);
  zattraddr(&a[1], ZOK_DATALINK, ZOT_PHSTRINGS, room ? &list->h[list->n] : &spare);
  ztabbind(ctx, &ctx->table, "stat.velmora.Phantom", 2, a);
  if (room) list->n++;
}

// Takes no row, because the columns were given addresses at the open. It writes what those cells
// hold now, so a cell not reset since the last call repeats its value.
void zsgrowemit(ZProcContext *ctx) { ztabemit(ctx); }

void zsgobjclose(ZProcContext *ctx) { ztabclose(ctx); }

namespace {

// The Phantom object's sixteen columns in order: name, template column, cell in the row.
struct PhantomColumn {
  const char *name, *tcolumn;
  double ZPhantomRow::*cell;
};
// Both functions below walk this table, so its order is the column order and the order of the
// storage addresses.
constexpr PhantomColumn kPhantom[16] = {
    {"XPlot", "Xvalue", &ZPhantomRow::xplot},     {"YPlot", "Yvalue", &ZPhantomRow::yplot},
    {"Freq", "Yvalue", &ZPhantomRow::freq},       {"Plabel", "Yvalue", &ZPhantomRow::plabel},
    {"PYval", "Yvalue", &ZPhantomRow::pyval},     {"Pupper", "Yvalue", &ZPhantomRow::pupper},
    {"Plower", "Yvalue", &ZPhantomRow::plower},   {"Yupper", "Yvalue", &ZPhantomRow::yupper},
    {"Ylower", "Yvalue", &ZPhantomRow::ylower},   {"Xvalue2", "Xvalue", &ZPhantomRow::xvalue2},
    {"Yvalue2", "Yvalue", &ZPhantomRow::yvalue2}, {"Yupper2", "Yvalue", &ZPhantomRow::yupper2},
    {"Ylower2", "Yvalue", &ZPhantomRow::ylower2}, {"Xupper2", "Xvalue", &ZPhantomRow::xupper2},
    {"Xlower2", "Xvalue", &ZPhantomRow::xlower2}, {"Censor", "Xvalue", &ZPhantomRow::censor}};

}  // namespace

// The caller's array needs room for 16 addresses; they point into the row and last as long as it
// does.
void zsgphantomstorage(const ZPhantomRow *row, const void **storage) {
  for (int k = 0; k < 16; k++) storage[k] = &(row->*kPhantom[k].cell);
}

// Returns the row whose cells the caller sets before each zsgrowemit; free it only after
// zsgobjclose.
ZPhantomRow *zsgphantomopen(ZProcContext *ctx, ZBoundList *list, const ZSgColumn *extra,
                            int32_t nextra) {
  ZPool *pool = ctx->workpool;
  auto *row = static_cast<ZPhantomRow *>(zmemget(pool, sizeof(ZPhantomRow), ZPOOL_WORK));
  // The fill treats the row as a plain array, so its sixteen doubles must lie together with yplot
  // first.
  double *cells = &row->yplot;
  for (int k = 0; k < 16; k++) cells[k] = ZMISSING;
  row->freq = 1.0;
  ZSgColumn cols[20];
  for (int k = 0; k < 16; k++) cols[k] = {kPhantom[k].name, kPhantom[k].tcolumn, 5, 0, &(row->*kPhantom[k].cell)};
  int32_t n = 16;
  // At most four extra columns fit after the sixteen; further ones are dropped.
  for (int32_t k = 0; k < nextra && n < 20; k++) cols[n++] = extra[k];
  zsgobjopen(ctx, "Phantom", "Phantom Data for Plots", cols, n, list);
  return row;
}

// Writes six attributes from a[0] and returns 6, the index at which the caller goes on. The
// handles and the inset are passed by pointer, so both must live until the graph is defined.
int zsggraphhead(ZOutAttr *a, const char *name, ZHostString *label, ZHostString *desc, const char *tmpl,
                 const ZBoundList *list, ZOutAttr *inset, int32_t ninset) {
  int n = 0;
  zattrstr(&a[n++], ZOK_NAME, vxStringNew(name, -1));
  zattrstr(&a[n++], ZOK_LABEL, label);
  zattrstr(&a[n++], ZOK_DESCRIPTION, desc);
  zattrstr(&a[n++], ZOK_TEMPLATE, vxStringNew(tmpl, -1));
  zattrclear(&a[n]);
  a[n].key = ZOK_GRAPHOBJS;
  a[n].type = ZOT_HANDLES;
  a[n].len = list->n;
  a[n++].text = list->h;
  zattrclear(&a[n]);
  a[n].key = ZOK_GRAPHATTRS;
  a[n].type = ZOT_ATTRS;
  a[n].len = uint64_t(ninset);
  a[n++].text = inset;
  return n;
}

// The offset goes out as text because it may be the word Auto, used when the statement or the
// option is absent. A given 0.05 becomes "0.05".
ZHostString *zsgoffset(const ZStmtNode *st, ZSlotNo slot) {
  const ZStmtSlot *s = st ? zplslot(st, slot) : nullptr;
  if (!s) return vxStringNew("Auto", -1);
  char b[32];
  std::snprintf(b, sizeof b, "%g", s->value.num);
  return vxStringNew(b, -1);
}

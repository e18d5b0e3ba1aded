// The output-object calls of the plots' data objects: open with the columns and the bind as
// data for graphs (key 2640) whose bound output goes into the plot's list (key 784), rows, and
// close with the release of the bound output.
#include "host/zsvc_core.h"
#include "numeric/zmissing.h"
#include "plots/sg/zsg.h"
#include "plots/zplot.h"

void zsgobjopen(ZProcContext *ctx, const char *name, const char *label, const ZSgColumn *cols,
                int32_t ncols, ZBoundList *list) {
  ZOutAttr a[7];
  zattrtext(&a[0], ZOK_SYSTEM, "kwp", 3);
  zattrtext(&a[1], ZOK_KIND, "data", 4);
  zattrhandle(&a[2], ZOK_NEWOBJ, nullptr);
  zattrint(&a[3], ZOK_OPEN148, -1);
  zattrstr(&a[4], ZOK_NAME, vxStringNew(name, -1));
  zattrstr(&a[5], ZOK_LABEL, vxStringNew(label, -1));
  zattrint(&a[6], ZOK_OPT336, 0);
  zplcheck(zobjcall(ctx->outmgr, nullptr, vxOutObjectOpen, 7, a));
  ctx->table.obj = reinterpret_cast<ZOutHandle *>(a[2].value);
  ctx->table.bound = nullptr;
  for (int32_t k = 0; k < ncols; k++) {
    ZOutAttr c[6];
    int n = 0;
    zattrint(&c[n++], ZOK_COLTYPE, cols[k].type);
    zattrstr(&c[n++], ZOK_NAME, vxStringNew(cols[k].name, -1));
    zattrstr(&c[n++], ZOK_LABEL, vxStringNew(cols[k].name, -1));
    if (cols[k].type == 6) zattrint(&c[n++], ZOK_TEXTLEN, cols[k].textlen);
    zattrstr(&c[n++], ZOK_TEMPLATE, vxStringNew(cols[k].tcolumn, -1));
    zattraddr(&c[n++], ZOK_STORAGE, ZOT_STORAGE, cols[k].storage);
    zplcheck(zobjcall(ctx->table.obj, nullptr, vxOutColumnDefine, uint64_t(n), c));
  }
  zplcheck(zobjcall(ctx->table.obj, nullptr, vxOutColumnsEnd, 0, nullptr));
  ZOutAttr b[5];
  zattrhandle(&b[0], ZOK_HANDLE, nullptr);
  zattrhandle(&b[1], ZOK_HANDLE, ctx->table.obj);
  zattrstr(&b[2], ZOK_TEMPLATE, vxStringNew("stat.velmora.Phantom", -1));
  zattrbool(&b[3], ZOK_GRAPHDATA, true);
  const bool room = list->n < sizeof list->h / sizeof list->h[0];
  uint64_t spare = 0;
  zattraddr(&b[4], ZOK_DATALINK, ZOT_PHSTRINGS, room ? &list->h[list->n] : &spare);
  zplcheck(zobjcall(ctx->outmgr, nullptr, vxOutTemplateBind, 5, b));
  ctx->table.bound = reinterpret_cast<ZOutHandle *>(b[0].value);
  if (room) list->n++;
}

void zsgrowemit(ZProcContext *ctx) {
  zplcheck(zobjcall(ctx->table.obj, nullptr, vxOutRowEmit, 0, nullptr));
}

void zsgobjclose(ZProcContext *ctx) {
  zplcheck(zobjcall(ctx->table.obj, nullptr, vxOutObjectClose, 0, nullptr));
  ZOutAttr r;
  zattrhandle(&r, ZOK_HANDLE, ctx->table.bound);
  zplcheck(zobjcall(ctx->outmgr, nullptr, vxOutObjectRelease, 1, &r));
  ctx->table.obj = ctx->table.bound = nullptr;
}

ZPhantomRow *zsgphantomopen(ZProcContext *ctx, ZBoundList *list, const ZSgColumn *extra,
                            int32_t nextra) {
  ZPool *pool = ctx->workpool;
  auto *row = static_cast<ZPhantomRow *>(pool->alloc(pool, sizeof(ZPhantomRow), 0x2004));
  if (!row) {
    vxNoMemoryReport(sizeof(ZPhantomRow));
    return nullptr;
  }
  double *cells = &row->yplot;
  for (int k = 0; k < 16; k++) cells[k] = ZMISSING;
  row->freq = 1.0;
  ZSgColumn cols[20] = {
      {"XPlot", "Xvalue", 5, 0, &row->xplot},     {"YPlot", "Yvalue", 5, 0, &row->yplot},
      {"Freq", "Yvalue", 5, 0, &row->freq},       {"Plabel", "Yvalue", 5, 0, &row->plabel},
      {"PYval", "Yvalue", 5, 0, &row->pyval},     {"Pupper", "Yvalue", 5, 0, &row->pupper},
      {"Plower", "Yvalue", 5, 0, &row->plower},   {"Yupper", "Yvalue", 5, 0, &row->yupper},
      {"Ylower", "Yvalue", 5, 0, &row->ylower},   {"Xvalue2", "Xvalue", 5, 0, &row->xvalue2},
      {"Yvalue2", "Yvalue", 5, 0, &row->yvalue2}, {"Yupper2", "Yvalue", 5, 0, &row->yupper2},
      {"Ylower2", "Yvalue", 5, 0, &row->ylower2}, {"Xupper2", "Xvalue", 5, 0, &row->xupper2},
      {"Xlower2", "Xvalue", 5, 0, &row->xlower2}, {"Censor", "Xvalue", 5, 0, &row->censor}};
  int32_t n = 16;
  for (int32_t k = 0; k < nextra && n < 20; k++) cols[n++] = extra[k];
  zsgobjopen(ctx, "Phantom", "Phantom Data for Plots", cols, n, list);
  return row;
}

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

// Helpers shared by the result tables: the group's results record, work-pool blocks, texts and
// the parameter columns. The output-object calls of one table are core/zouttable.cpp's.
#include "output/zresults.h"

#include <cstring>

#include "core/fit/zmlfitctx.h"
#include "design/zdesign.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zmissing.h"

// Builds what the result tables share: work-pool blocks, the group's results record, and the
// names, order and columns of the parameters. The record is published in ctx->results, where
// zresultsget finds it until zresultsnew replaces it. For matrix-like tables, zparmcols takes the
// order from zparmorder and the texts from zparmnamestr; it must run before zparmcolsdefine, which
// gives the table the addresses of the ZParmCols fields. That structure and its row buffer must
// therefore outlive the emitting of rows.
void *zwork(ZProcContext *ctx, uint64_t bytes) { return zmemget(ctx->workpool, bytes, ZPOOL_TABLE); }

ZResults *zresultsget(ZProcContext *ctx) { return ctx->results ? ctx->results : zresultsnew(ctx); }

// Fields not assigned here, such as status and swept, start at 0 because zwork returns zero-filled
// memory. Without a fit, p is 0 and fs is never dereferenced.
ZResults *zresultsnew(ZProcContext *ctx) {
  const ZFitState *fs = ctx->fit;
  const int p = fs ? fs->p : 0;
  // The record, its standard errors and limits, and its active indices: one work block.
  const uint64_t head = (sizeof(ZResults) + 7) & ~uint64_t(7);
  // The doubles precede the 32-bit indices so that both stay aligned. With p = 4 there are 15
  // doubles: stderrs starts at 0, lower at 5, upper at 10, and active follows at 15.
  auto *block =
      static_cast<uint8_t *>(zwork(ctx, head + 8 * uint64_t(3 * p + 3) + 4 * uint64_t(p + 1)));
  auto *r = reinterpret_cast<ZResults *>(block);
  r->fit = ctx->fit;
  r->p = p;
  r->stderrs = reinterpret_cast<double *>(block + head);
  r->active = reinterpret_cast<int32_t *>(r->stderrs + (3 * p + 3));
  r->lower = r->stderrs + p + 1;
  r->upper = r->lower + p + 1;
  int k = 0;
  // A mask of "101" gives active 0, -1, 1 and nest 2.
  for (int i = 0; i < p; i++) r->active[i] = fs->mask[i] == '1' ? k++ : -1;
  r->nest = k;
  for (int i = 0; i < p; i++) r->stderrs[i] = r->lower[i] = r->upper[i] = ZMISSING;
  for (double &v : r->lagrange) v = ZMISSING;
  for (int i = 0; i < 3; i++) r->criteria[i] = r->criteria2[i] = ZMISSING;
  r->critval = ZMISSING;
  r->crit = ZMISSING;
  std::memset(r->statustext, ' ', sizeof r->statustext);
  std::memset(r->critname, ' ', sizeof r->critname);
  ctx->results = r;
  return r;
}

int32_t zmsglen(int32_t set, int32_t number) {
  const char *t = nullptr;
  int64_t len = 0;
  if (vxMessageTextGet(set, number, &t, &len) != 0 || !t) return 0;
  return int32_t(len);
}

// TEXT needs no NUL within WIDTH bytes. "  ab " with width 5 returns 2 and a start two bytes in;
// an all-blank text returns 0 with the start at its end.
int32_t ztrimmed(const char *text, int32_t width, const char **start) {
  if (!text || width <= 0) {
    if (start) *start = text;
    return 0;
  }
  int32_t n = int32_t(strnlen(text, size_t(width)));
  int32_t b = 0;
  while (b < n && text[b] == ' ') b++;
  while (n > b && text[n - 1] == ' ') n--;
  if (start) *start = text + b;
  return n - b;
}

ZHostString *zparmnamestr(ZProcContext *ctx, int i, int32_t *len) {
  // The fit's initialisation keeps one name per parameter; a context without a fit's lists
  // (a table made before the fit) builds the name afresh.
  const ZFitState *fs = ctx->fit;
  if (fs && fs->parmnames[0] && i >= 0 && i < fs->p && fs->parmnames[0][i]) {
    int64_t n = 0;
    vxStringText(fs->parmnames[0][i], &n);
    if (len) *len = int32_t(n);
    return fs->parmnames[0][i];
  }
  char buf[72];
  int n = zmlparmname(ctx, i, buf);
  if (len) *len = n;
  return vxStringNew(buf, n);
}

int zparmorder(const ZProcContext *ctx, int32_t *order) {
  const ZFitState *fs = ctx->fit;
  // The cut points are the last ncut parameters. With 4 levels and p = 6, ncut is 2 and rest is 4,
  // so the order is 0, 4, 5, 1, 2, 3 when all are estimated.
  const int ncut = fs->resptype == ZRESP_ORDINAL && fs->nlevels > 2 ? fs->nlevels - 2 : 0;
  const int rest = fs->p - ncut;
  int n = 0;
  auto add = [&](int i) {
    if (i >= 0 && i < fs->p && fs->mask[i] == '1') order[n++] = i;
  };
  if (fs->p > 0) add(0);
  for (int i = rest; i < fs->p; i++) add(i);
  for (int i = 1; i < rest; i++) add(i);
  return n;
}

const char *zefflevel(const ZDesign *d, const ZEffect &e, int c, int v) {
  if (e.ndesvars || !e.chosen || c < 0 || c >= e.ncols || v < 0 || v >= e.nallclass) return nullptr;
  const ZClassVar &cv = d->classvars[e.allclass[v]];
  // The codes form one row of chosenwidth entries per column. Compared as unsigned, a negative
  // code would also fail the range test and give null.
  const uint32_t l = e.chosen[int64_t(c) * e.chosenwidth + v];
  return cv.levels && l < uint32_t(cv.nlevels) ? cv.levels[l] : nullptr;
}

int32_t zefflevellen(const ZDesign *d, const ZEffect &e, int c, int v, const char **start) {
  const char *t = zefflevel(d, e, c, v);
  // When there is no level text, *start is left unchanged, so callers must test the length first.
  return t ? ztrimmed(t, d->classvars[e.allclass[v]].fmtwidth, start) : 0;
}

void zparmcols(ZProcContext *ctx, ZParmCols *pc) {
  const int p = ctx->fit->p;
  pc->order = static_cast<int32_t *>(zwork(ctx, 4 * uint64_t(p + 1)));
  pc->m = zparmorder(ctx, pc->order);
  pc->names = static_cast<ZHostString **>(zwork(ctx, 8 * uint64_t(pc->m + 1)));
  pc->width = 1;
  for (int i = 0; i < pc->m; i++) {
    int32_t len;
    pc->names[i] = zparmnamestr(ctx, pc->order[i], &len);
    if (len > pc->width) pc->width = len;
  }
  pc->row = static_cast<double *>(zwork(ctx, 8 * uint64_t(p + 1)));
  pc->variable = nullptr;
}

void zparmcolsdefine(ZProcContext *ctx, ZParmCols *pc, bool variable, int nextra, const ZOutAttr *extra) {
  ZOutAttr a[8];
  if (variable) {
    zattrint(&a[0], ZOK_TEXTLEN, pc->width);
    zattrint(&a[1], ZOK_WIDTH, pc->width);
    // This property fills two slots, a[2] and a[3], hence the count of 4 below.
    zpropbool(&a[2], "Id", pc->width <= 200);
    ztabcol(ctx, "Variable", -1, 66, &pc->variable, vxStringFromMessage(0, 334), 4, a);
  }
  for (int i = 0; i < pc->m; i++) {
    int64_t len;
    const char *t = vxStringText(pc->names[i], &len);
    int n = 0;
    zattrstr(&a[n++], ZOK_TEMPLATE, vxStringNew("Col", 3));
    // The template takes one of the eight slots, so at most seven extra attributes are used.
    for (int k = 0; k < nextra && n < 8; k++) a[n++] = extra[k];
    // Names go by printed position but storage by parameter: with order 0, 4, 5 the third column
    // reads row[5]. Writers can fill row by parameter index without knowing the printed order.
    ztabcol(ctx, t, len, 5, &pc->row[pc->order[i]], pc->names[i], n, a);
  }
}

// The inset of a survival or PROBIT plot: zsginsetvals reads the INSET statement that follows
// the plot statement into a request of (label, value) entries, zsginset turns the request into
// the graph's dynamic variables ("_IHead", "_ILabel<i>", "_IValue<i>", "_INrow", "_IFrame" and
// the alignment). The distribution item shows the survival distribution's 12-character name,
// and for PROBIT the distribution's label.
//
// A position given as coordinates places the box's reference point (REFPOINT=, bottom left by
// default) at (_IX, _IY) in data units or in percent of the plot area (_IUnits); a position
// name that is not one of the eight known ones counts as none (automatic placement).
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_parse.h"
#include "numeric/zmissing.h"
#include "output/zfitcurve.h"
#include "plots/sg/zsg.h"
#include "plots/zplot.h"
#include "zgnames.h"

namespace {

// INSET statement: HEADER= and NOFRAME here (its items and position: plots/zplotinset.cpp).

// Labels of the survival and the PROBIT items 0-11.
const int kLabel[12] = {817, 829, 819, 860, 861, 862, 817, 871, 228, 36, 37, 864};
const int kProbitLabel[12] = {817, 818, 819, 867, 868, 869, 870, 871, 872, 873, 874, 875};

// The item codes shown when the statement names none.
int32_t defaultitems(ZProcContext *ctx, double *list) {
  const ZFitState *fs = ctx->fit;
  const ZPlotSettings *ps = zplotset(ctx);
  int32_t n = 0;
  if (ctx->mode == 1) {
    int rk = 0;
    zprobitrate(fs, &rk);
    list[n++] = 0;
    if (fs->resptype == ZRESP_EVENTS) {
      list[n++] = 3;
      list[n++] = 4;
    }
    if (!ps->nofit) {
      list[n++] = 8;
      if (rk == 2) list[n++] = 10;
      else if (rk == 1) list[n++] = 9;
    }
    if (fs->resptype == ZRESP_ORDINAL) list[n++] = 11;
    return n;
  }
  list[n++] = 1;
  if (fs->nright > 0) list[n++] = 3;
  if (fs->nleft > 0) list[n++] = 4;
  if (fs->ninterval > 0) list[n++] = 5;
  if (!ps->nofit) {
    const bool lg = fs->logresp, noint = fs->noint, intonly = fs->neffects <= 1;
    switch (ctx->dist.family) {
    case ZFAM_EV:
    case ZFAM_EXP:
      if (!((lg && !intonly) || noint)) list[n++] = 9;
      if (ctx->dist.family == ZFAM_EV && lg) list[n++] = 10;
      if (!lg && intonly && !noint) list[n++] = 11;
      break;
    case ZFAM_GAMMA:
      list[n++] = 9;
      list[n++] = 10;
      if (intonly && !noint) list[n++] = 11;
      break;
    default:
      list[n++] = 9;
      if (intonly && !noint) list[n++] = 11;
    }
    list[n++] = 8;
  }
  return n;
}

}  // namespace

int zsginsetvals(ZProcContext *ctx, ZInsetRequest **out) {
  ZPlotSettings *ps = zplotset(ctx);
  *out = nullptr;
  ZPool *pool = ctx->workpool;
  auto *rq = static_cast<ZInsetRequest *>(zmemget(pool, sizeof(ZInsetRequest), ZPOOL_WORKZ));
  std::memset(rq, 0, sizeof *rq);
  *out = rq;
  const ZStmtNode *st = ps->stmt ? ps->stmt->next : nullptr;
  if (!st || std::memcmp(st->name, "INS", 3) != 0) st = nullptr;

  rq->headerlen = uint32_t(zplslottext(st, ZC_INSET_HEADER, rq->header, 40));
  rq->frameoff = zplsw(st, ZC_INSET_NOFRAME);
  zplinsetpos(st, &rq->pos);
  return zplinsetlines(ctx, st, &defaultitems, kLabel, kProbitLabel, true, &rq->first,
                       &rq->nentries);
}

void zsginset(ZProcContext *ctx, const ZInsetRequest *rq, ZOutAttr **attrs, int32_t *nattrs) {
  *attrs = nullptr;
  *nattrs = 0;
  if (!rq) return;
  static const struct {
    const char name[9], h[7], v[7];
  } kNames[8] = {{"NW      ", "left", "top"},      {"SW      ", "left", "bottom"},
                 {"NE      ", "right", "top"},    {"SE      ", "right", "bottom"},
                 {"N       ", "center", "top"},   {"S       ", "center", "bottom"},
                 {"W       ", "left", "center"},  {"E       ", "right", "center"}};
  int named = -1;
  if (rq->pos.poskind == 1)
    for (int k = 0; k < 8; k++)
      if (std::memcmp(rq->pos.position, kNames[k].name, 8) == 0) named = k;
  const int64_t room = 4 * int64_t(rq->nentries) + 12 + 8;
  ZPool *pool = ctx->workpool;
  auto *a = static_cast<ZOutAttr *>(zmemget(pool, uint64_t(room) * sizeof(ZOutAttr), ZPOOL_TABLE));
  int32_t n = 0;
  auto name = [&](ZHostString *s) { zattrstr(&a[n++], ZOK_PROPNAME, s); };
  auto text = [&](const char *nm, const char *v, int64_t len) {
    name(vxStringNew(nm, -1));
    zattrstr(&a[n++], ZOK_VALUE, vxStringNew(v, len));
  };
  if (rq->headerlen) text("_IHead", rq->header, rq->headerlen);
  int i = 1;
  for (const ZInsetEntry *e = rq->first; e; e = e->next, i++) {
    name(vxStringPrintfNew("_ILabel%i", -1, i));
    zattrstr(&a[n++], ZOK_VALUE, vxStringNew(e->label, e->labellen));
    name(vxStringPrintfNew("_IValue%i", -1, i));
    zattrstr(&a[n++], ZOK_VALUE, vxStringNew(e->value, e->valuelen));
  }
  name(vxStringNew("_INrow", -1));
  zattrint32(&a[n++], ZOK_VALUE, int32_t(rq->nentries));
  name(vxStringNew("_IFrame", -1));
  zattrint32(&a[n++], ZOK_VALUE, rq->frameoff ? 0 : 1);
  if (named >= 0) {
    text("_HAlign", kNames[named].h, -1);
    text("_VAlign", kNames[named].v, -1);
    text("_AutoAlign", "none", -1);
  } else if (rq->pos.poskind == 2) {
    // REFPOINT= names the corner of the box that stands at the position (BL by default).
    const char *h = "left", *v = "bottom";
    const int64_t rl = zpltrimmed(rq->pos.refpoint, 8);
    for (int64_t k = 0; k < rl; k++) {
      const char c = char(std::toupper(static_cast<unsigned char>(rq->pos.refpoint[k])));
      if (c == 'T') v = "top";
      if (c == 'R') h = "right";
    }
    text("_HAlign", h, -1);
    text("_VAlign", v, -1);
    text("_AutoAlign", "none", -1);
    name(vxStringNew("_IX", -1));
    zattrdouble(&a[n++], ZOK_VALUE, rq->pos.x);
    name(vxStringNew("_IY", -1));
    zattrdouble(&a[n++], ZOK_VALUE, rq->pos.y);
    text("_IUnits", rq->pos.units == 2 ? "data" : "percent", -1);
  } else {
    text("_AutoAlign", "topleft topright bottomright bottomleft right left top bottom", -1);
  }
  *attrs = a;
  *nattrs = n;
}

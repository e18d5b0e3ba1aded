// The inset of a survival or PROBIT plot: zsginsetvals reads the INSET statement that follows
// the plot statement into a request of (label, value) entries, zsginset turns the request into
// the graph's dynamic variables ("_IHead", "_ILabel<i>", "_IValue<i>", "_INrow", "_IFrame" and
// the alignment).
//
// A position given as coordinates places the box's reference point (REFPOINT=, bottom left by
// default) at (_IX, _IY) in data units or in percent of the plot area (_IUnits); a position
// name that is not one of the eight known ones counts as none (automatic placement).
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "host/zsvc_parse.h"
#include "numeric/zmissing.h"
#include "plots/sg/zsg.h"
#include "plots/zplot.h"

namespace {

// INSET statement: slot 1 the item codes (100 after an item: a label of slot 10 is its),
// 2 the position name, 3 HEADER=, 10 the item labels, 15 and 16 the
// coordinates, 17 REFPOINT=; switches 1 NOFRAME, 2 DATA.
enum { kItems = 1, kPosName = 2, kHeader = 3, kLabels = 10, kPosX = 15, kPosY = 16, kRefPoint = 17 };
enum { kSwNoFrame = 1, kSwData = 2 };

// Labels of the survival and the PROBIT items 0-11.
const int kLabel[12] = {817, 829, 819, 860, 861, 862, 817, 871, 228, 36, 37, 864};
const int kProbitLabel[12] = {817, 818, 819, 867, 868, 869, 870, 871, 872, 873, 874, 875};

void settext(char *dst, int room, const char *src, int64_t len) {
  std::memset(dst, ' ', size_t(room));
  if (len > room) len = room;
  if (len > 0) std::memcpy(dst, src, size_t(len));
}

int64_t trimmed(const char *s, int64_t n) {
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) n--;
  return n;
}

// Slot text of a statement, at most ROOM characters blank-padded into OUT; its length.
int64_t slottext(const ZStmtNode *st, int k, char *out, int room) {
  const ZStmtSlot *s = zplslot(st, k);
  std::memset(out, ' ', size_t(room));
  const auto *t = s ? static_cast<const ZStmtText *>(s->ptr) : nullptr;
  if (!t || t->len == 0) return 0;
  const int len = t->len < room ? t->len : room;
  std::memcpy(out, t->text, size_t(len));
  return len;
}

// The item codes shown when the statement names none.
int32_t defaultitems(ZProcContext *ctx, double *list) {
  const ZFitState *fs = ctx->fit;
  const ZPlotSettings *ps = zplotset(ctx);
  int32_t n = 0;
  if (ctx->mode == 1) {
    int rk = 0;
    zsgnatrate(fs, &rk);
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

int64_t zsginsetvalue(ZProcContext *ctx, int code, char *out) {
  const ZFitState *fs = ctx->fit;
  char f[24];
  std::memset(out, ' ', 24);
  std::memset(f, ' ', sizeof f);
  auto count = [&](double v) {
    vxNumberFormat(std::trunc(v), -8, 0, f);
    settext(out, 24, f, trimmed(f, 8));
  };
  const bool evlog = (ctx->dist.family == ZFAM_EV || ctx->dist.family == ZFAM_EXP) && fs->logresp;
  const bool intonly = fs->neffects <= 1 && !fs->noint;
  const double scale = fs->nanc >= 1 ? fs->x[fs->nkept] : 1.0;
  auto real = [&](double v) {
    vxNumberFormat(v, 8, 82, f);
    int64_t a = 0;
    while (a < 8 && f[a] == ' ') a++;
    settext(out, 24, f + a, trimmed(f, 8) - a);
  };
  if (ctx->mode == 1) {
    // PROBIT: an events/trials observation is held as two records.
    const double used = fs->resptype == ZRESP_EVENTS ? double(fs->nused) / 2 : double(fs->nused);
    int rk = 0;
    const double rate = zsgnatrate(fs, &rk);
    switch (code) {
    case 0: count(double(fs->nread)); break;
    case 1: count(fs->resptype == ZRESP_EVENTS ? fs->wsum / 2 : fs->wsum); break;
    case 2: count(double(fs->nread) - used); break;
    case 3: count(fs->trials); break;
    case 4: count(fs->events); break;
    case 5: count(fs->maxtrials); break;
    case 6: real(fs->minprop); break;   // a ratio: not cut to an integer
    case 8: settext(out, 24, ctx->dist.label, trimmed(ctx->dist.label, ctx->dist.labellen)); break;
    case 9: real(rk == 1 ? rate : ZMISSING); break;
    case 10: real(rk == 2 ? rate : ZMISSING); break;
    case 11: count(double(ctx->nresplevels)); break;
    default: break;
    }
    if (code != 7) return trimmed(out, 24);
  }
  switch (code) {
  case 0: count(double(fs->nread)); break;
  case 1: count(double(fs->nexact)); break;
  case 2: count(double(fs->nread - fs->nused)); break;
  case 3: count(double(fs->nright)); break;
  case 4: count(double(fs->nleft)); break;
  case 5: count(double(fs->ninterval)); break;
  case 6: count(double(fs->nused)); break;
  case 7: {
    vxNumberFormat((1 - ctx->alpha) * 100, -6, 99, f);
    int64_t n = trimmed(f, 6);
    settext(out, 24, f, n);
    out[n] = '%';
    break;
  }
  case 8: settext(out, 24, ctx->dist.name, trimmed(ctx->dist.name, 12)); break;
  case 9:
    if (evlog) real(intonly && fs->x[0] < 709.782712893384 ? std::exp(fs->x[0]) : ZMISSING);
    else real(scale);
    break;
  case 10:
    if (evlog) real(scale != 0 ? 1 / scale : ZMISSING);
    else real(fs->nanc >= 2 ? fs->x[fs->nkept + 1] : 0.0);
    break;
  case 11: real(intonly && fs->hasint ? fs->x[0] : ZMISSING); break;
  default: return 0;
  }
  return trimmed(out, 24);
}


int zsginsetvals(ZProcContext *ctx, ZInsetRequest **out) {
  ZPlotSettings *ps = zplotset(ctx);
  *out = nullptr;
  ZPool *pool = ctx->workpool;
  auto *rq = static_cast<ZInsetRequest *>(pool->alloc(pool, sizeof(ZInsetRequest), 0x2006));
  if (!rq) {
    vxNoMemoryReport(sizeof(ZInsetRequest));
    return 1016;
  }
  std::memset(rq, 0, sizeof *rq);
  *out = rq;
  const ZStmtNode *st = ps->stmt ? ps->stmt->next : nullptr;
  if (!st || std::memcmp(st->name, "INS", 3) != 0) st = nullptr;

  rq->headerlen = uint32_t(slottext(st, kHeader, rq->header, 40));
  rq->frameoff = zplsw(st, kSwNoFrame);
  zsginsetpos(st, &rq->pos);
  return zsginsetlines(ctx, st, &defaultitems, kLabel, kProbitLabel, &rq->first, &rq->nentries);
}

void zsginsetpos(const ZStmtNode *st, ZInsetPos *pos) {
  auto upper = [](char *t) {
    for (int k = 0; k < 8; k++) t[k] = char(std::toupper(static_cast<unsigned char>(t[k])));
  };
  std::memset(pos->position, ' ', 8);
  std::memset(pos->refpoint, ' ', 8);
  pos->poskind = 0;
  if (zplslot(st, kPosX) && zplslot(st, kPosY)) {
    pos->poskind = 2;
    std::memcpy(pos->position, "USER    ", 8);
    pos->x = zplslot(st, kPosX)->value.num;
    pos->y = zplslot(st, kPosY)->value.num;
    pos->units = zplsw(st, kSwData) ? 2 : 3;
    slottext(st, kRefPoint, pos->refpoint, 8);
    upper(pos->refpoint);
    return;
  }
  if (slottext(st, kPosName, pos->position, 8) > 0) {
    pos->poskind = 1;
    upper(pos->position);
  }
  if (zplslot(st, kRefPoint)) vxMessageIssue(325, 191);
}

int zsginsetlines(ZProcContext *ctx, const ZStmtNode *st, ZInsetDefaults dflt, const int *labelmsg,
                  const int *probitmsg, ZInsetEntry **first, uint32_t *count) {
  ZPool *pool = ctx->workpool;
  // Items: the statement's, or the default list.
  double defaults[16];
  const double *items = defaults;
  int32_t nitems = 0;
  const ZStmtSlot *is = zplslot(st, kItems);
  if (is && is->ptr && is->value.list.count > 0) {
    items = static_cast<const double *>(is->ptr);
    nitems = is->value.list.count;
  } else {
    nitems = dflt(ctx, defaults);
  }
  // A code followed by 100 takes the next label text of the statement (slot 10), in order.
  const ZStmtSlot *labels = st && items != defaults ? zplslot(st, kLabels) : nullptr;
  int32_t nextlabel = 0;
  ZInsetEntry **tail = first;
  for (int32_t k = 0; k < nitems; k++) {
    const int code = int(items[k]);
    if (code == 999 || code == 100) continue;
    if (code == 300) break;
    const bool labelled = k + 1 < nitems && int(items[k + 1]) == 100;
    const int32_t label = labelled ? nextlabel++ : -1;
    if (labelled) k++;
    if (code < 0 || code > 11) continue;
    if (ctx->mode == 1 && ctx->fit->resptype == ZRESP_ORDINAL && code >= 3 && code <= 6) {
      // The item is refused and its label goes with it.
      vxMessageIssue(325, 192);
      continue;
    }
    auto *e = static_cast<ZInsetEntry *>(pool->alloc(pool, sizeof(ZInsetEntry), 0x2006));
    if (!e) {
      vxNoMemoryReport(sizeof(ZInsetEntry));
      return 1016;
    }
    std::memset(e, 0, sizeof *e);
    std::memset(e->label, ' ', 24);
    int32_t ulen = 0;
    const char *utext = label >= 0 && labels ? vxListItemGet(labels, label, &ulen) : nullptr;
    if (utext) {
      settext(e->label, 24, utext, ulen);
      e->labellen = uint32_t(trimmed(e->label, ulen < 24 ? ulen : 24));
    } else {
      const int n = vxMessageTextFill(e->label, 24, 325, ctx->mode == 1 ? probitmsg[code] : labelmsg[code]);
      e->labellen = uint32_t(n > 0 ? trimmed(e->label, n) : 0);
    }
    e->valuelen = uint32_t(zsginsetvalue(ctx, code, e->value));
    *tail = e;
    tail = &e->next;
    (*count)++;
  }
  return 0;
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
  auto *a = static_cast<ZOutAttr *>(pool->alloc(pool, uint64_t(room) * sizeof(ZOutAttr), 0x3006));
  if (!a) {
    vxNoMemoryReport(uint64_t(room) * sizeof(ZOutAttr));
    return;
  }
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
    const int64_t rl = trimmed(rq->pos.refpoint, 8);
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

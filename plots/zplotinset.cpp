// The lines and the position of an INSET statement (see plots/zplotinset.h): the items of the
// statement or the procedure's default list, each with its label (the text given after the
// item, else the catalogued one) and its value formatted as the inset shows it.
#include "plots/zplotinset.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "core/zfitstate.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "host/zsvc_parse.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "output/zfitcurve.h"
#include "plots/zplot.h"
#include "zgnames.h"

namespace {

// INSET statement: the item codes (100 after an item: a label of the item labels is its), the
// position name, the item labels, the coordinates, REFPOINT= and DATA (zgnames.h).

void settext(char *dst, int room, const char *src, int64_t len) {
  // The whole field is blanked first, so a short text ends in blanks and a long one is cut at
  // ROOM. A zero or negative length leaves the field blank, which the callers below rely on.
  std::memset(dst, ' ', size_t(room));
  if (len > room) len = room;
  if (len > 0) std::memcpy(dst, src, size_t(len));
}

}  // namespace

// Walks back from the end, so blanks inside the text stay; an all-blank field gives 0.
int64_t zpltrimmed(const char *s, int64_t n) {
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) n--;
  return n;
}

int64_t zplslottext(const ZStmtNode *st, int k, char *out, int room) {
  const ZStmtSlot *s = zplslot(st, k);
  std::memset(out, ' ', size_t(room));
  const auto *t = s ? static_cast<const ZStmtText *>(s->ptr) : nullptr;
  // No slot, no text and an empty text all give 0 with OUT already blank; zplinsetpos takes that 0
  // as no position name.
  if (!t || t->len == 0) return 0;
  const int len = t->len < room ? t->len : room;
  std::memcpy(out, t->text, size_t(len));
  return len;
}

int64_t zplinsetvalue(ZProcContext *ctx, int code, char *out, bool distlabel) {
  const ZFitState *fs = ctx->fit;
  char f[24];
  std::memset(out, ' ', 24);
  std::memset(f, ' ', sizeof f);
  auto count = [&](double v) {
    vxNumberFormat(std::trunc(v), -8, 0, f);
    settext(out, 24, f, zpltrimmed(f, 8));
  };
  // With a log response these two families are shown on the lifetime scale: code 9 becomes
  // exp(intercept) and code 10 becomes 1 / scale. A fitted scale of 0.5 thus shows as 2.
  const bool evlog = (ctx->dist.family == ZFAM_EV || ctx->dist.family == ZFAM_EXP) && fs->logresp;
  const bool intonly = fs->neffects <= 1 && !fs->noint;
  // The scale is the first parameter after the nkept coefficients in x; a fit without such a
  // parameter counts as scale 1.
  const double scale = fs->nanc >= 1 ? fs->x[fs->nkept] : 1.0;
  auto real = [&](double v) {
    vxNumberFormat(v, 8, 82, f);
    int64_t a = 0;
    while (a < 8 && f[a] == ' ') a++;
    // Leading blanks are skipped here. If all 8 characters were blank the length would come out
    // negative, which settext treats as empty.
    settext(out, 24, f + a, zpltrimmed(f, 8) - a);
  };
  if (ctx->mode == 1) {
    // PROBIT: an events/trials observation is held as two records.
    const double used = fs->resptype == ZRESP_EVENTS ? double(fs->nused) / 2 : double(fs->nused);
    int rk = 0;
    // The rate goes to code 9 when rk is 1 and to code 10 when it is 2; the item that does not
    // apply shows missing.
    const double rate = zprobitrate(fs, &rk);
    switch (code) {
    case 0: count(double(fs->nread)); break;
    case 1: count(fs->resptype == ZRESP_EVENTS ? fs->wsum / 2 : fs->wsum); break;
    // With 25 observations read and 40 events/trials records used, used is 20 and the item shows
    // 5.
    case 2: count(double(fs->nread) - used); break;
    case 3: count(fs->trials); break;
    case 4: count(fs->events); break;
    case 5: count(fs->maxtrials); break;
    case 6: real(fs->minprop); break;   // a ratio: not cut to an integer
    case 8:
      if (!distlabel) break;  // the name, as for the survival procedure
      settext(out, 24, ctx->dist.label, zpltrimmed(ctx->dist.label, ctx->dist.labellen));
      break;
    case 9: real(rk == 1 ? rate : ZMISSING); break;
    case 10: real(rk == 2 ? rate : ZMISSING); break;
    case 11: count(double(ctx->nresplevels)); break;
    default: break;
    }
    // Code 7, and code 8 when the name is wanted, go on to the switch below, which serves both
    // procedures for them. The other codes end here, an unknown one with length 0.
    if (code != 7 && !(code == 8 && !distlabel)) return zpltrimmed(out, 24);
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
    // An alpha of 0.05 gives 95, and the percent sign goes right after the trimmed number, at most
    // at index 6.
    vxNumberFormat((1 - ctx->alpha) * 100, -6, 99, f);
    int64_t n = zpltrimmed(f, 6);
    settext(out, 24, f, n);
    out[n] = '%';
    break;
  }
  case 8: settext(out, 24, ctx->dist.name, zpltrimmed(ctx->dist.name, 12)); break;
  case 9:
    // Only a model with nothing but an intercept has one such value for all observations. The
    // bound keeps exp from overflowing; either way out, the item shows missing.
    if (evlog) real(intonly && fs->x[0] < ZEXPMAX ? std::exp(fs->x[0]) : ZMISSING);
    else real(scale);
    break;
  case 10:
    if (evlog) real(scale != 0 ? 1 / scale : ZMISSING);
    else real(fs->nanc >= 2 ? fs->x[fs->nkept + 1] : 0.0);
    break;
  case 11: real(intonly && fs->hasint ? fs->x[0] : ZMISSING); break;
  default: return 0;
  }
  return zpltrimmed(out, 24);
}

void zplinsetpos(const ZStmtNode *st, ZInsetPos *pos) {
  auto upper = [](char *t) {
    for (int k = 0; k < 8; k++) t[k] = char(std::toupper(static_cast<unsigned char>(t[k])));
  };
  std::memset(pos->position, ' ', 8);
  std::memset(pos->refpoint, ' ', 8);
  pos->poskind = 0;
  // Coordinates need both parts and win over a position name. Without them x, y and units are not
  // written, so poskind must be looked at first.
  if (zplslot(st, ZC_INSET_POSITION_X) && zplslot(st, ZC_INSET_POSITION_Y)) {
    pos->poskind = 2;
    std::memcpy(pos->position, "USER    ", 8);
    pos->x = zplslot(st, ZC_INSET_POSITION_X)->value.num;
    pos->y = zplslot(st, ZC_INSET_POSITION_Y)->value.num;
    pos->units = zplsw(st, ZC_INSET_DATA) ? 2 : 3;
    zplslottext(st, ZC_INSET_REFPOINT, pos->refpoint, 8);
    upper(pos->refpoint);
    return;
  }
  if (zplslottext(st, ZC_INSET_POSITION, pos->position, 8) > 0) {
    pos->poskind = 1;
    upper(pos->position);
  }
  if (zplslot(st, ZC_INSET_REFPOINT)) vxMessageIssue(325, 191);
}

int zplinsetlines(ZProcContext *ctx, const ZStmtNode *st, ZInsetDefaults dflt, const int *labelmsg,
                  const int *probitmsg, bool distlabel, ZInsetEntry **first, uint32_t *count) {
  ZPool *pool = ctx->workpool;
  // Items: the statement's, or the default list.
  double defaults[16];
  const double *items = defaults;
  int32_t nitems = 0;
  const ZStmtSlot *is = zplslot(st, ZC_INSET_ITEMS);
  if (is && is->ptr && is->value.list.count > 0) {
    items = static_cast<const double *>(is->ptr);
    nitems = is->value.list.count;
  } else {
    nitems = dflt(ctx, defaults);
  }
  // A code followed by 100 takes the statement's next item label, in order.
  const ZStmtSlot *labels = st && items != defaults ? zplslot(st, ZC_INSET_LABELS) : nullptr;
  int32_t nextlabel = 0;
  // The tail points at the link to fill next, so entries keep the item order. The caller must set
  // *FIRST to null and *COUNT to 0 beforehand, since an empty list writes neither.
  ZInsetEntry **tail = first;
  for (int32_t k = 0; k < nitems; k++) {
    const int code = int(items[k]);
    if (code == 999 || code == 100) continue;
    if (code == 300) break;
    const bool labelled = k + 1 < nitems && int(items[k + 1]) == 100;
    // Items 0, 100, 4, 9, 100 give label 0 to code 0, none to code 4 and label 1 to code 9. The
    // counter moves before the code is checked, so a skipped item does not shift later labels.
    const int32_t label = labelled ? nextlabel++ : -1;
    if (labelled) k++;
    // This range also guards the lookups in labelmsg and probitmsg, which are indexed by code.
    if (code < 0 || code > 11) continue;
    if (ctx->mode == 1 && ctx->fit->resptype == ZRESP_ORDINAL && code >= 3 && code <= 6) {
      // The item is refused and its label goes with it.
      vxMessageIssue(325, 192);
      continue;
    }
    auto *e = static_cast<ZInsetEntry *>(pool->alloc(pool, sizeof(ZInsetEntry), ZPOOL_WORKZ));
    if (!e) {
      vxNoMemoryReport(sizeof(ZInsetEntry));
      return ZRC_NOMEM;
    }
    std::memset(e, 0, sizeof *e);
    std::memset(e->label, ' ', 24);
    int32_t ulen = 0;
    // An item of the default list, or one without a label of its own, leaves this null and takes
    // the catalogued text.
    const char *utext = label >= 0 && labels ? vxListItemGet(labels, label, &ulen) : nullptr;
    if (utext) {
      settext(e->label, 24, utext, ulen);
      e->labellen = uint32_t(zpltrimmed(e->label, ulen < 24 ? ulen : 24));
    } else {
      const int n = vxMessageTextFill(e->label, 24, 325, ctx->mode == 1 ? probitmsg[code] : labelmsg[code]);
      e->labellen = uint32_t(n > 0 ? zpltrimmed(e->label, n) : 0);
    }
    e->valuelen = uint32_t(zplinsetvalue(ctx, code, e->value, distlabel));
    *tail = e;
    tail = &e->next;
    (*count)++;
  }
  return 0;
}

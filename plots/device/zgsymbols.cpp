// zgsymbols: the symbol attribute blocks of a device graph's data points and censored points.
//
// Both blocks start from the device's defaults (vxGfxOptionSet). CENSYMBOL= and CENCOLOR=
// (the first name of each list; an empty list takes the data points' value) change the
// censored block. The symbol height is the data points' height, the symbol width its width
// factor times the height, and the jitter step JITTER= (0.1) symbol widths (symbol heights
// under ROTATE).
#include <algorithm>
#include <cstring>

#include "host/zfield.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_parse.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"
#include "zgnames.h"

int zgsymbols(ZProcContext *ctx, ZStmtNode *st, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  ZPool *pool = ctx->workpool;
  // 1. Both blocks, with the device's defaults.
  for (ZGfxSymbolBlock **b : {&g->datasym, &g->censym}) {
    *b = static_cast<ZGfxSymbolBlock *>(pool->alloc(pool, ZGFX_SYMBLOCK, ZPOOL_WORKZ));
    if (!*b) return ZRC_NOMEM;
  }
  vxGfxOptionSet(0, 1, g->datasym);
  vxGfxOptionSet(0, 1, g->censym);
  ZGfxSymbolBlock *ds = g->datasym, *cs = g->censym;
  // 2. A device default of the plus sign without symbol names holds for both.
  if (ds->symbol == 1 && zgblank(ds->symname[0], 8) && zgblank(ds->symname[1], 8))
    ds->symbol = cs->symbol = 1;
  // This device's censored marks are triangles unless CENSYMBOL= names another.
  else cs->symbol = ZSYM_TRIANGLE;
  // 3. CENSYMBOL=.
  if (const ZStmtSlot *s = st ? zplslot(st, ZV_PLOT_CENSYMBOL) : nullptr) {
    int32_t len = 0;
    if (const char *t = vxListItemGet(s, 0, &len); t && len > 0) {
      char name[8];
      std::memset(name, ' ', 8);
      std::memcpy(name, t, size_t(zutf8cut(t, uint64_t(len), 8)));
      vxTextUpcase(name, 8);
      if (const int16_t code = vxGfxCall101(name)) cs->symbol = code;
    } else {
      cs->symbol = ds->symbol;
    }
    if (ps->cenbins) vxMessageIssue(325, 533);
  }
  // 4. CENCOLOR=.
  if (const ZStmtSlot *s = st ? zplslot(st, ZV_PLOT_CENCOLOR) : nullptr) {
    int32_t len = 0;
    if (const char *t = vxListItemGet(s, 0, &len); t && len > 0) {
      std::memset(cs->colour, ' ', 16);
      std::memcpy(cs->colour, t, size_t(zutf8cut(t, uint64_t(len), 16)));
    } else {
      std::memcpy(cs->colour, ds->colour, 16);
    }
  }
  // 5-6. Symbol size and the jitter step.
  g->symheight = std::max(double(ds->height), 0.0);
  g->symwidth = double(ds->widthfactor) * g->symheight;
  const ZStmtSlot *js = st ? zplslot(st, ZC_PLOT_JITTER) : nullptr;
  g->jitter = (js ? js->value.num : 0.1) * (ps->rotate ? g->symheight : g->symwidth);
  return 0;
}

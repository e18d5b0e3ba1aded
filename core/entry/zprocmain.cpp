// zprocmain: the procedure entry that the module descriptor names. One call runs one step:
// the parser area and the DEBUG flags, the context and its statements, the model set-up, the
// BY groups with their OUTPUT data sets and plots, the clean-up and the step's end with the
// run's return code (the context set-up's result when that fails, else the largest of its
// steps). zdebugopt prepares the parser area. The BY groups, OUTPUT data sets and plots are
// reached through the context's routine table (core/zroutines.h).
#include <cstring>

#include "core/statements/zstmtpass.h"
#include "core/zprocctx.h"
#include "core/zroutines.h"
#include "design/zmodeleff.h"
#include "host/zfield.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "host/zsvc_output.h"

uint64_t *zprocrecord() {
  auto *task = reinterpret_cast<uint64_t *>(zhostctx->slot[ZHC_TASK]);
  auto *link = task ? reinterpret_cast<uint64_t *>(task[ZTASK_SLOT_PROCLINK]) : nullptr;
  return link ? reinterpret_cast<uint64_t *>(link[ZPROCLINK_PROCREC]) : nullptr;
}

namespace {

// The step's return code: the worse of the two, where 4 (warnings) is below every error (1 a
// BY group that failed, the 1000s and above).
void zraise(ZProcContext *ctx, int status) {
  auto rank = [](int s) { return s == 4 ? 0.5 : double(s); };
  if (rank(status) > rank(ctx->rc)) ctx->rc = status;
}

} // namespace

void zdebugopt() {
  ZPool *tp = ztaskpool();
  auto *pa = static_cast<ZParserArea *>(zprocalloc(tp, sizeof(ZParserArea), ZPOOL_TABLE));
  uint64_t *rec = zprocrecord();
  if (rec) rec[ZPROCREC_PARSER] = reinterpret_cast<uint64_t>(pa);
  vxTaskAttach(ztaskmemctx(), rec);
  vxTaskAreaBind(ztaskmemctx(), pa->bound);
  pa->taskhandle_c = vxTaskHandleCGet(0);
  pa->taskhandle_a = vxTaskHandleAGet(0);
  pa->taskhandle_b = vxTaskHandleBGet(0);
  vxPrintModeSet(0, -2);

  char work[200];
  const char *v = vxOptionStringGet("DEBUG", work);
  if (!v) return;
  size_t n = std::strlen(v);
  bool blank = true;
  for (size_t i = 0; i < n && blank; ++i) blank = v[i] == ' ';
  if (n == 0 || blank) return;
  char *copy = work;
  if (n > sizeof work) {
    copy = static_cast<char *>(zprocalloc(tp, n, ZPOOL_LIST));
  }
  std::memcpy(copy, v, n);
  zupcasefield(copy, static_cast<int64_t>(n));
  if (zmemfind(copy, static_cast<uint32_t>(n), "SYN", 3) >= 0) pa->debugsyn = 1;
  if (zmemfind(copy, static_cast<uint32_t>(n), "SEM", 3) >= 0) pa->trace = 1;
  if (copy != work) tp->free(tp, copy, 0, 4);
}

int zprocmain() {
  ZProcContext ctx;
  bool drawn = false;
  zdebugopt();

  int rc = zctxinit(&ctx);
  if (rc != 0) {
    ctx.rc = rc;
  } else {
    zmodelsetup(&ctx, ctx.modelstmt);
    if (!ctx.failure) {
      vxDsAccessSet(ctx.input, 'F');
      while (vxDsReadNext(ctx.input)) {
        ctx.modelgroup = nullptr;
        ctx.outputindex = -1;
        int g = ctx.routines->zbygroup(&ctx, ctx.modelstmt);
        if (g != 0) {
          zraise(&ctx, g);
        } else {
          for (ZStmtNode *n = ctx.modelstmt->next; n; n = n->next) {
            if (n->name[0] != 'O') continue;
            if (ctx.bayespresent) vxMessageIssue(325, 925, "OUTPUT");
            else zraise(&ctx, ctx.routines->zoutputds(&ctx, n));
          }
          for (ZStmtNode *n = ctx.modelstmt->next; n; n = n->next) {
            if (!zisplotstmt(n)) continue;
            if (ctx.bayespresent) {
              vxMessageIssue(325, 925, "PROBPLOT");
            } else {
              drawn = true;
              zraise(&ctx, ctx.routines->zplotstmt(&ctx, n));
            }
          }
          if (!drawn) {
            // Default plots of PLOTS=: probability, predicted-probability, linear-predictor,
            // inverse-predicted, cumulative-distribution.
            static const struct {
              int request;
              uint8_t kind;
            } order[] = {{2, 0}, {4, 2}, {3, 1}, {5, 3}, {6, 19}};
            for (const auto &o : order) {
              if (!ctx.plots[o.request]) continue;
              ctx.plotkind = o.kind;
              zraise(&ctx, ctx.routines->zplotstmt(&ctx, nullptr));
            }
          }
        }
        ctx.failure = 0;
      }
      if (ctx.bayespresent && ctx.routines->zbayesend) ctx.routines->zbayesend(&ctx);
    }
  }

  if (ctx.devgraphics && vxGfxActive()) vxMessageIssue(325, 121);
  if (ctx.printing && ctx.outmgr) {
    int32_t st = zobjrelease(ctx.outmgr);
    if (st < 0) zstatuschk(static_cast<uint32_t>(st));
  }
  if (ctx.store) vxStoreClose(ctx.store, 1);
  return vxStepEnd(ctx.rc, 0);
}

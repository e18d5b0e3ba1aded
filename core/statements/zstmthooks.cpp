// The procedure level's callbacks to the host: the statement callbacks of the statement set-up
// (error check after a statement, the hook when a statement begins) and the task's event hook,
// which passes host events on to the post-fitting bridge.
#include <cmath>
#include <cstring>

#include "core/statements/zstmtpass.h"
#include "design/zmodeleff.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "zgnames.h"

// Called when the parser has read a statement's keyword. Errors of the statements before end
// the step. A MODEL or VAR statement gets a fresh effect context before its effects are read,
// so that the hypothesis statements after it are checked against its effects.
int zstmtendhook() {
  ZParserArea *pa = zparsectx();
  if (!pa) return 0;
  if (pa->status != 0) vxStepEnd(ZRC_STMT, 0);
  auto *info = static_cast<const ZProcInfo *>(vxProcInfoGet(vxProcCurrentGet()));
  const char *name = info && info->name ? info->name : "";
  if (std::strncmp(name, "VAR", 3) == 0 || std::strncmp(name, "MODEL", 5) == 0) {
    int32_t namelen = 20;
    if (pa->head) {
      double v = zstmtnum(pa->head, ZC_PROC_NAMELEN, 20.0);
      if (std::isfinite(v) && v >= 1 && v <= 32767) namelen = static_cast<int32_t>(v);
    }
    zeffstmtinit(namelen, ZC_PROC_NUMVARS);
  }
  return 0;
}

int zstmterrchk() {
  ZParserArea *pa = zparsectx();
  if (pa && pa->status != 0) {
    pa->curpass = pa->status;
    vxStepEnd(ZRC_STMT, 0);
  }
  return 0;
}

void zbridgeevent(int64_t, int64_t, int64_t c, int64_t d) {
  if (!zhostctx) return;
  auto *task = reinterpret_cast<uint64_t *>(zhostctx->slot[ZHC_TASK]);
  auto *link = task ? reinterpret_cast<uint64_t *>(task[ZTASK_SLOT_PROCLINK]) : nullptr;
  auto *rec = link ? reinterpret_cast<uint64_t *>(link[ZPROCLINK_PROCREC]) : nullptr;
  auto *procctx = rec ? reinterpret_cast<ZProcContext *>(rec[ZPROCREC_CTX]) : nullptr;
  ZBridgeContext *b = procctx ? zctxbridge(procctx) : nullptr;
  if (b && b->table && b->table->slot[0])
    b->table->slot[0](b, 0, reinterpret_cast<void *>(c), reinterpret_cast<void *>(d));
}

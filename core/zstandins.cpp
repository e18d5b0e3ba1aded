// Stand-ins for routines of later parts of the system that the procedure run calls. Each is a
// weak definition that the real routine replaces when it is linked in.
#include "core/zprocctx.h"
#include "host/zsvc_core.h"

// One BY group: until the data pass and the fit are built, the group fails with a note.
__attribute__((weak)) int zbygroup(ZProcContext *, ZStmtNode *) {
  vxMessageIssue(325, 9000);
  return 1;
}

__attribute__((weak)) int zoutputds(ZProcContext *ctx, ZStmtNode *) {
  ++ctx->outputindex;
  return 0;
}
__attribute__((weak)) int zplotstmt(ZProcContext *, ZStmtNode *) { return 0; }
__attribute__((weak)) int zbayesdefine(ZProcContext *) { return 0; }
__attribute__((weak)) void zoutestdef(ZProcContext *) {}

// Device graphics: the output manager gives no graphics destination.
__attribute__((weak)) int zgsubcoll(ZGfxRequest *) { return 1012; }
__attribute__((weak)) int zgsublibload(void *) { return 0; }
__attribute__((weak)) void zgsubclose(ZGfxRequest *) {}

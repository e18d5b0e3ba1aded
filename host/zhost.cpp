// The module's host globals.
#include "host/zhostctx.h"

ZHostContext *zhostctx = nullptr;
void *zmodhandle = nullptr;
uint64_t *zkernel = nullptr;

void zhostinstall(ZHostContext *ctx, void *module_handle) {
  zhostctx = ctx;
  zmodhandle = module_handle;
  // A null context gives a null kernel, for which zklog and zknls return null.
  zkernel = ctx ? reinterpret_cast<uint64_t *>(ctx->slot[ZHC_KERNEL]) : nullptr;
}

// mcn_main: the module's first export, called once when the host loads the module.
#include "module/zentry.h"

extern "C" __attribute__((visibility("default"))) const ZImageInfo *
mcn_main(ZHostContext *ctx, void *module_handle) {
  zhostctx = ctx;
  zmodhandle = module_handle;
  zmodinit();
  zkernel = ctx ? reinterpret_cast<uint64_t *>(ctx->slot[ZHC_KERNEL]) : nullptr;
  return &zimageblock.info;
}

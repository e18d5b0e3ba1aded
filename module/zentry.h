// The module's entry points: the exports mcn_main and vxvercn1, the module initialisation that
// mcn_main runs, the procedure entry zprocmain (procedure core) that the module descriptor names,
// and the image-information block with the descriptor.
#pragma once

#include "host/zhostctx.h"
#include "host/zimage.h"

extern "C" {
// Keeps the host context and module handle, runs the module initialisation, keeps the kernel
// object, and returns the image-information block.
const ZImageInfo *mcn_main(ZHostContext *ctx, void *module_handle);
// Copies the 208-byte version record into BUFFER.
void vxvercn1(void *buffer);
}

// The module initialisation: hands the procedure core the module's routine table (zroutines).
void zmodinit();

// The procedure entry, called by the host for every run of either procedure.
int zprocmain();

// The image-information block with its descriptor list, and the module descriptor.
extern const ZImageBlock zimageblock;
extern const ZModuleDescriptor zmoddesc;

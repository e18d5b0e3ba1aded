// Faulty test modules: BADMOD_magic hands back an image block with a wrong magic number,
// BADMOD_noexport does not export vxvercn1.
#include <cstring>

#include "host/zimage.h"

namespace {
int entry() { return 0; }
const ZModuleDescriptor desc = {0, 0xFFFF, 0x400, 0x400, {'m', 'y', 'r', 'v', 'e', 'l', 'm', 'o'},
                                {0, 0, 0, 0}, &entry, 3, 9683, 1151246, 15};
ZImageBlock block;
} // namespace

extern "C" __attribute__((visibility("default"))) const ZImageInfo *mcn_main(ZHostContext *, void *) {
  std::memcpy(block.info.marker, "MYR_Image_Information=", 22);
  block.info.magic = 0xB0BDEBEE;
  block.info.eight = 8;
  std::memcpy(block.info.version, "001", 4);
  block.list[0] = &desc;
  block.info.descriptors = block.list;
  return &block.info;
}

#ifndef BADMOD_noexport
extern "C" __attribute__((visibility("default"))) void vxvercn1(void *buffer) {
  std::memset(buffer, 0, ZVERSION_RECORD_SIZE);
}
#endif

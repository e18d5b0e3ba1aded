// vxvercn1: the module's second export, copying its version record for the host.
#include <cstring>

#include "module/zentry.h"

namespace {

// The version record (208 bytes): NUL-padded text fields describing the module build.
struct ZVersionRecord {
  char product[48];
  char release[16];
  char build_id[32];
  char build_date[32];
  char platform[32];
  char notice[48];
};
static_assert(sizeof(ZVersionRecord) == ZVERSION_RECORD_SIZE);

const ZVersionRecord zversion = {"myrvelmo statistical module", "Release 1.0", "Build velmora-1.0",
                                 "Built " __DATE__, "Linux x86-64",
                                 "Procedures VELMORA and PROBIT"};

} // namespace

extern "C" __attribute__((visibility("default"))) void vxvercn1(void *buffer) {
  std::memcpy(buffer, &zversion, sizeof zversion);
}

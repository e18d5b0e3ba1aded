// Clock, system queries and current thread through the kernel object (see zrnghost.h).
#include "rng/zrnghost.h"

#include <chrono>
#include <cstring>

namespace rnghost {

// Serves clock, system query and thread requests through the host kernel, checking on each call
// that the kernel object exists.
double zclockelapsed() {
  if (!zkernel) {
    using namespace std::chrono;
    // The steady clock's epoch is unspecified, so only differences between two readings mean
    // anything.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }
  double t[2] = {0.0, 0.0};
  vxSystemQuery(16, t, 0x10800000u);
  return t[0] - t[1];
}

void zsysquery8(void *block) {
  // Cleared first so that without a kernel the caller reads zeros.
  std::memset(block, 0, 200);
  if (zkernel) vxSystemQuery(8, block, 0x10000000u);
}

void zsysinfoget(SysInfoBlock *block) {
  std::memset(block, 0, sizeof *block);
  if (zkernel) vxSystemQuery(ZSQ_SYSINFO, block, ZSQ_SYSINFO_FLAGS);
}

uint64_t threadword() {
  if (!zkernel) return 0;
  return reinterpret_cast<uint64_t>(vxThreadCurrentGet());
}

} // namespace rnghost

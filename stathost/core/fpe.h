// Floating point in the host. The module's raised exceptions reach vxFpExceptionRaise, which
// records them for the step (shown in the log at the step's end when the DEBUG option contains
// FPE). Hardware traps that the module unmasks raise SIGFPE: the host's handler records the
// trapped exception, masks it in the interrupted context and resumes, so the instruction runs
// again and gives its default result. Nothing ends because of a floating-point exception.
#pragma once

#include <cstdint>
#include <vector>

namespace stathost {

// Installs the SIGFPE handler (once per process).
void fpe_install_handler();

// Exceptions raised through the host hook and hardware traps caught, since the last clear.
struct FpeRecord {
  std::vector<uint32_t> raised;   // codes passed to vxFpExceptionRaise
  std::vector<int> trapped;       // FE_* flags of the traps caught
};
FpeRecord &fpe_record();
void fpe_clear();

// The host hook behind vxFpExceptionRaise.
void fpe_hook(uint32_t code);

} // namespace stathost

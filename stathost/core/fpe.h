// Floating point in the host. The module's raised exceptions reach vxFpExceptionRaise, which
// records them for the step (listed in the log at the step's end when the DEBUG option contains
// FPE). Hardware traps that the module unmasks raise SIGFPE: the host's handler counts the
// trapped exception, masks it in the interrupted context (SSE control word, and the x87 control
// word) and resumes, so the instruction runs again and gives its default result. Nothing ends
// because of a floating-point exception. (An integer division by zero is not a floating-point
// exception and cannot be resumed; it keeps the default action.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stathost {

// Installs the SIGFPE handler (once per process).
void fpe_install_handler();

// Trap kinds counted by the handler.
enum FpeTrap : int { FPE_TRAP_INVALID, FPE_TRAP_DIVZERO, FPE_TRAP_OVERFLOW, FPE_TRAP_UNDERFLOW,
                     FPE_TRAP_INEXACT, FPE_TRAP_OTHER, FPE_TRAP_KINDS };

// Codes raised through the host hook since the last clear (procedure thread).
std::vector<uint32_t> &fpe_raised();
// Traps caught since the last clear, per kind.
int fpe_trapped(FpeTrap kind);
void fpe_clear();

// The host hook behind vxFpExceptionRaise.
void fpe_hook(uint32_t code);

// Log lines describing what was raised and trapped ("" when nothing).
std::vector<std::string> fpe_report();

} // namespace stathost

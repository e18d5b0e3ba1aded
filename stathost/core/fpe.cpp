// Floating-point exceptions: the host hook and the SIGFPE handler that masks and resumes.
#include "stathost/core/fpe.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <ucontext.h>

#include "host/zfpe.h"
#include "stathost/core/fault.h"

namespace stathost {

namespace {

std::atomic<int> g_trapped[FPE_TRAP_KINDS];

// MXCSR: flags in bits 0..5 (IE DE ZE OE UE PE), masks in bits 7..12.
// x87 control word: masks in bits 0..5; status word: flags in bits 0..5.
void on_sigfpe(int, siginfo_t *si, void *uc_void) {
  auto *uc = static_cast<ucontext_t *>(uc_void);
  FpeTrap kind = FPE_TRAP_OTHER;
  switch (si ? si->si_code : 0) {
  case FPE_FLTINV: kind = FPE_TRAP_INVALID; break;
  case FPE_FLTDIV: kind = FPE_TRAP_DIVZERO; break;
  case FPE_FLTOVF: kind = FPE_TRAP_OVERFLOW; break;
  case FPE_FLTUND: kind = FPE_TRAP_UNDERFLOW; break;
  case FPE_FLTRES: kind = FPE_TRAP_INEXACT; break;
  case FPE_INTDIV:
  case FPE_INTOVF:
    // Not resumable: the fault's line, then the default action.
    fault_report(SIGFPE);
    signal(SIGFPE, SIG_DFL);
    raise(SIGFPE);
    return;
  default:
    if (!si || si->si_code <= 0) {   // sent by a process, not a trap: a fault
      fault_report(SIGFPE);
      signal(SIGFPE, SIG_DFL);
      raise(SIGFPE);
      return;
    }
    break;
  }
  g_trapped[kind].fetch_add(1, std::memory_order_relaxed);
#if defined(__x86_64__)
  if (uc && uc->uc_mcontext.fpregs) {
    auto *fp = uc->uc_mcontext.fpregs;
    uint32_t flags = fp->mxcsr & 0x3F;
    // Mask every exception whose flag is pending, or all when none shows (x87 trap).
    uint32_t mask = flags ? (flags << 7) : (0x3Fu << 7);
    fp->mxcsr |= mask;
    fp->mxcsr &= ~0x3Fu;
    uint16_t x87flags = fp->swd & 0x3F;
    fp->cwd |= x87flags ? x87flags : 0x3F;
    fp->swd &= static_cast<uint16_t>(~0x80FFu);   // clear flags, summary and busy bits
  }
#else
  (void)uc;
#endif
}

std::once_flag g_once;

} // namespace

void fpe_install_handler() {
  std::call_once(g_once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = &on_sigfpe;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGFPE, &sa, nullptr);
  });
}

std::vector<uint32_t> &fpe_raised() {
  static std::vector<uint32_t> codes;
  return codes;
}

int fpe_trapped(FpeTrap kind) { return g_trapped[kind].load(std::memory_order_relaxed); }

void fpe_clear() {
  fpe_raised().clear();
  for (auto &t : g_trapped) t.store(0, std::memory_order_relaxed);
}

void fpe_hook(uint32_t code) {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  fpe_raised().push_back(code);
}

std::vector<std::string> fpe_report() {
  std::vector<std::string> out;
  auto code_name = [](uint32_t c) -> const char * {
    switch (c) {
    case ZEXC_FLT_DIVIDE_BY_ZERO: return "floating-point division by zero";
    case ZEXC_FLT_INVALID_OPERATION: return "floating-point invalid operation";
    case ZEXC_FLT_OVERFLOW: return "floating-point overflow";
    case ZEXC_DOMAIN: return "domain error";
    default: return "exception";
    }
  };
  for (uint32_t c : fpe_raised()) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "The procedure raised a %s (0x%08X) and went on.", code_name(c), c);
    out.push_back(buf);
  }
  static const char *names[FPE_TRAP_KINDS] = {"invalid operation", "division by zero", "overflow",
                                              "underflow", "inexact result", "other"};
  for (int k = 0; k < FPE_TRAP_KINDS; ++k) {
    int n = fpe_trapped(static_cast<FpeTrap>(k));
    if (n) {
      char buf[128];
      std::snprintf(buf, sizeof buf,
                    "%d floating-point %s trap%s caught; the exception was masked and the "
                    "procedure resumed.", n, names[k], n == 1 ? " was" : "s were");
      out.push_back(buf);
    }
  }
  return out;
}

} // namespace stathost

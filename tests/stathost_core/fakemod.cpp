// A test module: the module's real exports, image block and version record, with a procedure
// entry whose action the test chooses through macro variables:
//   TESTACT 0 end with TESTRC, 1 allocate beyond the pool budget, 2 call a service no area
//   provides, 3 divide by zero with the trap unmasked, 4 raise an overflow through the host hook,
//   5 wrap and release a callback, 6 release a callback twice, 7 issue message 1/15 and return
//   TESTRC without ending the step, 8 raise the signal TESTSIG (a fault inside the step), 9 wait
//   for a worker thread whose allocation fails, 10 the same on a puddle thread, 11 issue message
//   1/15 and wait for a signal.
#include <unistd.h>

#include <cfenv>
#include <csignal>
#include <new>

#include "module/zentry.h"
#include "host/zfpe.h"
#include "host/zkernel.h"
#include "host/zpuddle.h"
#include "host/zsvc_core.h"

namespace {

double macro(const char *name, double deflt) {
  double v = deflt;
  void *scope = vxClockSeedGet(ztaskmemctx());
  if (vxMacroGet(scope, name, int64_t(-1), &v, 'N', int64_t(0)) < 0) return deflt;
  return v;
}

int callback(int x) { return x + 1; }

// A worker's task whose allocation fails before it sets its event (ARG).
void failing_thread(void *) { throw std::bad_alloc(); }
void failing_item(void *, void *) { throw std::bad_alloc(); }

} // namespace

// The module initialisation: this module's procedure entry calls no routine of another subsystem.
void zmodinit() {}

int zprocmain() {
  int act = static_cast<int>(macro("TESTACT", 0));
  int rc = static_cast<int>(macro("TESTRC", 0));
  switch (act) {
  case 1: {
    ZPool *pool = ztaskpool();
    const uint64_t size = 1 << 20;
    void *p = pool->alloc(pool, size, ZPOOL_ZERO);
    if (!p) {
      vxNoMemoryReport(static_cast<int64_t>(size));
      vxStepEnd(1016, 0);
    }
    break;
  }
  case 2:
    reinterpret_cast<void (*)()>(zsvcentry(ZSV_GFX, 200))();
    break;
  case 3: {
    feenableexcept(FE_DIVBYZERO);
    volatile double zero = 0.0;
    volatile double r = 1.0 / zero;
    (void)r;
    break;
  }
  case 4:
    zraiseexception(ZEXC_FLT_OVERFLOW);
    break;
  case 5:
  case 6: {
    void *entry = nullptr;
    vxCallbackWrap(reinterpret_cast<void *>(&callback), &entry, ztaskmemctx(), zmodhandle);
    vxCallbackRelease(entry);
    if (act == 6) vxCallbackRelease(entry);
    break;
  }
  case 7:
    vxMessageIssue(1, 15, "inside the procedure");
    return rc;
  case 8:
    std::raise(static_cast<int>(macro("TESTSIG", SIGSEGV)));
    break;
  case 9: {
    ZSyncAttr ea{};
    void *done = vxSyncCreate(&ea, nullptr, nullptr);
    ZThreadAttr ta{&failing_thread, done, nullptr, 0x80000000u, 0};
    if (!done || !vxThreadCreate(&ta, nullptr, nullptr)) return vxStepEnd(1012, 0);
    void *objs[1] = {done};
    int64_t index = -1;
    zthrcall(nullptr, 1, objs, &index, 0, -1);  // the worker never sets it
    break;
  }
  case 10: {
    ZPuddle pud{};
    static int item;
    if (zpudi(&pud, 2, 0, &failing_item) != 0) return vxStepEnd(1012, 0);
    zpudlenq(&pud, &item);
    zpudlwt(&pud);
    zpudlfree(&pud);
    break;
  }
  case 11:
    vxMessageIssue(1, 15, "waiting for a signal");
    for (;;) ::pause();
  default:
    break;
  }
  return vxStepEnd(rc, 0);
}

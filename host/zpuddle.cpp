// Thread puddle, thread calls, clock and system queries (see zpuddle.h).
#include "host/zpuddle.h"

#include "host/zkernel.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"

namespace {

using ExtCreateFn = uint64_t *(*)(uint64_t *ext, void *block, void *, void *);
using ObjFn = int64_t (*)(void *obj);
using PudEnqFn = int64_t (*)(void *puddle, void *item, int64_t, int64_t, int64_t);
using PudStopFn = int64_t (*)(void *puddle, int64_t, int64_t, int64_t);
using PudSignalFn = int64_t (*)(void *puddle, void *event);
using ThreadWaitFn = uint32_t (*)(void *obj, int64_t a, void *b, void *c, int64_t d, int64_t e);

// Callers put no return after this: vxStepEnd does not come back for a non-zero code.
[[noreturn]] void zpudfail(const char *line) {
  vxInternalErrorLog(line);
  vxStepEnd(ZRC_INTERNAL, 0);
  __builtin_unreachable();
}

}  // namespace

// After a return of 2 the extension is still loaded, so zpudlfree is needed; after 1 both fields
// are null and zpudlfree does nothing.
int zpudi(ZPuddle *p, int threads, uint32_t flags, ZPuddleWorkFn worker) {
  p->ext = zkernel ? static_cast<uint64_t *>(vxExtensionLoad(u"vxepdl", int64_t{6}, nullptr)) : nullptr;
  p->puddle = nullptr;
  if (!p->ext) {
    if (flags & 1) zpudfail("vxExtensionLoad failed in zpudi");
    return 1;
  }
  ZPuddleCreate block{};
  // A negative thread count is passed as 0, since the cast alone would turn -1 into a huge
  // unsigned number.
  block.threads = block.threads2 = uint64_t(threads > 0 ? threads : 0);
  block.one = 1;
  block.routine = reinterpret_cast<uint64_t>(worker);
  block.flags = 0x80000000u;
  p->puddle = zobjslot<ExtCreateFn>(p->ext, ZEXT_CREATE)(p->ext, &block, nullptr, nullptr);
  if (!p->puddle) {
    if (flags & 1) zpudfail("tpdlCreate failed in zpudi");
    return 2;
  }
  return 0;
}

void zpudlenq(ZPuddle *p, void *item) {
  // The null test comes first because the slot lookup reads through the puddle pointer.
  if (!p->puddle || zobjslot<PudEnqFn>(p->puddle, ZPUD_ENQUEUE)(p->puddle, item, 0, 0, 0) != 0)
    zpudfail("puddleEnque failed");
}

// The end of the queued work is signalled on an event of the kernel object, on which this thread
// waits through its thread object (no polling).
int64_t zpudlwt(ZPuddle *p) {
  ZSyncAttr attr{};
  void *ev = p->puddle ? vxSyncCreate(&attr, nullptr, nullptr) : nullptr;
  if (!ev || zobjslot<PudSignalFn>(p->puddle, ZPUD_SIGNAL)(p->puddle, ev) != 0) {
    // The event must go before zpudfail, which never returns here.
    if (ev) zobjslot<ObjFn>(ev, ZOBJ_DESTROY)(ev);
    zpudfail("zpudlwt failed");
  }
  // Starts at -1 so that a wait returning 0 without storing an index still counts as failed; the
  // one object has index 0.
  int64_t index = -1;
  void *objs[1] = {ev};
  const uint32_t st = zthrcall(nullptr, 1, objs, &index, 0, -1);
  // Destroyed before the result is tested, so the failure path does not leave the event behind.
  zobjslot<ObjFn>(ev, ZOBJ_DESTROY)(ev);
  if (st != 0 || index != 0) zpudfail("zpudlwt failed");
  return zobjslot<ObjFn>(p->puddle, ZPUD_FINISH)(p->puddle);
}

// Accepts a puddle that zpudi only partly built. The puddle goes before the extension that created
// it, and neither field is cleared, so call it once.
void zpudlfree(ZPuddle *p) {
  if (p->puddle) {
    zobjslot<PudStopFn>(p->puddle, ZPUD_STOP)(p->puddle, 0, 0, 0);
    zobjslot<ObjFn>(p->puddle, ZOBJ_DESTROY)(p->puddle);
  }
  if (p->ext) zobjslot<ObjFn>(p->ext, ZOBJ_DESTROY)(p->ext);
}

uint32_t zthrcall(void *obj, int64_t a, void *b, void *c, uint8_t d, int32_t e) {
  if (!zkernel) return 0x803fc009u;
  // The kernel object stands for the calling thread, just as null does; if the host reports no
  // current thread, the kernel's own thread field is tried.
  if (!obj || obj == static_cast<void *>(zkernel)) {
    obj = vxThreadCurrentGet();
    if (!obj) obj = zobjfield(zkernel, ZK_THREAD_FIELD);
  }
  if (!obj) return 0x803fc009u;
  return zobjslot<ThreadWaitFn>(obj, ZTHREAD_WAIT)(obj, a, b, c, int64_t(d), int64_t(e));
}

uint32_t zsysquery33() {
  // Preset so that a query that stores nothing yields 0.
  uint32_t answer = 0;
  vxSystemQuery(33, &answer, 0x10000000u);
  return answer;
}

double zclockelapsed() {
  double t[2] = {0, 0};
  vxSystemQuery(16, t, 0x10800000u);
  // The query fills two doubles and the result is first minus second: 12.5 and 10.0 give 2.5.
  return t[0] - t[1];
}

void zclockget(ZSysInfoBlock *block) { vxSystemQuery(ZSQ_SYSINFO, block, ZSQ_SYSINFO_FLAGS); }

// The kernel object: events, named pools, extensions, threads, registry and log object.
#include "stathost/core/kernel.h"

#include <atomic>
#include <chrono>
#include <cpuid.h>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>
#include <sys/syscall.h>

#include "stathost/core/host.h"
#include "stathost/core/nomemory.h"
#include "stathost/core/taskthread.h"
#include "stathost/core/text.h"
#include "stathost/core/wformat.h"

namespace stathost {

namespace {

// One lock for every event. Each waiting thread waits on a condition of its own, registered
// with the events it waits for: setting an event wakes only the threads that wait for it (a
// handed-over block wakes its worker, not every worker of the pass).
std::mutex g_ev_mu;

// Lives on the stack of th_wait. Events, g_waiters and the thread object hold bare pointers to it,
// so they are added and removed under g_ev_mu, before th_wait lets the object go.
struct KWaiter {
  std::condition_variable cv;
};
// Every thread now waiting (guarded by g_ev_mu): an alert of a thread not found waiting wakes
// them all to look again.
std::vector<KWaiter *> g_waiters;

// Moves the last entry into the gap, so the list keeps no order. One call drops one entry: a wait
// that names an event twice registers twice and has to call this twice. The caller holds g_ev_mu.
void drop_waiter(std::vector<KWaiter *> &v, KWaiter *w) {
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] == w) {
      v[i] = v.back();
      v.pop_back();
      return;
    }
}

// The slot table is the first member, so the address handed out is also the address of the table
// of functions. The flag stays up until ev_reset; a wait does not clear it.
struct KEvent {
  uint64_t slot[8] = {};
  bool set = false;
  uint32_t status = 0;
  std::vector<KWaiter *> waiters;  // guarded by g_ev_mu
};

// Ties the pool to its manager, because np_alloc, np_free and np_delete are given this object
// alone.
struct KPool {
  uint64_t slot[8] = {};
  PoolManager *mgr = nullptr;
  HostPool *pool = nullptr;
};

struct KHandler {
  void (*fn)(void *arg, int64_t code);
  void *arg;
};

struct KThread;

// Threads the module started and has not destroyed yet, so that a step that ends early (its
// module code does not return) gets them stopped before its pools go.
struct LiveThreads {
  std::mutex mu;
  std::set<KThread *> threads;
};

// Stands for a started thread or, with main set, for the kernel's own main_thread. A started one
// stays in the owner's set after its routine has returned, until th_destroy or stop_threads takes
// it out.
struct KThread {
  uint64_t slot[32] = {};
  TaskThread th;
  bool main = false;
  bool cancel = false;        // guarded by g_ev_mu: every wait of the thread fails from now on
  KWaiter *waiting = nullptr;  // guarded by g_ev_mu: its wait, while it waits
  LiveThreads *owner = nullptr;
  // A list, because th_handler_set hands out the address of an entry and that address must hold
  // while others are added or erased.
  std::list<KHandler> handlers;
};

struct KLog {
  uint64_t slot[8] = {};
  Host *host = nullptr;
};

// Null on a thread that is not running a thread_create task: thread_current then answers with
// main_thread, and th_wait has no cancel flag to look at.
thread_local KThread *t_current = nullptr;
thread_local bool t_worker = false;  // the thread runs a worker's task (not the procedure thread)

// The step's first failed worker task (see kernel.h); its code is read without the lock.
std::mutex g_fail_mu;
WorkerFailure g_failure;
std::atomic<int> g_failed{0};

template <class F> uint64_t fnslot(F f) { return reinterpret_cast<uint64_t>(f); }

// Events.
void ev_destroy(KEvent *e) {
  // Taken off the register before the delete, so that release_step_objects does not free it a
  // second time. When that function is itself the caller the entry is already gone, and the erase
  // does nothing.
  step_object_released(e);
  delete e;
}
void ev_reset(KEvent *e) { std::lock_guard<std::mutex> l(g_ev_mu); e->set = false; e->status = 0; }
void ev_set(KEvent *e, uint32_t status) {
  std::lock_guard<std::mutex> l(g_ev_mu);
  e->set = true;
  e->status = status;
  // Notified with the lock held: a waiter needs the lock to leave th_wait, so its condition
  // variable cannot vanish during the call.
  for (KWaiter *w : e->waiters) w->cv.notify_one();
}
int ev_test(KEvent *e, uint32_t *status) {
  std::lock_guard<std::mutex> l(g_ev_mu);
  if (status) *status = e->status;
  return e->set ? 1 : 0;
}

KEvent *make_event() {
  auto *e = new KEvent;
  e->slot[ZOBJ_DESTROY] = fnslot(&ev_destroy);
  e->slot[ZEVENT_RESET] = fnslot(&ev_reset);
  e->slot[ZEVENT_SET] = fnslot(&ev_set);
  e->slot[ZEVENT_TEST] = fnslot(&ev_test);
  // Registered so that an event the module leaves behind goes with release_step_objects.
  step_object_made(e, [](void *o) { ev_destroy(static_cast<KEvent *>(o)); });
  return e;
}

// Named pools.
void np_delete(KPool *p) {
  step_object_released(p);
  p->mgr->destroy(p->pool);
  delete p;
}
void *np_alloc(KPool *p, uint64_t size, uint32_t flags) {
  // Bit 31 is the one flag looked at: 0x80000001 passes true, 0x00000001 passes false.
  return p->mgr->alloc(p->pool, size, (flags & 0x80000000u) != 0);
}
void np_free(KPool *p, void *block) { p->mgr->free(p->pool, block); }

// Threads.
void th_destroy(KThread *t) {
  // The main object belongs to the Kernel, whose destructor deletes it.
  if (t->main) return;
  if (t->owner) {
    std::lock_guard<std::mutex> l(t->owner->mu);
    // Out of the live set first, so that a later stop_threads does not join and delete the same
    // object. The lock ends with this block and is not held during the join.
    t->owner->threads.erase(t);
  }
  if (t->th.joinable()) {
    // A thread cannot join itself, so one that destroys its own object is detached instead.
    if (t->th.on_this_thread()) t->th.detach();
    else t->th.join();
  }
  delete t;
}
KHandler *th_handler_set(KThread *t, void (*fn)(void *, int64_t), void *arg, int64_t) {
  t->handlers.push_back(KHandler{fn, arg});
  return &t->handlers.back();
}
// Finds the registration by its address; one that is not in the list leaves the list as it is.
void th_handler_del(KThread *t, KHandler *reg) {
  for (auto it = t->handlers.begin(); it != t->handlers.end(); ++it)
    if (&*it == reg) { t->handlers.erase(it); return; }
}
// Hands CODE to the most recently registered handler (which makes its own non-local return).
int th_jump(KThread *t, KHandler *reg, int64_t code) {
  // A given registration wins over the newest one. With neither, the result is -1 and nothing is
  // called.
  KHandler *h = reg ? reg : (t->handlers.empty() ? nullptr : &t->handlers.back());
  if (!h) return -1;
  h->fn(h->arg, code);
  return 0;
}
// (thread, count, objects, &index, 0, -1 or milliseconds): waits until one of the events is set;
// INDEX is the first set event, COUNT on a failed wait (bad arguments or time limit).
uint32_t th_wait(KThread *, int64_t count, KEvent **objs, int64_t *index, int64_t, int64_t ms) {
  // The thread argument is not used: the wait belongs to the calling thread, found through
  // t_current.
  if (count <= 0 || !objs) { if (index) *index = count; return ZST_NO_THREAD; }
  std::unique_lock<std::mutex> l(g_ev_mu);
  KThread *me = t_current;
  // Gives the lowest index of a set event, COUNT when the wait must fail, -1 to go on waiting.
  // With three events of which 1 and 2 are set it gives 1. Cancel and worker failure are looked at
  // first, so they win over a set event; null entries are skipped.
  auto ready = [&]() -> int64_t {
    if ((me && me->cancel) || g_failed.load(std::memory_order_acquire)) return count;
    for (int64_t k = 0; k < count; ++k)
      if (objs[k] && objs[k]->set) return k;
    return -1;
  };
  int64_t k = ready();
  if (k < 0) {
    KWaiter w;
    for (int64_t j = 0; j < count; ++j)
      if (objs[j]) objs[j]->waiters.push_back(&w);
    g_waiters.push_back(&w);
    if (me) me->waiting = &w;
    // Sleeping releases g_ev_mu, and each wake-up runs ready() again, so a spurious wake or an
    // alert alone does not end the wait. A negative limit means none; when a limit runs out, k is
    // still -1 and becomes COUNT.
    if (ms < 0) w.cv.wait(l, [&] { return (k = ready()) >= 0; });
    else if (!w.cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return (k = ready()) >= 0; }))
      k = count;
    // Every pointer to w must be gone before w leaves scope and before the throw below.
    for (int64_t j = 0; j < count; ++j)
      if (objs[j]) drop_waiter(objs[j]->waiters, &w);
    drop_waiter(g_waiters, &w);
    if (me) me->waiting = nullptr;
  }
  if (index) *index = k;
  if (const int code = g_failed.load(std::memory_order_acquire)) {
    if (!t_worker) {
      l.unlock();
      throw StepEndException{code};  // the procedure thread: a worker failed
    }
    return ZST_NO_THREAD;
  }
  // A time limit that runs out also returns 0; the caller tells it by the index, which is then
  // COUNT.
  return me && me->cancel ? uint32_t(ZST_NO_THREAD) : 0u;
}
// Wakes thread T's wait to look at its events again (every wait when T is not found waiting).
void th_alert(KThread *t, int64_t, int64_t) {
  std::lock_guard<std::mutex> l(g_ev_mu);
  if (t && t->waiting) t->waiting->cv.notify_one();
  else
    for (KWaiter *w : g_waiters) w->cv.notify_one();
}

KThread *make_thread_object() {
  auto *t = new KThread;
  t->slot[ZOBJ_DESTROY] = fnslot(&th_destroy);
  t->slot[ZTHREAD_HANDLER_DEL] = fnslot(&th_handler_del);
  t->slot[ZTHREAD_HANDLER_SET] = fnslot(&th_handler_set);
  t->slot[ZTHREAD_JUMP] = fnslot(&th_jump);
  t->slot[ZTHREAD_WAIT] = fnslot(&th_wait);
  t->slot[ZTHREAD_ALERT] = fnslot(&th_alert);
  return t;
}

// Log object.
Severity level_severity(int level) {
  return level >= 4 ? Severity::Error : level == 3 ? Severity::Warning
                     : level == 2 ? Severity::Note : Severity::Plain;
}
// CAP counts UTF-16 units with the terminator: with cap 5, a text of 9 units is cut to 4 units and
// a zero, and LEN becomes 4.
uint32_t log_format(KLog *, const char16_t *fmt, int64_t, char16_t *buf, int64_t cap,
                    int64_t *len, va_list *ap) {
  std::u16string s = wformat(fmt, ap);
  if (!buf || cap < 1) { if (len) *len = 0; return 0; }
  size_t n = std::min<size_t>(s.size(), static_cast<size_t>(cap - 1));
  std::memcpy(buf, s.data(), n * 2);
  buf[n] = 0;
  if (len) *len = static_cast<int64_t>(n);
  return 0;
}
uint32_t log_print(KLog *lg, int level, const char16_t *fmt, int64_t, va_list *ap) {
  std::u16string s = wformat(fmt, ap);
  lg->host->log().write(level_severity(level), Registry::narrow(s));
  return 0;
}
uint32_t log_status(KLog *lg, int level, uint32_t status, va_list *ap) {
  // The top four bits are masked off to get the message number in set 9: status 0x80000005 looks
  // up message 5. The fallback text shows the status whole.
  const Message *m = lg->host->messages().find(9, static_cast<int>(status & 0x0FFFFFFF));
  std::string text;
  if (m) text = Registry::narrow(wformat(m->text.c_str(), ap));
  else {
    char b[64];
    std::snprintf(b, sizeof b, "Host status 0x%08X.", status);
    text = b;
  }
  lg->host->log().write(level_severity(level), text, 9, static_cast<int>(status & 0x0FFFFFFF));
  return 0;
}

// A length below 1 means that the name ends at its zero; a null name gives the empty key.
std::string key_of(const char16_t *name, int64_t len) {
  if (!name) return {};
  std::u16string n;
  if (len < 1) n = name; else n.assign(name, static_cast<size_t>(len));
  return Registry::narrow(n);
}

} // namespace

struct Kernel::Impl {
  KThread *main_thread = nullptr;
  KLog *log = nullptr;
  // Held by the nv_ operations for as long as they use the registry, since worker threads may call
  // them too.
  std::mutex reg_mu;
  LiveThreads live;
};

// The processor-identification record: CPUID leaf 1 as this processor answers it (null when the
// processor has no such leaf).
static const ZCpuIdRecord *processor() {
  // Filled once, on the first call, even when threads race for it. The record is static, so the
  // pointer stays valid, and a null answer is remembered as well.
  static const ZCpuIdRecord *const rec = [] () -> const ZCpuIdRecord * {
    static ZCpuIdRecord r{};
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return nullptr;
    r = ZCpuIdRecord{0, a, b, c, d};
    return &r;
  }();
  return rec;
}

// The kernel object's operations, with access to the kernel.
struct KernelOps {
  // OBJ must be the kernel's own slot table, whose last slot the constructor fills.
  static Kernel *of(uint64_t *obj) {
    // the kernel pointer is kept in the last slot
    return reinterpret_cast<Kernel *>(obj[ZK_NSLOTS - 1]);
  }
  static void *sync_create(uint64_t *, ZSyncAttr *, void *, void *) { return make_event(); }
  static void *pool_create_named(uint64_t *k, ZPoolAttr *, void *, const char *name) {
    Kernel *kn = of(k);
    auto *p = new KPool;
    p->slot[ZOBJ_DESTROY] = fnslot(&np_delete);
    p->slot[ZNPOOL_ALLOC] = fnslot(&np_alloc);
    p->slot[ZNPOOL_FREE] = fnslot(&np_free);
    p->mgr = &kn->host().pools();
    // Made under the step's task pool, so that it belongs to the running step; a null name becomes
    // an empty one.
    p->pool = p->mgr->create(name ? name : "", kn->host().step_pool());
    step_object_made(p, [](void *o) { np_delete(static_cast<KPool *>(o)); });
    return p;
  }
  static void *extension_load(uint64_t *k, const char16_t *name, int64_t len, void *) {
    return of(k)->load_extension(key_of(name, len));
  }
  static void *thread_create(uint64_t *k, ZThreadAttr *attr, void *, void *) {
    if (!attr || !attr->routine) return nullptr;
    Kernel *kn = of(k);
    KThread *t = make_thread_object();
    t->owner = &kn->impl_->live;
    // The attributes are copied out here, so the new thread does not depend on the caller's record
    // still being there.
    auto routine = attr->routine;
    void *arg = attr->arg;
    auto *exit_ev = static_cast<KEvent *>(attr->exit_event);
    try {
      t->th = TaskThread([t, routine, arg, exit_ev] {
        t_current = t;
        run_worker_task([&] { routine(arg); });
        t_current = nullptr;   // the thread goes on to other tasks
        if (exit_ev) ev_set(exit_ev, 0);
      });
    } catch (...) {
      // The object is not in the live set yet, so deleting it is all there is to undo.
      delete t;
      return nullptr;
    }
    std::lock_guard<std::mutex> l(kn->impl_->live.mu);
    kn->impl_->live.threads.insert(t);
    return t;
  }
  static void *thread_current(uint64_t *k) {
    if (t_current) return t_current;
    return of(k)->impl_->main_thread;
  }
  // Tells whether the name exists, whatever its value: an entry holding 0 also gives 1.
  static uint64_t nv_flag(uint64_t *k, const char16_t *name, int64_t len) {
    Kernel *kn = of(k);
    std::lock_guard<std::mutex> l(kn->impl_->reg_mu);
    return kn->host().registry().get(Registry::widen(key_of(name, len))) ? 1 : 0;
  }
  // SIZE is in bytes: the room on entry, the bytes written on success. Numbers need 8 bytes and
  // are refused with less, while text is cut to fit.
  static uint32_t nv_get(uint64_t *k, const char16_t *name, int64_t len, int type, void *value,
                         int64_t *size) {
    Kernel *kn = of(k);
    if (!name) return ZST_NV_ABSENT;
    // Kept until the value is copied, because v points into the registry.
    std::lock_guard<std::mutex> l(kn->impl_->reg_mu);
    const Registry::Value *v = kn->host().registry().get(Registry::widen(key_of(name, len)));
    if (!v) return ZST_NV_ABSENT;
    if (!value || !size) return ZST_NO_THREAD;
    switch (type) {
    case ZNV_DOUBLE: {
      double d;
      if (auto *pd = std::get_if<double>(v)) d = *pd;
      else if (auto *pi = std::get_if<int64_t>(v)) d = static_cast<double>(*pi);
      else {
        std::string t = Registry::narrow(std::get<std::u16string>(*v));
        char *end = nullptr;
        d = std::strtod(t.c_str(), &end);
        while (end && *end == ' ') ++end;
        // Blanks may follow the number but nothing else: "12 " gives 12, "12a" is refused.
        if (t.empty() || !end || *end) return ZST_NV_TYPE;
      }
      if (*size < 8) return ZST_NV_TYPE;
      std::memcpy(value, &d, 8);
      *size = 8;
      return 0;
    }
    case ZNV_INT64: {
      int64_t i;
      if (auto *pi = std::get_if<int64_t>(v)) i = *pi;
      else if (auto *pd = std::get_if<double>(v)) {
        // Only whole numbers convert: 3.0 gives 3, 2.5 is refused, and so is NaN, which differs
        // from itself. The bound lies just under 2^63 (about 9.223e18), beyond which the cast
        // would be undefined.
        if (*pd != std::floor(*pd) || std::fabs(*pd) > 9.2e18) return ZST_NV_TYPE;
        i = static_cast<int64_t>(*pd);
      } else return ZST_NV_TYPE;
      if (*size < 8) return ZST_NV_TYPE;
      std::memcpy(value, &i, 8);
      *size = 8;
      return 0;
    }
    case ZNV_TEXT: {
      std::u16string t;
      if (auto *ps = std::get_if<std::u16string>(v)) t = *ps;
      else if (auto *pi = std::get_if<int64_t>(v)) t = Registry::widen(std::to_string(*pi));
      else {
        char b[64];
        // 17 significant digits are enough to read the same double back.
        std::snprintf(b, sizeof b, "%.17g", std::get<double>(*v));
        t = Registry::widen(b);
      }
      // Whole units only, without a terminator: room for 7 bytes takes 3 units, and SIZE becomes
      // 6. A negative size counts as no room. A cut text still returns 0.
      size_t units = std::min<size_t>(t.size(), static_cast<size_t>(std::max<int64_t>(*size, 0) / 2));
      std::memcpy(value, t.data(), units * 2);
      *size = static_cast<int64_t>(units * 2);
      return 0;
    }
    default:
      return ZST_NV_TYPE;
    }
  }
  static uint32_t nv_set(uint64_t *k, const char16_t *name, int64_t len, int, int type,
                         const void *value, int64_t size, int64_t, int64_t) {
    Kernel *kn = of(k);
    if (!name) return ZST_NV_ABSENT;
    // The name goes through the same conversion as in nv_get and nv_flag, so all three meet at the
    // same key.
    std::u16string key = Registry::widen(key_of(name, len));
    std::lock_guard<std::mutex> l(kn->impl_->reg_mu);
    Registry &r = kn->host().registry();
    switch (type) {
    // For the two number types SIZE is not consulted: VALUE must point to 8 readable bytes.
    case ZNV_DOUBLE: { double d; if (!value) return ZST_NV_TYPE; std::memcpy(&d, value, 8); r.set(key, d); return 0; }
    case ZNV_INT64: { int64_t i; if (!value) return ZST_NV_TYPE; std::memcpy(&i, value, 8); r.set(key, i); return 0; }
    case ZNV_TEXT: {
      std::u16string t;
      // SIZE is in bytes, so 5 bytes give 2 units. A null value or a size below 1 stores an empty
      // text.
      if (value && size > 0) t.assign(static_cast<const char16_t *>(value), static_cast<size_t>(size / 2));
      r.set(key, t);
      return 0;
    }
    default: return ZST_NV_TYPE;
    }
  }
  // ANSWER must have the room its item writes: 8 bytes for item 8, 4 for item 33, and 16 for item
  // 16, which needs a whole ZSysInfoBlock under ZSQ_SYSINFO_FLAGS.
  static uint32_t system_query(uint32_t item, void *answer, uint32_t flags) {
    if (!answer) return ZST_NO_THREAD;
    using namespace std::chrono;
    switch (item) {
    case 8: {
      // The steady clock does not follow changes of the system time, so its readings serve for
      // differences, not as a date.
      uint64_t v = static_cast<uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
      std::memcpy(answer, &v, 8);
      return 0;
    }
    case 16:
      if (flags == 0x10800000u) {
        double d[2] = {duration<double>(steady_clock::now().time_since_epoch()).count(), 0.0};
        std::memcpy(answer, d, sizeof d);
      } else {
        auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
        // Wall-clock time as seconds and the nanoseconds left over: 1500000000 ns gives 1 and
        // 500000000.
        int64_t b[2] = {static_cast<int64_t>(ns / 1000000000), static_cast<int64_t>(ns % 1000000000)};
        std::memcpy(answer, b, sizeof b);
        // The system-information block goes on with the processor-identification record.
        if (flags == ZSQ_SYSINFO_FLAGS) static_cast<ZSysInfoBlock *>(answer)->cpuid = processor();
      }
      return 0;
    case 33: {
      uint32_t v = static_cast<uint32_t>(::syscall(SYS_gettid));
      std::memcpy(answer, &v, 4);
      return 0;
    }
    default:
      return ZST_NO_THREAD;
    }
  }
};

// Slots not filled here stay 0.
Kernel::Kernel(Host &h) : host_(h), slots_(ZK_NSLOTS, 0), impl_(std::make_unique<Impl>()) {
  slots_[ZK_SYNC_CREATE] = fnslot(&KernelOps::sync_create);
  slots_[ZK_POOL_CREATE_NAMED] = fnslot(&KernelOps::pool_create_named);
  slots_[ZK_EXTENSION_LOAD] = fnslot(&KernelOps::extension_load);
  slots_[ZK_THREAD_CREATE] = fnslot(&KernelOps::thread_create);
  slots_[ZK_THREAD_CURRENT] = fnslot(&KernelOps::thread_current);
  slots_[ZK_NV_FLAG] = fnslot(&KernelOps::nv_flag);
  slots_[ZK_NV_GET] = fnslot(&KernelOps::nv_get);
  slots_[ZK_NV_SET] = fnslot(&KernelOps::nv_set);
  slots_[ZK_SYSTEM_QUERY] = fnslot(&KernelOps::system_query);
  impl_->main_thread = make_thread_object();
  // This mark keeps th_destroy from deleting the object when the module destroys the thread that
  // thread_current gave it.
  impl_->main_thread->main = true;
  impl_->log = new KLog;
  impl_->log->host = &h;
  impl_->log->slot[ZLOG_FORMAT] = fnslot(&log_format);
  impl_->log->slot[ZLOG_PRINT] = fnslot(&log_print);
  impl_->log->slot[ZLOG_STATUS] = fnslot(&log_status);
  slots_[ZK_LOG] = reinterpret_cast<uint64_t>(impl_->log);
  slots_[ZK_NLS] = 0;   // no national-language object: the module uses its own case tables
  slots_[ZK_THREAD_FIELD] = reinterpret_cast<uint64_t>(impl_->main_thread);
  // This slot is taken by the pointer that KernelOps::of reads back, so no operation may use it.
  slots_[ZK_NSLOTS - 1] = reinterpret_cast<uint64_t>(this);
}

WorkerScope::WorkerScope() noexcept { t_worker = true; }
// Clears the mark rather than restoring an earlier value, so scopes must not nest on one thread.
WorkerScope::~WorkerScope() { t_worker = false; }

// Turns the exception into a step code and keeps it for th_wait and take_worker_failure. E must
// hold an exception. The record has a fixed buffer for the text, so that reporting a lack of
// memory needs none itself.
void worker_task_failed(std::exception_ptr e) noexcept {
  WorkerFailure f;
  try {
    // Thrown again to sort it by type. std::bad_alloc has to be caught before its base
    // std::exception, or a lack of memory would end as 1012 instead of 1016.
    std::rethrow_exception(e);
  } catch (const StepEndException &s) {
    f.code = s.code;
    f.reported = true;
  } catch (const OutOfMemory &m) {
    f.code = 1016;
    f.bytes = int64_t(m.bytes);
  } catch (const std::bad_alloc &) {
    f.code = 1016;
  } catch (const std::exception &x) {
    f.code = 1012;
    const std::string_view what = x.what();  // cut between two characters, without memory
    const size_t k = utf8_cut(what, sizeof f.what - 1);
    std::memcpy(f.what, what.data(), k);
    f.what[k] = '\0';
  } catch (...) {
    f.code = 1012;
    std::snprintf(f.what, sizeof f.what, "%s", "an unexpected exception");
  }
  {
    std::lock_guard<std::mutex> l(g_fail_mu);
    // Code 0 means that no failure is held.
    if (g_failure.code) return;  // the first one ends the step
    g_failure = f;
  }
  // Stored under the event lock: otherwise a thread could find no failure in ready(), miss this
  // notification and then fall asleep. g_fail_mu is released by now, so the two locks are not held
  // together.
  std::lock_guard<std::mutex> l(g_ev_mu);
  g_failed.store(f.code, std::memory_order_release);
  for (KWaiter *w : g_waiters) w->cv.notify_one();
}

// Hands over the failure and clears it for the next step; code 0 means there was none. A worker
// that fails after this call counts as a new failure, so the step's workers should be finished
// first.
WorkerFailure take_worker_failure() {
  std::lock_guard<std::mutex> l(g_fail_mu);
  g_failed.store(0, std::memory_order_release);
  return std::exchange(g_failure, WorkerFailure{});
}

namespace {
std::mutex g_objects_mu;
// Objects made and not yet released, each with the function that frees it. The table is shared by
// the whole process, not kept by each kernel.
std::map<void *, void (*)(void *)> g_objects;
} // namespace

void step_object_made(void *obj, void (*release)(void *)) {
  std::lock_guard<std::mutex> l(g_objects_mu);
  g_objects[obj] = release;
}

void step_object_released(void *obj) {
  std::lock_guard<std::mutex> l(g_objects_mu);
  g_objects.erase(obj);
}

void release_step_objects() {
  std::map<void *, void (*)(void *)> left;
  {
    std::lock_guard<std::mutex> l(g_objects_mu);
    // Emptied by a swap, because the release functions call step_object_released, which takes this
    // same lock and erases from the map. The loop then runs over a map that nobody else changes,
    // in the order of addresses and not of creation.
    left.swap(g_objects);
  }
  for (auto &[obj, release] : left) release(obj);
}

void Kernel::stop_threads() {
  stop_toolkit_puddles();
  std::set<KThread *> left;
  {
    std::lock_guard<std::mutex> l(impl_->live.mu);
    left.swap(impl_->live.threads);
  }
  if (left.empty()) return;
  {
    std::lock_guard<std::mutex> l(g_ev_mu);
    // The flag takes effect in th_wait alone: a thread busy computing runs on to its next wait or
    // its end, and the join below waits for it. Flag and wake-up share one lock, so no wait misses
    // them.
    for (KThread *t : left) t->cancel = true;
    for (KWaiter *w : g_waiters) w->cv.notify_one();
  }
  for (KThread *t : left) {
    // Joined before the delete, since the running task still uses its KThread through t_current.
    if (t->th.joinable()) t->th.join();
    delete t;
  }
}

Kernel::~Kernel() {
  // Threads go first, as they may still use the events and pools released next. Host declares
  // pools_ before kernel_, so the pool manager is still there for np_delete.
  stop_threads();
  release_step_objects();
  delete impl_->log;
  delete impl_->main_thread;
}

// Names are kept in lower case and looked up the same way, so case does not matter. Adding a name
// again replaces its factory.
void Kernel::add_extension(const std::string &name, ExtensionFactory make) {
  std::string k = name;
  for (char &c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  extensions_[k] = std::move(make);
}

uint64_t *Kernel::load_extension(const std::string &name) {
  std::string k = name;
  for (char &c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = extensions_.find(k);
  if (it == extensions_.end()) return nullptr;
  // The factory runs on every load; nothing is cached here.
  return it->second(host_);
}

} // namespace stathost

// Toolkit extensions of the kernel object built on std::thread: "vxepdl" (thread puddles) and
// "vxefmt" (the formatter handed to the module's Format pool), with the session encoding entry
// of the registry that the Format pool reads.
//
// A puddle runs its queued items on its own threads, calling the worker routine as
// (puddle, item); slot 7 arms an event that is set once every queued item is done, slot 5 gives
// the finish status (0), slot 4 stops the threads after the queue is drained, slot 2 releases it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "host/zkernel.h"
#include "host/zpuddle.h"
#include "stathost/core/host.h"
#include "stathost/core/kernel.h"

namespace stathost {

namespace {

template <class F> uint64_t fnslot(F f) { return reinterpret_cast<uint64_t>(f); }

using EvSetFn = void (*)(void *ev, uint32_t status);

struct Puddle {
  uint64_t slot[8] = {};
  ZPuddleWorkFn routine = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<void *> queue;
  std::vector<std::thread> threads;
  size_t busy = 0;
  bool stopping = false;
  void *done_event = nullptr;   // set when the queue is empty and no item runs

  void signal_if_done() {   // with mu held
    if (done_event && queue.empty() && busy == 0) {
      void *ev = done_event;
      done_event = nullptr;
      zobjslot<EvSetFn>(ev, ZEVENT_SET)(ev, 0);
    }
  }
  void run() {
    std::unique_lock<std::mutex> l(mu);
    for (;;) {
      cv.wait(l, [&] { return stopping || !queue.empty(); });
      if (queue.empty()) return;   // stopping with nothing left
      void *item = queue.front();
      queue.pop_front();
      ++busy;
      l.unlock();
      routine(this, item);
      l.lock();
      --busy;
      signal_if_done();
    }
  }
};

// Puddles not yet released.
std::mutex g_pud_mu;
std::set<Puddle *> g_puddles;

void pud_stop(Puddle *p, int64_t, int64_t, int64_t) {
  {
    std::lock_guard<std::mutex> l(p->mu);
    p->stopping = true;
  }
  p->cv.notify_all();
  for (auto &t : p->threads)
    if (t.joinable()) t.join();
  p->threads.clear();
}
void pud_release(Puddle *p) {
  {
    std::lock_guard<std::mutex> l(g_pud_mu);
    g_puddles.erase(p);
  }
  pud_stop(p, 0, 0, 0);
  delete p;
}
int64_t pud_enqueue(Puddle *p, void *item, int64_t, int64_t, int64_t) {
  {
    std::lock_guard<std::mutex> l(p->mu);
    if (p->stopping) return 1;
    p->queue.push_back(item);
  }
  p->cv.notify_one();
  return 0;
}
int64_t pud_finish(Puddle *) { return 0; }
int64_t pud_signal(Puddle *p, void *event) {
  if (!event) return 1;
  std::lock_guard<std::mutex> l(p->mu);
  p->done_event = event;
  p->signal_if_done();
  return 0;
}

uint64_t *pud_create(uint64_t *, ZPuddleCreate *block, void *, void *) {
  if (!block || !block->routine || block->threads < 1 || block->threads > 4096) return nullptr;
  auto *p = new Puddle;
  p->slot[ZOBJ_DESTROY] = fnslot(&pud_release);
  p->slot[ZPUD_ENQUEUE] = fnslot(&pud_enqueue);
  p->slot[ZPUD_STOP] = fnslot(&pud_stop);
  p->slot[ZPUD_FINISH] = fnslot(&pud_finish);
  p->slot[ZPUD_SIGNAL] = fnslot(&pud_signal);
  p->routine = reinterpret_cast<ZPuddleWorkFn>(block->routine);
  try {
    for (uint64_t i = 0; i < block->threads; ++i) p->threads.emplace_back([p] { p->run(); });
  } catch (...) {
    pud_stop(p, 0, 0, 0);
    delete p;
    return nullptr;
  }
  std::lock_guard<std::mutex> l(g_pud_mu);
  g_puddles.insert(p);
  return p->slot;
}

// The formatter of "vxefmt": slot 3 takes the host context value; the format items themselves
// come from vxFormatRegister.
struct Formatter {
  uint64_t slot[8] = {};
  uint64_t context = 0;
};
void fmt_destroy(Formatter *f) { delete f; }
int fmt_context(Formatter *f, uint64_t value) {
  f->context = value;
  return 0;
}
uint64_t *fmt_create(uint64_t *, void *, void *, void *) {
  auto *f = new Formatter;
  f->slot[ZOBJ_DESTROY] = fnslot(&fmt_destroy);
  f->slot[3] = fnslot(&fmt_context);
  return f->slot;
}

// An extension object: slot 2 releases it, slot 9 creates its objects.
struct Extension {
  uint64_t slot[16] = {};
};
void ext_release(Extension *e) { delete e; }
uint64_t *make_extension(uint64_t create) {
  auto *e = new Extension;
  e->slot[ZOBJ_DESTROY] = fnslot(&ext_release);
  e->slot[ZEXT_CREATE] = create;
  return e->slot;
}

} // namespace

void stop_toolkit_puddles() {
  std::set<Puddle *> left;
  {
    std::lock_guard<std::mutex> l(g_pud_mu);
    left.swap(g_puddles);
  }
  for (Puddle *p : left) {
    pud_stop(p, 0, 0, 0);   // the queued items still run: their memory is the step's
    delete p;
  }
}

void install_toolkit_extensions(Host &h) {
  h.kernel().add_extension("vxepdl", [](Host &) { return make_extension(fnslot(&pud_create)); });
  h.kernel().add_extension("vxefmt", [](Host &) { return make_extension(fnslot(&fmt_create)); });
  // The session encoding (UTF-8) as the Format pool reads it.
  h.registry().set(u"VXNLS.QLN_SESSION_CEI", int64_t{20});
}

} // namespace stathost

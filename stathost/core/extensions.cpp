// Toolkit extensions of the kernel object: "vxepdl" (thread puddles on the process's reused threads), "vxefmt"
// (the formatter handed to the module's Format pool), "vxeavl" (balanced trees over the caller's
// own nodes) and "vxeaa" (associative arrays of fixed-length byte keys), with the session
// encoding entry of the registry that the Format pool reads.
//
// A puddle runs its queued items on its own threads, calling the worker routine as
// (puddle, item); slot 7 arms an event that is set once every queued item is done, slot 5 gives
// the finish status (0), slot 4 stops the threads after the queue is drained, slot 2 releases it.
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host/zkernel.h"
#include "host/zpuddle.h"
#include "host/ztreeext.h"
#include "stathost/core/host.h"
#include "stathost/core/kernel.h"
#include "stathost/core/taskthread.h"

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
  std::vector<TaskThread> threads;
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
      run_worker_task([&] { routine(this, item); });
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
void fmt_destroy(Formatter *f) {
  step_object_released(f);
  delete f;
}
int fmt_context(Formatter *f, uint64_t value) {
  f->context = value;
  return 0;
}
uint64_t *fmt_create(uint64_t *, void *, void *, void *) {
  auto *f = new Formatter;
  f->slot[ZOBJ_DESTROY] = fnslot(&fmt_destroy);
  f->slot[3] = fnslot(&fmt_context);
  step_object_made(f, [](void *o) { fmt_destroy(static_cast<Formatter *>(o)); });
  return f->slot;
}

// "vxeavl": a balanced tree over nodes that stay the caller's. A node's third word points to its
// key; the key description fixes the key's length and order: 8-byte doubles in numeric order,
// NaNs (missing values) last, equal values (-0 and 0) and NaNs apart by their bytes; signed 32-bit
// integers, or bytes (raw values and formatted texts) compared as unsigned bytes. The tree keeps
// node addresses in a std::set ordered by their keys; the nodes' own link words are not used.
struct KeyOrder {
  ZTreeKeyDesc desc{};
  static const uint8_t *key(const void *node) { return static_cast<const uint8_t *const *>(node)[2]; }
  int cmp(const void *a, const void *b) const {
    const uint8_t *x = key(a), *y = key(b);
    switch (desc.type) {
    case ZTREEKEY_DOUBLE:
      for (uint32_t i = 0; i < desc.count; ++i) {
        double u, v;
        std::memcpy(&u, x + 8 * i, 8);
        std::memcpy(&v, y + 8 * i, 8);
        if (u < v) return -1;
        if (u > v) return 1;
        const bool nu = u != u, nv = v != v;   // NaNs (missing values) after every number
        if (nu != nv) return nu ? 1 : -1;
        const int c = std::memcmp(x + 8 * i, y + 8 * i, 8);
        if (c) return c;
      }
      return 0;
    case ZTREEKEY_INT32:
      for (uint32_t i = 0; i < desc.count; ++i) {
        int32_t u, v;
        std::memcpy(&u, x + 4 * i, 4);
        std::memcpy(&v, y + 4 * i, 4);
        if (u != v) return u < v ? -1 : 1;
      }
      return 0;
    default:
      return std::memcmp(x, y, size_t(desc.count) * desc.unit);
    }
  }
  bool operator()(const void *a, const void *b) const { return cmp(a, b) < 0; }
};

struct AvlTree {
  uint64_t word[8] = {};   // word 3: the method table; word 5: node allocator (none)
  std::set<void *, KeyOrder> nodes;
  explicit AvlTree(const ZTreeKeyDesc &d) : nodes(KeyOrder{d}) {}
};
AvlTree *avl(void *t) { return static_cast<AvlTree *>(t); }
void avl_destroy(void *t) {
  step_object_released(t);
  delete avl(t);
}
void *avl_insert(void *t, void *node) { return *avl(t)->nodes.insert(node).first; }
void *avl_find(void *t, void *probe) {
  auto &s = avl(t)->nodes;
  auto it = s.find(probe);
  return it == s.end() ? nullptr : *it;
}
void *avl_first(void *t) {
  auto &s = avl(t)->nodes;
  return s.empty() ? nullptr : *s.begin();
}
void *avl_next(void *t, void *node) {
  auto &s = avl(t)->nodes;
  auto it = s.upper_bound(node);
  return it == s.end() ? nullptr : *it;
}

uint64_t g_avl_methods[16] = {};

uint64_t *avl_create(uint64_t *, ZTreeKeyDesc *desc, void *, void *) {
  if (!desc || desc->count < 1 || desc->unit < 1 || desc->count > (1u << 20) || desc->unit > 8) return nullptr;
  if (desc->type == ZTREEKEY_DOUBLE ? desc->unit != 8 : desc->type == ZTREEKEY_INT32 ? desc->unit != 4 : false)
    return nullptr;
  if (desc->type != ZTREEKEY_DOUBLE && desc->type != ZTREEKEY_INT32 && desc->type != ZTREEKEY_BYTES &&
      desc->type != ZTREEKEY_TEXT)
    return nullptr;
  auto *t = new AvlTree(*desc);
  t->word[ZTREE_BODY] = reinterpret_cast<uint64_t>(g_avl_methods);
  step_object_made(t, &avl_destroy);
  return t->word;
}

// "vxeaa": an associative array from keys of a fixed byte length to 64-bit values (looked up
// without copying the key).
struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
};
struct AssocArray {
  uint64_t slot[8] = {};
  uint32_t keylen = 0;
  std::unordered_map<std::string, uint64_t, KeyHash, std::equal_to<>> map;
};
void aa_destroy(AssocArray *a) {
  step_object_released(a);
  delete a;
}
// 0 added; 1 the key was there already (its value is kept).
int64_t aa_add(AssocArray *a, const void *key, uint64_t value) {
  return a->map.emplace(std::string(static_cast<const char *>(key), a->keylen), value).second ? 0 : 1;
}
// 1 found (the value through VALUE), 0 absent.
int64_t aa_find(AssocArray *a, const void *key, uint64_t *value) {
  auto it = a->map.find(std::string_view(static_cast<const char *>(key), a->keylen));
  if (it == a->map.end()) return 0;
  if (value) *value = it->second;
  return 1;
}
uint64_t *aa_create(uint64_t *, ZAssocDesc *desc, void *, void *) {
  if (!desc || desc->keylen < 1 || desc->keylen > (1u << 20)) return nullptr;
  auto *a = new AssocArray;
  a->slot[ZOBJ_DESTROY] = fnslot(&aa_destroy);
  a->slot[ZAA_ADD] = fnslot(&aa_add);
  a->slot[ZAA_FIND] = fnslot(&aa_find);
  a->keylen = desc->keylen;
  step_object_made(a, [](void *o) { aa_destroy(static_cast<AssocArray *>(o)); });
  return a->slot;
}

// An extension object: slot 2 releases it, slot 9 creates its objects.
struct Extension {
  uint64_t slot[16] = {};
};
void ext_release(Extension *e) {
  step_object_released(e);
  delete e;
}
uint64_t *make_extension(uint64_t create) {
  auto *e = new Extension;
  e->slot[ZOBJ_DESTROY] = fnslot(&ext_release);
  e->slot[ZEXT_CREATE] = create;
  step_object_made(e, [](void *o) { ext_release(static_cast<Extension *>(o)); });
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
  g_avl_methods[ZOBJ_DESTROY] = fnslot(&avl_destroy);
  g_avl_methods[ZTREE_INSERT] = fnslot(&avl_insert);
  g_avl_methods[ZTREE_FIND] = fnslot(&avl_find);
  g_avl_methods[ZTREE_FIRST] = fnslot(&avl_first);
  g_avl_methods[ZTREE_NEXT] = fnslot(&avl_next);
  h.kernel().add_extension("vxeavl", [](Host &) { return make_extension(fnslot(&avl_create)); });
  h.kernel().add_extension("vxeaa", [](Host &) { return make_extension(fnslot(&aa_create)); });
  // The session encoding (UTF-8) as the Format pool reads it.
  h.registry().set(u"VXNLS.QLN_SESSION_CEI", int64_t{20});
}

} // namespace stathost

// Pools, system options, macro variables and the registry of the host core.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "stathost/core/bigblocks.h"
#include "stathost/core/host.h"
#include "tests/support/realhost.h"
#include "stathost/core/kernel.h"

using namespace stathost;

// Follows the manager's byte count through three nested pools, so that each release can be checked
// by its exact size.
TEST(Pools, ZeroFillChildrenAndWholeDeletion) {
  PoolManager m;
  HostPool *p = m.create("p");
  HostPool *c = m.create("child", p);
  HostPool *g = m.create("grandchild", c);
  auto *z = static_cast<unsigned char *>(p->ops.alloc(&p->ops, 4096, ZPOOL_ZERO));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(z[i], 0);
  void *b = c->ops.alloc(&c->ops, 100, 0);
  g->ops.alloc(&g->ops, 50, 0);
  // 4096 + 100 + 50 bytes over the three pools; freeing the first block leaves 150.
  EXPECT_EQ(m.bytes_in_use(), 4246u);
  p->ops.free(&p->ops, z, -1, 4);
  EXPECT_EQ(m.bytes_in_use(), 150u);
  p->ops.free(&p->ops, b, -1, 4);   // a block of another pool: ignored
  EXPECT_EQ(m.bytes_in_use(), 150u);
  m.destroy(p);                     // children go with it
  EXPECT_EQ(m.pool_count(), 0u);
  EXPECT_EQ(m.bytes_in_use(), 0u);
  // From here c points to a pool that no longer exists. Both owns and destroy must cope with such
  // a stale pointer.
  EXPECT_FALSE(m.owns(c));
  m.destroy(c);                     // already gone: no effect
}

// The budget is used up by each successful request: 600 of 1000 leaves 400, so a second 600 is
// refused and takes nothing. The next 300 still fits and leaves 100.
TEST(Pools, BudgetInjectsOutOfMemory) {
  PoolManager m;
  HostPool *p = m.create();
  m.set_budget(1000);
  EXPECT_NE(m.alloc(p, 600, true), nullptr);
  EXPECT_EQ(m.alloc(p, 600, true), nullptr);
  void *q = m.alloc(p, 300, false);
  ASSERT_NE(q, nullptr);
  std::memset(q, 7, 300);
  // Growing from 300 to 500 charges only the difference, 200, against the 100 left. The refusal
  // must leave q valid with its contents, since it is grown again below.
  EXPECT_EQ(m.realloc(p, q, 500), nullptr);   // 200 more bytes than are left
  // A budget of -1 lifts the restriction.
  m.set_budget(-1);
  auto *r = static_cast<unsigned char *>(m.realloc(p, q, 5000));
  ASSERT_NE(r, nullptr);
  // Byte 299 is the last of the old block, so the whole of it was carried over.
  EXPECT_EQ(r[299], 7);
  // Refused even with no budget set: a size this large must come back as null.
  EXPECT_EQ(m.alloc(p, uint64_t(1) << 62, false), nullptr);
}

TEST(Pools, HeldBytesNeverExceedTheLimit) {
  PoolManager m;
  EXPECT_GT(m.limit(), 0u);          // a share of physical memory by default
  HostPool *p = m.create();
  m.set_limit(1000);
  void *a = m.alloc(p, 800, false);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(m.alloc(p, 300, false), nullptr);   // would hold 1100 bytes
  m.free(p, a);                                 // unlike the budget, freed bytes count again
  EXPECT_NE(m.alloc(p, 300, false), nullptr);
  // With 300 bytes held, adding UINT64_MAX would wrap round to 299 and seem to fit under 1000. The
  // limit check must not be fooled by that sum.
  EXPECT_EQ(m.alloc(p, UINT64_MAX, false), nullptr);
  m.destroy(p);
}

// A block grown or shrunk across the size of a large block (mapped on its own) keeps its
// contents, its place in its pool and the count of bytes held; a large block of another pool
// is not freed.
TEST(Pools, BlocksChangeSizeAcrossTheLargeBlocks) {
  PoolManager m;
  HostPool *p = m.create(), *other = m.create();
  const uint64_t big = kBigBlock;
  void *small = m.alloc(p, 100, false);
  // The sizes cross kBigBlock in both directions: up from 1000 to big + 5000, on to 3 * big, down
  // to big - 1 and 64, then up again to 2 * big. No size is under 64, so the ten marked bytes must
  // survive every step.
  const uint64_t sizes[] = {1000, big + 5000, 3 * big, big - 1, 64, 2 * big};
  auto *b = static_cast<unsigned char *>(m.alloc(p, 10, true));
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 10; ++i) b[i] = static_cast<unsigned char>(i + 1);
  for (const uint64_t size : sizes) {
    b = static_cast<unsigned char *>(m.realloc(p, b, size));
    ASSERT_NE(b, nullptr) << size;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(b[i], i + 1) << size;
    // Writing the last byte shows that the block really has the size asked for.
    b[size - 1] = 7;
    EXPECT_EQ(m.bytes_in_use(), 100 + size);
    EXPECT_EQ(p->bytes, 100 + size);
    // The small block and b. A move between the two kinds of storage that left its old entry
    // behind would show a third here.
    EXPECT_EQ(p->blocks.size(), 2u);
    uint64_t listed = 0;
    // The sizes listed in the pool must add up to the same total as the running counts, or a later
    // free would subtract the wrong amount.
    for (const auto &blk : p->blocks) listed += blk.second;
    EXPECT_EQ(listed, 100 + size);
  }
  other->ops.free(&other->ops, b, -1, 4);  // not its block: ignored
  // b ended the loop at 2 * big, and the attempt through the other pool changes nothing.
  EXPECT_EQ(m.bytes_in_use(), 100 + 2 * big);
  p->ops.free(&p->ops, b, -1, 4);
  p->ops.free(&p->ops, small, -1, 4);
  EXPECT_EQ(m.bytes_in_use(), 0u);
  EXPECT_TRUE(p->blocks.empty());
  // Exactly kBigBlock bytes, the boundary itself. The block is left for destroy to release, where
  // the loop's block was freed by hand.
  void *z = p->ops.alloc(&p->ops, big, ZPOOL_ZERO);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(p->blocks.size(), 1u);
  m.destroy(p);
  EXPECT_EQ(m.bytes_in_use(), 0u);
  m.destroy(other);
}

// Names are taken in any case, and a refused value leaves the earlier one standing.
TEST(Options, CheckedValues) {
  SystemOptions o;
  std::string err;
  struct Case { const char *name, *value; bool ok; const char *after; };
  // The cases share one SystemOptions and depend on their order. cpucount is 4 after its first
  // case and stays so through the refusals until "+8"; "1.6e1" then makes it 16, which the final
  // "-3" leaves alone. Both linesize cases are refused, so 132 is the value it started with.
  const Case cases[] = {
      {"threads", "off", true, "OFF"},        {"THREADS", "maybe", false, "OFF"},
      {"cpucount", "4", true, "4"},           {"cpucount", "0", false, "4"},
      {"cpucount", "2.5", false, "4"},        {"cpucount", "x", false, "4"},
      {"validvarname", "any", true, "ANY"},   {"validvarname", "v8", false, "ANY"},
      {"debug", "syn sem", true, "syn sem"},  {"linesize", "300", false, "132"},
      // Only decimal numbers: no hexadecimal, blanks, infinities or stray signs.
      {"cpucount", "0x10", false, "4"},       {"cpucount", " 8", false, "4"},
      {"cpucount", "8 ", false, "4"},         {"cpucount", "inf", false, "4"},
      {"cpucount", "+-8", false, "4"},        {"cpucount", "-", false, "4"},
      {"cpucount", "+8", true, "8"},          {"cpucount", "1.6e1", true, "16"},
      {"linesize", "-1e999", false, "132"},   {"cpucount", "-3", false, "16"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(o.set(c.name, c.value, err), c.ok) << c.name << "=" << c.value;
    EXPECT_EQ(o.text(c.name).value_or("?"), c.after) << c.name;
    if (!c.ok) {
      EXPECT_NE(err.find(c.value), std::string::npos) << err;
    }
  }
  EXPECT_FALSE(o.set("nosuch", "1", err));
  EXPECT_EQ(err, "No system option named NOSUCH is known.");
  // THREADS was last left at OFF, which reads as the number 0. DEBUG holds plain text and has no
  // number at all.
  EXPECT_EQ(o.number("threads"), 0.0);
  EXPECT_EQ(o.flag("msgcase"), false);
  EXPECT_FALSE(o.number("debug").has_value());
  // A fresh object is used because o now holds the 16 set above, not the default.
  EXPECT_GE(*SystemOptions().number("CPUCOUNT"), 1.0);
}

// CPUCOUNT's default is the processors the process may run on, not those the machine has: under
// an affinity narrowed to K of them (a container, taskset) it is K.
TEST(Options, CpuCountDefaultsToTheProcessorsAllowed) {
  cpu_set_t all;
  // The mask is kept so that it can be put back after each round.
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> allowed;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) allowed.push_back(c);
  ASSERT_FALSE(allowed.empty());
  // One processor, two if there are that many, and then all of them. On a machine with a single
  // processor the three rounds are the same.
  for (size_t k : {size_t(1), std::min<size_t>(2, allowed.size()), allowed.size()}) {
    cpu_set_t some;
    CPU_ZERO(&some);
    // Taken from the allowed list because processor numbers can have gaps; a mask naming only
    // processors outside the allowed set could be refused.
    for (size_t i = 0; i < k; ++i) CPU_SET(allowed[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    // The default has to be worked out by a new object while the mask is narrow. value_or(0) turns
    // a missing number into an ordinary failure, so the next line still restores the mask.
    const double count = SystemOptions().number("CPUCOUNT").value_or(0);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(count, double(k)) << "processors allowed: " << k;
  }
}

TEST(Macros, NamesAreCheckedAndCaseBlind) {
  MacroVars v;
  EXPECT_TRUE(v.set("_testthread", "1"));
  EXPECT_EQ(v.get("_TESTTHREAD").value_or(""), "1");
  EXPECT_FALSE(v.set("1abc", "x"));
  EXPECT_FALSE(v.set("a-b", "x"));
  // 33 characters are refused and 32 accepted, which fixes the longest name at 32. A refused name
  // makes set return false.
  EXPECT_FALSE(v.set(std::string(33, 'a'), "x"));
  EXPECT_TRUE(v.set(std::string(32, 'a'), "x"));
  EXPECT_FALSE(v.get("missing").has_value());
}

TEST(Registry, EnvironmentAndKernelAccess) {
  Log log(nullptr);
  Host h(log);
  // Writable arrays, because envp is an array of char pointers and string literals are const. The
  // last holds five bytes of UTF-8, a two-byte and a three-byte character.
  char e1[] = "MYR_RNG_METHOD=mt", e2[] = "EMPTY=", e3[] = "NOEQUALS", e4[] = "UNI=\xc3\xa9\xe2\x82\xac";
  char *envp[] = {e1, e2, e3, e4, nullptr};
  h.registry().load_environment(envp);
  EXPECT_EQ(h.registry().text("osenv.myr_rng_method").value_or("?"), "mt");
  // An empty value counts as present, while an entry without an equals sign is not stored at all.
  EXPECT_EQ(h.registry().text("OSENV.EMPTY").value_or("?"), "");
  EXPECT_FALSE(h.registry().text("OSENV.NOEQUALS").has_value());
  // The five bytes become two UTF-16 units, so the text is converted and not widened byte by byte.
  EXPECT_EQ(*h.registry().get(u"OSENV.UNI"), Registry::Value(std::u16string(u"\u00e9\u20ac")));

  uint64_t *k = h.kernel().object();
  // The kernel object is an array of 64-bit slots. A function is reached by casting its slot, and
  // takes the object as its first argument.
  auto get = reinterpret_cast<vxNameValueGet_t>(k[ZK_NV_GET]);
  auto set = reinterpret_cast<vxNameValueSet_t>(k[ZK_NV_SET]);
  auto flag = reinterpret_cast<vxNameValueFlag_t>(k[ZK_NV_FLAG]);
  char16_t buf[8];
  // The size is in bytes both ways: room for seven two-byte characters goes in, and 4 comes back
  // for the two characters of "mt".
  int64_t size = 2 * 7;
  EXPECT_EQ(get(k, u"OSENV.MYR_RNG_METHOD", 0, ZNV_TEXT, buf, &size), 0u);
  EXPECT_EQ(size, 4);
  int64_t iv = 0;
  size = 8;
  // A name that exists with another type and a name that does not exist give different statuses,
  // so a caller can tell them apart.
  EXPECT_EQ(get(k, u"OSENV.MYR_RNG_METHOD", 0, ZNV_INT64, &iv, &size), ZST_NV_TYPE);
  EXPECT_EQ(get(k, u"NOPE", 0, ZNV_INT64, &iv, &size), ZST_NV_ABSENT);
  int64_t v = 41;
  // 13 is the length of the name in characters and 8 the size of the value in bytes. The reads
  // below pass 0 for the length and still find the whole name.
  EXPECT_EQ(set(k, u"vxbug.RNGSEED", 13, 1, ZNV_INT64, &v, 8, 0, 0), 0u);
  // Only the low byte of the result carries the answer, so the rest is masked off.
  EXPECT_EQ(flag(k, u"VXBUG.rngseed", 0) & 0xFF, 1u);
  size = 8;
  EXPECT_EQ(get(k, u"vxbug.RNGSEED", 0, ZNV_INT64, &iv, &size), 0u);
  EXPECT_EQ(iv, 41);
  EXPECT_EQ(flag(k, u"nope", 4) & 0xFF, 0u);
}

TEST(Kernel, EventsPoolsThreadsAndAbsentExtensions) {
  hosttest::RealHost real(hosttest::RealHost::Core);
  Host &h = real.host;
  uint64_t *k = h.kernel().object();
  ZSyncAttr attr{};
  void *ev = vxSyncCreate(&attr, nullptr, nullptr);
  ASSERT_NE(ev, nullptr);
  uint32_t status = 9;
  EXPECT_EQ(zobjslot<int (*)(void *, uint32_t *)>(ev, ZEVENT_TEST)(ev, &status), 0);

  struct Work { int runs = 0; } work;
  // ev is handed over as the thread's end event: nothing here sets it, yet the wait below returns
  // once the thread has finished.
  ZThreadAttr ta{[](void *a) { static_cast<Work *>(a)->runs++; }, &work, ev, 0x80000000u, 0};
  void *th = vxThreadCreate(&ta, nullptr, nullptr);
  ASSERT_NE(th, nullptr);
  void *self = vxThreadCurrentGet();
  void *objs[1] = {ev};
  // Starts at -1 so that a wait which never writes the index cannot pass for one that reported
  // object 0.
  int64_t index = -1;
  auto wait = zobjslot<uint32_t (*)(void *, int64_t, void **, int64_t *, int64_t, int64_t)>(self, ZTHREAD_WAIT);
  EXPECT_EQ(wait(self, 1, objs, &index, 0, -1), 0u);
  EXPECT_EQ(index, 0);
  zobjslot<void (*)(void *)>(th, ZOBJ_DESTROY)(th);   // joins
  // runs is a plain int, which is sound to read only because destroying the thread has joined it.
  EXPECT_EQ(work.runs, 1);
  // Destroyed after the thread, which still had to set it on finishing.
  zobjslot<void (*)(void *)>(ev, ZOBJ_DESTROY)(ev);

  ZPoolAttr pa{};
  void *np = vxPoolCreateNamed(&pa, nullptr, "Levelize pool");
  ASSERT_NE(np, nullptr);
  auto *blk = static_cast<unsigned char *>(
      zobjslot<void *(*)(void *, uint64_t, uint32_t)>(np, ZNPOOL_ALLOC)(np, 64, 0x80000000u));
  ASSERT_NE(blk, nullptr);
  EXPECT_EQ(blk[63], 0);
  zobjslot<void (*)(void *)>(np, ZOBJ_DESTROY)(np);

  EXPECT_EQ(vxExtensionLoad(u"vxeunknown", int64_t{10}, nullptr), nullptr);   // not built: absent
  // Static because the factory lambda captures nothing and hands out its address.
  static uint64_t ext[4];
  h.kernel().add_extension("vxefmt", [](Host &) { return ext; });
  // Registered as narrow lower case and found by a wide upper-case name, so the lookup ignores
  // case.
  EXPECT_EQ(vxExtensionLoad(u"VXEFMT", int64_t{0}, nullptr), static_cast<void *>(ext));
  // A worker sees its own thread object; a wait that times out reports index = count.
  struct Seen { void *self = nullptr; } seen;
  void *done = vxSyncCreate(&attr, nullptr, nullptr);
  ZThreadAttr wa{[](void *a) { static_cast<Seen *>(a)->self = vxThreadCurrentGet(); }, &seen, done,
                 0x80000000u, 0};
  void *worker = vxThreadCreate(&wa, nullptr, nullptr);
  ASSERT_NE(worker, nullptr);
  void *never = vxSyncCreate(&attr, nullptr, nullptr);
  // The event that is never set comes first, so index 1 shows that the wait reports which object
  // was ready and not merely that one was.
  void *two_objs[2] = {never, done};
  EXPECT_EQ(wait(self, 2, two_objs, &index, 0, -1), 0u);
  EXPECT_EQ(index, 1);
  void *only_never[1] = {never};
  EXPECT_EQ(wait(self, 1, only_never, &index, 0, 10), 0u);
  // The status is 0 after a timeout too. A caller has to compare the index with the count, here 1,
  // to know that nothing was set.
  EXPECT_EQ(index, 1);
  // The join comes before seen.self is read, for the same reason as with work.runs.
  zobjslot<void (*)(void *)>(worker, ZOBJ_DESTROY)(worker);
  EXPECT_EQ(seen.self, worker);
  EXPECT_NE(seen.self, self);
  for (void *ev : {done, never}) zobjslot<void (*)(void *)>(ev, ZOBJ_DESTROY)(ev);

  // Error handlers: the jump reaches the most recently registered one.
  static int64_t got = 0;
  auto set_handler = zobjslot<void *(*)(void *, void (*)(void *, int64_t), void *, int64_t)>(self, ZTHREAD_HANDLER_SET);
  // The handler writes to a static because a lambda passed as a function pointer cannot capture.
  // The value returned is what removes the registration later.
  void *reg = set_handler(self, [](void *, int64_t code) { got = code; }, nullptr, 0);
  // This handler simply returns, and control then comes back here. A handler that left by other
  // means would skip the rest.
  zobjslot<int (*)(void *, void *, int64_t)>(self, ZTHREAD_JUMP)(self, nullptr, 1012);
  EXPECT_EQ(got, 1012);
  zobjslot<void (*)(void *, void *)>(self, ZTHREAD_HANDLER_DEL)(self, reg);
  // With the handler removed there is nothing to jump to, and the call answers -1.
  EXPECT_EQ(zobjslot<int (*)(void *, void *, int64_t)>(self, ZTHREAD_JUMP)(self, nullptr, 5), -1);

  double two[2];
  EXPECT_EQ(vxSystemQuery(16, two, 0x10800000u), 0u);
  EXPECT_GT(two[0] - two[1], 0.0);
  zhostinstall(nullptr, nullptr);
  (void)k;
}

// Waits on several events: setting a worker's own event wakes that worker alone (the others stay
// in their waits), a shared event wakes all of them, and stopping the kernel's threads ends a
// wait for an event that is never set with ZST_NO_THREAD.
TEST(Kernel, EventsWakeTheirOwnWaiters) {
  hosttest::RealHost real(hosttest::RealHost::Core);
  Host &h = real.host;
  ZSyncAttr attr{};
  constexpr int kWorkers = 3;
  // The test thread reads woken and last while the workers run, hence the atomics. The pointers
  // are filled in before the thread starts and not changed after that.
  struct Worker {
    void *own = nullptr, *stop = nullptr, *exited = nullptr, *thread = nullptr;
    std::atomic<int> woken{0};
    std::atomic<uint32_t> last{0};
  } w[kWorkers];
  void *stop = vxSyncCreate(&attr, nullptr, nullptr);
  // The status pointer may be null when only the answer matters: nonzero means the event is set.
  auto test = [](void *ev) { return zobjslot<int (*)(void *, uint32_t *)>(ev, ZEVENT_TEST)(ev, nullptr) != 0; };
  auto set = [](void *ev) { zobjslot<void (*)(void *, uint32_t)>(ev, ZEVENT_SET)(ev, 0); };
  for (auto &x : w) {
    x.own = vxSyncCreate(&attr, nullptr, nullptr);
    x.exited = vxSyncCreate(&attr, nullptr, nullptr);
    x.stop = stop;
    ZThreadAttr ta{[](void *a) {
                     auto *me = static_cast<Worker *>(a);
                     void *self = vxThreadCurrentGet();
                     auto wait = zobjslot<uint32_t (*)(void *, int64_t, void **, int64_t *, int64_t, int64_t)>(self, ZTHREAD_WAIT);
                     for (;;) {
                       // Index 0 is the worker's own event and index 1 the shared stop. A nonzero
                       // status or the stop ends the loop.
                       void *objs[2] = {me->own, me->stop};
                       int64_t index = -1;
                       me->last = wait(self, 2, objs, &index, 0, -1);
                       if (me->last != 0 || index == 1) return;
                       // An event stays set until it is reset, so without this the next wait would
                       // return at once and woken would keep rising. The reset comes before the
                       // count, so once the test sees woken at 1 the event is already clear.
                       zobjslot<void (*)(void *)>(me->own, ZEVENT_RESET)(me->own);
                       ++me->woken;
                     }
                   },
                   &x, x.exited, 0x80000000u, 0};
    x.thread = vxThreadCreate(&ta, nullptr, nullptr);
    ASSERT_NE(x.thread, nullptr);
  }
  void *self = vxThreadCurrentGet();
  auto wait = zobjslot<uint32_t (*)(void *, int64_t, void **, int64_t *, int64_t, int64_t)>(self, ZTHREAD_WAIT);
  for (int i = 0; i < kWorkers; ++i) {
    set(w[i].own);
    while (w[i].woken.load() == 0) std::this_thread::yield();
    // After worker i is woken, those up to i have counted once and the rest not at all: for i = 1
    // the counts are 1, 1, 0.
    for (int j = 0; j < kWorkers; ++j) EXPECT_EQ(w[j].woken.load(), j <= i ? 1 : 0) << i << " " << j;
  }
  set(stop);
  for (auto &x : w) {
    void *objs[1] = {x.exited};
    int64_t index = -1;
    // The bounded wait turns a worker that fails to stop into a failed check, with index 1 instead
    // of 0, and not into a test that hangs here.
    EXPECT_EQ(wait(self, 1, objs, &index, 0, 5000), 0u);
    EXPECT_EQ(index, 0);
    // Still set after a wait has returned for it. That a wait does not clear an event is also why
    // one stop can release all three workers.
    EXPECT_TRUE(test(x.exited));
    EXPECT_EQ(x.last.load(), 0u);
    // Joins the worker, so that none is left using the events when they are destroyed at the end.
    zobjslot<void (*)(void *)>(x.thread, ZOBJ_DESTROY)(x.thread);
  }
  // A thread waiting for an event never set: stopping the kernel's threads ends its wait.
  struct Stuck {
    void *never = nullptr;
    // Starts at 0, the status of a normal return, so ZST_NO_THREAD can only have come from the
    // wait.
    std::atomic<uint32_t> status{0};
    std::atomic<bool> started{false};
  } stuck;
  stuck.never = vxSyncCreate(&attr, nullptr, nullptr);
  ZThreadAttr sa{[](void *a) {
                   auto *me = static_cast<Stuck *>(a);
                   void *s = vxThreadCurrentGet();
                   void *objs[1] = {me->never};
                   int64_t index = -1;
                   // Set just before the wait, not during it, so the stop may arrive shortly
                   // before the thread is really waiting. The result must be the same in either
                   // case.
                   me->started = true;
                   me->status = zobjslot<uint32_t (*)(void *, int64_t, void **, int64_t *, int64_t, int64_t)>(s, ZTHREAD_WAIT)(
                       s, 1, objs, &index, 0, -1);
                 },
                 &stuck, nullptr, 0x80000000u, 0};
  // The thread object is not kept and no end event is given; stopping the kernel's threads is what
  // ends and joins this one.
  ASSERT_NE(vxThreadCreate(&sa, nullptr, nullptr), nullptr);
  while (!stuck.started.load()) std::this_thread::yield();
  h.kernel().stop_threads();   // joins it
  EXPECT_EQ(stuck.status.load(), uint32_t(ZST_NO_THREAD));
  // Events go only after the threads that waited on them have ended: the three workers were joined
  // above and the stuck thread by stop_threads.
  for (auto &x : w) {
    zobjslot<void (*)(void *)>(x.own, ZOBJ_DESTROY)(x.own);
    zobjslot<void (*)(void *)>(x.exited, ZOBJ_DESTROY)(x.exited);
  }
  zobjslot<void (*)(void *)>(stop, ZOBJ_DESTROY)(stop);
  zobjslot<void (*)(void *)>(stuck.never, ZOBJ_DESTROY)(stuck.never);
  zhostinstall(nullptr, nullptr);
}

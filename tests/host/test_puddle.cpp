// Thread puddle, thread calls, clock and system queries against the host core's kernel: items run
// on the puddle's threads and the wait returns when all are done; an absent extension and no
// kernel report 1; the thread call without a thread object; the clock moves forward, and the
// system-information block holds the wall clock and the processor's record.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/zkernel.h"
#include "host/zpuddle.h"
#include "stathost/core/host.h"
#include "stathost/core/kernel.h"
#include "tests/support/realhost.h"

using namespace stathost;

namespace {

struct Item {
  int64_t from, to, sum;
  std::thread::id ran;
};

void sumworker(void *, void *item) {
  auto *it = static_cast<Item *>(item);
  it->sum = 0;
  for (int64_t i = it->from; i < it->to; ++i) it->sum += i;
  it->ran = std::this_thread::get_id();
}

TEST(Puddle, ItemsRunOnThePuddlesThreads) {
  hosttest::RealHost real(hosttest::RealHost::Core);
  Host &h = real.host;
  for (int round = 0; round < 3; ++round) {
    ZPuddle p{};
    ASSERT_EQ(zpudi(&p, 4, 0, &sumworker), 0);
    std::vector<Item> items(50);
    for (int i = 0; i < 50; ++i) items[size_t(i)] = {i * 1000, (i + 1) * 1000, -1, {}};
    for (auto &it : items) zpudlenq(&p, &it);
    EXPECT_EQ(zpudlwt(&p), 0);
    for (int i = 0; i < 50; ++i) {
      const int64_t a = i * 1000, b = (i + 1) * 1000;
      EXPECT_EQ(items[size_t(i)].sum, (a + b - 1) * (b - a) / 2) << i;
      EXPECT_NE(items[size_t(i)].ran, std::this_thread::get_id());
    }
    // A wait with nothing queued returns at once.
    EXPECT_EQ(zpudlwt(&p), 0);
    zpudlfree(&p);
  }
  h.kernel().add_extension("vxepdl", [](Host &) -> uint64_t * { return nullptr; });
  ZPuddle q{};
  EXPECT_EQ(zpudi(&q, 2, 0, &sumworker), 1);
  zpudlfree(&q);
  // Thread queries and the clock.
  EXPECT_NE(zsysquery33(), 0u);
  const double t0 = zclockelapsed();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(zclockelapsed(), t0);
  // The wall clock, then the processor's identification record.
  const auto wall = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  ZSysInfoBlock info{};
  const int64_t before = wall();
  zclockget(&info);
  EXPECT_GE(info.seconds, before);
  EXPECT_LE(info.seconds, wall());
  EXPECT_TRUE(info.nanoseconds >= 0 && info.nanoseconds < 1000000000) << info.nanoseconds;
  ASSERT_NE(info.cpuid, nullptr);
  EXPECT_EQ(info.cpuid->status, 0u);
  ZSyncAttr attr{};
  void *ev = vxSyncCreate(&attr, nullptr, nullptr);
  zobjslot<void (*)(void *, uint32_t)>(ev, ZEVENT_SET)(ev, 0);
  int64_t index = -1;
  void *objs[1] = {ev};
  EXPECT_EQ(zthrcall(nullptr, 1, objs, &index, 0, -1), 0u);
  EXPECT_EQ(index, 0);
  zobjslot<void (*)(void *)>(ev, ZOBJ_DESTROY)(ev);
  zhostinstall(nullptr, nullptr);
  ZPuddle r{};
  EXPECT_EQ(zpudi(&r, 2, 0, &sumworker), 1);   // no kernel object
  EXPECT_EQ(zthrcall(nullptr, 1, objs, &index, 0, -1), 0x803fc009u);
}

}  // namespace

namespace {

// A step that ends early (its module code does not return) leaves threads waiting and puddles
// alive; the host stops them before the step's pools go: the waits fail, the threads end.
TEST(Puddle, StepEndStopsWaitingThreadsAndPuddles) {
  hosttest::RealHost real(hosttest::RealHost::Core);
  Host &h = real.host;
  ZSyncAttr attr{};
  void *never = vxSyncCreate(&attr, nullptr, nullptr);
  struct Waiter {
    void *ev;
    std::atomic<uint32_t> status{1};
  } w{never};
  ZThreadAttr ta{[](void *a) {
                   auto *me = static_cast<Waiter *>(a);
                   int64_t index = -1;
                   void *objs[1] = {me->ev};
                   me->status = zthrcall(nullptr, 1, objs, &index, 0, -1);
                 },
                 &w, nullptr, 0x80000000u, 0};
  ASSERT_NE(vxThreadCreate(&ta, nullptr, nullptr), nullptr);
  ZPuddle p{};
  ASSERT_EQ(zpudi(&p, 3, 0, &sumworker), 0);
  Item item{0, 10, -1, {}};
  zpudlenq(&p, &item);
  h.reset_step_pools();
  EXPECT_EQ(w.status.load(), 0x803fc009u);
  EXPECT_EQ(item.sum, 45);   // queued work still ran
  // The event and the puddle's extension went with the step.
  zhostinstall(nullptr, nullptr);
}

}  // namespace

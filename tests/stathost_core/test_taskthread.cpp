// Threads kept for reuse: a task runs on a thread that ran tasks before, with the starting
// thread's floating-point environment (as a new thread would have), and join/detach hand the
// thread back for the next task.
#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <set>
#include <thread>
#include <vector>

#include "stathost/core/taskthread.h"

namespace {

using stathost::TaskThread;

TEST(TaskThread, ReusedThreadTakesTheStartersFloatingPointEnvironment) {
  std::set<std::thread::id> ids;
  const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO, FE_TONEAREST};
  for (int mode : modes) {
    std::fesetround(mode);
    int seen = -1;
    std::thread::id id;
    TaskThread t([&] {
      seen = std::fegetround();
      id = std::this_thread::get_id();
      std::fesetround(FE_UPWARD);   // left behind: the next task must not see it
    });
    t.join();
    EXPECT_EQ(seen, mode);
    ids.insert(id);
  }
  std::fesetround(FE_TONEAREST);
  // Joined one after the other, the tasks ran on one thread.
  EXPECT_EQ(ids.size(), 1u);
}

TEST(TaskThread, JoinWaitsForEveryTaskAndDetachedTasksEnd) {
  std::atomic<int> sum{0};
  for (int round = 0; round < 3; ++round) {
    std::vector<TaskThread> ts;
    for (int i = 1; i <= 8; ++i) ts.emplace_back([&sum, i] { sum += i; });
    for (auto &t : ts) t.join();
    EXPECT_EQ(sum.load(), 36 * (round + 1));
  }
  std::atomic<bool> ran{false};
  TaskThread([&ran] { ran = true; }).detach();
  while (!ran) std::this_thread::yield();
  // A handle destroyed while joinable joins.
  int v = 0;
  { TaskThread t([&v] { v = 7; }); }
  EXPECT_EQ(v, 7);
  // A task can tell its own handle from another thread's.
  TaskThread *self = nullptr;
  std::atomic<int> own{-1};
  std::atomic<bool> go{false};
  TaskThread t([&] {
    while (!go) std::this_thread::yield();
    own = self->on_this_thread() ? 1 : 0;
  });
  self = &t;
  EXPECT_FALSE(t.on_this_thread());
  go = true;
  while (own < 0) std::this_thread::yield();
  t.join();
  EXPECT_EQ(own.load(), 1);
}

}  // namespace

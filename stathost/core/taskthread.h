// Threads of the process kept for reuse. A TaskThread runs its task on an idle thread of the
// process, or on a new one when none is idle; when the task returns, the thread waits for the
// next. Starting a thread costs its stack mapping, the first pages of its stack and thread
// storage, and unmapping the stack after it ends; a step starts a set of threads for every phase
// of its work (reading the file, each levelization pass, the data pass, the fit), all of it on the
// procedure thread.
//
// Used as std::thread is: the task starts at construction (std::system_error when no thread can
// be had), join() waits for it to end, detach() lets it end alone. The task runs with the
// floating-point environment and the signal mask of the thread that started it, as a new
// thread would. A TaskThread that is still joinable when destroyed is joined.
#pragma once

#include <functional>

namespace stathost {

class TaskThread {
public:
  struct Worker;

  TaskThread() = default;
  explicit TaskThread(std::function<void()> task);
  TaskThread(TaskThread &&o) noexcept : w_(o.w_) { o.w_ = nullptr; }
  TaskThread &operator=(TaskThread &&o) noexcept;
  TaskThread(const TaskThread &) = delete;
  TaskThread &operator=(const TaskThread &) = delete;
  ~TaskThread();

  bool joinable() const { return w_ != nullptr; }
  // Whether the task runs on the calling thread (it cannot be joined from there).
  bool on_this_thread() const;
  void join();
  void detach();

private:
  Worker *w_ = nullptr;
};

}  // namespace stathost

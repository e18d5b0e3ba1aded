// Threads of the process kept for reuse (see taskthread.h).
//
// Each worker thread owns a record: its task, whether the task ended and whether its handle let
// it go. A finished task's thread goes back to the idle list when its handle joins it (by the
// joining thread, so that the next task started after the join finds it there) or, detached, when
// the task returns; the list keeps at most kMaxIdle threads, and a thread beyond that ends. The
// list and the records are never destroyed: an idle thread still waits in them while the process
// exits.
#include "stathost/core/taskthread.h"

#include <pthread.h>
#include <signal.h>

#include <cfenv>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace stathost {

namespace {
constexpr size_t kMaxIdle = 64;
// The stack each worker reserves: the workers' frames are small (their data lie in pools), and
// the default (the stack limit, often 8 MiB a thread) would take address space that a limit on
// it (ulimit -v) leaves to the data. Sanitizer builds grow frames several times over.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kStack = size_t(8) << 20;
#else
constexpr size_t kStack = size_t(2) << 20;
#endif
}  // namespace

struct TaskThread::Worker {
  std::mutex mu;
  std::condition_variable cv;
  std::function<void()> task;   // set: a task to run
  std::fenv_t env{};            // the starting thread's floating-point environment
  sigset_t mask{};              // ... and signal mask
  std::thread::id id;
  bool done = false;            // the task returned (its handle has not joined it yet)
  bool detached = false;        // the handle let the running task go
  bool quit = false;            // the idle list is full: the thread ends
};

namespace {

struct Idle {
  std::mutex mu;
  std::vector<TaskThread::Worker *> workers;
};
Idle &idle() {
  static Idle *i = new Idle;
  return *i;
}

// Puts W on the idle list; false when the list is full (the thread is then to end).
bool park(TaskThread::Worker *w) {
  Idle &i = idle();
  std::lock_guard<std::mutex> l(i.mu);
  if (i.workers.size() >= kMaxIdle) return false;
  i.workers.push_back(w);
  return true;
}

// Hands W back after its task (its handle let go of it): to the idle list, or it ends.
void release(TaskThread::Worker *w) {
  if (park(w)) return;
  std::lock_guard<std::mutex> l(w->mu);
  w->quit = true;
  w->cv.notify_all();
}

void serve(TaskThread::Worker *w) {
  std::unique_lock<std::mutex> l(w->mu);
  w->id = std::this_thread::get_id();
  for (;;) {
    w->cv.wait(l, [w] { return bool(w->task) || w->quit; });
    if (w->quit) {
      l.unlock();
      delete w;
      return;
    }
    std::function<void()> task = std::move(w->task);
    w->task = nullptr;
    std::fesetenv(&w->env);
    pthread_sigmask(SIG_SETMASK, &w->mask, nullptr);
    l.unlock();
    task();
    task = nullptr;
    l.lock();
    if (w->detached) {
      w->detached = false;
      if (!park(w)) {
        l.unlock();
        delete w;
        return;
      }
    } else {
      w->done = true;
      w->cv.notify_all();
    }
  }
}

}  // namespace

TaskThread::TaskThread(std::function<void()> task) {
  Worker *w = nullptr;
  {
    Idle &i = idle();
    std::lock_guard<std::mutex> l(i.mu);
    if (!i.workers.empty()) {
      w = i.workers.back();
      i.workers.pop_back();
    }
  }
  const bool fresh = w == nullptr;
  if (fresh) w = new Worker;
  {
    std::lock_guard<std::mutex> l(w->mu);
    std::fegetenv(&w->env);
    pthread_sigmask(SIG_BLOCK, nullptr, &w->mask);
    w->task = std::move(task);
  }
  if (fresh) {
    pthread_attr_t attr;
    int e = pthread_attr_init(&attr);
    if (e == 0) {
      pthread_attr_setstacksize(&attr, kStack);
      pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
      pthread_t id;
      e = pthread_create(
          &id, &attr,
          [](void *arg) -> void * {
            serve(static_cast<Worker *>(arg));
            return nullptr;
          },
          w);
      pthread_attr_destroy(&attr);
    }
    if (e != 0) {
      delete w;
      throw std::system_error(e, std::generic_category(), "a thread cannot be started");
    }
  } else {
    w->cv.notify_all();
  }
  w_ = w;
}

TaskThread &TaskThread::operator=(TaskThread &&o) noexcept {
  if (this != &o) {
    if (w_) join();
    w_ = std::exchange(o.w_, nullptr);
  }
  return *this;
}

TaskThread::~TaskThread() {
  if (w_) join();
}

bool TaskThread::on_this_thread() const {
  if (!w_) return false;
  std::lock_guard<std::mutex> l(w_->mu);
  return w_->id == std::this_thread::get_id();
}

void TaskThread::join() {
  if (!w_) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
  if (on_this_thread()) throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  Worker *w = std::exchange(w_, nullptr);
  {
    std::unique_lock<std::mutex> l(w->mu);
    w->cv.wait(l, [w] { return w->done; });
    w->done = false;
  }
  release(w);
}

void TaskThread::detach() {
  if (!w_) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
  Worker *w = std::exchange(w_, nullptr);
  {
    std::lock_guard<std::mutex> l(w->mu);
    if (!w->done) {
      w->detached = true;   // the thread hands itself back when the task returns
      return;
    }
    w->done = false;
  }
  release(w);
}

}  // namespace stathost

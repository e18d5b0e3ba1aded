// The kernel object of the host toolkit (host/zkernel.h): events, named pools, toolkit
// extensions by name, threads, the name-value registry, the log object and system queries.
//
// Extensions: an area that builds a toolkit extension adds a factory under its name
// (add_extension); vxExtensionLoad of any other name gives null, so the module takes its serial
// path. An extension object is an array of 64-bit slots whose slot 2 releases it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/zkernel.h"

namespace stathost {

class Host;

// A worker thread's task (a thread or a puddle item the module started) that ends by an
// exception: out of memory on the worker, or a step end raised there. The module's threads
// cannot hand it to the step runner, and an exception leaving a thread ends the process, so it is
// kept here (the step's first) and every kernel wait is woken: a worker's wait fails, as when
// its thread is stopped, and the procedure thread's next wait ends the step with the code (1016
// out of memory, the step end's own code, 1012 anything else). The step runner reports it.
struct WorkerFailure {
  int code = 0;           // 0: none
  int64_t bytes = -1;     // the size of the request that failed, -1 unknown
  bool reported = false;  // a step end: its message was given where it was raised
  char what[256] = {};    // another exception's text
};
void worker_task_failed(std::exception_ptr e) noexcept;
// Takes the failure kept since the last call (code 0: none).
WorkerFailure take_worker_failure();
// Marks the calling thread as a worker while it lives.
struct WorkerScope {
  WorkerScope() noexcept;
  ~WorkerScope();
};
// Runs TASK on a worker thread, keeping what ends it by an exception.
template <class F>
void run_worker_task(F &&task) noexcept {
  WorkerScope worker;
  try {
    task();
  } catch (...) {
    worker_task_failed(std::current_exception());
  }
}

// Stops and releases the thread puddles still alive (extensions.cpp).
void stop_toolkit_puddles();

// Objects the module made through the kernel object and its extensions (events, named pools,
// extensions and the objects they create): each is kept from its creation to its release, so
// that those a step that ended early left behind are released with the step.
void step_object_made(void *obj, void (*release)(void *));
void step_object_released(void *obj);
void release_step_objects();

class Kernel {
public:
  explicit Kernel(Host &h);
  ~Kernel();
  Kernel(const Kernel &) = delete;
  Kernel &operator=(const Kernel &) = delete;

  // The kernel object (ZK_NSLOTS slots) handed to the module in host context slot 82.
  uint64_t *object() { return slots_.data(); }
  Host &host() { return host_; }

  // Extension factories by name (ASCII, case-blind): the factory returns the extension object.
  using ExtensionFactory = std::function<uint64_t *(Host &)>;
  void add_extension(const std::string &name, ExtensionFactory make);
  uint64_t *load_extension(const std::string &name);

  // Stops every thread and thread puddle the module started and did not release (a step that
  // ended early): their waits fail, they are joined and their objects deleted. The step's pools
  // can go afterwards.
  void stop_threads();

private:
  Host &host_;
  std::vector<uint64_t> slots_;
  std::map<std::string, ExtensionFactory> extensions_;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  friend struct KernelOps;
};

} // namespace stathost

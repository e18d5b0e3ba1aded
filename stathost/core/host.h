// The host: owns the host context (ZHostContext of host/zhostctx.h) that the module is handed,
// the service vector table and its use flags, the pools, the kernel object, the log, the message
// catalogue, the system options, the macro variables, the registry, the host strings and the
// state of the running step.
//
// Areas. The core's services are installed with every Host; each other host area (data, parse,
// output) installs its services and state into a Host through its install function:
//
//   void install_data(stathost::Host &h) {
//     h.set_service(vxDsVarFind_V, vxDsVarFind_S, reinterpret_cast<void *>(&my_ds_var_find));
//     h.on_step_end([](stathost::Host &h, int rc) { ... });
//   }
//
// install_areas(host) (stathost/areas.h) runs them all, in the order of its one list; a test
// links them with stathost_link_areas(<target>) (stathost/CMakeLists.txt) or calls an area's
// install function itself.
//
// Services are plain C entry points without user data: they reach the host with Host::current()
// (the host being run; set by the Host constructor, reset by its destructor).
//
// Area state: h.state<T>() gives the host's one T (default-constructed on first use, destroyed
// with the host), so an area keeps its tables without the core knowing its types.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/zhostctx.h"
#include "stathost/core/log.h"
#include "stathost/core/messages.h"
#include "stathost/core/macros.h"
#include "stathost/core/options.h"
#include "stathost/core/pools.h"
#include "stathost/core/registry.h"
#include "stathost/core/program.h"

// A host string (opaque to the module, host/zsvc_core.h).
struct ZProcInfo;
struct ZHostString {
  std::string text;
};

namespace stathost {

class Kernel;
class Module;

// The host strings, in the order they were made: each text once (an equal text is handed out
// again). They lie in blocks that never move, so a string's address holds until it is released;
// released places keep their room for the strings of the next step (within a bound), and the
// index is a flat table of places: a step's strings cost no allocation once the first steps
// have made their room.
class HostStrings {
public:
  ZHostString *intern(std::string_view text);
  size_t size() const { return used_; }
  // Lets go of the strings made after the first KEEP.
  void release(size_t keep);

private:
  struct Slot {
    ZHostString s;
    size_t hash = 0;
  };
  static constexpr size_t kBlock = 64;         // strings a block
  static constexpr size_t kSpareBlocks = 16;   // blocks kept beyond the live ones
  static constexpr size_t kSpareText = 256;    // room a released text keeps
  static constexpr size_t kSmallIndex = 1024;  // a table this long stays as it is
  Slot &at(size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  void index_at(size_t pos);
  void rebuild(size_t slots);
  std::vector<std::unique_ptr<Slot[]>> blocks_;
  size_t used_ = 0;
  std::vector<uint32_t> index_;  // 1 + the place of a string, 0 free; a power of two long
};

// What the command line asked for.
struct Config {
  std::vector<std::pair<std::string, std::string>> libs;     // --lib NAME=DIR, in order
  std::vector<std::pair<std::string, std::string>> options;  // --option NAME=VALUE, in order
  std::string listing;        // --listing FILE ("" = standard output)
  std::string log;            // --log FILE ("" = standard error)
  std::string html;           // --html FILE ("" = none)
  std::string json;           // --json FILE ("" = none)
  std::string program;        // PROGRAM
  std::string module_dir;     // directory of libmyrvelmo.so (and of other modules)
  // The output document lets go of each step's objects once they are rendered (stathost's
  // runs); off, the whole run's document stays to be read (tests, tools).
  bool release_output = false;
};

// The step being run (null outside a step).
struct StepState {
  const Step *step = nullptr;
  int index = 0;               // 1-based number of the step in the program
  int return_code = 0;         // set by vxStepEnd
  bool ended = false;          // vxStepEnd was called
  int raised = 0;              // raised by a step-end hook (raise_step_code)
};

// Thrown by vxStepEnd with a non-zero code; only the step runner catches it. Module code never
// catches it and needs no clean-up after it.
struct StepEndException {
  int code;
};

class Host {
public:
  explicit Host(Log &log);
  ~Host();
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  // The host being run, or null.
  static Host *current();

  ZHostContext *ctx() { return &ctx_; }

  // Service table. Entries not set answer with an internal-error line and end the step (1012).
  void set_service(int vector, int slot, void *fn);
  void *service(int vector, int slot) const;
  bool service_set(int vector, int slot) const;
  uint8_t use_flag(int vector) const;
  void clear_use_flags();

  Log &log() { return log_; }
  Catalogue &messages() { return messages_; }
  SystemOptions &options() { return options_; }
  MacroVars &macros() { return macros_; }
  Registry &registry() { return registry_; }
  PoolManager &pools() { return pools_; }
  Kernel &kernel() { return *kernel_; }
  Config &config() { return config_; }
  StepState &step() { return step_; }

  // Issues catalogued message SET/NUMBER with printf-style arguments to the log.
  void issue(int set, int number, ...);
  void vissue(int set, int number, va_list args);
  // Out of memory, wherever it happens: the message with the size of the request (BYTES -1, or
  // a plain std::bad_alloc: not known); no_memory_end then ends the step with 1016.
  void no_memory(int64_t bytes);
  void no_memory(const std::bad_alloc &e);
  [[noreturn]] void no_memory_end(int64_t bytes);
  // A reserve of memory, taken as each step begins (none when it cannot be had, kept when held)
  // and let go of when the step ends (by the step runner, before the step-end hooks, when the
  // step did not end well, else at the first allocation of its end that cannot be had; at once
  // when it ends for want of memory: no_memory_end, a worker's failure): what the out-of-memory
  // message, the step's end line and the rendering of its output need is then there to be had,
  // also when the step left none. Safe on any thread; take_reserve keeps a reserve already held;
  // release_reserve says whether there was one. The reserve has a small part besides (its
  // floor), taken when the run starts (FLOOR_ONLY: that part alone), before the module has its
  // room: under the least memory a run starts with, reading the program on and ending each
  // step with its line and its outline still has that part's room once the steps run short.
  void take_reserve(bool floor_only = false) noexcept;
  bool release_reserve() noexcept;
  // What an area adds to a message where it is issued, from what the host knows then (the place
  // in the program, the data line behind a value): FN gets the message's text and a copy of its
  // arguments and returns the text to log. One function per message; a later one replaces it.
  using MessageContext = std::function<std::string(Host &, const std::string &text, va_list args)>;
  void add_message_context(int set, int number, MessageContext fn) {
    contexts_[{set, number}] = std::move(fn);
  }

  // The module whose procedure is run (null when none is loaded).
  Module *module() { return module_; }
  void set_module(Module *m) { module_ = m; }

  // Output that the run loses (a report file, standard output or an output data set not written
  // in full): each is reported with an ERROR where it happens and counted here, so that the exit
  // status says so.
  void output_lost() { ++lost_outputs_; }
  int lost_outputs() const { return lost_outputs_; }

  // Host strings: those made outside a step live as long as the host; those made during a step
  // go at its end (the step runner releases them: release_strings(count before the step)). A
  // host string cannot be changed, so a text already held is handed out again: the labels that
  // each BY group of a long step asks for anew take their room once.
  ZHostString *string_new(std::string_view text);
  // The host string of catalogue message M without arguments ("%%" as "%").
  ZHostString *message_string(const Message &m);
  size_t string_count() const { return strings_.size(); }
  void release_strings(size_t keep) { strings_.release(keep); }

  // Step hooks, run by the step runner in the order they were added. on_step_end hooks run after
  // every step with its return code, also when the step was ended by vxStepEnd. A hook that
  // finds the step failed after all (an output data set not written) raises its return code
  // with raise_step_code; run_step_end returns the code the step ends with.
  void on_step_begin(std::function<void(Host &)> fn) { step_begin_.push_back(std::move(fn)); }
  void on_step_end(std::function<void(Host &, int rc)> fn) { step_end_.push_back(std::move(fn)); }
  void run_step_begin();
  int run_step_end(int rc);
  void raise_step_code(int code) {
    if (code > step_.raised) step_.raised = code;
  }
  // Run hooks: after the program's last item (the reports written in full).
  void on_run_end(std::function<void(Host &)> fn) { run_end_.push_back(std::move(fn)); }
  void run_end() {
    for (auto &fn : run_end_) fn(*this);
  }

  // Commands of the command line that an area provides (--describe, --dump-statements): the
  // function gets the flag's argument and returns the exit status.
  using Command = std::function<int(Host &, const std::string &arg)>;
  void add_command(const std::string &name, Command fn) { commands_[name] = std::move(fn); }
  const Command *command(const std::string &name) const;

  // Global statements that an area runs (LIBNAME), by keyword: the function reports its own
  // errors and returns false after one.
  using GlobalHandler = std::function<bool(Host &, const Statement &)>;
  void add_global(const std::string &keyword, GlobalHandler fn) { globals_[keyword] = std::move(fn); }
  const GlobalHandler *global(const std::string &keyword) const;

  // Procedures that the module provides (upper case), for the program reader.
  std::set<std::string> &procedures() { return procedures_; }

  // The name of the statement the parser has just finished (vxProcInfoGet); the parse area
  // sets it.
  void set_finished_statement(const std::string &name);
  // The information record that vxProcCurrentGet / vxProcInfoGet hand out (ZProcInfo).
  void *proc_info();

  // Pools: the main pool (host life), the step's task pool (deleted whole at the step's end,
  // with every pool the step created).
  HostPool *main_pool() { return main_pool_; }
  HostPool *step_pool() { return step_pool_; }
  // Deletes the step's pools and makes a fresh task pool (the step runner calls it).
  void reset_step_pools();

  // Area state (see above).
  template <class T> T &state() {
    auto &slot = states_[std::type_index(typeid(T))];
    if (!slot) slot = std::shared_ptr<void>(new T(), [](void *p) { delete static_cast<T *>(p); });
    return *static_cast<T *>(slot.get());
  }

  // Procedure record of the host context (ZPROCREC_* of zsvc_core.h).
  uint64_t *proc_record() { return procrec_.data(); }
  void *memctx() { return &memctx_; }

private:
  Log &log_;
  ZHostContext ctx_{};
  std::vector<void **> vectors_;
  // The vector of missing services that every vector is until a service is set in it.
  void **unset_ = nullptr;
  std::vector<uint8_t> useflags_;
  Catalogue messages_;
  SystemOptions options_;
  MacroVars macros_;
  Registry registry_;
  PoolManager pools_;
  std::unique_ptr<Kernel> kernel_;
  Config config_;
  StepState step_;
  Module *module_ = nullptr;
  HostStrings strings_;
  // The texts of messages' strings, made once: message -> (its text, the string's text).
  std::unordered_map<const Message *, std::pair<std::string, std::string>> message_texts_;
  std::vector<std::function<void(Host &)>> step_begin_;
  std::vector<std::function<void(Host &, int)>> step_end_;
  std::vector<std::function<void(Host &)>> run_end_;
  std::map<std::pair<int, int>, MessageContext> contexts_;
  std::map<std::string, Command> commands_;
  std::map<std::string, GlobalHandler> globals_;
  std::set<std::string> procedures_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<uint64_t> task_, tasklink_, procrec_, nls_, session_;
  std::vector<uint8_t> upcase_;
  uint64_t memctx_[8] = {};
  HostPool *main_pool_ = nullptr, *aux_pool_ = nullptr, *step_pool_ = nullptr;
  struct ProcInfoRecords;
  std::unique_ptr<ProcInfoRecords> procinfo_;
  friend struct CoreServices;
  Host *prev_current_ = nullptr;
  int lost_outputs_ = 0;
  std::atomic<void *> reserve_{nullptr}, floor_{nullptr};
};

} // namespace stathost

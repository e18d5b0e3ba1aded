// The host: context, service table and step pools.
//
// What lives from one step to the next, and who gives it back:
// - The reserve (Host::take_reserve, 2 MiB mapped on its own, and a floor of 256 KiB first taken
//   as the run starts): taken as a step begins; let go of
//   at the first want of memory (no_memory_end, a worker's failure, the step runner, a render
//   left short, and during the step's end the new-handler the step runner installs for it,
//   process-wide); kept for the next step by a step that ended well without needing it.
// - Host strings made during a step (HostStrings): released by the step runner at the step's
//   end; their places and room serve the next step's strings, so a pointer to a released string
//   shows another text in the next step: nothing keeps one past its step.
// - The task pool and the pools made under it: deleted whole at the step's end
//   (reset_step_pools); a small block is found by the record ahead of it (stathost/core/pools.h);
//   freed large blocks are kept for the step's next large requests and unmapped before its
//   output is rendered (big_release).
// - The parser's node chunks: a few kept per thread for the next step's parser
//   (stathost/parse/parser.cpp).
// - Data sets kept for reading again (stathost/data/library.h), a few small ones; the listing
//   file held open and the reports' parts kept on disk (stathost/output/area.cpp), for the run.
// What a want of memory does, where it happens: in the procedure, the step ends with 1016 after
// the message (the reserve gives it room); in a step-end hook, the other hooks still run and the
// step ends with 1016; in a render, the listing and the reports take the step back to where its
// render began and write it in outline, and the step ends with 1016 with the output named lost
// (also for a render between its BY groups, reported at its end); a table's row that cannot be
// added is not added, so that no render reads half of one.
#include "stathost/core/host.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <sys/mman.h>

#include "host/zsvc_core.h"
#include "stathost/core/bigblocks.h"
#include "stathost/core/kernel.h"
#include "stathost/core/nomemory.h"

namespace stathost {

namespace {

Host *g_current = nullptr;

// Entries of the service table that no area set.
[[noreturn]] void missing_service() {
  if (Host *h = Host::current())
    h->issue(1, 11);
  throw StepEndException{1012};
}

} // namespace

struct Host::ProcInfoRecords {
  ZProcInfo proc{};    // the procedure's record: name = procedure name
  ZProcInfo info{};    // the information record: name = statement just finished
  std::string proc_name, stmt_name;
};

void install_core_services(Host &h);   // services.cpp
void install_toolkit_extensions(Host &h);   // extensions.cpp

Host::Host(Log &log)
    : log_(log), vectors_(ZSVC_NVECTORS), useflags_(ZSVC_NVECTORS, 0),
      kernel_(std::make_unique<Kernel>(*this)), task_(ZTASK_NSLOTS, 0), tasklink_(16, 0),
      procrec_(ZPROCREC_NSLOTS, 0), nls_(64, 0), session_(16, 0), upcase_(256),
      procinfo_(std::make_unique<ProcInfoRecords>()) {
  prev_current_ = g_current;
  g_current = this;
  // Most vectors are never used: they share one vector of missing services, and a vector gets
  // its own entries when a service is first set in it (no 4 MiB of pages touched at start).
  unset_ = new void *[ZSVC_NENTRIES];
  for (int s = 0; s < ZSVC_NENTRIES; ++s) unset_[s] = reinterpret_cast<void *>(&missing_service);
  for (auto &v : vectors_) v = unset_;
  for (int c = 0; c < 256; ++c) upcase_[c] = static_cast<uint8_t>(std::toupper(c));
  main_pool_ = pools_.create("main");
  aux_pool_ = pools_.create("auxiliary");
  reset_step_pools();
  task_[ZTASK_SLOT_PROCLINK] = reinterpret_cast<uint64_t>(tasklink_.data());
  tasklink_[ZPROCLINK_PROCREC] = reinterpret_cast<uint64_t>(procrec_.data());
  task_[ZTASK_SLOT_MEMCTX] = reinterpret_cast<uint64_t>(&memctx_);
  std::memcpy(reinterpret_cast<char *>(session_.data()) + ZSESSION_ENCODING_OFFSET, &ZENCODING_UTF8,
              sizeof ZENCODING_UTF8);
  ctx_.slot[ZHC_VECTORS] = reinterpret_cast<uint64_t>(vectors_.data());
  ctx_.slot[ZHC_USEFLAGS] = reinterpret_cast<uint64_t>(useflags_.data());
  ctx_.slot[ZHC_TASK] = reinterpret_cast<uint64_t>(task_.data());
  ctx_.slot[ZHC_UPCASE] = reinterpret_cast<uint64_t>(upcase_.data());
  ctx_.slot[ZHC_AUXPOOL] = reinterpret_cast<uint64_t>(aux_pool_);
  ctx_.slot[ZHC_NLS] = reinterpret_cast<uint64_t>(nls_.data());  // ZNLS_FIELD_MBCS 0: single-byte
  ctx_.slot[ZHC_MAINPOOL] = reinterpret_cast<uint64_t>(main_pool_);
  ctx_.slot[ZHC_SESSION] = reinterpret_cast<uint64_t>(session_.data());
  ctx_.slot[ZHC_CTXSEL] = 0;
  ctx_.slot[ZHC_KERNEL] = reinterpret_cast<uint64_t>(kernel_->object());
  ctx_.slot[ZHC_THREADED] = 0;
  procinfo_->proc.proc = &procinfo_->proc;
  procinfo_->proc.name = "";
  procinfo_->info.proc = &procinfo_->proc;
  procinfo_->info.name = "";
  install_core_services(*this);
  install_toolkit_extensions(*this);
  take_reserve(true);  // its floor, before the catalogue and the module take their room
}

Host::~Host() {
  release_reserve();
  states_.clear();
  for (auto *v : vectors_)
    if (v != unset_) delete[] v;
  delete[] unset_;
  if (g_current == this) g_current = prev_current_;
}

Host *Host::current() { return g_current; }

void Host::set_service(int vector, int slot, void *fn) {
  if (vector < 0 || vector >= ZSVC_NVECTORS || slot < 0 || slot >= ZSVC_NENTRIES) return;
  if (vectors_[vector] == unset_) {
    auto *own = new void *[ZSVC_NENTRIES];
    std::copy(unset_, unset_ + ZSVC_NENTRIES, own);
    vectors_[vector] = own;
  }
  vectors_[vector][slot] = fn ? fn : reinterpret_cast<void *>(&missing_service);
}

void *Host::service(int vector, int slot) const {
  if (vector < 0 || vector >= ZSVC_NVECTORS || slot < 0 || slot >= ZSVC_NENTRIES) return nullptr;
  return vectors_[vector][slot];
}

bool Host::service_set(int vector, int slot) const {
  void *fn = service(vector, slot);
  return fn && fn != reinterpret_cast<void *>(&missing_service);
}

uint8_t Host::use_flag(int vector) const {
  return vector >= 0 && vector < ZSVC_NVECTORS ? useflags_[vector] : 0;
}

void Host::clear_use_flags() { std::fill(useflags_.begin(), useflags_.end(), 0); }

void Host::vissue(int set, int number, va_list args) {
  const Message *m = messages_.find(set, number);
  va_list copy, plain;
  va_copy(copy, args);
  va_copy(plain, args);
  try {
    std::string text = messages_.vformat(set, number, args);
    if (auto it = contexts_.find({set, number}); it != contexts_.end() && m)
      text = it->second(*this, text, copy);
    log_.write(m ? m->severity : Severity::Error, text, set, number);
  } catch (const std::bad_alloc &) {
    // Out of memory while the text is made: the host core's own lines (a step's end, out of
    // memory), plain printf formats, are formatted where no memory is needed; others are lost.
    va_end(copy);
    if (!m || set != 1) {
      va_end(plain);
      throw;
    }
    char line[1024];
    std::vsnprintf(line, sizeof line, m->text.c_str(), plain);
    va_end(plain);
    log_.write(m->severity, line, set, number);
    return;
  }
  va_end(copy);
  va_end(plain);
}

void Host::issue(int set, int number, ...) {
  va_list ap;
  va_start(ap, number);
  vissue(set, number, ap);
  va_end(ap);
}

namespace {

// What the reserve holds: the end of a step that ran out of memory needs some (its messages, the
// report's rendering of what the step put out). It is mapped on its own (not taken from the C
// heap, which may keep a freed block's room), so letting go of it gives its address space back
// at once (what a limit such as ulimit -v counts); untouched, it takes no memory.
// The floor: what reading a step of the program and ending it (its messages, its end line, its
// outline in the reports) takes, some KiB a step, for the steps of a long program that all run
// short, and what the first step leaves in use for the run (the module's tables, the parser's).
constexpr size_t kReserveBytes = size_t(2) << 20, kFloorBytes = size_t(256) << 10;

// Maps BYTES of address space into SLOT unless it holds some already.
void take_part(std::atomic<void *> &slot, size_t bytes) noexcept {
  if (slot.load()) return;
  void *block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return;
  if (void *had = slot.exchange(block)) ::munmap(had, bytes);
}

bool release_part(std::atomic<void *> &slot, size_t bytes) noexcept {
  void *had = slot.exchange(nullptr);
  if (had) ::munmap(had, bytes);
  return had != nullptr;
}

}  // namespace

void Host::take_reserve(bool floor_only) noexcept {
  take_part(floor_, kFloorBytes);
  if (!floor_only) take_part(reserve_, kReserveBytes);
}

bool Host::release_reserve() noexcept {
  const bool floor = release_part(floor_, kFloorBytes);
  return release_part(reserve_, kReserveBytes) || floor;
}

void Host::no_memory(int64_t bytes) {
  if (bytes >= 0)
    issue(1, 10, static_cast<long long>(bytes));
  else
    issue(1, 31);
}

void Host::no_memory(const std::bad_alloc &e) {
  const auto *known = dynamic_cast<const OutOfMemory *>(&e);
  no_memory(known ? static_cast<int64_t>(known->bytes) : -1);
}

void Host::no_memory_end(int64_t bytes) {
  release_reserve();
  no_memory(bytes);
  throw StepEndException{1016};
}

ZHostString *HostStrings::intern(std::string_view text) {
  const size_t hash = std::hash<std::string_view>()(text);
  if ((used_ + 1) * 2 > index_.size()) rebuild(std::max<size_t>(64, index_.size() * 2));
  const size_t mask = index_.size() - 1;
  for (size_t i = hash & mask; index_[i]; i = (i + 1) & mask) {
    Slot &s = at(index_[i] - 1);
    if (s.hash == hash && s.s.text == text) return &s.s;
  }
  if (used_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique<Slot[]>(kBlock));
  Slot &s = at(used_);
  s.s.text.assign(text);  // the place's room, when it has enough
  s.hash = hash;
  index_at(used_++);
  return &s.s;
}

void HostStrings::index_at(size_t pos) {
  const size_t mask = index_.size() - 1;
  size_t i = at(pos).hash & mask;
  while (index_[i]) i = (i + 1) & mask;
  index_[i] = static_cast<uint32_t>(pos + 1);
}

void HostStrings::rebuild(size_t slots) {
  std::vector<uint32_t> fresh(slots, 0);  // made whole before the old one is let go of
  index_.swap(fresh);
  for (size_t i = 0; i < used_; ++i) index_at(i);
}

void HostStrings::release(size_t keep) {
  if (keep >= used_) return;
  // Released texts keep a small room; the blocks beyond the spare ones go.
  for (size_t i = keep; i < used_; ++i)
    if (at(i).s.text.capacity() > kSpareText) std::string().swap(at(i).s.text);
  used_ = keep;
  const size_t live = (keep + kBlock - 1) / kBlock;
  if (blocks_.size() > live + kSpareBlocks) blocks_.resize(live + kSpareBlocks);
  // A table made large by a long step is made small again; otherwise cleared in place.
  const size_t want = std::max<size_t>(kSmallIndex, std::bit_ceil(keep * 4 + 1));
  if (index_.size() > want * 4) {
    try {
      rebuild(want);
      return;
    } catch (const std::bad_alloc &) {}
  }
  std::fill(index_.begin(), index_.end(), 0);
  for (size_t i = 0; i < keep; ++i) index_at(i);
}

ZHostString *Host::string_new(std::string_view text) { return strings_.intern(text); }

ZHostString *Host::message_string(const Message &m) {
  auto it = message_texts_.find(&m);
  if (it == message_texts_.end() || it->second.first != m.text) {
    // Made whole before it is kept (a text cut short by want of memory is never kept).
    std::string text;
    for (size_t i = 0; i < m.text.size(); ++i) {
      text += m.text[i];
      if (m.text[i] == '%' && i + 1 < m.text.size() && m.text[i + 1] == '%') ++i;
    }
    it = message_texts_.insert_or_assign(&m, std::make_pair(m.text, std::move(text))).first;
  }
  return string_new(it->second.second);
}

void Host::run_step_begin() {
  for (auto &fn : step_begin_) fn(*this);
}

int Host::run_step_end(int rc) {
  big_release();   // the step's freed large blocks, before its output is rendered
  // Every hook runs, also after one that ran out of memory (the next may let go of what the
  // step held, or write what the report has): that one's message is given and the step ends
  // with 1016. Any other failure goes to the step runner once all have run.
  std::exception_ptr failure;
  for (auto &fn : step_end_) {
    try {
      fn(*this, rc);
    } catch (const std::bad_alloc &e) {
      release_reserve();
      no_memory(e);
      raise_step_code(1016);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  return std::max(rc, step_.raised);
}

const Host::Command *Host::command(const std::string &name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

const Host::GlobalHandler *Host::global(const std::string &keyword) const {
  auto it = globals_.find(keyword);
  return it == globals_.end() ? nullptr : &it->second;
}

void Host::set_finished_statement(const std::string &name) {
  procinfo_->stmt_name = name;
  procinfo_->info.name = procinfo_->stmt_name.c_str();
}

void *Host::proc_info() { return &procinfo_->info; }

void Host::reset_step_pools() {
  kernel_->stop_threads();   // threads of a step that ended early go before its pools
  release_step_objects();    // then the objects it left, before the pools they draw on
  pools_.destroy(step_pool_);
  big_release();
  step_pool_ = pools_.create("task");
  ctx_.slot[ZHC_TASKPOOL] = reinterpret_cast<uint64_t>(step_pool_);
  const std::string &name = step_.step ? step_.step->procedure : std::string();
  procinfo_->proc_name = name;
  procinfo_->proc.name = procinfo_->proc_name.c_str();
  set_finished_statement("");
}

} // namespace stathost

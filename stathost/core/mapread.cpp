// Mappings read by the host that their file may be cut short under (see mapread.h).
#include "stathost/core/mapread.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace stathost {

namespace {

// The registered mappings: a slot is taken by setting USED, then its range is filled in (BEGIN
// last, so that the handler sees a whole range or none). Lock-free, for the signal handler.
struct Slot {
  std::atomic<bool> used{false};
  std::atomic<uintptr_t> begin{0}, end{0};
  std::atomic<bool> cut{false};
};
static_assert(std::atomic<uintptr_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);
constexpr int kSlots = 64;
Slot g_slots[kSlots];

uintptr_t page_size() {
  static const uintptr_t size = uintptr_t(::sysconf(_SC_PAGESIZE));
  return size;
}

struct sigaction g_replaced;  // the action the handler below took the place of

void on_bus(int sig, siginfo_t *si, void *context) {
  if (mapped_read_fault(si)) return;
  if (g_replaced.sa_flags & SA_SIGINFO) {
    g_replaced.sa_sigaction(sig, si, context);
  } else if (g_replaced.sa_handler != SIG_DFL && g_replaced.sa_handler != SIG_IGN) {
    g_replaced.sa_handler(sig);
  } else {
    // The default action: a fault of an instruction happens again when the handler returns, now
    // with it; a signal sent by a process is sent again.
    sigaction(sig, &g_replaced, nullptr);
    if (!si || si->si_code <= 0) raise(sig);
  }
}

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    page_size();  // known before a fault asks
    struct sigaction sa {};
    sa.sa_sigaction = &on_bus;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &g_replaced);
  });
}

}  // namespace

MappedRead::MappedRead(const void *p, size_t bytes) {
  install();
  const uintptr_t begin = reinterpret_cast<uintptr_t>(p), page = page_size();
  for (int i = 0; i < kSlots; ++i) {
    bool free = false;
    if (!g_slots[i].used.compare_exchange_strong(free, true)) continue;
    g_slots[i].cut.store(false);
    g_slots[i].end.store((begin + bytes + page - 1) / page * page);
    g_slots[i].begin.store(begin);
    slot_ = i;
    return;
  }
}

bool MappedRead::cut() const { return slot_ >= 0 && g_slots[slot_].cut.load(); }

void MappedRead::release() {
  if (slot_ < 0) return;
  g_slots[slot_].begin.store(0);
  g_slots[slot_].end.store(0);
  g_slots[slot_].used.store(false);
  slot_ = -1;
}

bool mapped_read_fault(const siginfo_t *si) {
  if (!si || si->si_signo != SIGBUS || si->si_code != BUS_ADRERR) return false;
  const uintptr_t at = reinterpret_cast<uintptr_t>(si->si_addr);
  for (Slot &s : g_slots) {
    const uintptr_t begin = s.begin.load(), end = s.end.load();
    if (!begin || at < begin || at >= end) continue;
    // The rest of the mapping from the page that faulted becomes zeros (the file ends before
    // it): one replacement, however many pages follow.
    const int saved = errno;
    const uintptr_t from = at & ~(page_size() - 1);
    void *z = ::mmap(reinterpret_cast<void *>(from), end - from, PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    errno = saved;
    if (z == MAP_FAILED) return false;
    s.cut.store(true);
    return true;
  }
  return false;
}

}  // namespace stathost

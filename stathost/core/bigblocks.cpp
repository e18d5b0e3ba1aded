// Large blocks of memory on huge pages (see bigblocks.h).
#include "stathost/core/bigblocks.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>

namespace stathost {

namespace {

constexpr size_t kHuge = kHugePage;
size_t mapped_size(size_t bytes) { return (bytes + kHuge - 1) / kHuge * kHuge; }

// LEN bytes (a multiple of kHuge) freshly mapped on a huge page boundary and asked to be backed
// by huge pages, or 0.
uintptr_t map_fresh(size_t len) {
  // Map one huge page more than needed and trim, so that the block starts on a huge page.
  void *raw = ::mmap(nullptr, len + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return 0;
  const uintptr_t a = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t start = (a + kHuge - 1) / kHuge * kHuge;
  if (start > a) ::munmap(raw, start - a);
  if (const uintptr_t tail = a + len + kHuge - (start + len)) ::munmap(reinterpret_cast<void *>(start + len), tail);
  ::madvise(reinterpret_cast<void *>(start), len, MADV_HUGEPAGE);
  return start;
}

// Moves the N bytes at FROM to TO (both on huge pages) with their pages; false when it cannot.
// A range made of neighbouring blocks may lie in several mappings: then it goes huge page by
// huge page, which never crosses one.
bool move_pages(uintptr_t from, uintptr_t to, size_t n) {
  auto move = [](uintptr_t f, uintptr_t t, size_t k) {
    return ::mremap(reinterpret_cast<void *>(f), k, k, MREMAP_MAYMOVE | MREMAP_FIXED, reinterpret_cast<void *>(t)) !=
           MAP_FAILED;
  };
  if (move(from, to, n)) return true;
  for (size_t at = 0; at < n; at += kHuge)
    if (!move(from + at, to + at, kHuge)) return false;
  return true;
}

// Freed blocks kept mapped for the next large requests, so that their pages (already backed and
// written) are not faulted in and cleared by the system once more. Neighbouring freed blocks
// join into one range. A request takes the head of the smallest range that holds it; else it
// is mapped afresh and the kept ranges are moved into it (mremap: the pages go along, nothing
// is copied) as far as they reach. A block asked zero-filled has its reused part cleared here.
// Kept ranges and blocks in use together never take more than the blocks in use once took at
// most, so that the memory resident is never more than without them.
class FreeRanges {
public:
  // A block of LEN bytes, or null; *REUSED gets the bytes of its head that held other data.
  void *take(size_t len, size_t *reused) {
    std::lock_guard<std::mutex> lock(mu_);
    auto best = ranges_.end();
    for (auto it = ranges_.begin(); it != ranges_.end(); ++it)
      if (it->second >= len && (best == ranges_.end() || it->second < best->second)) best = it;
    if (best != ranges_.end()) {
      const uintptr_t start = best->first;
      const size_t rest = best->second - len;
      ranges_.erase(best);
      kept_ -= len;
      if (rest) keep(start + len, rest);
      used(len);
      *reused = len;
      return reinterpret_cast<void *>(start);
    }
    uintptr_t start = map_fresh(len);
    if (!start && kept_) {
      // No address space left for it (a limit on it): the kept ranges go back, and it is tried
      // once more.
      unmap_all();
      start = map_fresh(len);
    }
    if (!start) return nullptr;
    size_t at = 0;
    while (at < len && !ranges_.empty()) {
      auto it = ranges_.begin();
      const uintptr_t from = it->first;
      const size_t have = it->second, n = have < len - at ? have : len - at;
      if (!move_pages(from, start + at, n)) break;
      ranges_.erase(it);
      kept_ -= n;
      if (n < have) keep(from + n, have - n);
      at += n;
    }
    used(len);
    *reused = at;
    return reinterpret_cast<void *>(start);
  }

  void give(void *p, size_t len) {
    std::lock_guard<std::mutex> lock(mu_);
    in_use_ -= len;
    uintptr_t start = reinterpret_cast<uintptr_t>(p);
    size_t size = len;
    auto next = ranges_.lower_bound(start);
    if (next != ranges_.end() && next->first == start + size) {
      size += next->second;
      next = ranges_.erase(next);
    }
    if (next != ranges_.begin()) {
      auto prev = std::prev(next);
      if (prev->first + prev->second == start) {
        start = prev->first;
        size += prev->second;
        ranges_.erase(prev);
      }
    }
    kept_ += len;
    keep(start, size);
  }

  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    unmap_all();
  }

private:
  // Keeps the range START (SIZE bytes, counted in kept_); a range that no memory is left to keep
  // goes back to the system, so that freeing never fails.
  void keep(uintptr_t start, size_t size) noexcept {
    try {
      ranges_.emplace(start, size);
    } catch (const std::bad_alloc &) {
      ::munmap(reinterpret_cast<void *>(start), size);
      kept_ -= size;
    }
  }
  void unmap_all() {
    for (const auto &[from, n] : ranges_) ::munmap(reinterpret_cast<void *>(from), n);
    ranges_.clear();
    kept_ = 0;
  }
  void used(size_t len) {
    in_use_ += len;
    if (in_use_ > mark_) mark_ = in_use_;
  }
  std::mutex mu_;
  std::map<uintptr_t, size_t> ranges_;   // start -> bytes, disjoint and not touching
  size_t kept_ = 0, in_use_ = 0, mark_ = 0;
};

FreeRanges &free_ranges() {
  static FreeRanges *r = new FreeRanges;   // lives to the end of the process
  return *r;
}

// A block that cannot be had is asked for once more when the new-handler made room (the step
// runner's, while a step that ended well is ended, lets go of the memory reserve), as operator
// new does; a handler with nothing to give leaves it failed.
template <class Take>
void *with_room(Take &&take) {
  if (void *p = take()) return p;
  const std::new_handler room = std::get_new_handler();
  if (!room) return nullptr;
  try {
    room();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  return take();
}

}  // namespace

void *big_alloc(size_t bytes, bool zero) {
  if (bytes < kBigBlock)
    return with_room(
        [&] { return zero ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1); });
  const size_t len = mapped_size(bytes);
  if (len < bytes) return nullptr;   // no such size
  size_t reused = 0;
  void *p = with_room([&] { return free_ranges().take(len, &reused); });
  if (p && zero && reused) std::memset(p, 0, reused < bytes ? reused : bytes);
  return p;
}

void big_free(void *p, size_t bytes) {
  if (!p) return;
  if (bytes < kBigBlock) std::free(p);
  else free_ranges().give(p, mapped_size(bytes));
}

void big_release() { free_ranges().release(); }

void *big_map(size_t bytes, bool huge) {
  const size_t len = mapped_size(bytes ? bytes : 1);
  if (len < bytes) return nullptr;
  size_t reused = 0;
  void *p = with_room([&] { return free_ranges().take(len, &reused); });
  if (p && !huge && reused < len) ::madvise(static_cast<char *>(p) + reused, len - reused, MADV_NOHUGEPAGE);
  return p;
}

void big_trim(void *p, size_t bytes, size_t used) {
  constexpr size_t kPage = 4096;
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  const uintptr_t from = (a + used + kPage - 1) / kPage * kPage, to = a + mapped_size(bytes ? bytes : 1);
  if (p && from < to) ::madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
}

void big_unmap(void *p, size_t bytes) {
  if (p) free_ranges().give(p, mapped_size(bytes ? bytes : 1));
}

}  // namespace stathost

// State dumps of the generators (see zrngconv.h).
#include <cstring>

#include "host/zkernel.h"
#include "host/zvxnr.h"
#include "rng/zrngconv.h"

// Writes the leading words of a generator state to the host log in hex, four to a line, each with
// its index. The smaller of count and the state's whole words bounds the output, and without a log
// object nothing is written.
void zrngdump(const void *state, uint64_t bytes, int width, int32_t count) {
  static const char16_t *const fmt32[4] = {
      u"   %3i: %8x",
      u"   %3i: %8x  %3i: %8x",
      u"   %3i: %8x  %3i: %8x  %3i: %8x",
      u"   %3i: %8x  %3i: %8x  %3i: %8x  %3i: %8x",
  };
  static const char16_t *const fmt64[4] = {
      u"   %3i: %16llx",
      u"   %3i: %16llx  %3i: %16llx",
      u"   %3i: %16llx  %3i: %16llx  %3i: %16llx",
      u"   %3i: %16llx  %3i: %16llx  %3i: %16llx  %3i: %16llx",
  };
  void *log = zklog();
  if (!log) return;
  const int64_t nwords = static_cast<int64_t>(bytes / static_cast<uint64_t>(width));
  const int64_t k = count < nwords ? count : nwords;
  const auto *p = static_cast<const uint8_t *>(state);
  auto word = [&](int64_t i) -> uint64_t {
    if (width == 4) {
      uint32_t w;
      // Copying bytes keeps the read valid for a state of any alignment.
      std::memcpy(&w, p + 4 * i, 4);
      return w;
    }
    uint64_t w;
    std::memcpy(&w, p + 8 * i, 8);
    return w;
  };
  const char16_t *const *fmt = width == 4 ? fmt32 : fmt64;
  int64_t i = 0;
  // Signed arithmetic matters: k below 4 makes the bound zero or negative and skips the loop. With
  // k = 10 it prints words 0 to 7 and leaves 2 for the switch.
  for (; i < k - 3; i += 4)
    zlogprintf(log, 0, fmt[3], 0, i, word(i), i + 1, word(i + 1), i + 2, word(i + 2),
                        i + 3, word(i + 3));
  switch (k - i) {
  case 3:
    zlogprintf(log, 0, fmt[2], 0, i, word(i), i + 1, word(i + 1), i + 2, word(i + 2));
    break;
  case 2: zlogprintf(log, 0, fmt[1], 0, i, word(i), i + 1, word(i + 1)); break;
  case 1: zlogprintf(log, 0, fmt[0], 0, i, word(i)); break;
  default: break;
  }
  // Also reached when count is zero or negative, provided the state holds a word.
  if (k < nwords) zlogprintf(log, 0, u"        Further elements omitted.", 0);
}

// What a build under the sanitizers (the build type Sanitize) cannot show.
#pragma once

#include <gtest/gtest.h>

namespace sanitizers {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool address_sanitizer = true;
#else
inline constexpr bool address_sanitizer = false;
#endif
#else
inline constexpr bool address_sanitizer = false;
#endif

// False under AddressSanitizer: its shadow memory, reserved when a process starts, is larger
// than any address-space limit (prlimit --as, ulimit -v) that leaves a run short of memory, so a
// process under such a limit does not even start there.
inline constexpr bool address_space_limits = !address_sanitizer;

// Each process of a sanitizer build starts and runs many times slower: a test that starts the
// host thousands of times to cover every point of a sweep takes every STRIDEth point there.
inline constexpr int sweep_stride = address_sanitizer ? 7 : 1;

}  // namespace sanitizers

// Skips a test that runs the host under an address-space limit where such a limit cannot be had.
#define SKIP_WITHOUT_ADDRESS_SPACE_LIMITS()                                                        \
  do {                                                                                             \
    if (!sanitizers::address_space_limits)                                                         \
      GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under an address-space limit"; \
  } while (0)

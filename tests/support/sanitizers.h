// What a build under the sanitizers (the build type Sanitize) cannot show.
#pragma once

#include <gtest/gtest.h>

namespace sanitizers {

// False under AddressSanitizer: its shadow memory, reserved when a process starts, is larger
// than any address-space limit (prlimit --as, ulimit -v) that leaves a run short of memory, so a
// process under such a limit does not even start there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool address_space_limits = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool address_space_limits = false;
#else
inline constexpr bool address_space_limits = true;
#endif
#else
inline constexpr bool address_space_limits = true;
#endif

}  // namespace sanitizers

// Skips a test that runs the host under an address-space limit where such a limit cannot be had.
#define SKIP_WITHOUT_ADDRESS_SPACE_LIMITS()                                                        \
  do {                                                                                             \
    if (!sanitizers::address_space_limits)                                                         \
      GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under an address-space limit"; \
  } while (0)

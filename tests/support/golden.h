// Golden files: a test's output compared byte for byte with a file kept below tests/. With
// VELMORA_UPDATE_GOLDEN set in the environment the file is written instead (to accept a change
// on purpose; the difference is then reviewed in the commit).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/files.h"

// Checks GOT against the golden file REL (a path below the source tree's tests/ folder).
inline void check_golden(const std::string &rel, const std::string &got) {
  const std::string path = std::string(VELMORA_SOURCE_DIR "/tests/") + rel;
  if (std::getenv("VELMORA_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  const std::string want = slurp(path);
  ASSERT_FALSE(want.empty()) << "missing golden file " << path;
  EXPECT_EQ(got, want) << "differs from " << path;
}

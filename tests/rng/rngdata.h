// Reading the reference data files of the random-number library's tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/refdata.h"

// The numbers of a data file, one a line, '#' lines skipped.
inline std::vector<uint64_t> rng_data_numbers(const std::string &name) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/rng/data/" + name);
  std::vector<uint64_t> v;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') v.push_back(std::stoull(line));
  return v;
}

// The lines of a data file split into words, '#' lines skipped.
inline std::vector<std::vector<std::string>> rng_data_rows(const std::string &name) {
  return refdata::cells("rng/data/" + name);
}

// libFuzzer target: any program text through the program reader and the statement parser of
// both procedures' grammars (stathost::fuzz::program_input, fuzzchecks.h), with the MODEL/EFFECT
// hook on inputs of odd length. Nothing the text holds may crash the parser, read out of bounds
// or run without bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "stathost/parse/fuzz/fuzzchecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  stathost::fuzz::program_input(std::string_view(reinterpret_cast<const char *>(data), size), (size & 1) != 0);
  return 0;
}

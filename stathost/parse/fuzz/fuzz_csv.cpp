// libFuzzer target of the CSV reader: any bytes as a data file, and as a data file with a
// metadata file; the checks are stathost::fuzz::csv_input_holds (fuzzchecks.h). Nothing the
// text holds may crash the reader, read out of bounds or run without bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "stathost/parse/fuzz/fuzzchecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  if (!stathost::fuzz::csv_input_holds(data, size)) std::abort();
  return 0;
}

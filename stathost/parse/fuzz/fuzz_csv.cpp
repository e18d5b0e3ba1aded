// libFuzzer target of the CSV reader: any bytes as a data file, and as a data file with a
// metadata file (the input split at its first NUL byte when it has one), read with values and
// as a description. Nothing the text holds may crash the reader, read out of bounds or run
// without bound: every input is read or refused with a DataError. A data set read has one value
// per row in every column, and its description agrees with it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "stathost/data/csv.h"

using namespace stathost::data;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  std::string_view all(reinterpret_cast<const char *>(data), size);
  std::string_view text = all, meta;
  if (size_t nul = all.find('\0'); nul != std::string_view::npos) {
    text = all.substr(0, nul);
    meta = all.substr(nul + 1);
  }
  // An exact-size copy, so that a read one byte past the text is caught.
  std::string own(text);
  char *copy = static_cast<char *>(std::malloc(own.size() ? own.size() : 1));
  if (!own.empty()) std::memcpy(copy, own.data(), own.size());
  std::string_view exact(copy, own.size());
  bool read = false;
  DataSet ds;
  try {
    ds = parse_csv(exact, "fuzz.csv", meta, "fuzz.meta.csv");
    read = true;
    for (size_t j = 0; j < ds.vars.size(); ++j)
      if ((ds.vars[j].numeric ? ds.num[j].size() : ds.chr[j].size()) != ds.nobs) std::abort();
  } catch (const DataError &) {
  }
  try {
    DataSet d = describe_csv(exact, "fuzz.csv", meta, "fuzz.meta.csv");
    if (!read || d.nobs != ds.nobs || d.vars.size() != ds.vars.size()) std::abort();
    for (size_t j = 0; j < d.vars.size(); ++j)
      if (d.vars[j].numeric != ds.vars[j].numeric || d.vars[j].length != ds.vars[j].length) std::abort();
  } catch (const DataError &) {
    if (read) std::abort();
  }
  std::free(copy);
  return 0;
}

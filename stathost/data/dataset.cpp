/*
 * Holds a data set as parallel columns and supplies the column memory, name rules and error type
 * that go with it. Each variable has one index, shared by its description, its number column and
 * its text column, and add_variable keeps the three in step. Formatted output takes a value
 * through that index and the variable's format, or the default format when it has none.
 */
#include "stathost/data/dataset.h"

#include <cctype>
#include <cstdint>
#include <new>

#include "stathost/core/bigblocks.h"
#include "stathost/core/log.h"
#include "stathost/core/nomemory.h"
#include "stathost/data/missing.h"

namespace stathost::data {

namespace {
std::string error_text(const std::string &file, long line, const std::string &reason) {
  if (file.empty()) return reason;
  std::string s = file;
  if (line > 0) s += ", line " + std::to_string(line);
  return s + ": " + reason;
}
}  // namespace

// A NUL byte of the data (in a value quoted in the reason) is shown as \0: the message's text
// would otherwise end at it.
DataError::DataError(std::string file, long line, std::string reason)
    : std::runtime_error(error_text(visible_nul(file), line, visible_nul(reason))),
      file_(std::move(file)),
      line_(line),
      reason_(visible_nul(reason)) {}

// A column that cannot be had is out of memory of its size (OutOfMemory).
void *column_alloc(size_t bytes) {
  // column_free repeats this test to choose how to release the block, so it must be given the same
  // byte count as was allocated here.
  if (bytes < kBigBlock) {
    try {
      return ::operator new(bytes);
    } catch (const std::bad_alloc &) {
      throw OutOfMemory(bytes);
    }
  }
  void *p = big_alloc(bytes, false);
  if (!p) throw OutOfMemory(bytes);
  return p;
}

void column_free(void *p, size_t bytes) {
  if (bytes < kBigBlock) ::operator delete(p);
  else big_free(p, bytes);
}

bool names_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: toupper is undefined for a negative char, which bytes from 0x80 up are where
  // char is signed.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(uint8_t(a[i])) != std::toupper(uint8_t(b[i]))) return false;
  return true;
}

bool valid_name(std::string_view s, size_t maxlen) {
  if (s.empty() || s.size() > maxlen) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(s[0])) return false;
  for (char c : s)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

NameRule name_rule(std::string_view v) {
  if (names_equal(v, "ANY")) return NameRule::Any;
  if (names_equal(v, "UPCASE")) return NameRule::Upcase;
  return NameRule::V7;
}

std::optional<std::string> variable_name(std::string_view name, NameRule rule) {
  if (rule != NameRule::Any) {
    if (!valid_name(name)) return std::nullopt;
    std::string n(name);
    if (rule == NameRule::Upcase)
      for (char &c : n) c = char(std::toupper(uint8_t(c)));
    return n;
  }
  // The limit of 32 counts bytes, so a two-byte UTF-8 letter uses up two.
  if (name.empty() || name.size() > 32 || name.front() == ' ' || name.back() == ' ') return std::nullopt;
  // Without the cast, UTF-8 bytes would be negative where char is signed and be refused as control
  // characters.
  for (char c : name)
    if (uint8_t(c) < 0x20 || c == 0x7f) return std::nullopt;
  return std::string(name);
}

std::vector<std::string> DataSet::variable_names() const {
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto &v : vars) out.push_back(v.name);
  return out;
}

// When names repeat, the first variable wins.
int DataSet::find(std::string_view name) const {
  for (size_t i = 0; i < vars.size(); ++i)
    if (names_equal(vars[i].name, name)) return int(i);
  return -1;
}

std::string DataSet::formatted(size_t obs, size_t var) const {
  const Variable &v = vars[var];
  Format f = v.format.kind == Format::None ? default_format(v.numeric, v.length) : v.format;
  if (v.numeric) return format_number(num[var][obs], f);
  // Replaces a width of 0 by the real one before the value is formatted.
  f.width = char_width(var);
  return format_char(level_text(chr[var][obs]), f);
}

int DataSet::char_width(size_t var) const {
  const Variable &v = vars[var];
  const int w = v.format.kind == Format::None ? default_format(false, v.length).width : v.format.width;
  // A width of 0 means the variable's length, at least 1: length 12 gives 12, length 0 gives 1.
  return w == 0 ? int(std::max<uint32_t>(v.length, 1)) : w;
}

size_t DataSet::add_variable(Variable v) {
  bool numeric = v.numeric;
  vars.push_back(std::move(v));
  // Both lists grow whatever the type, the unused one by an empty column; otherwise later indexes
  // would no longer match vars.
  num.emplace_back();
  chr.emplace_back();
  if (numeric)
    num.back().assign(nobs, missing_value());
  else
    chr.back().assign(nobs, std::string());
  return vars.size() - 1;
}

}  // namespace stathost::data

// Data sets of the host: variables (name, type, length, label, format) and their values,
// read from CSV files in library directories.
//
// Public API for the statement parser: DataSet::variable_names() gives the variable names in
// data-set order and DataSet::variables() their types, which is all that variable lists
// (a--c, x1-x5, prefixes, _NUMERIC_, _CHARACTER_) need; open a data set by name with
// Libraries::open (library.h).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stathost/data/format.h"

namespace stathost::data {

// Allocator of large columns: blocks of 4 MiB and more are mapped on their own and asked to be
// backed by huge pages (stathost/core/bigblocks.h), which saves a page fault every 4 KiB while a
// big file is read.
void *column_alloc(size_t bytes);
void column_free(void *p, size_t bytes);
template <class T> struct ColumnAllocator {
  using value_type = T;
  ColumnAllocator() = default;
  template <class U> ColumnAllocator(const ColumnAllocator<U> &) {}
  T *allocate(size_t n) { return static_cast<T *>(column_alloc(n * sizeof(T))); }
  void deallocate(T *p, size_t n) { column_free(p, n * sizeof(T)); }
  template <class U> bool operator==(const ColumnAllocator<U> &) const { return true; }
  // Default-initialises (leaves numbers unset): a reader sizes a column first, then fills it.
  template <class U, class... A> void construct(U *p, A &&...a) {
    if constexpr (sizeof...(A) == 0) ::new (static_cast<void *>(p)) U;
    else ::new (static_cast<void *>(p)) U(std::forward<A>(a)...);
  }
};
using NumColumn = std::vector<double, ColumnAllocator<double>>;

// A clear error about a data file: the file, the line (0: none) and the reason.
class DataError : public std::runtime_error {
public:
  DataError(std::string file, long line, std::string reason);
  const std::string &file() const { return file_; }
  long line() const { return line_; }
  const std::string &reason() const { return reason_; }

private:
  std::string file_;
  long line_;
  std::string reason_;
};

struct Variable {
  std::string name;
  bool numeric = true;
  uint32_t length = 8;  // bytes: 8 for numbers, the storage length for character values
  std::string label;
  Format format;        // kind None: the default for the type

  int display_width() const { return format_width(format, numeric, length); }
};

class DataSet {
public:
  std::string libname;  // upper case, e.g. "WORK"
  std::string member;   // as written by the user
  std::string path;     // the CSV file

  std::vector<Variable> vars;
  std::vector<NumColumn> num;                 // per variable; empty for character variables
  std::vector<std::vector<std::string>> chr;  // per variable; empty for numeric variables
  size_t nobs = 0;

  const std::vector<Variable> &variables() const { return vars; }
  std::vector<std::string> variable_names() const;
  // Index of a variable by name, case-blind; -1 when absent.
  int find(std::string_view name) const;

  double number(size_t obs, size_t var) const { return num[var][obs]; }
  const std::string &text(size_t obs, size_t var) const { return chr[var][obs]; }
  // The value's formatted text, exactly the display width.
  std::string formatted(size_t obs, size_t var) const;
  // The display width of character variable VAR's formatted values (its value cut or padded).
  int char_width(size_t var) const;

  // Adds a variable with no values yet (nobs rows of missing or blank values).
  size_t add_variable(Variable v);
};

bool names_equal(std::string_view a, std::string_view b);
// A valid variable or member name: [A-Za-z_][A-Za-z0-9_]{0,31}.
bool valid_name(std::string_view s, size_t maxlen = 32);

}  // namespace stathost::data

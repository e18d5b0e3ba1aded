// Data sets of the host: variables (name, type, length, label, format) and their values,
// read from CSV files in library directories.
//
// Public API for the statement parser: DataSet::variable_names() gives the variable names in
// data-set order and DataSet::variables() their types, which is all that variable lists
// (a--c, x1-x5, prefixes, _NUMERIC_, _CHARACTER_) need; open a data set by name with
// Libraries::open (library.h).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stathost/core/files.h"
#include "stathost/data/format.h"

namespace stathost::data {

using stathost::FileIdentity;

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
  // Per variable of a data set read from CSV (else empty): for a column that the reader took as
  // character for want of a number, its first cell that is not a number and that cell's line.
  struct FirstText {
    std::string cell;
    long line = 0;   // 0: the column was not taken as character so
  };
  std::vector<FirstText> first_text;
  // Of a data set read from CSV: the first line holding text that is not UTF-8 (a file written
  // in Latin-1), 0 when all is; and the variable whose cell it is (empty: the header).
  struct NotUtf8 {
    long line = 0;
    std::string variable;
  } not_utf8;
  // The CSV file and its metadata file as read (zero: none): a file read again is the same file,
  // unchanged, when its identity is equal.
  FileIdentity stamp, meta_stamp;

  const std::vector<Variable> &variables() const { return vars; }
  std::vector<std::string> variable_names() const;
  // Index of a variable by name, case-blind; -1 when absent.
  int find(std::string_view name) const;

  double number(size_t obs, size_t var) const { return num[var][obs]; }
  const std::string &text(size_t obs, size_t var) const { return chr[var][obs]; }
  // The value's formatted text, exactly the display width: a character value's without its leading
  // blanks (level_text), as levels and BY values take it.
  std::string formatted(size_t obs, size_t var) const;
  // The display width of character variable VAR's formatted values (its value cut or padded).
  int char_width(size_t var) const;

  // Adds a variable with no values yet (nobs rows of missing or blank values).
  size_t add_variable(Variable v);
};

bool names_equal(std::string_view a, std::string_view b);
// A valid variable or member name: [A-Za-z_][A-Za-z0-9_]{0,31}.
bool valid_name(std::string_view s, size_t maxlen = 32);

// How variable names are taken, as the system option VALIDVARNAME says: V7 takes valid names
// (above) as written, UPCASE the same names in upper case, ANY every name of 1 to 32 bytes that
// is not blank at either end and holds no control character (ph.ecog, "dose (mg)").
enum class NameRule { V7, Upcase, Any };
// The rule of an option value ("V7", "UPCASE", "ANY", any case); V7 for any other.
NameRule name_rule(std::string_view validvarname);
// NAME as RULE takes it (in upper case under UPCASE); nothing when RULE refuses it.
std::optional<std::string> variable_name(std::string_view name, NameRule rule);

}  // namespace stathost::data

// Output data sets. Definitions are copied from an input data set or given one by one; rows
// are collected in memory and the CSV file (with MEMBER.meta.csv for labels, formats and
// declared lengths) is written by commit() atomically: into a temporary file in the target
// directory, then renamed over the old file. A step that fails calls discard() (or simply
// drops the object), so existing files stay untouched and no partial file is left.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "stathost/data/dataset.h"
#include "stathost/data/library.h"

namespace stathost::data {

class OutputDataSet {
public:
  // Validates the name and the library; throws DataError.
  OutputDataSet(const Libraries &libs, std::string_view name);
  // A temporary data set of that name: rows kept in memory, never committed to a file.
  explicit OutputDataSet(std::string_view name);
  ~OutputDataSet();
  OutputDataSet(const OutputDataSet &) = delete;
  OutputDataSet &operator=(const OutputDataSet &) = delete;

  // Adds a variable; throws DataError for a name that the name rule (the libraries', ANY for a
  // temporary data set) refuses or for a duplicate name. Returns its index.
  size_t define(const Variable &v);
  // Gives variable VAR (before any row is written) the definition V in its place.
  void redefine(size_t var, const Variable &v);
  // Adds every variable of the input (names, types, lengths, labels, formats).
  void define_from(const DataSet &in);
  void set_label(std::string label) { label_ = std::move(label); }
  // The data set's type ("EST") and label, kept in the metadata file as the row named "*".
  void set_dstype(std::string type) { dstype_ = std::move(type); }

  // Values of the row being built (missing or blank until set), then emit_row().
  void set_number(size_t var, double v);
  void set_text(size_t var, std::string_view v);
  void emit_row();

  const DataSet &data() const { return ds_; }
  const std::string &path() const { return path_; }

  // Writes the file atomically; throws DataError (nothing is left behind on failure).
  void commit();
  // Drops the rows; nothing is written.
  void discard();

private:
  DataSet ds_;
  std::string path_, meta_path_, label_, dstype_;
  std::vector<double> rownum_;
  std::vector<std::string> rowtext_;
  NameRule rule_ = NameRule::Any;
  bool done_ = false;
};

// Writes one CSV field, quoting when it holds a comma, quote, CR or LF, or edge blanks.
void csv_field(std::string &out, std::string_view v);
// Writes one CSV field quoted.
void csv_quoted(std::string &out, std::string_view v);
// The CSV text of a data set (header and rows); numbers in their shortest exact form. A missing
// value is an empty field (R's read.csv and pandas read it as missing), a special missing value
// its code (.A-.Z, ._); the CSV reader reads both back. A text value that would read as a
// missing value or a number ("NA", ".", ".A", "001", "1e5", "-0") is quoted, and a character
// column that holds no other text has its type in the metadata file (which commit() then
// writes), so that every text value reads back as the same text.
std::string csv_text(const DataSet &ds);
// Writes TEXT to PATH through a temporary file in the same directory and a rename.
void write_atomically(const std::string &path, std::string_view text);

}  // namespace stathost::data

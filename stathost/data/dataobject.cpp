// Data objects of the output area as host data sets (see dataobject.h).
#include "stathost/data/dataobject.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "stathost/data/missing.h"
#include "stathost/core/text.h"

namespace stathost::data {

namespace {

// Types 6 and 66 hold text; a column of any other type code becomes numeric.
bool numeric_column(const output::Column &c) { return c.type != 6 && c.type != 66; }

// Text in a numeric column is not parsed: a text cell "12" gives a missing value, as an empty cell
// does.
double number_of(const output::Value &v) {
  switch (v.kind) {
  case output::Value::Int:
  case output::Value::Bool: return double(v.i);
  case output::Value::Double: return v.d;
  default: return missing_value();
  }
}

std::string text_of(const output::Value &v) {
  switch (v.kind) {
  case output::Value::Text:
  case output::Value::Char: return v.s;
  case output::Value::Int:
  case output::Value::Bool: return std::to_string(v.i);
  case output::Value::Double: {
    char buf[32];
    // Writes the shortest text that reads back as the same double (0.1 gives "0.1"). That takes at
    // most 24 characters, so the buffer cannot run out.
    auto r = std::to_chars(buf, buf + sizeof buf, v.d);
    return std::string(buf, r.ptr);
  }
  default: return std::string();
  }
}

}  // namespace

DataSet dataset_from_table(const output::Table &t) {
  DataSet ds;
  std::string_view name = t.datalink.empty() ? std::string_view(t.name) : std::string_view(t.datalink);
  // The first dot splits the name: "work._POSTSAMP" gives library WORK and member _POSTSAMP. Only
  // the library is put in upper case.
  size_t dot = name.find('.');
  std::string lib = upper(dot == std::string_view::npos ? std::string_view("WORK") : name.substr(0, dot));
  ds.libname = lib;
  ds.member = std::string(dot == std::string_view::npos ? name : name.substr(dot + 1));

  // A row may hold fewer cells than there are columns; a cell past its end comes back empty and
  // ends up missing or blank.
  auto cell = [&](size_t row, size_t col) -> std::optional<output::Value> {
    if (col >= t.rows.width(row)) return std::nullopt;
    return t.rows.cell(row, col);
  };
  for (size_t j = 0; j < t.columns.size(); ++j) {
    const output::Column &c = t.columns[j];
    Variable v;
    v.name = c.name.empty() ? "COL" + std::to_string(j + 1) : c.name;
    v.label = c.label;
    v.numeric = numeric_column(c);
    if (!v.numeric) {
      // Fixed-width text keeps its width; host strings take the longest value.
      size_t len = c.type == 6 && c.textlen > 0 ? size_t(c.textlen) : 1;
      // Lengths count bytes and start from 1, so a column with only empty cells still has length
      // 1.
      if (c.type != 6)
        for (size_t i = 0; i < t.rows.size(); ++i)
          if (auto x = cell(i, j)) len = std::max(len, text_of(*x).size());
      v.length = uint32_t(len);
    }
    ds.add_variable(std::move(v));
  }
  // Set only after the variables are added: add_variable fills nobs rows, so until here the
  // columns stay empty.
  ds.nobs = t.rows.size();
  for (size_t j = 0; j < t.columns.size(); ++j) {
    if (ds.vars[j].numeric) {
      NumColumn &col = ds.num[j];
      // The column allocator leaves new doubles unset, so the loop must write every row, missing
      // values included.
      col.resize(ds.nobs);
      for (size_t i = 0; i < ds.nobs; ++i) {
        auto x = cell(i, j);
        col[i] = x ? number_of(*x) : missing_value();
      }
    } else {
      auto &col = ds.chr[j];
      col.resize(ds.nobs);
      for (size_t i = 0; i < ds.nobs; ++i)
        if (auto x = cell(i, j)) {
          const auto t = text_of(*x);
          // Only type 6 text can be cut here; the other lengths cover their longest value.
          col[i] = t.substr(0, utf8_cut(t, ds.vars[j].length));
        }
    }
  }
  return ds;
}

}  // namespace stathost::data

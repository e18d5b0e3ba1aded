// A CSV file as the host writes it (a header of names, then rows of cells; a quoted cell holds
// no comma or line end here, and is read without its quotes), read into strings for tests that
// look at output data sets.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace csvtable {

struct Csv {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  // Index of column NAME, -1 when there is none.
  int col(const std::string &n) const {
    for (size_t i = 0; i < header.size(); ++i)
      if (header[i] == n) return int(i);
    return -1;
  }
  const std::string &at(size_t r, const std::string &n) const { return rows.at(r).at(size_t(col(n))); }
};

inline Csv read(const std::filesystem::path &p) {
  Csv c;
  std::istringstream in(slurp(p));
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream ls(line);
    std::string cell;
    while (std::getline(ls, cell, ',')) {
      if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"') {
        std::string text;
        for (size_t i = 1; i + 1 < cell.size(); ++i) {
          text += cell[i];
          if (cell[i] == '"') ++i;  // a doubled quote
        }
        cell = text;
      }
      cells.push_back(cell);
    }
    if (!line.empty() && line.back() == ',') cells.emplace_back();
    if (first) {
      c.header = cells;
      first = false;
    } else {
      c.rows.push_back(cells);
    }
  }
  return c;
}

// The cells joined with commas.
inline std::string join(const std::vector<std::string> &v) {
  std::string s;
  for (const auto &x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

}  // namespace csvtable

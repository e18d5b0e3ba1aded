// Reference data of the tests: small text files under tests/<dir>/data, written by the scripts
// of tools/reference/ (R, Python) and read here so that no test needs those at run time.
#pragma once

#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace refdata {

// A number as R or Python writes it: Inf, -Inf, NaN and NA besides decimal numbers.
inline double number(const std::string &s) {
  if (s == "Inf") return std::numeric_limits<double>::infinity();
  if (s == "-Inf") return -std::numeric_limits<double>::infinity();
  if (s == "NaN" || s == "NA") return std::numeric_limits<double>::quiet_NaN();
  return std::strtod(s.c_str(), nullptr);
}

// The lines of tests/REL split into cells at SEP, or into words at blanks when SEP is ' '.
// Empty lines and lines starting with '#' are skipped. Empty when the file cannot be read.
inline std::vector<std::vector<std::string>> cells(const std::string &rel, char sep = ' ') {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/" + rel);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    std::vector<std::string> row;
    std::string cell;
    if (sep == ' ') {
      while (ss >> cell) row.push_back(cell);
    } else {
      while (std::getline(ss, cell, sep)) row.push_back(cell);
    }
    rows.push_back(row);
  }
  return rows;
}

// The cells of every line read as numbers.
inline std::vector<std::vector<double>> numbers(const std::vector<std::vector<std::string>> &cells) {
  std::vector<std::vector<double>> rows;
  for (const auto &c : cells) {
    std::vector<double> r;
    for (const auto &s : c) r.push_back(number(s));
    rows.push_back(r);
  }
  return rows;
}

// Named vectors: a line holds a name and the vector's numbers, separated by blanks.
inline std::map<std::string, std::vector<double>> named(const std::string &rel) {
  std::map<std::string, std::vector<double>> m;
  for (const auto &c : cells(rel)) {
    std::vector<double> &v = m[c[0]];
    for (size_t i = 1; i < c.size(); ++i) v.push_back(number(c[i]));
  }
  return m;
}

// Keyed values of a CSV file with a header row: each line's value (column VALUE) is appended to
// the vector of its key (column KEY), in the order of the lines.
inline std::map<std::string, std::vector<double>> keyed(const std::string &rel, size_t key,
                                                         size_t value) {
  std::map<std::string, std::vector<double>> m;
  const std::vector<std::vector<std::string>> c = cells(rel, ',');
  for (size_t i = 1; i < c.size(); ++i) m[c[i][key]].push_back(number(c[i][value]));
  return m;
}

// Reference cells of a CSV file written by R's write.csv with the columns case, table, row,
// column, value (quotes removed), grouped by case in the order of the lines.
struct Cell {
  std::string table, row, column;
  double value;
};
inline std::map<std::string, std::vector<Cell>> tablecells(const std::string &rel) {
  std::map<std::string, std::vector<Cell>> m;
  const std::vector<std::vector<std::string>> c = cells(rel, ',');
  auto unq = [](std::string s) {
    if (s.size() >= 2 && s.front() == '"') s = s.substr(1, s.size() - 2);
    return s;
  };
  for (size_t i = 1; i < c.size(); ++i)
    if (c[i].size() >= 5) m[unq(c[i][0])].push_back({unq(c[i][1]), unq(c[i][2]), unq(c[i][3]), number(unq(c[i][4]))});
  return m;
}

}  // namespace refdata

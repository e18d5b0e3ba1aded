/*
 * Splits the rows of a data set into runs of equal BY keys, one run per next_group call, without
 * copying or sorting rows. The constructor turns the BY names into column indexes; next_group then
 * starts where the previous group ended, checks the key order across that boundary and extends the
 * run while keys match. The data set is held by reference, so it must outlive the reader.
 */
#include "stathost/data/bygroups.h"

#include <cstring>

#include "stathost/data/format.h"
#include "stathost/data/missing.h"

namespace stathost::data {

// The shorter value reads as if filled with blanks: "a" against "ab" compares a blank with 'b' and
// gives -1. Bytes compare unsigned, so those from 0x80 up sort after ASCII.
int compare_text(std::string_view a, std::string_view b) {
  size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    uint8_t ca = i < a.size() ? uint8_t(a[i]) : ' ';
    uint8_t cb = i < b.size() ? uint8_t(b[i]) : ' ';
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

ByReader::ByReader(const DataSet &ds, std::vector<ByVariable> by, bool notsorted)
    : ds_(ds), by_(std::move(by)), notsorted_(notsorted) {
  for (const auto &b : by_) {
    int i = ds.find(b.name);
    if (i < 0)
      throw DataError(ds.path, 0, "BY variable " + b.name + " is not in data set " + ds.libname + "." + ds.member);
    idx_.push_back(i);
  }
}

void ByReader::restart() {
  first_ = end_ = 0;
  cur_ = npos;
  groups_ = 0;
  started_ = false;
}

// The first BY variable that differs decides, and DESCENDING flips its sign, so a positive result
// means A belongs after B.
int ByReader::compare_keys(size_t a, size_t b) const {
  for (size_t k = 0; k < idx_.size(); ++k) {
    size_t v = size_t(idx_[k]);
    int c = ds_.vars[v].numeric
                ? compare_numeric(ds_.num[v][a], ds_.num[v][b])
                : compare_text(level_text(ds_.chr[v][a]), level_text(ds_.chr[v][b]));
    if (c) return by_[k].descending ? -c : c;
  }
  return 0;
}

bool ByReader::same_key(size_t a, size_t b) const { return compare_keys(a, b) == 0; }

std::string ByReader::key_text(size_t obs) const {
  std::string s;
  for (size_t k = 0; k < idx_.size(); ++k) {
    size_t v = size_t(idx_[k]);
    if (k) s += ' ';
    std::string t = ds_.formatted(obs, v);
    size_t b = t.find_first_not_of(' ');
    size_t e = t.find_last_not_of(' ');
    s += ds_.vars[v].name + "=" + (b == std::string::npos ? std::string() : t.substr(b, e - b + 1));
  }
  return s;
}

std::string ByReader::by_line() const { return end_ > first_ ? key_text(first_) : std::string(); }

bool ByReader::next_group() {
  size_t start = started_ ? end_ : 0;
  started_ = true;
  cur_ = npos;
  // end_ stays at nobs, so further calls return false again and by_line is empty.
  if (start >= ds_.nobs) {
    first_ = end_ = ds_.nobs;
    return false;
  }
  // One comparison per boundary is enough, since the rows inside a group share its key.
  if (start > 0 && !notsorted_ && compare_keys(start - 1, start) > 0) {
    // How to mend it: the BY variables as the statement lists them.
    bool desc = false;
    std::string vars;
    for (const auto &b : by_) {
      desc |= b.descending;
      vars += (vars.empty() ? "" : " ") + std::string(b.descending ? "DESCENDING " : "") + b.name;
    }
    throw DataError(ds_.path, 0,
                    "data set " + ds_.libname + "." + ds_.member + " is not sorted in " +
                        (desc ? "the BY order asked" : "ascending sequence") + ": observation " +
                        std::to_string(start + 1) + " has " + key_text(start) + " after " +
                        key_text(start - 1) + " at observation " + std::to_string(start) +
                        ". Sort its rows in the order of BY " + vars + ", or write \"BY " + vars +
                        " NOTSORTED;\" to take each run of equal values as a group");
  }
  // Keys 1 1 2 give rows [0, 2), then [2, 3).
  size_t e = start + 1;
  if (idx_.empty())
    e = ds_.nobs;
  else
    while (e < ds_.nobs && same_key(start, e)) ++e;
  first_ = start;
  end_ = e;
  ++groups_;
  return true;
}

}  // namespace stathost::data

// Reading a data set as the module reads it: BY groups with the sorted check, restarts of
// the data set and of the current group, and observations by number.
//
// Groups are runs of equal BY values, a character value taken without its leading blanks as a
// level is (level_text): " a" and "a" are one group, under the BY line "g=a", and a data set
// bound to the BY variables writes "a" as the group's value. Unless NOTSORTED is given, each
// group's key must follow the previous one's in the order asked (ascending, or descending for
// variables marked so); a key out of order is an error that names the data set, the
// observation and the keys, and says how to mend it (sort the rows, or NOTSORTED), met when the
// reader reaches that group (earlier groups are read normally).
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "stathost/data/dataset.h"

namespace stathost::data {

struct ByVariable {
  std::string name;
  bool descending = false;
};

class ByReader {
public:
  // Throws DataError when a BY variable is not in the data set.
  ByReader(const DataSet &ds, std::vector<ByVariable> by = {}, bool notsorted = false);

  // Positions before the first observation of the next group; false after the last group.
  // Throws DataError for a key out of order.
  bool next_group();
  // Makes the next observation of the current group current; false at the group's end.
  bool next_obs() {
    if (!started_) return false;
    const size_t n = cur_ == npos ? first_ : cur_ + 1;
    if (n >= end_) {
      cur_ = end_;
      return false;
    }
    cur_ = n;
    return true;
  }
  // Moves the current observation up to COUNT observations further within the group (one
  // must be current); the number moved.
  size_t skip(size_t count) {
    if (cur_ == npos || cur_ >= end_) return 0;
    const size_t n = std::min(count, end_ - 1 - cur_);
    cur_ += n;
    return n;
  }
  // Back to the first observation of the current group.
  void restart_group() { cur_ = npos; }
  // Back to before the first group.
  void restart();

  size_t current() const { return cur_; }  // observation index (0-based) of the current one
  size_t group_first() const { return first_; }
  size_t group_end() const { return end_; }
  size_t group_number() const { return groups_; }  // 1-based number of the current group
  // "A=1 B=x" for the current group (empty without BY variables).
  std::string by_line() const;
  const DataSet &data() const { return ds_; }
  const std::vector<int> &by_index() const { return idx_; }

  static constexpr size_t npos = size_t(-1);

private:
  int compare_keys(size_t a, size_t b) const;  // in the BY order
  bool same_key(size_t a, size_t b) const;
  std::string key_text(size_t obs) const;

  const DataSet &ds_;
  std::vector<ByVariable> by_;
  std::vector<int> idx_;
  bool notsorted_;
  size_t first_ = 0, end_ = 0, cur_ = npos, groups_ = 0;
  bool started_ = false;
};

// Compares character values as blank-padded fields (trailing blanks do not count).
int compare_text(std::string_view a, std::string_view b);

}  // namespace stathost::data

// The rows of a table or data object, held by column so that a large table stays compact: a
// column whose cells are all one value keeps that value once, a column of numbers keeps its
// numbers (8 bytes a cell), a column of integers its integers, and any other column its values.
// A column changes to the next form when a cell does not fit the one it has; a column of numbers
// or integers that began with a run of one value keeps that run as the value and its length (a
// graph's curve below thousands of data rows fills only its own rows). A row reads back as the
// values it was given (the same kinds, numbers bit for bit, its own number of cells).
//
//   rows.size()            rows held
//   rows[r]                a view of row r: size(), operator[](c) and iteration give its values
//   rows.cell(r, c)        the value of cell c of row r (none past the row's end)
//   rows.number(r, c)      numeric_value(cell(r, c)), without making the value
//   rows.numbers(c, r, n, out)  number(r .. r+n-1, c) into out, a block at a time
//   rows.ref(r, c)         the same as a CellRef: a number or an integer without making a value,
//                          a text seen where the column keeps it
//   rows.push_back(row)    appends a row (a vector of values, or a count and a pointer, of values
//                          or of CellRefs: the output objects hand their cells over as CellRefs,
//                          so that a row of numbers makes no value at all)
//
// A large column keeps its cells in blocks of 4 MiB (on huge pages): it grows without moving what
// it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "stathost/core/bigblocks.h"
#include "stathost/output/value.h"

namespace stathost::output {

// Positions 0 .. n-1 of OWNER, each read as OWNER[i] (a value made when read).
template <class Owner, class Item> class IndexIterator {
public:
  using iterator_category = std::input_iterator_tag;
  using value_type = Item;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = Item;
  IndexIterator(const Owner *owner, size_t i) : owner_(owner), i_(i) {}
  Item operator*() const { return (*owner_)[i_]; }
  IndexIterator &operator++() {
    ++i_;
    return *this;
  }
  bool operator==(const IndexIterator &o) const { return i_ == o.i_; }
  bool operator!=(const IndexIterator &o) const { return i_ != o.i_; }

private:
  const Owner *owner_;
  size_t i_;
};

// A cell without a value made for it: the kind and the number, the integer or a view of the
// text (of a Value: kind, i, d and s alike).
struct CellRef {
  Value::Kind kind = Value::None;
  int64_t i = 0;
  double d = 0;
  std::string_view s;

  CellRef() = default;
  explicit CellRef(const Value &v) : kind(v.kind), i(v.i), d(v.d), s(v.s) {}
  static CellRef number(double v) {
    CellRef c;
    c.kind = Value::Double;
    c.d = v;
    return c;
  }
  static CellRef integer(int64_t v) {
    CellRef c;
    c.kind = Value::Int;
    c.i = v;
    return c;
  }
  static CellRef text(std::string_view v) {
    CellRef c;
    c.kind = Value::Text;
    c.s = v;
    return c;
  }
  Value value() const {
    Value v;
    v.kind = kind;
    v.i = i;
    v.d = d;
    v.s.assign(s);
    return v;
  }
};

// The items of a column in blocks that never move once filled: the first grows as a vector
// does, up to kFirst items (128 Ki), so that a table of some thousand rows stays small; each later
// one holds kBlock items (as near 4 MiB as a power of two allows) and is a large block
// (bigblocks.h): on huge pages, and taken from the freed large blocks of the step's earlier work
// when there are any, so that its pages are not faulted in and cleared once more.
template <class T> class Blocks {
public:
  static constexpr size_t kShift = [] {
    size_t s = 0;
    while ((size_t(2) << s) * sizeof(T) <= kBigBlock) ++s;
    return s;
  }();
  static constexpr size_t kBlock = size_t(1) << kShift;
  static constexpr size_t kFirst = kBlock < (size_t(1) << 17) ? kBlock : size_t(1) << 17;

  size_t size() const { return n_; }
  T &operator[](size_t i) {
    const auto [k, j] = place(i);
    return b_[k][j];
  }
  const T &operator[](size_t i) const {
    const auto [k, j] = place(i);
    return b_[k][j];
  }
  void push_back(const T &x) {
    if (b_.empty() || b_.back().size() == capacity_of(b_.size() - 1)) {
      b_.emplace_back();
      if (b_.size() > 1) b_.back().reserve(capacity_of(b_.size() - 1));
    }
    b_.back().push_back(x);
    ++n_;
  }
  void clear() {
    b_.clear();
    n_ = 0;
  }
  size_t capacity() const {
    size_t c = 0;
    for (const auto &b : b_) c += b.capacity();
    return c;
  }

private:
  static constexpr size_t capacity_of(size_t k) { return k == 0 ? kFirst : kBlock; }
  // The block of item I and its place in the block.
  static std::pair<size_t, size_t> place(size_t i) {
    if (i < kFirst) return {0, i};
    return {1 + ((i - kFirst) >> kShift), (i - kFirst) & (kBlock - 1)};
  }
  std::vector<std::vector<T, BigAllocator<T>>> b_;
  size_t n_ = 0;
};

class Rows {
public:
  class Row;
  using iterator = IndexIterator<Rows, Row>;

  Rows() = default;
  Rows(std::initializer_list<std::vector<Value>> rows);
  Rows &operator=(std::initializer_list<std::vector<Value>> rows);

  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  Row operator[](size_t r) const;
  Row front() const;
  Row back() const;
  iterator begin() const;
  iterator end() const;

  // Cells of row R (its own count).
  size_t width(size_t r) const { return widths_.empty() ? width_ : widths_[r]; }
  Value cell(size_t r, size_t c) const;
  CellRef ref(size_t r, size_t c) const;
  double number(size_t r, size_t c) const;

  void push_back(const std::vector<Value> &row) { push_back(row.data(), row.size()); }
  void push_back(const Value *cells, size_t count);
  void push_back(const CellRef *cells, size_t count);
  void clear();

  // Bytes the cells take (for tests of the compact forms).
  size_t bytes() const;

  // number(r, c) for the COUNT rows from FIRST on (fewer past the last row) into OUT, read a
  // block at a time; the count written.
  size_t numbers(size_t c, size_t first, size_t count, double *out) const;

private:
  struct Column {
    enum Form : uint8_t { Same, Number, Integer, Any } form = Same;
    // Large columns on huge pages (bigblocks.h).
    Value same;              // Same: every cell's value; Number, Integer: the first HEAD
    size_t head = 0;         // cells' value
    Blocks<double> num;      // Number
    Blocks<int64_t> ints;    // Integer
    Blocks<Value> any;       // Any
    void push(const CellRef &v, size_t before);
    void change(const CellRef &v, size_t before);
    CellRef get(size_t r) const;
  };
  void end_row(size_t count);
  std::vector<Column> cols_;
  size_t n_ = 0;
  size_t width_ = 0;               // every row's count while they are all alike
  std::vector<uint32_t> widths_;   // each row's count once they are not
};

class Rows::Row {
public:
  Row(const Rows *rows, size_t r) : rows_(rows), r_(r) {}
  size_t size() const { return rows_->width(r_); }
  bool empty() const { return size() == 0; }
  Value operator[](size_t c) const { return rows_->cell(r_, c); }
  Value at(size_t c) const;
  std::vector<Value> values() const;
  operator std::vector<Value>() const { return values(); }

  using iterator = IndexIterator<Row, Value>;
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }

private:
  const Rows *rows_;
  size_t r_;
};

inline Rows::Row Rows::operator[](size_t r) const { return Row(this, r); }
inline Rows::Row Rows::front() const { return Row(this, 0); }
inline Rows::Row Rows::back() const { return Row(this, n_ - 1); }
inline Rows::iterator Rows::begin() const { return iterator(this, 0); }
inline Rows::iterator Rows::end() const { return iterator(this, n_); }

}  // namespace stathost::output

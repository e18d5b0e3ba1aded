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
//   rows.push_back(row)    appends a row (a vector of values, or a count and a pointer)
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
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
  double number(size_t r, size_t c) const;

  void push_back(const std::vector<Value> &row) { push_back(row.data(), row.size()); }
  void push_back(const Value *cells, size_t count);
  void clear();

  // Bytes the cells take (for tests of the compact forms).
  size_t bytes() const;

private:
  struct Column {
    enum Form : uint8_t { Same, Number, Integer, Any } form = Same;
    // Large columns on huge pages (bigblocks.h).
    Value same;                                          // Same: every cell's value; Number,
    size_t head = 0;                                     // Integer: the first HEAD cells' value
    std::vector<double, BigAllocator<double>> num;       // Number
    std::vector<int64_t, BigAllocator<int64_t>> ints;    // Integer
    std::vector<Value, BigAllocator<Value>> any;         // Any
    void push(const Value &v, size_t before);
    Value get(size_t r) const;
  };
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

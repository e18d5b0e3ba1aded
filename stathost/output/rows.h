// The rows of a table or data object, held by column so that a large table stays compact: a
// column whose cells are all one value keeps that value once, a column of numbers keeps its
// numbers (8 bytes a cell), a column of integers its integers, and any other column its values.
// A column changes to the next form when a cell does not fit the one it has; a column of numbers
// or integers that began with a run of one value keeps that run as the value and its length (a
// graph's curve below thousands of data rows fills only its own rows). A column of numbers whose
// run was of a missing value, or that meets a missing value among its first cells, keeps the
// cells that are that missing value (bit for bit) as one bit each (a graph's censored values,
// missing in most rows, take little more than the others). A row reads back as the values it was
// given (the same kinds, numbers bit for bit, its own number of cells).
//
//   rows.size()            rows held
//   rows.columns()         columns (the widest row's cells)
//   rows[r]                a view of row r: size(), operator[](c) and iteration give its values
//   rows.cell(r, c)        the value of cell c of row r (none past the row's end)
//   rows.number(r, c)      numeric_value(cell(r, c)), without making the value
//   rows.numbers(c, r, n, out)  number(r .. r+n-1, c) into out, a block at a time
//   rows.number_runs(c, r, n, fn)  the same numbers read where they are kept, not copied:
//                          fn(k, m, p) for each run of m rows from r+k on, p their m numbers
//                          (a missing one as any non-finite number), or null for m missing cells
//   rows.ref(r, c)         the same as a CellRef: a number or an integer without making a value,
//                          a text seen where the column keeps it
//   rows.push_back(row)    appends a row (a vector of values, or a count and a pointer, of values
//                          or of CellRefs: the output objects hand their cells over as CellRefs,
//                          so that a row of numbers makes no value at all)
//   rows.push_numbers(d, n) appends a row of N numbers (the output objects' rows of numbers)
//   rows.push_columns(cells, n, count, other)  appends COUNT rows of N cells handed over column
//                          by column: column c's numbers where cells[c] says (each column
//                          appended in one go), or other(c, r) for a column without numbers;
//                          the same as COUNT rows pushed one by one
//   rows.push_column(c, cells, n, before), rows.end_rows(n)  the same in parts: each column
//                          on its own (several threads at once), then the rows counted
//   rows.trim()            gives back the room held for rows to come (a table complete)
//
// A column keeps its cells in blocks that double in size up to 2 MiB and are then 2 MiB each: it
// grows without moving what it holds.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <type_traits>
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

// The items of a column in blocks that never move: the first blocks double in size (16 items,
// 16, 32, ... up to half a large block), so that a table of some rows stays small and nothing
// is copied as it grows; each later one is as near 2 MiB as a power of two allows and is one
// huge page (bigblocks.h: taken from the freed large blocks of the step's earlier work when
// there are any, so that its pages are not faulted in and cleared once more). A column of cells
// (items of 8 bytes, a cell a row) that has grown to blocks of 128 KiB is a large table's: its
// doubling blocks from there on lie together in one block of huge pages, taken at once. Fresh
// pages cost the most on their first touch, a small page at a time; a huge page is faulted in at
// once for much less. The part of a column's last block past its items comes back to the system
// when no more rows come (trim); a column that grows a row at a time past 128 KiB so holds up to
// 2 MiB more than its items until then. The bit words of a mostly-missing column (an item for
// 64 rows) stay on blocks of their own: a block of huge pages would mostly stay empty.
template <class T> class Blocks {
public:
  static constexpr size_t kShift = [] {
    size_t s = 0;
    while ((size_t(2) << s) * sizeof(T) <= kHugePage) ++s;
    return s;
  }();
  static constexpr size_t kBlock = size_t(1) << kShift;   // items of a later block
  static constexpr size_t kFirstShift = 4;
  static_assert(kShift > kFirstShift);
  static constexpr size_t kSmall = kShift - kFirstShift + 1;   // the doubling blocks: [0, kBlock)
  // The first doubling block that lies in the block of huge pages with those after it (kSmall:
  // none do), and the items of that block.
  static constexpr size_t kJoined = [] {
    if (sizeof(T) != 8) return kSmall;
    size_t k = 1;
    while (k < kSmall && (size_t(1) << (kFirstShift + k - 1)) * sizeof(T) < (size_t(128) << 10)) ++k;
    return k;
  }();
  static constexpr size_t kJoinedItems = kJoined < kSmall ? kBlock - (size_t(1) << (kFirstShift + kJoined - 1)) : 0;

  Blocks() = default;
  Blocks(const Blocks &o) {
    for (size_t i = 0; i < o.n_; ++i) push_back(o[i]);
  }
  Blocks(Blocks &&o) noexcept { take(o); }
  Blocks &operator=(const Blocks &o) {
    if (this != &o) {
      clear();
      for (size_t i = 0; i < o.n_; ++i) push_back(o[i]);
    }
    return *this;
  }
  Blocks &operator=(Blocks &&o) noexcept {
    if (this != &o) {
      clear();
      take(o);
    }
    return *this;
  }
  ~Blocks() { clear(); }

  size_t size() const { return n_; }
  T &operator[](size_t i) {
    const auto [k, j] = place(i);
    return b_[k][j];
  }
  const T &operator[](size_t i) const {
    const auto [k, j] = place(i);
    return b_[k][j];
  }
  T &back() { return tail_[-1]; }
  // Appends the N items at P, P + STRIDE bytes, ... (items of plain bytes).
  void append(const char *p, size_t stride, size_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    while (n > 0) {
      if (tail_ == end_) grow();
      const size_t m = std::min(n, size_t(end_ - tail_));
      if (stride == sizeof(T)) {
        std::memcpy(static_cast<void *>(tail_), p, m * sizeof(T));
      } else {
        for (size_t j = 0; j < m; ++j) std::memcpy(static_cast<void *>(tail_ + j), p + j * stride, sizeof(T));
      }
      tail_ += m;
      n_ += m;
      p += m * stride;
      n -= m;
    }
  }
  // The items FIRST .. FIRST+COUNT-1 a block at a time: FN(items, n, k) for the N items that lie
  // together from the K-th one on (COUNT at most size() - FIRST).
  template <class Fn> void spans(size_t first, size_t count, Fn fn) const {
    for (size_t k = 0; k < count;) {
      const auto [b, j] = place(first + k);
      const size_t n = std::min(count - k, capacity_of(b) - j);
      fn(static_cast<const T *>(b_[b] + j), n, k);
      k += n;
    }
  }
  // The items I .. I+N-1 where they lie when they lie in one block (else null).
  const T *together(size_t i, size_t n) const {
    const auto [b, j] = place(i);
    return j + n <= capacity_of(b) ? static_cast<const T *>(b_[b] + j) : nullptr;
  }
  // Room for N items after the last, in the last block: where they go, or null when it has less
  // room left (of plain bytes: written as they are); commit(k) then counts the first K of them
  // as appended.
  T *room(size_t n) {
    if (tail_ == end_) grow();
    return size_t(end_ - tail_) >= n ? tail_ : nullptr;
  }
  void commit(size_t k) {
    tail_ += k;
    n_ += k;
  }
  void push_back(const T &x) {
    if (tail_ == end_) grow();
    std::construct_at(tail_, x);
    ++tail_;
    ++n_;
  }
  // Keeps the first N items (those after go, and the blocks that held only them).
  void truncate(size_t n) {
    if (n >= n_) return;
    if constexpr (!std::is_trivially_destructible_v<T>)
      for (size_t i = n; i < n_; ++i) std::destroy_at(&(*this)[i]);
    const auto [k, j] = place(n);
    for (size_t q = b_.size(); q-- > k + 1;) release(b_[q], q);
    b_.resize(k + 1);
    tail_ = b_[k] + j;
    end_ = b_[k] + capacity_of(k);
    n_ = n;
  }
  void clear() {
    for (size_t k = 0; k < b_.size(); ++k) {
      const size_t used = k + 1 < b_.size() ? capacity_of(k) : size_t(tail_ - b_[k]);
      std::destroy_n(b_[k], used);
      release(b_[k], k);
    }
    b_.clear();
    tail_ = end_ = nullptr;
    n_ = 0;
  }
  // Gives the system the pages of the last block past its items (once no more are to come).
  void trim() {
    if (b_.size() > kSmall) big_trim(b_.back(), kBlock * sizeof(T), size_t(tail_ - b_.back()) * sizeof(T));
    else if (b_.size() > kJoined)
      big_trim(b_[kJoined], kJoinedItems * sizeof(T), size_t(tail_ - b_[kJoined]) * sizeof(T));
  }
  size_t capacity() const {
    size_t c = 0;
    for (size_t k = 0; k < b_.size(); ++k) c += capacity_of(k);
    return c;
  }

private:
  static constexpr size_t capacity_of(size_t k) {
    return k < kSmall ? (k == 0 ? size_t(1) << kFirstShift : size_t(1) << (kFirstShift + k - 1)) : kBlock;
  }
  // The block of item I and its place in the block.
  static std::pair<size_t, size_t> place(size_t i) {
    if (i < kBlock) {
      if (i < (size_t(1) << kFirstShift)) return {0, i};
      const size_t w = static_cast<size_t>(std::bit_width(i));   // i in [2^(w-1), 2^w)
      return {w - kFirstShift, i - (size_t(1) << (w - 1))};
    }
    return {kSmall + ((i - kBlock) >> kShift), (i - kBlock) & (kBlock - 1)};
  }
  void grow() {
    const size_t k = b_.size(), cap = capacity_of(k);
    b_.reserve(k + 1);
    void *p = k < kJoined    ? ::operator new(cap * sizeof(T), std::nothrow)
              : k == kJoined ? big_map(kJoinedItems * sizeof(T), true)
              : k < kSmall   ? static_cast<void *>(b_[k - 1] + capacity_of(k - 1))
                             : big_map(cap * sizeof(T), true);
    if (!p) throw std::bad_alloc();
    b_.push_back(static_cast<T *>(p));
    tail_ = b_.back();
    end_ = tail_ + cap;
  }
  static void release(T *p, size_t k) {
    if (k < kJoined)
      ::operator delete(p);
    else if (k == kJoined) big_unmap(p, kJoinedItems * sizeof(T));
    else if (k < kSmall) return;   // in block kJoined
    else big_unmap(p, kBlock * sizeof(T));
  }
  void take(Blocks &o) {
    b_ = std::move(o.b_);
    tail_ = o.tail_;
    end_ = o.end_;
    n_ = o.n_;
    o.b_.clear();
    o.tail_ = o.end_ = nullptr;
    o.n_ = 0;
  }
  std::vector<T *> b_;
  T *tail_ = nullptr, *end_ = nullptr;   // the last block's free part
  size_t n_ = 0;
};

// Where a column's cells lie in a piece of rows: the cell of the piece's row i at
// p + i * stride bytes (stride 0: one cell for every row).
struct StridedCells {
  const char *p = nullptr;
  size_t stride = 0;
};

class Rows {
public:
  class Row;
  using iterator = IndexIterator<Rows, Row>;

  Rows() = default;
  Rows(const Rows &) = default;
  Rows &operator=(const Rows &) = default;
  // A Rows moved from holds no rows (not a count of rows whose cells went).
  Rows(Rows &&o) noexcept
      : cols_(std::move(o.cols_)), n_(std::exchange(o.n_, 0)), width_(std::exchange(o.width_, 0)),
        widths_(std::move(o.widths_)) {
    o.cols_.clear();
    o.widths_.clear();
  }
  Rows &operator=(Rows &&o) noexcept {
    if (this != &o) {
      cols_ = std::move(o.cols_);
      n_ = std::exchange(o.n_, 0);
      width_ = std::exchange(o.width_, 0);
      widths_ = std::move(o.widths_);
      o.cols_.clear();
      o.widths_.clear();
    }
    return *this;
  }
  Rows(std::initializer_list<std::vector<Value>> rows);
  Rows &operator=(std::initializer_list<std::vector<Value>> rows);

  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  Row operator[](size_t r) const;
  Row front() const;
  Row back() const;
  iterator begin() const;
  iterator end() const;

  // Columns the rows have (the widest row's count).
  size_t columns() const { return cols_.size(); }
  // Cells of row R (its own count).
  size_t width(size_t r) const { return widths_.empty() ? width_ : widths_[r]; }
  Value cell(size_t r, size_t c) const;
  CellRef ref(size_t r, size_t c) const;
  double number(size_t r, size_t c) const;

  void push_back(const std::vector<Value> &row) { push_back(row.data(), row.size()); }
  void push_back(const Value *cells, size_t count);
  void push_back(const CellRef *cells, size_t count);
  // A row of COUNT numbers (the same as COUNT number cells).
  void push_numbers(const double *cells, size_t count);
  // ROWS rows of COUNT cells: column c's numbers where CELLS[c] says, or when CELLS[c].p is null
  // the cells OTHER(c, r) gives for r = 0 .. ROWS-1 (none without OTHER). The same as ROWS rows
  // pushed one by one: each column keeps the form those would give it.
  void push_columns(const StridedCells *cells, size_t count, size_t rows,
                    const std::function<CellRef(size_t c, size_t r)> &other = {});
  // push_columns in parts, for rows appended by several threads: column C's ROWS numbers where
  // CELLS says, below its BEFORE cells (a column by one thread at a time, its rows in order);
  // once every column has them, end_rows counts them. The columns are those the table has.
  void push_column(size_t c, const StridedCells &cells, size_t rows, size_t before) {
    cols_[c].push_numbers(cells.p, cells.stride, rows, before);
  }
  void end_rows(size_t rows) { end_row(cols_.size(), rows); }
  // Cuts every column back to the rows counted: the cells that a failed push_column left of rows
  // not counted go. (A failed push of rows of any other kind leaves the rows as they were.)
  void drop_uncounted() { drop_uncounted(cols_.size()); }
  void clear();
  // Gives back the memory held for rows to come (once the table is complete: more rows may still
  // be appended).
  void trim();

  // Bytes the cells take (for tests of the compact forms).
  size_t bytes() const;

  // number(r, c) for the COUNT rows from FIRST on (fewer past the last row) into OUT, read a
  // block at a time; the count written.
  size_t numbers(size_t c, size_t first, size_t count, double *out) const;
  // The same rows' numbers where the column keeps them, without copying them: FN(k, n, p) for
  // each run of N rows from FIRST+k on in order, P their N numbers as they were given (a missing
  // cell may be any non-finite number: numbers() has NaN for each), or null when they are all
  // missing (runs of missing cells kept as bits cost nothing); cells kept in another form are
  // converted into a small buffer first. The count of rows.
  template <class Fn> size_t number_runs(size_t c, size_t first, size_t count, Fn &&fn) const;

private:
  struct Column {
    enum Form : uint8_t { Same, Number, Integer, Any } form = Same;
    // Number: whether the cells after the head that are FILL bit for bit are kept as a bit only
    // (a column mostly missing: a curve's column below the data rows, censored values).
    bool sparse = false;
    uint64_t samebits = 0;   // Same, Number: the bits of same.d when it is a number
    uint64_t fill = 0;       // Number, sparse: the bits of the cells not kept
    // Large columns on huge pages (bigblocks.h).
    Value same;              // Same: every cell's value; Number, Integer: the first HEAD
    size_t head = 0;         // cells' value
    Blocks<double> num;      // Number: the cells after the head (sparse: those kept)
    Blocks<int64_t> ints;    // Integer
    Blocks<Value> any;       // Any
    // Number, sparse: for each 64 cells after the head, a bit a cell (set: kept in num) and the
    // cells kept before them.
    struct Word {
      uint64_t bits;
      uint64_t before;
    };
    Blocks<Word> words;
    size_t after = 0;        // Number, sparse: cells after the head
    // A column of numbers that meets a missing value among its first kSparseWithin cells keeps
    // that value as a bit.
    static constexpr size_t kSparseWithin = 1024;
    static bool is_nan(uint64_t b) { return (b << 1) > (uint64_t(0x7FF) << 53); }

    void push(const CellRef &v, size_t before);
    // The same for a number, without making a cell.
    void push_number(double d, size_t before) {
      const uint64_t b = std::bit_cast<uint64_t>(d);
      if (form == Number) {
        // A missing value among the first cells: that value is kept as a bit from here on.
        if (!sparse && is_nan(b) && num.size() < kSparseWithin) to_sparse(b);
        if (sparse) push_sparse(d, b);
        else num.push_back(d);
        return;
      }
      if (form == Same && before > 0 && same.kind == Value::Double && b == samebits) return;
      push(CellRef::number(d), before);
    }
    // N numbers at P, P + STRIDE bytes, ... (the same as N calls of push_number).
    void push_numbers(const char *p, size_t stride, size_t n, size_t before);
    void push_sparse(double d, uint64_t b) {
      const size_t i = after;
      if ((i & 63) == 0) words.push_back(Word{0, num.size()});
      if (b != fill) {
        num.push_back(d);
        words.back().bits |= uint64_t(1) << (i & 63);
      }
      ++after;
    }
    void to_sparse(uint64_t b);
    // Keeps the first N cells (N at least the head's): a push that failed part way is undone.
    void truncate(size_t n);
    void change(const CellRef &v, size_t before);
    CellRef get(size_t r) const;
    // Number: cell R.
    double number_at(size_t r) const {
      if (r < head) return same.d;
      const size_t i = r - head;
      if (!sparse) return num[i];
      const Word &w = words[i >> 6];
      const uint64_t bit = uint64_t(1) << (i & 63);
      if (!(w.bits & bit)) return std::bit_cast<double>(fill);
      return num[w.before + ones(w.bits & (bit - 1))];
    }
    // Number: the cells FROM .. FROM+COUNT-1 after the head as runs FN(k, n, p) (see
    // number_runs; p null for cells not kept). Kept as bits, a word of cells is read at a time:
    // words of cells not kept make one run of none, words of cells all kept one run where they
    // lie (their cells follow one another in num), and a word of both kinds is put together in
    // a buffer of 64 (its cells not kept as FILL, a missing value).
    template <class Fn> void kept_runs(size_t from, size_t count, Fn &fn) const {
      if (!sparse) {
        num.spans(from, count, [&](const double *p, size_t n, size_t k) { fn(k, n, p); });
        return;
      }
      size_t start = 0, len = 0, next = 0;   // the run not yet given: first cell, cells, first kept
      bool kept = false;
      auto flush = [&] {
        if (len == 0) return;
        if (!kept) fn(start, len, static_cast<const double *>(nullptr));
        else num.spans(next, len, [&](const double *p, size_t n, size_t j) { fn(start + j, n, p); });
        len = 0;
      };
      double b[64];
      for (size_t k = 0; k < count;) {
        const size_t i = from + k, at = i & 63, m = std::min(count - k, 64 - at);
        const Word &w = words[i >> 6];
        const uint64_t all = m == 64 ? ~uint64_t(0) : (uint64_t(1) << m) - 1, bits = (w.bits >> at) & all;
        const bool whole = bits == all;
        if (bits == 0 || whole) {
          // The run goes on when it is of the same kind.
          if (len > 0 && kept != whole) flush();
          if (len == 0) {
            start = k, kept = whole;
            if (whole) next = w.before + ones(w.bits & ((uint64_t(1) << at) - 1));
          }
          len += m;
        } else {
          flush();
          size_t at_kept = w.before + ones(w.bits & ((uint64_t(1) << at) - 1));
          const double missing = std::bit_cast<double>(fill);
          if (const double *p = num.together(at_kept, ones(bits))) {
            for (size_t t = 0; t < m; ++t) b[t] = bits >> t & 1 ? *p++ : missing;
          } else {
            for (size_t t = 0; t < m; ++t) b[t] = bits >> t & 1 ? num[at_kept++] : missing;
          }
          fn(k, m, static_cast<const double *>(b));
        }
        k += m;
      }
      flush();
    }
    // The bits set in X (std::popcount is a library call on the baseline instruction set).
    static size_t ones(uint64_t x) {
      x -= (x >> 1) & 0x5555555555555555ull;
      x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
      x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
      return static_cast<size_t>((x * 0x0101010101010101ull) >> 56);
    }
  };
  void end_row(size_t count, size_t rows = 1);
  // Undoes a push that failed: the columns added for it go, and every column keeps the cells of
  // the rows counted.
  void drop_uncounted(size_t columns);
  // Runs PUSH, which appends cells and counts their rows; when it fails, the rows are left as
  // they were before it (a render reads no half-made row) and its exception goes on.
  template <class Push>
  void whole_rows(Push &&push) {
    const size_t columns = cols_.size();
    try {
      push();
    } catch (...) {
      drop_uncounted(columns);
      throw;
    }
  }
  std::vector<Column> cols_;
  size_t n_ = 0;
  size_t width_ = 0;               // every row's count while they are all alike
  std::vector<uint32_t> widths_;   // each row's count once they are not
};

template <class Fn> size_t Rows::number_runs(size_t c, size_t first, size_t count, Fn &&fn) const {
  if (first >= n_ || count == 0) return 0;
  count = std::min(count, n_ - first);
  const bool absent = c >= cols_.size() || (widths_.empty() && c >= width_);
  const Column *col = absent ? nullptr : &cols_[c];
  auto missing = [](double d) { return (std::bit_cast<uint64_t>(d) << 1) >= (uint64_t(0x7FF) << 53); };
  if (absent || (col->form == Column::Same && widths_.empty() && missing(numeric_value(col->same)))) {
    fn(size_t(0), count, static_cast<const double *>(nullptr));
    return count;
  }
  if (col->form != Column::Number || !widths_.empty()) {
    // Through numbers(), a piece at a time.
    double b[256];
    for (size_t k = 0; k < count; k += std::size(b)) {
      const size_t n = std::min(std::size(b), count - k);
      numbers(c, first + k, n, b);
      fn(k, n, static_cast<const double *>(b));
    }
    return count;
  }
  // The head's run of one value, then the cells after it.
  const size_t head = std::min(count, first < col->head ? col->head - first : 0);
  if (head > 0) {
    if (missing(col->same.d)) {
      fn(size_t(0), head, static_cast<const double *>(nullptr));
    } else {
      double b[256];
      std::fill_n(b, std::size(b), col->same.d);
      for (size_t k = 0; k < head; k += std::size(b))
        fn(k, std::min(std::size(b), head - k), static_cast<const double *>(b));
    }
  }
  if (head < count) {
    auto after = [&](size_t k, size_t n, const double *p) { fn(head + k, n, p); };
    col->kept_runs(first + head - col->head, count - head, after);
  }
  return count;
}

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

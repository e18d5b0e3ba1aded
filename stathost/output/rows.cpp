// The rows of a table, held by column (see rows.h).
#include "stathost/output/rows.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace stathost::output {

namespace {

// Whether a cell is the same as a value: the same kind and contents, numbers bit for bit.
// Whether D is finite, told by its exponent bits: loops over cells run vectorised and raise no
// floating-point exception, whatever the step's traps.
inline bool finite(double d) {
  constexpr uint64_t exponent = 0x7FF0000000000000ull;
  return (std::bit_cast<uint64_t>(d) & exponent) != exponent;
}

bool identical(const Value &a, const CellRef &b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
  case Value::None: return true;
  case Value::Int:
  case Value::Bool: return a.i == b.i;
  case Value::Double: return std::memcmp(&a.d, &b.d, sizeof a.d) == 0;
  case Value::Text:
  case Value::Char: return a.s == b.s;
  }
  return false;
}

}  // namespace

// Appends V below the column's BEFORE cells: a cell that fits the column's form is stored at
// once; any other changes the form first.
void Rows::Column::push(const CellRef &v, size_t before) {
  switch (form) {
  case Number:
    if (v.kind != Value::Double) break;
    push_number(v.d, before);
    return;
  case Integer:
    if (v.kind != Value::Int) break;
    ints.push_back(v.i);
    return;
  case Same:
    if (before == 0) {
      same = v.value();
      if (v.kind == Value::Double) std::memcpy(&samebits, &v.d, sizeof samebits);
      return;
    }
    if (identical(same, v)) return;
    break;
  case Any: any.push_back(v.value()); return;
  }
  change(v, before);
}

void Rows::Column::push_numbers(const char *p, size_t stride, size_t n, size_t before) {
  auto bits = [&](size_t i) {
    uint64_t b;
    std::memcpy(&b, p + i * stride, sizeof b);
    return b;
  };
  size_t i = 0;
  while (i < n) {
    if (form == Same && before + i > 0 && same.kind == Value::Double) {
      // The run of the one value, compared bit for bit.
      if (stride == 0 && bits(0) == samebits) return;
      while (i < n && bits(i) == samebits) ++i;
      if (i == n) return;
    } else if (form == Number && sparse) {
      // A bit a cell, 64 at a time; the cells kept in one go: every cell is written at the
      // next free place, which moves on past the kept ones only (no branch a cell).
      while (i < n) {
        const size_t j = after & 63, m = std::min(n - i, 64 - j);
        if (j == 0) words.push_back(Word{0, num.size()});
        uint64_t kept = 0;
        if (double *to = num.room(m)) {
          size_t k = 0;
          for (size_t t = 0; t < m; ++t) {
            const uint64_t b = bits(i + t);
            const size_t keep = b != fill;
            kept |= uint64_t(keep) << (j + t);
            std::memcpy(static_cast<void *>(to + k), &b, sizeof b);
            k += keep;
          }
          num.commit(k);
        } else {
          for (size_t t = 0; t < m; ++t) {
            const uint64_t b = bits(i + t);
            if (b == fill) continue;
            kept |= uint64_t(1) << (j + t);
            num.push_back(std::bit_cast<double>(b));
          }
        }
        words.back().bits |= kept;
        after += m;
        i += m;
      }
      return;
    } else if (form == Number && num.size() >= kSparseWithin) {
      // Past the cells where a missing value would still be kept as a bit.
      num.append(p + i * stride, stride, n - i);
      return;
    }
    push_number(std::bit_cast<double>(bits(i)), before + i);
    ++i;
  }
}

// Keeps the missing value B as a bit from here on: every cell so far is kept. The words are made
// before the column changes (out of memory leaves it as it was).
void Rows::Column::to_sparse(uint64_t b) {
  const size_t cells = num.size();
  Blocks<Word> made;
  for (size_t w = 0; w * 64 < cells; ++w) {
    const size_t k = cells - w * 64;
    made.push_back(Word{k >= 64 ? ~uint64_t(0) : (uint64_t(1) << k) - 1, w * 64});
  }
  words = std::move(made);
  sparse = true;
  fill = b;
  after = cells;
}

void Rows::Column::truncate(size_t n) {
  const size_t cells = n > head ? n - head : 0;  // after the head
  switch (form) {
  case Same: return;
  case Integer: ints.truncate(cells); return;
  case Any: any.truncate(n); return;
  case Number:
    if (!sparse) {
      num.truncate(cells);
      return;
    }
    // A bit a cell: the words of the cells kept, the last one's bits past them cleared, and the
    // numbers its bits count.
    words.truncate((cells + 63) / 64);
    if (cells % 64) words.back().bits &= (uint64_t(1) << (cells % 64)) - 1;
    num.truncate(cells ? words.back().before + ones(words.back().bits) : 0);
    after = std::min(after, cells);
    return;
  }
}

// The column takes the next form that holds V as well as its BEFORE cells, and then V.
void Rows::Column::change(const CellRef &v, size_t before) {
  if (form == Same && same.kind == Value::Double && v.kind == Value::Double) {
    form = Number;
    head = before;
    // Below a run of a missing value, that value is kept as a bit.
    if (is_nan(samebits)) {
      sparse = true;
      fill = samebits;
      after = 0;
    }
    push_number(v.d, before);
    return;
  }
  if (form == Same && same.kind == Value::Int && v.kind == Value::Int) {
    form = Integer;
    head = before;
    ints.push_back(v.i);
    return;
  }
  // The cells so far as values.
  Blocks<Value> all;
  for (size_t r = 0; r < before; ++r) all.push_back(form == Same ? same : get(r).value());
  form = Any;
  head = 0;
  sparse = false;
  after = 0;
  same = Value::none();
  num.clear();
  ints.clear();
  words.clear();
  any = std::move(all);
  any.push_back(v.value());
}

CellRef Rows::Column::get(size_t r) const {
  switch (form) {
  case Same: return CellRef(same);
  case Number: return CellRef::number(number_at(r));
  case Integer: return CellRef::integer(r < head ? same.i : ints[r - head]);
  case Any: return CellRef(any[r]);
  }
  return {};
}

Rows::Rows(std::initializer_list<std::vector<Value>> rows) {
  for (const auto &r : rows) push_back(r);
}

Rows &Rows::operator=(std::initializer_list<std::vector<Value>> rows) {
  clear();
  for (const auto &r : rows) push_back(r);
  return *this;
}

void Rows::push_back(const CellRef *cells, size_t count) {
  whole_rows([&] {
    // A row wider than every one before: its new columns hold nothing for the rows above it.
    if (cols_.size() < count) cols_.resize(count);
    for (size_t c = 0; c < cols_.size(); ++c) cols_[c].push(c < count ? cells[c] : CellRef(), n_);
    end_row(count);
  });
}

void Rows::push_back(const Value *cells, size_t count) {
  whole_rows([&] {
    if (cols_.size() < count) cols_.resize(count);
    for (size_t c = 0; c < cols_.size(); ++c)
      cols_[c].push(c < count ? CellRef(cells[c]) : CellRef(), n_);
    end_row(count);
  });
}

void Rows::push_numbers(const double *cells, size_t count) {
  if (count != cols_.size()) {
    std::vector<CellRef> refs(count);
    for (size_t c = 0; c < count; ++c) refs[c] = CellRef::number(cells[c]);
    push_back(refs.data(), count);
    return;
  }
  whole_rows([&] {
    for (size_t c = 0; c < count; ++c) cols_[c].push_number(cells[c], n_);
    end_row(count);
  });
}

void Rows::push_columns(const StridedCells *cells, size_t count, size_t rows,
                        const std::function<CellRef(size_t c, size_t r)> &other) {
  auto cell = [&](size_t c, size_t r) {
    if (!cells[c].p) return other ? other(c, r) : CellRef();
    double d;
    std::memcpy(&d, cells[c].p + r * cells[c].stride, sizeof d);
    return CellRef::number(d);
  };
  size_t r = 0;
  // Rows that change the columns (the first rows, rows narrower than the table) go one by one.
  std::vector<CellRef> row;
  for (; r < rows && count != cols_.size(); ++r) {
    row.resize(count);
    for (size_t c = 0; c < count; ++c) row[c] = cell(c, r);
    push_back(row.data(), count);
  }
  if (r == rows) return;
  whole_rows([&] {
    for (size_t c = 0; c < count; ++c) {
      if (cells[c].p) {
        cols_[c].push_numbers(cells[c].p + r * cells[c].stride, cells[c].stride, rows - r, n_);
      } else {
        for (size_t i = r; i < rows; ++i) cols_[c].push(cell(c, i), n_ + (i - r));
      }
    }
    end_row(count, rows - r);
  });
}

// Counts the ROWS rows of COUNT cells just pushed.
void Rows::end_row(size_t count, size_t rows) {
  if (widths_.empty() && n_ > 0 && count != width_) widths_.assign(n_, static_cast<uint32_t>(width_));
  if (!widths_.empty()) widths_.insert(widths_.end(), rows, static_cast<uint32_t>(count));
  else width_ = count;
  n_ += rows;
}

void Rows::drop_uncounted(size_t columns) {
  if (cols_.size() > columns) cols_.resize(columns);
  for (Column &c : cols_) c.truncate(n_);
}

void Rows::clear() {
  cols_.clear();
  widths_.clear();
  n_ = 0;
  width_ = 0;
}

void Rows::trim() {
  for (Column &c : cols_) {
    c.num.trim();
    c.ints.trim();
    c.any.trim();
    c.words.trim();
  }
}

Value Rows::cell(size_t r, size_t c) const {
  if (r >= n_ || c >= width(r)) return Value::none();
  return cols_[c].get(r).value();
}

CellRef Rows::ref(size_t r, size_t c) const {
  if (r >= n_ || c >= width(r)) return {};
  return cols_[c].get(r);
}

double Rows::number(size_t r, size_t c) const {
  // numeric_value(Value::none()), without making a value for every missing cell.
  constexpr double missing = std::numeric_limits<double>::quiet_NaN();
  if (r >= n_ || c >= width(r)) return missing;
  const Column &col = cols_[c];
  switch (col.form) {
  case Column::Number: {
    const double d = col.number_at(r);
    return std::isfinite(d) ? d : missing;
  }
  case Column::Integer: return static_cast<double>(r < col.head ? col.same.i : col.ints[r - col.head]);
  case Column::Same: return numeric_value(col.same);
  case Column::Any: return numeric_value(col.any[r]);
  }
  return missing;
}

size_t Rows::numbers(size_t c, size_t first, size_t count, double *out) const {
  constexpr double missing = std::numeric_limits<double>::quiet_NaN();
  if (first >= n_) return 0;
  count = std::min(count, n_ - first);
  if (c >= cols_.size() || (widths_.empty() && c >= width_)) {
    std::fill_n(out, count, missing);
    return count;
  }
  const Column &col = cols_[c];
  // The rows of the head run (Number, Integer), then those the blocks hold.
  const size_t head = col.form == Column::Number || col.form == Column::Integer
                          ? std::min(count, first < col.head ? col.head - first : 0) : 0;
  const size_t from = first < col.head ? 0 : first - col.head;
  switch (col.form) {
  case Column::Same: std::fill_n(out, count, numeric_value(col.same)); break;
  case Column::Number:
    std::fill_n(out, head, std::isfinite(col.same.d) ? col.same.d : missing);
    if (head < count) {
      // Runs of cells kept (as numbers, missing here as every non-finite number) and not kept
      // (the missing value kept as a bit).
      auto put = [&](size_t k, size_t n, const double *p) {
        double *o = out + head + k;
        if (!p) std::fill_n(o, n, missing);
        else
          for (size_t j = 0; j < n; ++j) o[j] = finite(p[j]) ? p[j] : missing;
      };
      col.kept_runs(from, count - head, put);
    }
    break;
  case Column::Integer:
    std::fill_n(out, head, static_cast<double>(col.same.i));
    col.ints.spans(from, count - head, [&](const int64_t *p, size_t n, size_t k) {
      double *o = out + head + k;
      for (size_t j = 0; j < n; ++j) o[j] = static_cast<double>(p[j]);
    });
    break;
  case Column::Any:
    col.any.spans(first, count, [&](const Value *p, size_t n, size_t k) {
      for (size_t j = 0; j < n; ++j) out[k + j] = numeric_value(p[j]);
    });
    break;
  }
  // Rows that end before the column.
  if (!widths_.empty())
    for (size_t k = 0; k < count; ++k)
      if (widths_[first + k] <= c) out[k] = missing;
  return count;
}

size_t Rows::bytes() const {
  size_t b = widths_.capacity() * sizeof(uint32_t);
  for (const Column &c : cols_)
    b += sizeof c + c.num.capacity() * sizeof(double) + c.ints.capacity() * sizeof(int64_t) +
         c.any.capacity() * sizeof(Value) + c.words.capacity() * sizeof(Column::Word);
  return b;
}

Value Rows::Row::at(size_t c) const {
  if (c >= size()) throw std::out_of_range("no such cell");
  return (*this)[c];
}

std::vector<Value> Rows::Row::values() const {
  std::vector<Value> v;
  v.reserve(size());
  for (size_t c = 0; c < size(); ++c) v.push_back((*this)[c]);
  return v;
}

}  // namespace stathost::output

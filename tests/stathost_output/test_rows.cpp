// Table rows held by column: every form a column can take gives back the values it was given, a
// large table of numbers stays compact, and a table too large to lay out at once is written to
// the listing and the JSON lines row by row, the same as a small one would be.
#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>

#include "stathost/output/layout.h"
#include "tests/support/allocfail.h"
#include "stathost/output/render.h"
#include "tests/stathost_output/protocol_fixture.h"

namespace outtest {
namespace {

bool same_value(const Value &a, const Value &b) {
  return a.kind == b.kind && a.i == b.i && std::bit_cast<uint64_t>(a.d) == std::bit_cast<uint64_t>(b.d) && a.s == b.s;
}

TEST(Rows, EveryFormGivesBackItsValues) {
  const double miss = std::bit_cast<double>(0xFFFFD10000000000ull);
  const double other = std::bit_cast<double>(0xFFFFC00000000000ull);   // another missing code
  struct Case {
    const char *what;
    std::vector<std::vector<Value>> rows;
  } cases[] = {
      {"one value throughout", {{Value::number(1)}, {Value::number(1)}, {Value::number(1)}}},
      {"numbers, a missing one and -0 among them",
       {{Value::number(0.0)}, {Value::number(-0.0)}, {Value::number(miss)}, {Value::number(2.5)}}},
      {"integers after one repeated", {{Value::integer(3)}, {Value::integer(3)}, {Value::integer(-4)}}},
      {"numbers after one repeated, the first of them again",
       {{Value::number(miss)}, {Value::number(miss)}, {Value::number(1.5)}, {Value::number(miss)}}},
      {"one number repeated, then a text", {{Value::number(2)}, {Value::number(2)}, {Value::text("y")}}},
      {"one integer repeated, then numbers",
       {{Value::integer(7)}, {Value::integer(7)}, {Value::integer(8)}, {Value::number(0.5)}}},
      {"numbers, then a text", {{Value::number(1)}, {Value::number(2)}, {Value::text("x")}, {Value::number(3)}}},
      {"integers, then a number", {{Value::integer(1)}, {Value::integer(2)}, {Value::number(2)}}},
      {"kinds that differ from the first row on", {{Value::none()}, {Value::boolean(true)}, {Value::character('c')}}},
      {"missing values, then numbers among them (kept as bits)",
       {{Value::number(miss)}, {Value::number(miss)}, {Value::number(1.5)}, {Value::number(miss)},
        {Value::number(other)}, {Value::number(-0.0)}, {Value::number(miss)}}},
      {"numbers meeting a missing value early, then a second code",
       {{Value::number(4)}, {Value::number(5)}, {Value::number(miss)}, {Value::number(other)}, {Value::number(6)}}},
      {"missing values kept as bits, then a text",
       {{Value::number(miss)}, {Value::number(2)}, {Value::number(miss)}, {Value::text("t")}, {Value::number(miss)}}},
      {"missing values kept as bits, then an integer",
       {{Value::number(1)}, {Value::number(miss)}, {Value::number(3)}, {Value::integer(3)}}},
      {"rows of their own widths",
       {{Value::number(1), Value::text("a")}, {Value::number(2)}, {}, {Value::number(3), Value::text("b"), Value::integer(9)}}},
  };
  for (const auto &c : cases) {
    Rows rows, numbers;   // the second with rows of numbers handed over as numbers
    for (const auto &r : c.rows) {
      rows.push_back(r);
      if (std::all_of(r.begin(), r.end(), [](const Value &v) { return v.kind == Value::Double; })) {
        std::vector<double> d;
        for (const Value &v : r) d.push_back(v.d);
        numbers.push_numbers(d.data(), d.size());
      } else {
        numbers.push_back(r);
      }
    }
    ASSERT_EQ(rows.size(), c.rows.size()) << c.what;
    for (size_t r = 0; r < c.rows.size(); ++r)
      for (size_t k = 0; k < c.rows[r].size(); ++k)
        EXPECT_TRUE(same_value(numbers.cell(r, k), c.rows[r][k])) << c.what << " (as numbers) row " << r << " cell " << k;
    for (size_t r = 0; r < c.rows.size(); ++r) {
      ASSERT_EQ(rows[r].size(), c.rows[r].size()) << c.what << " row " << r;
      std::vector<Value> back = rows[r];
      for (size_t k = 0; k < back.size(); ++k) {
        EXPECT_TRUE(same_value(back[k], c.rows[r][k])) << c.what << " row " << r << " cell " << k;
        EXPECT_EQ(std::isnan(rows.number(r, k)), std::isnan(numeric_value(c.rows[r][k]))) << c.what;
      }
      EXPECT_EQ(rows.cell(r, back.size()).kind, Value::None) << c.what << ": past the row's end";
    }
  }
}

// A push of rows that runs out of memory, at any allocation it makes, leaves the rows as they
// were (no half-made row for a render to read, no cell of it left in some columns), and the rows
// pushed after it read back as pushed: through every change of a column's form (one value to
// numbers or integers, numbers to bits for a missing value met early, either to values, a row
// wider than those before), row by row, as numbers and in pieces by column.
TEST(Rows, APushOutOfMemoryLeavesTheRowsAsTheyWere) {
  const double miss = std::bit_cast<double>(0xFFFFD10000000000ull);
  const std::string longtext(40, 't');  // a value of its own room
  auto numbers = [](std::vector<std::vector<Value>> rows, size_t n, auto cell) {
    for (size_t r = 0; r < n; ++r) rows.push_back(cell(r));
    return rows;
  };
  struct Case {
    const char *what;
    std::vector<std::vector<Value>> rows;
  } cases[] = {
      {"one value, numbers over a block's seam, a missing value, a text",
       numbers({}, 40,
               [&](size_t r) {
                 const double x = r < 3 ? 1.0 : r == 25 || r == 33 ? miss : 0.5 * double(r);
                 return std::vector<Value>{Value::number(x), Value::number(r % 2 ? miss : 2.0),
                                           r == 37 ? Value::text(longtext)
                                                   : Value::number(double(r))};
               })},
      {"integers after one repeated, then values, then a wider row",
       numbers({}, 30,
               [&](size_t r) {
                 std::vector<Value> row{Value::integer(r < 4 ? 7 : int64_t(r)),
                                        Value::text(r % 3 ? longtext : "x")};
                 if (r == 20) row[0] = Value::number(0.25);
                 if (r >= 26) row.push_back(Value::number(double(r)));
                 return row;
               })},
  };
  auto same_rows = [](const Rows &a, const std::vector<std::vector<Value>> &want, size_t n) {
    if (a.size() != n) return "rows " + std::to_string(a.size()) + " of " + std::to_string(n);
    for (size_t r = 0; r < n; ++r) {
      if (a.width(r) != want[r].size()) return "row " + std::to_string(r) + ": another width";
      for (size_t c = 0; c < want[r].size(); ++c)
        if (!same_value(a.cell(r, c), want[r][c]))
          return "row " + std::to_string(r) + " cell " + std::to_string(c) + " differs";
    }
    return std::string();
  };
  enum How { OneByOne, AsNumbers, ByColumn };
  // Pushes row R of C as HOW says (rows of numbers only as numbers or by column).
  auto push = [](Rows &rows, const std::vector<Value> &row, How how) {
    const bool all_numbers =
        std::all_of(row.begin(), row.end(), [](const Value &v) { return v.kind == Value::Double; });
    std::vector<double> d;
    for (const Value &v : row) d.push_back(v.d);
    if (how == OneByOne || !all_numbers) {
      rows.push_back(row);
    } else if (how == AsNumbers) {
      rows.push_numbers(d.data(), d.size());
    } else {
      std::vector<StridedCells> cells;
      for (const double &x : d)
        cells.push_back({reinterpret_cast<const char *>(&x), sizeof(double)});
      rows.push_columns(cells.data(), cells.size(), 1);
    }
  };
  for (const Case &c : cases)
    for (How how : {OneByOne, AsNumbers, ByColumn})
      for (size_t at = 0; at < c.rows.size(); ++at) {
        bool failed = true;
        for (size_t k = 1; failed; ++k) {
          SCOPED_TRACE(std::string(c.what) + ", way " + std::to_string(how) + ", row " +
                       std::to_string(at) + ", allocation " + std::to_string(k));
          Rows rows;
          for (size_t r = 0; r < at; ++r) push(rows, c.rows[r], how);
          {
            allocfail::FailingAllocation fail(k);
            try {
              push(rows, c.rows[at], how);
            } catch (const std::bad_alloc &) {}
            failed = fail.failed();
          }
          ASSERT_EQ(same_rows(rows, c.rows, failed ? at : at + 1), "");
          for (size_t r = failed ? at : at + 1; r < c.rows.size(); ++r) push(rows, c.rows[r], how);
          ASSERT_EQ(same_rows(rows, c.rows, c.rows.size()), "") << "the rows pushed after it";
        }
      }
}

TEST(Rows, ALargeTableOfNumbersStaysCompact) {
  // Twenty columns as the graphs' data objects have them: two of numbers, the rest one value;
  // below them a fitted curve of a hundred rows in columns of their own.
  Rows rows;
  const double miss = std::bit_cast<double>(0xFFFFD10000000000ull);
  std::vector<Value> row(20, Value::number(miss));
  row[2] = Value::number(1);
  for (int r = 0; r < 100000; ++r) {
    row[0] = Value::number(r);
    row[1] = Value::number(0.5 * r);
    rows.push_back(row);
  }
  row[0] = row[1] = Value::number(miss);
  for (int r = 0; r < 100; ++r) {
    for (int c = 9; c < 15; ++c) row[c] = Value::number(r + 0.25 * c);
    rows.push_back(row);
  }
  EXPECT_LT(rows.bytes(), size_t(40) * 100000);   // 8 bytes a number (and room to grow)
  EXPECT_EQ(rows.number(99999, 1), 0.5 * 99999);
  EXPECT_TRUE(std::isnan(rows.number(99999, 9)));
  EXPECT_EQ(rows.number(100099, 14), 99 + 0.25 * 14);
}

TEST(Rows, ColumnsOverSeveralBlocksKeepTheirCells) {
  // A column of numbers and one of integers (after a run of one) over more than one block, handed
  // over as cells; then a text turns the numbers into values over several blocks of their own.
  const size_t n = 2 * Blocks<double>::kBlock + 1000;
  Rows rows;
  for (size_t r = 0; r < n; ++r) {
    const CellRef cells[2] = {CellRef::number(0.5 * double(r)), CellRef::integer(r < 5 ? 7 : int64_t(r))};
    rows.push_back(cells, 2);
  }
  const CellRef last[2] = {CellRef::text("end"), CellRef::integer(-1)};
  rows.push_back(last, 2);
  ASSERT_EQ(rows.size(), n + 1);
  for (size_t r = 0; r < n; ++r) {
    ASSERT_TRUE(same_value(rows.cell(r, 0), Value::number(0.5 * double(r)))) << r;
    ASSERT_EQ(rows.ref(r, 1).i, r < 5 ? 7 : int64_t(r)) << r;
    ASSERT_EQ(rows.number(r, 1), r < 5 ? 7.0 : double(r)) << r;
  }
  EXPECT_TRUE(same_value(rows.cell(n, 0), Value::text("end")));
  EXPECT_EQ(rows.ref(n, 0).s, "end");
  EXPECT_EQ(rows.ref(n, 2).kind, Value::None);
}

// Columns read in bulk give number(r, c) bit for bit, in every form, over the blocks' seams, in
// rows of their own widths and past the last row; read in place, their runs cover the rows in
// order, a run of none only missing cells, and every number as number(r, c) has it (a missing
// one non-finite).
TEST(Rows, NumbersReadInBulkAreThoseReadOneByOne) {
  const double miss = std::bit_cast<double>(0xFFFFD10000000000ull), inf = HUGE_VAL;
  const size_t first = Blocks<double>::kBlock, block = Blocks<double>::kBlock;
  auto check = [](const Rows &rows, const char *what, std::vector<size_t> starts) {
    const size_t n = rows.size();
    std::vector<double> out;
    size_t width = 0;
    for (size_t r = 0; r < n; ++r) width = std::max(width, rows.width(r));
    for (size_t c = 0; c <= width; ++c)
      for (size_t at : starts)
        for (size_t count : {size_t(0), size_t(1), size_t(7), size_t(65536), at == 0 ? n : size_t(300000)}) {
          out.assign(count + 1, 42.0);
          const size_t got = rows.numbers(c, at, count, out.data());
          ASSERT_EQ(got, at < n ? std::min(count, n - at) : 0) << what << " column " << c << " from " << at;
          ASSERT_EQ(out[got], 42.0) << what << ": written past the count";
          for (size_t k = 0; k < got; ++k)
            ASSERT_EQ(std::bit_cast<uint64_t>(out[k]), std::bit_cast<uint64_t>(rows.number(at + k, c)))
                << what << " column " << c << " row " << at + k;
          size_t next = 0;
          const size_t ran = rows.number_runs(c, at, count, [&](size_t k, size_t m, const double *p) {
            ASSERT_EQ(k, next) << what << " column " << c << " from " << at << ": runs out of order";
            ASSERT_GT(m, 0u) << what << " column " << c << " row " << at + k;
            for (size_t j = 0; j < m; ++j) {
              const double want = rows.number(at + k + j, c);
              if (!p) ASSERT_TRUE(std::isnan(want)) << what << " column " << c << " row " << at + k + j;
              else if (std::isfinite(p[j])) ASSERT_EQ(std::bit_cast<uint64_t>(p[j]), std::bit_cast<uint64_t>(want));
              else ASSERT_TRUE(std::isnan(want)) << what << " column " << c << " row " << at + k + j;
            }
            next = k + m;
          });
          ASSERT_EQ(ran, got) << what << " column " << c << " from " << at;
          ASSERT_EQ(next, got) << what << " column " << c << " from " << at << ": rows not covered";
        }
  };

  // One width: a number throughout; numbers (missing, infinite and -0 among them); numbers after
  // a run of one (short, and one past the first block); integers after a run and without one; a
  // text throughout that reads as a number; numbers whose missing values come late (kept as
  // numbers); a missing value throughout; numbers missing but for runs over several blocks of
  // their bits and of their kept cells.
  const size_t n = first + 2 * block + 1000, long_head = first + 5;
  Rows rows;
  std::vector<CellRef> row(10);
  for (size_t r = 0; r < n; ++r) {
    const double x = r % 97 == 3 ? miss : r % 89 == 5 ? -inf : r % 83 == 1 ? -0.0 : 0.25 * double(r) - 7;
    row[0] = CellRef::number(1.5);
    row[1] = CellRef::number(x);
    row[2] = CellRef::number(r < 1000 ? miss : x);
    row[3] = CellRef::number(r < long_head ? 2.5 : x);
    row[4] = CellRef::integer(r < 1000 ? 9 : int64_t(r) - 500000);
    row[5] = CellRef::integer(int64_t(r) * 3);
    row[6] = CellRef::text("3.5");
    row[7] = CellRef::number(r >= 2000 && r % 97 == 3 ? miss : 0.5 * double(r));
    row[8] = CellRef::number(miss);
    row[9] = CellRef::number((r / 1000) % 3 == 1 || r % 301 == 7 ? 0.125 * double(r) : miss);
    rows.push_back(row.data(), row.size());
  }
  check(rows, "one width",
        {0, 1, 999, 1000, long_head - 1, long_head, first - 3, first, first + block - 2, first + block,
         n - 5, n, n + 3});

  // Rows of their own widths (every 1000th row ends after the first cell, the last rows have a
  // cell more), and values of every kind in one column, over the blocks of values.
  const size_t m = Blocks<Value>::kBlock + 2 * Blocks<Value>::kBlock + 100;
  Rows ragged;
  for (size_t r = 0; r < m; ++r) {
    row.assign(r + 3 >= m ? 4 : r % 1000 == 7 ? 1 : 3, CellRef());
    row[0] = CellRef::number(double(r));
    if (row.size() > 1) {
      row[1] = r % 5 == 0 ? CellRef::text(r % 2 ? "x" : "-2.25") : r % 5 == 1 ? CellRef::integer(int64_t(r))
             : r % 5 == 2 ? CellRef() : CellRef::number(r % 3 ? 0.5 * double(r) : miss);
      row[2] = CellRef::number(7);
    }
    if (row.size() > 3) row[3] = CellRef::integer(1);
    ragged.push_back(row.data(), row.size());
  }
  check(ragged, "own widths",
        {0, 6, 7, Blocks<Value>::kBlock - 1, Blocks<Value>::kBlock + Blocks<Value>::kBlock - 3, m - 4, m - 1});
}

TEST(Rows, BlocksKeepTheirItemsAcrossEveryBoundary) {
  // The doubling blocks' edges, the first large block's and the next ones'; copies and moves.
  using B = Blocks<double>;
  const size_t n = 3 * B::kBlock + 77;
  B b;
  for (size_t i = 0; i < n; ++i) b.push_back(double(i) * 0.5);
  ASSERT_EQ(b.size(), n);
  for (size_t i : {size_t(0), size_t(15), size_t(16), size_t(31), size_t(32), B::kBlock / 2 - 1, B::kBlock / 2,
                   B::kBlock - 1, B::kBlock, 2 * B::kBlock - 1, 2 * B::kBlock, n - 1})
    EXPECT_EQ(b[i], double(i) * 0.5) << i;
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(b[i], double(i) * 0.5) << i;
  b.trim();   // the room past the last item goes back; items stay and more may come
  b.push_back(-1);
  EXPECT_EQ(b[n], -1);
  B copy(b), moved(std::move(b));
  EXPECT_EQ(b.size(), 0u);
  ASSERT_EQ(copy.size(), n + 1);
  ASSERT_EQ(moved.size(), n + 1);
  for (size_t i = 0; i < n; ++i) ASSERT_TRUE(copy[i] == moved[i] && copy[i] == double(i) * 0.5) << i;
  Blocks<Value> values;   // items that are not plain bytes
  for (size_t i = 0; i < 100; ++i) values.push_back(Value::text(std::string(i, 'x')));
  Blocks<Value> vcopy = values;
  values.clear();
  EXPECT_EQ(vcopy[99].s, std::string(99, 'x'));
}

// A column of 8-byte cells that grows past 128 KiB has its later doubling blocks in one block of
// huge pages: its items stay where they are across that block's edges, when it ends inside it and
// is trimmed (then grows again), when items come in runs (append, room and commit), and in copies
// and moves; for numbers and integers alike.
template <class T> void check_joined_blocks() {
  using B = Blocks<T>;
  static_assert(B::kJoined < B::kSmall);
  const size_t joined = size_t(1) << (B::kFirstShift + B::kJoined - 1);   // its first item
  auto item = [](size_t i) { return static_cast<T>(3 * i + 1); };
  for (size_t n : {joined - 1, joined, joined + 1, joined + 12345, B::kBlock - 1, B::kBlock, B::kBlock + 9}) {
    B b;
    std::vector<T> run(1000);
    for (size_t i = 0; i < n;) {
      // Alternately one item, a run appended, a run written in place.
      const size_t m = std::min(n - i, size_t(i % 3 == 0 ? 1 : 700));
      for (size_t j = 0; j < m; ++j) run[j] = item(i + j);
      if (m == 1) b.push_back(run[0]);
      else if (T *to = (i % 2) ? b.room(m) : nullptr) {
        std::copy_n(run.begin(), m, to);
        b.commit(m);
      } else {
        b.append(reinterpret_cast<const char *>(run.data()), sizeof(T), m);
      }
      i += m;
    }
    ASSERT_EQ(b.size(), n);
    b.trim();
    for (size_t i = 0; i < 5000; ++i) b.push_back(item(n + i));
    B copy(b), moved(std::move(b));
    size_t bad = n + 5000;
    for (size_t i = 0; i < n + 5000; ++i)
      if (copy[i] != item(i) || moved[i] != item(i)) {
        bad = i;
        break;
      }
    EXPECT_EQ(bad, n + 5000) << "first wrong item of " << n;
    size_t seen = 0;
    moved.spans(joined - 3, n + 5000 - (joined - 3), [&](const T *p, size_t k, size_t at) {
      for (size_t j = 0; j < k; ++j) seen += p[j] == item(joined - 3 + at + j);
    });
    EXPECT_EQ(seen, n + 5000 - (joined - 3)) << n;
    moved.clear();
    EXPECT_EQ(moved.size(), 0u);
  }
}

TEST(Rows, LargeColumnsKeepTheirItemsInTheirJoinedBlock) {
  check_joined_blocks<double>();
  check_joined_blocks<int64_t>();
  EXPECT_EQ(Blocks<Value>::kJoined, Blocks<Value>::kSmall);   // other items: blocks of their own
}

TEST(Rows, MostlyMissingColumnsKeepTheirCellsInLittleRoom) {
  // A graph's data rows over several blocks: a column missing but for every fifth row (censored
  // values), one present but for those rows (its first missing value early), a curve's column
  // missing below every data row, and a second missing code among them.
  const double miss = std::bit_cast<double>(0xFFFFD10000000000ull);
  const double other = std::bit_cast<double>(0xFFFFC00000000000ull);
  const size_t n = 2 * Blocks<double>::kBlock + 4321;
  auto cell = [&](size_t r, int k) {
    const double x = 0.25 * double(r) + 1;
    switch (k) {
    case 0: return r % 5 == 3 ? x : r % 997 == 1 ? other : miss;
    case 1: return r % 5 == 3 ? miss : x;
    default: return r < n - 50 ? miss : x;
    }
  };
  Rows rows;
  for (size_t r = 0; r < n; ++r) {
    const double d[3] = {cell(r, 0), cell(r, 1), cell(r, 2)};
    rows.push_numbers(d, 3);
  }
  for (size_t r = 0; r < n; ++r)
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(std::bit_cast<uint64_t>(rows.ref(r, k).d), std::bit_cast<uint64_t>(cell(r, k))) << r << ", " << k;
      ASSERT_EQ(rows.ref(r, k).kind, Value::Double);
    }
  EXPECT_TRUE(std::isnan(rows.number(0, 0)));
  EXPECT_EQ(rows.number(3, 0), 0.25 * 3 + 1);
  // Dense they would take 24 bytes a row; here about 8 for the second, 1.6 for the first.
  EXPECT_LT(rows.bytes(), size_t(12) * n);
}

// Rows handed over a piece at a time, column by column, make the table that pushing them one by
// one makes: every cell bit for bit, the same forms (the same bytes) and the same bulk reads, for
// pieces of one row, of some rows and of more than a block, whatever piece a column's change of
// form falls in: a one-value run (given once for the piece or cell by cell) that changes at a
// block seam, a missing value met early (kept as a bit from mid-piece on) or late (kept as a
// number), a run of missing values that begins and ends inside a piece, a second missing code,
// cells among structures, and columns that are not numbers.
TEST(Rows, RowsInColumnPiecesAreThoseRowsPushedOneByOne) {
  const double miss = std::bit_cast<double>(0xFFFFD10000000000ull);
  const double other = std::bit_cast<double>(0xFFFFC00000000000ull);
  const size_t block = Blocks<double>::kBlock, n = 2 * block + 5000;
  constexpr size_t kCols = 9;
  auto number = [&](size_t r, size_t c) {
    const double x = 0.25 * double(r) - 3;
    switch (c) {
    case 0: return 1.5;                                               // one value (stride 0)
    case 1: return r < block ? 2.0 : x;                               // a run, changing at a seam
    case 2: return r < 3000 ? miss : r % 5 == 3 ? x : r % 997 == 1 ? other : miss;   // censored
    case 3: return r == 700 || (r > 700 && r % 5 == 3) ? miss : x;   // missing met early
    case 4: return r == 5000 ? miss : x;                              // missing met late
    case 5: return r >= 100 && r < 300 ? miss : x;                    // a missing stretch
    default: return x;                                                // among structures
    }
  };
  auto text = [](size_t r) { return CellRef::text(r % 3 ? "odd" : "three"); };
  // Columns 7 and 8 are not numbers: a text, and none (a column without storage).
  auto other_cell = [&](size_t c, size_t r) { return c == 7 ? text(r) : CellRef(); };

  Rows one;
  std::vector<CellRef> row(kCols);
  for (size_t r = 0; r < n; ++r) {
    for (size_t c = 0; c < kCols; ++c) row[c] = c < 7 ? CellRef::number(number(r, c)) : other_cell(c, r);
    one.push_back(row.data(), kCols);
  }
  struct Pair {
    double pad, x;
  };
  std::vector<std::vector<double>> cols(6, std::vector<double>(n));
  std::vector<Pair> pairs(n);
  for (size_t r = 0; r < n; ++r) {
    for (size_t c = 1; c < 6; ++c) cols[c][r] = number(r, c);
    pairs[r] = Pair{-1, number(r, 6)};
  }
  const double same = 1.5;
  for (size_t piece : {size_t(1), size_t(7), size_t(1000), block + 3, n}) {
    Rows rows;
    for (size_t first = 0; first < n; first += piece) {
      const size_t m = std::min(piece, n - first);
      StridedCells cells[kCols];
      cells[0] = {reinterpret_cast<const char *>(&same), 0};
      for (size_t c = 1; c < 6; ++c) cells[c] = {reinterpret_cast<const char *>(&cols[c][first]), sizeof(double)};
      cells[6] = {reinterpret_cast<const char *>(&pairs[first].x), sizeof(Pair)};
      rows.push_columns(cells, kCols, m, [&](size_t c, size_t r) { return other_cell(c, first + r); });
    }
    ASSERT_EQ(rows.size(), n) << "pieces of " << piece;
    EXPECT_EQ(rows.bytes(), one.bytes()) << "pieces of " << piece;
    std::vector<double> a(n), b(n);
    for (size_t c = 0; c < kCols; ++c) {
      for (size_t r = 0; r < n; ++r) {
        const CellRef x = rows.ref(r, c), y = one.ref(r, c);
        ASSERT_TRUE(x.kind == y.kind && std::bit_cast<uint64_t>(x.d) == std::bit_cast<uint64_t>(y.d) && x.s == y.s)
            << "pieces of " << piece << ", column " << c << ", row " << r;
      }
      rows.numbers(c, 0, n, a.data());
      one.numbers(c, 0, n, b.data());
      EXPECT_EQ(std::memcmp(a.data(), b.data(), n * sizeof(double)), 0) << "pieces of " << piece << ", column " << c;
    }
  }

  // Pieces after rows of other widths, and pieces of fewer columns than the table has.
  Rows mixed, mixed_one;
  const CellRef wide[3] = {CellRef::text("a"), CellRef::number(1), CellRef::integer(2)};
  mixed.push_back(wide, 3);
  mixed_one.push_back(wide, 3);
  const double xs[4] = {5, 6, miss, 8};
  const StridedCells two[2] = {{reinterpret_cast<const char *>(xs), sizeof(double)},
                               {reinterpret_cast<const char *>(xs + 1), sizeof(double)}};
  mixed.push_columns(two, 2, 3);
  for (size_t r = 0; r < 3; ++r) mixed_one.push_numbers(xs + r, 2);
  ASSERT_EQ(mixed.size(), 4u);
  for (size_t r = 0; r < 4; ++r) {
    ASSERT_EQ(mixed.width(r), mixed_one.width(r)) << r;
    for (size_t c = 0; c < 3; ++c) EXPECT_TRUE(same_value(mixed.cell(r, c), mixed_one.cell(r, c))) << r << ", " << c;
  }
}

// The widths of a table too large to lay out at once, found mostly from each column's extremes,
// are those of its longest printed cells, in every format: numbers of every size and sign,
// missing values, and cells of other kinds among the numbers.
TEST(Rows, ColumnWidthsOfALargeTableAreThoseOfItsLongestCells) {
  const char *formats[] = {"F8.4", "F6.0", "D12.4", "", "D6.2", "D4.0", "D3.2", "D1.0", "INT",
                           "PVALUE6.4", "PVALUE5.2", "BEST8", "$", "E10."};
  const size_t nf = std::size(formats), n = TableLayout::kLaidOutRows + 1000;
  std::mt19937_64 rng(4545);
  auto number = [&](int scale) {
    switch (rng() % 9) {
    case 0: return std::bit_cast<double>(0xFFFFD10000000000ull - ((rng() % 3) << 40));  // ., A-Z
    case 1: return (rng() % 2 ? 1.0 : -1.0) * 0.0;
    case 2: return (double(rng() % 100) - 50) * 1e-6;          // tiny, either sign
    case 3: return (double(rng() % 2000) - 1000) / 1024;        // halves and quarters
    default: {
      // Magnitudes over a wide range, or up to a bound (where the widths stay below the formats').
      const double u = double(rng() % 1000000) / 1e6;
      const double m = scale > 0 ? std::ldexp(u, int(rng() % (4 * scale)) - scale) : u * std::pow(10.0, -scale);
      return rng() % 3 ? m : -m;
    }
    }
  };
  for (int trial = 0; trial < 24; ++trial) {
    Table t;
    t.path = "Test.Widths";
    for (size_t k = 0; k < nf; ++k) {
      Column c;
      c.name = "C" + std::to_string(k);
      t.columns.push_back(c);
    }
    // Magnitudes to 2^(3 scale), or below 10^-scale.
    const int scale = trial % 2 ? 2 + trial * 2 : -trial / 2;
    std::vector<Value> row(nf);
    for (size_t r = 0; r < n; ++r) {
      for (size_t k = 0; k < nf; ++k) row[k] = Value::number(number(scale));
      if (trial % 4 == 3 && r % 1000 == 7) {
        row[r % nf] = Value::integer(int64_t(rng() % 200000) - 100000);
        row[(r + 1) % nf] = Value::text("a label");
      }
      t.rows.push_back(row);
    }
    TableLayout L = layout_table(t, Catalogue::builtin());
    ASSERT_TRUE(L.cells.empty());
    for (size_t k = 0; k < nf; ++k) {
      L.formats[k] = formats[k];
      L.parsed[k] = parse_format(formats[k]);
    }
    std::vector<size_t> want(nf, 0);
    std::vector<std::string> buf;
    for (size_t r = 0; r < n; ++r) {
      const auto &cells = L.row(r, buf);
      for (size_t k = 0; k < nf; ++k) want[k] = std::max(want[k], cells[k].size());
    }
    const std::vector<size_t> got = L.widths();
    for (size_t k = 0; k < nf; ++k) EXPECT_EQ(got[k], want[k]) << "trial " << trial << ", format " << formats[k];
  }
}

struct LargeTable : OutputFixture {
  // A table of N rows (a number, an integer, a text column), emitted as the module does.
  const Table &emit(int n) {
    sys.begin_step(1);
    open_manager();
    ZOutHandle *t = open_table("Big", "A Large Table");
    double x = 0;
    int32_t k = 0;
    char text[8];
    column(t, "X", 5, &x);
    column(t, "K", 3, &k);
    column(t, "Label", 6, text, "", 8);
    ok(call(t, vxOutColumnsEnd));
    ZOutHandle *b = bind(t, "Stat.Velmora.Unknown.Big");
    for (int r = 0; r < n; ++r) {
      x = r * 0.25 - 3;
      k = r % 7;
      std::memcpy(text, r % 2 ? "odd     " : "even    ", 8);
      ok(call(t, vxOutRowEmit));
    }
    close_release(t, b);
    sys.end_step();
    return sys.document().tables[0];
  }
};

TEST_F(LargeTable, ListingAndJsonAreWrittenRowByRow) {
  const int n = 40000;   // well above TableLayout::kLaidOutRows; over a megabyte of listing
  ASSERT_GT(size_t(n), TableLayout::kLaidOutRows);
  const Table &t = emit(n);
  ASSERT_EQ(t.rows.size(), size_t(n));
  const Catalogue &cat = Catalogue::builtin();

  // The listing: the same text whole or in pieces; every row in order.
  const std::string whole = render_listing(sys.document(), cat);
  std::string pieces;
  int count = 0;
  ListingRenderer().add(sys.document(), cat, {}, [&](const std::string &p) {
    pieces += p;
    ++count;
  });
  EXPECT_EQ(pieces, whole);
  EXPECT_GT(count, 1);
  std::istringstream in(whole);
  int rows = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    double x;
    int k;
    std::string label;
    if (!(f >> x >> k >> label) || (label != "odd" && label != "even")) continue;
    EXPECT_DOUBLE_EQ(x, rows * 0.25 - 3) << line;
    EXPECT_EQ(k, rows % 7) << line;
    ++rows;
  }
  EXPECT_EQ(rows, n);

  // The JSON line: the same whole or in pieces, its rows those emitted.
  JsonRenderer one;
  one.add(sys.document(), {});
  std::string streamed;
  JsonRenderer().add(sys.document(), {}, [&](const std::string &p) { streamed += p; });
  EXPECT_EQ(streamed, one.text());
  std::istringstream js(one.text());
  bool seen = false;
  for (std::string line; std::getline(js, line);) {
    auto j = nlohmann::json::parse(line);
    if (j.value("name", "") != "Big") continue;
    seen = true;
    ASSERT_EQ(j["rows"].size(), size_t(n));
    for (int r : {0, 1, n / 2, n - 1}) {
      EXPECT_EQ(j["rows"][r][0].get<double>(), r * 0.25 - 3) << r;
      EXPECT_EQ(j["rows"][r][1].get<int>(), r % 7) << r;
      EXPECT_EQ(j["rows"][r][2].get<std::string>(), r % 2 ? "odd" : "even") << r;
    }
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace outtest

// Rows appended on threads of their own make the table push_columns makes on the caller's
// thread, whatever the pieces, the tables they go to and the waits between them; the hand-over
// neither loses a wake-up (a lost one hangs the test) nor a row; a failure appending a chunk is
// thrown to the caller and leaves the table with whole rows.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <vector>

#include "stathost/output/rowsappender.h"
#include "tests/support/sanitizers.h"

namespace stathost::output {
namespace {

const double kMiss = std::bit_cast<double>(0xFFFFD10000000000ull);

// Cell C of row R of the tables below (columns 0-2 and 4 vary; column 3 is one value a piece).
double number(size_t r, size_t c) {
  const double x = 0.5 * double(r) - 7;
  switch (c) {
  case 0: return r % 5 == 2 ? kMiss : x;   // missing now and then: kept as a bit
  case 1: return x;
  case 2: return r % 3 == 0 ? x : kMiss;   // mostly missing
  default: return 3 * x;
  }
}
constexpr size_t kCols = 5;

// Both tables hold the same rows in the same forms.
void expect_same(const Rows &x, const Rows &y, const std::string &what) {
  ASSERT_EQ(x.size(), y.size()) << what;
  EXPECT_EQ(x.bytes(), y.bytes()) << what;
  for (size_t c = 0; c < kCols; ++c)
    for (size_t r = 0; r < y.size(); ++r) {
      const CellRef u = x.ref(r, c), v = y.ref(r, c);
      ASSERT_TRUE(u.kind == v.kind && std::bit_cast<uint64_t>(u.d) == std::bit_cast<uint64_t>(v.d))
          << what << ", column " << c << ", row " << r;
    }
}

// A piece of rows FIRST .. FIRST+M-1 as the module hands it over: three columns in arrays,
// one among structures, one value for the piece (with SPREAD, that value in every row of an
// array: the chunks then take one column more); its cells are overwritten once handed over.
struct Piece {
  struct Pair {
    double pad, x;
  };
  std::vector<double> buf, ones;
  std::vector<Pair> pairs;
  double one = 0;
  StridedCells cells[kCols];

  const StridedCells *make(size_t first, size_t m, double same, bool spread = false) {
    buf.assign(3 * m, 0);
    pairs.assign(m, Pair{-1, 0});
    for (size_t r = 0; r < m; ++r) {
      for (size_t c = 0; c < 3; ++c) buf[c * m + r] = number(first + r, c);
      pairs[r].x = number(first + r, 4);
    }
    one = same;
    for (size_t c = 0; c < 3; ++c) cells[c] = {reinterpret_cast<const char *>(&buf[c * m]), sizeof(double)};
    cells[3] = {reinterpret_cast<const char *>(&one), 0};
    if (spread) {
      ones.assign(m, same);
      cells[3] = {reinterpret_cast<const char *>(ones.data()), sizeof(double)};
    }
    cells[4] = {reinterpret_cast<const char *>(&pairs[0].x), sizeof(Piece::Pair)};
    return cells;
  }
  void spoil() {
    std::fill(buf.begin(), buf.end(), -99.0);
    std::fill(pairs.begin(), pairs.end(), Pair{-1, -99.0});
    std::fill(ones.begin(), ones.end(), -99.0);
    one = -99;
  }
};

// Pieces of one row, of some rows, of more than a chunk and everything at once, on one thread
// or several; every seventh piece to a second table too, while the first has rows queued; and
// pieces whose one-value column comes in an array from the middle on (the chunks' cells move
// to more room while chunks are queued).
TEST(RowsAppender, RowsAppendedOnTheirOwnThreadsAreThoseAppendedHere) {
  const size_t n = 2 * RowsAppender::kChunkRows * RowsAppender::kChunks + 777;
  auto same = [](size_t first) { return double(first / 5000); };
  const struct {
    size_t piece;
    unsigned threads;
    size_t spread_from;
  } cases[] = {{1, 1, n}, {1, 2, n}, {1000, 2, n}, {RowsAppender::kChunkRows + 3, 2, n}, {n, 2, n}, {1000, 2, n / 2}};
  for (const auto &tc : cases) {
    Rows here, here2, there, there2;
    RowsAppender a(tc.threads);
    Piece p;
    size_t k = 0;
    for (size_t first = 0; first < n; first += tc.piece, ++k) {
      const size_t m = std::min(tc.piece, n - first);
      const StridedCells *cells = p.make(first, m, same(first), first >= tc.spread_from);
      here.push_columns(cells, kCols, m);
      a.add(there, cells, kCols, m);
      if (k % 7 == 3) {
        here2.push_columns(cells, kCols, m);
        a.add(there2, cells, kCols, m);
      }
      p.spoil();
    }
    a.finish();
    EXPECT_EQ(a.pending(), nullptr);
    const std::string what = "pieces of " + std::to_string(tc.piece) + ", threads " + std::to_string(tc.threads) +
                             ", spread from " + std::to_string(tc.spread_from);
    expect_same(there, here, what);
    expect_same(there2, here2, what + " (second table)");
  }
}

// The hand-over under stress: thousands of pieces of random sizes (mostly small, now and then
// more than a chunk) go to three tables picked at random, so that the appending threads are
// started and stopped hundreds of times; the one-value column changes now and then (a chunk
// ends early); the tables are read in between (a wait) and checked each time. Each table ends
// as push_columns makes it.
TEST(RowsAppender, RandomPiecesToTablesSwitchedAtRandomLoseNoRow) {
  const struct {
    uint64_t seed;
    unsigned threads;
    size_t pieces;
  } cases[] = {{1, 2, 6000}, {2, 2, 6000}, {3, 1, 2000}};
  for (const auto &tc : cases) {
    std::mt19937_64 rng(tc.seed);
    RowsAppender a(tc.threads);
    Rows there[3], here[3];
    double same[3] = {1, 1, 1};
    Piece p;
    size_t switches = 0, last = 0;
    for (size_t k = 0; k < tc.pieces; ++k) {
      // Mostly the same table, now and then another.
      const size_t t = rng() % 8 == 0 ? rng() % 3 : last;
      switches += t != last;
      last = t;
      const size_t m = rng() % 50 == 0 ? 1 + rng() % (3 * RowsAppender::kChunkRows) : 1 + rng() % 1500;
      if (rng() % 40 == 0) same[t] += 1;
      const size_t first = here[t].size();
      const StridedCells *cells = p.make(first, m, same[t]);
      here[t].push_columns(cells, kCols, m);
      a.add(there[t], cells, kCols, m);
      p.spoil();
      if (rng() % 500 == 0) {
        a.finish();
        ASSERT_EQ(there[t].size(), here[t].size()) << "seed " << tc.seed << ", piece " << k;
      }
    }
    a.finish();
    for (size_t t = 0; t < 3; ++t)
      expect_same(there[t], here[t], "seed " + std::to_string(tc.seed) + ", table " + std::to_string(t));
    EXPECT_GT(switches, tc.pieces / 20) << "the tables were switched";
  }
}

// The failure: appending threads that run short of memory (an address-space limit) let the
// caller know at its next finish, with std::bad_alloc, once; the table then holds whole rows,
// those of the chunks every column took; with memory again the appender takes the next table
// as before. Run in a child process of its own (the limit is the process's).
TEST(RowsAppender, AFailureAppendingIsThrownOnceAndLeavesWholeRows) {
  SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    const size_t piece = 1024, n = size_t(4) << 20;
    RowsAppender a(2);
    Piece p;
    auto fill = [&](Rows &rows, size_t count) {
      for (size_t first = 0; first < count; first += piece) {
        const size_t m = std::min(piece, count - first);
        a.add(rows, p.make(first, m, 1), kCols, m);
      }
    };
    {
      // The threads, their heaps and the chunks made before the limit.
      Rows warm;
      fill(warm, 4 * RowsAppender::kChunks * RowsAppender::kChunkRows);
      a.finish();
    }
    rlimit was{};
    if (::getrlimit(RLIMIT_AS, &was) != 0) std::_Exit(10);
    size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit small = was;
    small.rlim_cur = pages * 4096 + (size_t(48) << 20);   // far less than the table's ~100 MB
    if (::setrlimit(RLIMIT_AS, &small) != 0) std::_Exit(11);
    Rows rows;
    bool thrown = false;
    try {
      fill(rows, n);
      a.finish();
    } catch (const std::bad_alloc &) {
      thrown = true;
    }
    ::setrlimit(RLIMIT_AS, &was);
    if (!thrown) std::_Exit(12);
    // Thrown once: what comes next goes on.
    try {
      a.finish();
    } catch (...) {
      std::_Exit(13);
    }
    if (rows.size() == 0 || rows.size() >= n) std::_Exit(14);
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t c = 0; c < kCols; ++c) {
        const double want = c == 3 ? 1 : number(r, c);
        if (std::bit_cast<uint64_t>(rows.ref(r, c).d) != std::bit_cast<uint64_t>(want)) std::_Exit(15);
      }
    Rows again, here;
    for (size_t first = 0; first < 100000; first += piece) {
      const size_t m = std::min(piece, 100000 - first);
      const StridedCells *cells = p.make(first, m, 1);
      here.push_columns(cells, kCols, m);
      a.add(again, cells, kCols, m);
    }
    a.finish();
    if (again.size() != here.size() || again.bytes() != here.bytes()) std::_Exit(16);
    std::_Exit(0);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace stathost::output

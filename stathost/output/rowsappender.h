// Pieces of rows of numbers appended to a table on threads of their own while the caller goes
// on (a graph's data rows: a million rows of a probability plot). The caller's cells are copied
// into a chunk of a few thousand rows; each full chunk is appended by the appending threads,
// each its own columns (Rows::push_column), while the caller makes the next rows. Most of the
// appending is the first writes into the table's fresh pages, which cost the most on the first
// touch of each page: several threads take them at once. The rows are the same, in the same
// order, as push_columns on the caller's thread would give.
//
//   RowsAppender a(threads);      at most THREADS appending threads (at least one)
//   a.add(rows, cells, n, count)  queues COUNT rows of the N columns CELLS (every column numbers,
//                                 or one number for every row) for ROWS; the cells are copied,
//                                 so the caller may change them on return. Rows for another
//                                 table first wait for those queued; rows that make the table's
//                                 columns (its first, or of another width) go in at once
//   a.pending()                   the table with rows queued and not yet counted (or null)
//   a.finish()                    waits until every row queued is in its table; what went wrong
//                                 in appending them (out of memory) is thrown here
//   a.wait()                      the same, keeping what went wrong for the next add or finish
//   a.discard()                   the same, forgetting what went wrong
//
// While rows are pending, their table is the appending threads': nothing else reads or changes
// it (nor the container that holds it) before finish(). After a failure the rows from the
// chunk that failed on are not counted, as push_columns leaves them when it fails.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "stathost/core/taskthread.h"
#include "stathost/output/rows.h"

namespace stathost::output {

class RowsAppender {
public:
  explicit RowsAppender(unsigned threads = 1) { set_threads(threads); }
  RowsAppender(const RowsAppender &) = delete;
  RowsAppender &operator=(const RowsAppender &) = delete;
  // Waits for the rows queued (what went wrong is dropped).
  ~RowsAppender();

  // Appending threads for the tables to come.
  void set_threads(unsigned threads);
  void add(Rows &rows, const StridedCells *cells, size_t n, size_t count);
  const Rows *pending() const { return rows_; }
  void finish();
  void wait();
  void discard();

  // Rows a chunk holds, chunks queued at most, appending threads at most.
  static constexpr size_t kChunkRows = 4096;
  static constexpr uint32_t kChunks = 4;
  static constexpr unsigned kMaxThreads = 4;

private:
  struct Chunk {
    std::unique_ptr<double[]> cells;   // column k's cells (when it has one a row) at k * kChunkRows
    std::vector<uint64_t> one;         // the one cell of the others, bit for bit
    std::vector<StridedCells> where;   // where each column's cells are read
    size_t first = 0, rows = 0;        // the table's rows before the chunk's, and its rows
  };
  // One appending thread: the columns it appends, the chunks it is done with.
  struct alignas(64) Worker {
    std::vector<size_t> cols;
    std::atomic<uint32_t> done{0};
    uint32_t ok = 0;   // chunks appended without failure
    std::exception_ptr fault;
    TaskThread thread;
  };
  // Whether the chunk being filled takes rows of CELLS (the same columns with a cell a row,
  // the others the same value).
  bool fits(const Chunk &c, const StridedCells *cells) const;
  void start(Chunk &c, const StridedCells *cells);
  void publish();
  void serve(Worker &w);
  // Waits until chunk filled_ % kChunks is free.
  void wait_free();

  unsigned max_threads_ = 1;
  Rows *rows_ = nullptr;
  size_t ncols_ = 0;
  size_t base_ = 0;                     // the table's rows before the first queued
  size_t queued_ = 0;                   // the same with those queued
  Chunk chunks_[kChunks];
  std::vector<size_t> ends_;            // queued_ after each chunk handed over
  uint32_t filled_ = 0;                 // chunks handed over (the caller's count)
  bool open_ = false;                   // chunk filled_ % kChunks is being filled
  std::atomic<uint32_t> published_{0};  // the same, for the appending threads
  std::atomic<bool> failed_{false};
  std::exception_ptr fault_;            // kept by wait()
  unsigned nworkers_ = 0;
  Worker workers_[kMaxThreads];
};

}  // namespace stathost::output

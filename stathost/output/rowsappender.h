// Pieces of rows of numbers appended to a table on threads of their own while the caller goes
// on (a graph's data rows: a million rows of a probability plot). The caller's cells are copied
// into a chunk of some thousands of rows; each full chunk is handed to the appending threads,
// each appending its own columns of it (Rows::push_column), while the caller fills the next.
// Most of the appending is the first writes into the table's fresh pages, which cost the most
// on the first touch of each page: several threads take them at once. The rows are the same, in
// the same order and forms, as push_columns on the caller's thread gives.
//
//   RowsAppender a(threads);      at most THREADS appending threads (at least one)
//   a.add(rows, cells, n, count)  COUNT rows of the N columns CELLS (every column numbers, or one
//                                 number for every row) for ROWS; the cells are copied, so the
//                                 caller may change them on return. Rows for another table first
//                                 wait for those queued; the rows of a table of fewer than a
//                                 chunk's rows, and rows that make the table's columns (its
//                                 first, or of another width), go in at once on the caller's
//                                 thread
//   a.pending()                   the table with rows queued and not yet counted (or null)
//   a.finish()                    waits until every row queued is in its table; what went wrong
//                                 in appending them (out of memory) is thrown here
//   a.wait()                      the same, keeping what went wrong for the next add or finish
//   a.discard()                   the same, forgetting what went wrong
//
// While rows are pending, their table is the appending threads': nothing else reads or changes
// it (nor the container that holds it) before wait(). After a failure the rows from the chunk
// that failed on are not counted, as push_columns leaves them when it fails.
//
// The hand-over: the caller and the appending threads share one mutex; each side waits on a
// condition variable for a predicate read under that mutex (a chunk handed over or the end, for
// the appending threads; a free chunk, for the caller), and the other side changes what the
// predicate reads under the mutex before it notifies, so a wake-up cannot be lost. A chunk is
// handed over every few thousand rows, with a wake-up only when an appending thread waits
// (counted under the mutex; one still busy with the chunk before reads the predicate before it
// waits again): at most a wake-up a chunk, not a piece. The chunks' cells lie in one block of
// huge pages kept from table to table.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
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

  // Rows a chunk holds, chunks queued at most, appending threads at most (more took more time
  // in all, in page faults and wake-ups, on a machine with other work).
  static constexpr size_t kChunkRows = 8192;
  static constexpr uint32_t kChunks = 4;
  static constexpr unsigned kMaxThreads = 2;

private:
  struct Chunk {
    double *cells = nullptr;           // the columns with a cell a row, kChunkRows each (in ring_)
    std::vector<uint64_t> one;         // the one cell of the others, bit for bit
    std::vector<StridedCells> where;   // where each column's cells are read
    size_t first = 0, rows = 0;        // the table's rows before the chunk's, and its rows
  };
  // One appending thread: the columns it appends, the chunks it is done with.
  struct Worker {
    std::vector<size_t> cols;
    uint32_t done = 0;   // chunks done with (under mu_)
    uint32_t ok = 0;     // chunks appended without failure
    std::exception_ptr fault;
    TaskThread thread;
  };
  // Whether the chunk being filled takes rows of CELLS (the same columns with a cell a row,
  // the others the same value).
  bool fits(const Chunk &c, const StridedCells *cells) const;
  void start(Chunk &c, const StridedCells *cells);
  // Room in every chunk for EACH columns with a cell a row (once no chunk is queued).
  void make_room(size_t each);
  // Starts the appending threads for ROWS (false: none could be had).
  bool begin(Rows &rows, const StridedCells *cells, size_t n);
  void publish();
  void serve(Worker &w);
  // Waits until chunk filled_ % kChunks is free; until every thread is done with NEED chunks.
  void wait_free();
  void wait_done(uint32_t need);

  unsigned max_threads_ = 1;
  Rows *rows_ = nullptr;
  size_t ncols_ = 0;
  size_t base_ = 0;                     // the table's rows before the first queued
  size_t queued_ = 0;                   // the same with those queued
  Chunk chunks_[kChunks];
  std::vector<size_t> ends_;            // queued_ after each chunk handed over
  uint32_t filled_ = 0;                 // chunks handed over (the caller's count)
  bool open_ = false;                   // chunk filled_ % kChunks is being filled
  std::exception_ptr fault_;            // kept by wait()
  // The chunks' cells, kept from table to table: one block of huge pages (bigblocks.h), whose
  // pages are touched once for all the tables of the run.
  double *ring_ = nullptr;
  size_t ring_bytes_ = 0;
  size_t room_ = 0;   // columns with a cell a row each chunk has room for
  unsigned nworkers_ = 0;
  Worker workers_[kMaxThreads];

  // Shared with the appending threads, under mu_.
  std::mutex mu_;
  std::condition_variable handed_;   // the appending threads: a chunk handed over, or the end
  std::condition_variable freed_;    // the caller: a chunk done with by every thread
  uint32_t published_ = 0;           // chunks handed over
  bool stop_ = false;                // no more chunks come
  bool failed_ = false;              // a thread failed: the chunks after are skipped
  bool waiting_ = false;             // the caller waits on freed_
  unsigned sleeping_ = 0;            // appending threads waiting on handed_
};

}  // namespace stathost::output

// Pieces of rows of numbers appended on threads of their own (see rowsappender.h).
#include "stathost/output/rowsappender.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "stathost/core/bigblocks.h"

namespace stathost::output {

RowsAppender::~RowsAppender() {
  wait();
  if (ring_) big_unmap(ring_, ring_bytes_);
}

void RowsAppender::set_threads(unsigned threads) {
  max_threads_ = std::clamp(threads, 1u, kMaxThreads);
}

bool RowsAppender::fits(const Chunk &c, const StridedCells *cells) const {
  for (size_t k = 0; k < ncols_; ++k) {
    const bool each = cells[k].stride != 0;
    if (each != (c.where[k].stride != 0)) return false;
    if (!each && std::memcmp(cells[k].p, &c.one[k], sizeof(uint64_t)) != 0) return false;
  }
  return true;
}

void RowsAppender::start(Chunk &c, const StridedCells *cells) {
  size_t each = 0;
  for (size_t k = 0; k < ncols_; ++k) each += cells[k].stride != 0;
  if (room_ < each) make_room(each);
  c.one.resize(ncols_);
  c.where.resize(ncols_);
  for (size_t k = 0, slot = 0; k < ncols_; ++k) {
    if (cells[k].stride != 0) {
      c.where[k] = StridedCells{reinterpret_cast<const char *>(c.cells + slot++ * kChunkRows), sizeof(double)};
    } else {
      std::memcpy(&c.one[k], cells[k].p, sizeof(uint64_t));
      c.where[k] = StridedCells{reinterpret_cast<const char *>(&c.one[k]), 0};
    }
  }
  c.first = queued_;
  c.rows = 0;
}

void RowsAppender::make_room(size_t each) {
  wait_done(filled_);   // every chunk handed over is done with first: their cells move
  const size_t bytes = size_t(kChunks) * each * kChunkRows * sizeof(double);
  auto *ring = static_cast<double *>(big_map(bytes, true));
  if (!ring) throw std::bad_alloc();
  if (ring_) big_unmap(ring_, ring_bytes_);
  ring_ = ring;
  ring_bytes_ = bytes;
  room_ = each;
  for (uint32_t i = 0; i < kChunks; ++i) chunks_[i].cells = ring_ + i * each * kChunkRows;
}

bool RowsAppender::begin(Rows &rows, const StridedCells *cells, size_t n) {
  ncols_ = n;
  base_ = queued_ = rows.size();
  ends_.clear();
  filled_ = 0;
  open_ = false;
  published_ = 0;
  stop_ = failed_ = waiting_ = false;
  sleeping_ = 0;
  // The columns with a cell a row (the costly ones) dealt out in turn, the others to the first.
  size_t each = 0;
  for (size_t k = 0; k < n; ++k) each += cells[k].stride != 0;
  nworkers_ = static_cast<unsigned>(std::clamp<size_t>(each, 1, max_threads_));
  for (unsigned t = 0; t < nworkers_; ++t) {
    workers_[t].cols.clear();
    workers_[t].done = workers_[t].ok = 0;
    workers_[t].fault = nullptr;
  }
  for (size_t k = 0, turn = 0; k < n; ++k) workers_[cells[k].stride != 0 ? turn++ % nworkers_ : 0].cols.push_back(k);
  rows_ = &rows;
  for (unsigned t = 0; t < nworkers_; ++t) {
    try {
      workers_[t].thread = TaskThread([this, w = &workers_[t]] { serve(*w); });
    } catch (const std::system_error &) {
      if (t == 0) {
        rows_ = nullptr;
        nworkers_ = 0;
        return false;
      }
      // The columns of those not started go to the ones that were (nothing is handed over
      // yet: a thread reads its columns only once a chunk is).
      {
        std::lock_guard<std::mutex> l(mu_);
        for (unsigned u = t; u < nworkers_; ++u) {
          workers_[0].cols.insert(workers_[0].cols.end(), workers_[u].cols.begin(), workers_[u].cols.end());
          workers_[u].cols.clear();
        }
        nworkers_ = t;
      }
      break;
    }
  }
  return true;
}

void RowsAppender::wait_free() {
  // Chunk filled_ - kChunks, the last one in the slot, is done with by every thread.
  if (filled_ >= kChunks) wait_done(filled_ - kChunks + 1);
}

void RowsAppender::wait_done(uint32_t need) {
  if (need == 0) return;
  auto done_with = [&] {
    for (unsigned t = 0; t < nworkers_; ++t)
      if (workers_[t].done < need) return false;
    return true;
  };
  std::unique_lock<std::mutex> l(mu_);
  if (done_with()) return;
  waiting_ = true;
  freed_.wait(l, done_with);
  waiting_ = false;
}

void RowsAppender::add(Rows &rows, const StridedCells *cells, size_t n, size_t count) {
  if (rows_ && (rows_ != &rows || ncols_ != n)) finish();
  if (!rows_ && fault_) finish();
  // Rows that make the columns (or narrower than the table's) and the first rows of a table
  // (most tables are small) go in here.
  if (!rows_ && (rows.columns() != n || rows.size() + count < kChunkRows || !begin(rows, cells, n))) {
    rows.push_columns(cells, n, count);
    return;
  }
  for (size_t r = 0; r < count;) {
    if (open_ && !fits(chunks_[filled_ % kChunks], cells)) publish();
    if (!open_) {
      wait_free();
      start(chunks_[filled_ % kChunks], cells);
      open_ = true;
    }
    Chunk &c = chunks_[filled_ % kChunks];
    const size_t m = std::min(count - r, kChunkRows - c.rows);
    for (size_t k = 0, slot = 0; k < n; ++k) {
      if (cells[k].stride == 0) continue;
      double *to = c.cells + slot++ * kChunkRows + c.rows;
      const char *from = cells[k].p + r * cells[k].stride;
      if (cells[k].stride == sizeof(double)) std::memcpy(to, from, m * sizeof(double));
      else
        for (size_t i = 0; i < m; ++i) std::memcpy(to + i, from + i * cells[k].stride, sizeof(double));
    }
    c.rows += m;
    queued_ += m;
    r += m;
    if (c.rows == kChunkRows) publish();
  }
}

void RowsAppender::publish() {
  open_ = false;
  ends_.push_back(queued_);
  ++filled_;
  bool wake;
  {
    std::lock_guard<std::mutex> l(mu_);
    published_ = filled_;
    wake = sleeping_ > 0;
  }
  if (wake) handed_.notify_all();
}

void RowsAppender::wait() {
  if (!rows_) return;
  if (open_) publish();
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  handed_.notify_all();
  uint32_t ok = filled_;
  for (unsigned t = 0; t < nworkers_; ++t) {
    Worker &w = workers_[t];
    w.thread.join();
    ok = std::min(ok, w.ok);
    if (w.fault && !fault_) fault_ = w.fault;
    w.fault = nullptr;
  }
  // The rows of the chunks every column has; after a failure, only their cells.
  if (ok > 0) rows_->end_rows(ends_[ok - 1] - base_);
  if (ok < filled_) rows_->drop_uncounted();
  rows_ = nullptr;
}

void RowsAppender::finish() {
  wait();
  if (fault_) std::rethrow_exception(std::exchange(fault_, nullptr));
}

void RowsAppender::discard() {
  wait();
  fault_ = nullptr;
}

// An appending thread: its columns of each chunk handed over, in order, until no more come.
void RowsAppender::serve(Worker &w) {
  for (uint32_t next = 0;; ++next) {
    bool skip;
    {
      std::unique_lock<std::mutex> l(mu_);
      ++sleeping_;
      handed_.wait(l, [&] { return published_ != next || stop_; });
      --sleeping_;
      if (published_ == next) return;   // the end, and every chunk done with
      skip = failed_;
    }
    // After a failure (here or on another thread) the chunks left are skipped.
    if (!skip) {
      try {
        const Chunk &c = chunks_[next % kChunks];
        for (size_t k : w.cols) rows_->push_column(k, c.where[k], c.rows, c.first);
        ++w.ok;
      } catch (...) {
        w.fault = std::current_exception();
        std::lock_guard<std::mutex> l(mu_);
        failed_ = true;
      }
    }
    bool wake;
    {
      std::lock_guard<std::mutex> l(mu_);
      w.done = next + 1;
      wake = waiting_;
    }
    if (wake) freed_.notify_one();
  }
}

}  // namespace stathost::output

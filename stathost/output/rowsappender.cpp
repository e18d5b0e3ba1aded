// Pieces of rows of numbers appended on threads of their own (see rowsappender.h).
#include "stathost/output/rowsappender.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace stathost::output {

namespace {

// Set in the published count once no more chunks come.
constexpr uint32_t kStop = uint32_t(1) << 31;

// Waits until A is no longer OLD and returns what it is: a short spin first (the other side
// hands over a chunk every few tens of microseconds), then asleep.
uint32_t wait_change(const std::atomic<uint32_t> &a, uint32_t old) {
  for (int k = 0; k < 512; ++k) {
    const uint32_t v = a.load(std::memory_order_acquire);
    if (v != old) return v;
    __builtin_ia32_pause();
  }
  a.wait(old, std::memory_order_acquire);
  return a.load(std::memory_order_acquire);
}

}  // namespace

RowsAppender::~RowsAppender() { wait(); }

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
  if (!c.cells) {
    c.cells = std::make_unique_for_overwrite<double[]>(ncols_ * kChunkRows);
    c.one.resize(ncols_);
    c.where.resize(ncols_);
  }
  for (size_t k = 0; k < ncols_; ++k) {
    if (cells[k].stride != 0) {
      c.where[k] = StridedCells{reinterpret_cast<const char *>(c.cells.get() + k * kChunkRows), sizeof(double)};
    } else {
      std::memcpy(&c.one[k], cells[k].p, sizeof(uint64_t));
      c.where[k] = StridedCells{reinterpret_cast<const char *>(&c.one[k]), 0};
    }
  }
  c.first = queued_;
  c.rows = 0;
}

void RowsAppender::wait_free() {
  for (unsigned t = 0; t < nworkers_; ++t)
    for (uint32_t d = workers_[t].done.load(std::memory_order_acquire); filled_ - d >= kChunks;)
      d = wait_change(workers_[t].done, d);
}

void RowsAppender::add(Rows &rows, const StridedCells *cells, size_t n, size_t count) {
  if (rows_ && (rows_ != &rows || ncols_ != n)) finish();
  if (!rows_ && fault_) finish();
  if (!rows_ && rows.columns() != n) {
    // Rows that make the columns (or narrower than the table's) go in here.
    rows.push_columns(cells, n, count);
    return;
  }
  if (!rows_) {
    // A chunk's cells are kept from one table to the next of as many columns.
    if (n != ncols_)
      for (Chunk &c : chunks_) c = Chunk{};
    ncols_ = n;
    base_ = queued_ = rows.size();
    ends_.clear();
    filled_ = 0;
    open_ = false;
    published_.store(0, std::memory_order_relaxed);
    failed_.store(false, std::memory_order_relaxed);
    // The columns with a cell a row (the costly ones) dealt out in turn, the others to the first.
    size_t each = 0;
    for (size_t k = 0; k < n; ++k) each += cells[k].stride != 0;
    nworkers_ = static_cast<unsigned>(std::clamp<size_t>(each, 1, max_threads_));
    for (unsigned t = 0; t < nworkers_; ++t) {
      workers_[t].cols.clear();
      workers_[t].done.store(0, std::memory_order_relaxed);
      workers_[t].ok = 0;
      workers_[t].fault = nullptr;
    }
    for (size_t k = 0, turn = 0; k < n; ++k) workers_[cells[k].stride != 0 ? turn++ % nworkers_ : 0].cols.push_back(k);
    rows_ = &rows;
    for (unsigned t = 0; t < nworkers_; ++t) {
      try {
        workers_[t].thread = TaskThread([this, w = &workers_[t]] { serve(*w); });
      } catch (const std::system_error &) {
        // No thread to be had: the columns of those not started go to the ones that were.
        if (t == 0) {
          rows_ = nullptr;
          nworkers_ = 0;
          rows.push_columns(cells, n, count);
          return;
        }
        // The columns of those not started go to the first (nothing is published yet: it
        // reads its columns only then).
        for (unsigned u = t; u < nworkers_; ++u) {
          workers_[0].cols.insert(workers_[0].cols.end(), workers_[u].cols.begin(), workers_[u].cols.end());
          workers_[u].cols.clear();
        }
        nworkers_ = t;
        break;
      }
    }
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
    for (size_t k = 0; k < n; ++k) {
      if (cells[k].stride == 0) continue;
      double *to = c.cells.get() + k * kChunkRows + c.rows;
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
  published_.store(filled_, std::memory_order_release);
  published_.notify_all();
}

void RowsAppender::wait() {
  if (!rows_) return;
  if (open_) publish();
  published_.fetch_or(kStop, std::memory_order_release);
  published_.notify_all();
  uint32_t ok = filled_;
  for (unsigned t = 0; t < nworkers_; ++t) {
    Worker &w = workers_[t];
    w.thread.join();
    ok = std::min(ok, w.ok);
    if (w.fault && !fault_) fault_ = w.fault;
    w.fault = nullptr;
  }
  // The rows of the chunks every column has.
  if (ok > 0) rows_->end_rows(ends_[ok - 1] - base_);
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
  for (uint32_t next = 0;;) {
    uint32_t p = published_.load(std::memory_order_acquire);
    while ((p & ~kStop) == next) {
      if (p & kStop) return;
      p = wait_change(published_, p);
    }
    const Chunk &c = chunks_[next % kChunks];
    // After a failure (here or on another thread) the chunks left are skipped.
    if (!failed_.load(std::memory_order_relaxed)) {
      try {
        for (size_t k : w.cols) rows_->push_column(k, c.where[k], c.rows, c.first);
        ++w.ok;
      } catch (...) {
        w.fault = std::current_exception();
        failed_.store(true, std::memory_order_relaxed);
      }
    }
    ++next;
    w.done.store(next, std::memory_order_release);
    w.done.notify_one();
  }
}

}  // namespace stathost::output

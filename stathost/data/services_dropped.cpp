// Values of an input data set let go while the module holds its rows.
//
// A large fit reads every observation once and keeps its own rows of them: the data set's
// numeric columns and the fit's rows would otherwise both stay in memory to the end of the step.
// The data pass says how far it has read (vxDsObsDone); the pages of each large numeric column
// below that point go back to the system (MADV_DONTNEED), and the columns are read again from
// the data set's file should anything read those observations later (an OUTPUT data set reads
// the input a second time). The file read again must be the file first read, unchanged (its
// stamp: device, inode, size, modification time): else the step ends with an error rather
// than mix two versions of the data. Character columns stay; data sets read by BY groups and
// data objects are never let go.
//
// Check mode: with STATHOST_CHECK_DROPPED=1 in the environment every column, small ones too,
// is overwritten with a marker value instead of given back, so that a read that was not
// preceded by reading them again shows in the results.
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "stathost/core/bigblocks.h"
#include "stathost/data/services_state.h"

namespace stathost::data::svc {

namespace {

// Pages go back a huge page of a column at a time, whole: giving back part of one splits it,
// which stalls the threads that read its other part (a 10^6-row fit ran a third slower).
constexpr size_t kGiveBack = kHugePage;

bool check_mode() {
  static const bool on = [] {
    const char *e = std::getenv("STATHOST_CHECK_DROPPED");
    return e && e[0] == '1' && e[1] == '\0';
  }();
  return on;
}

// Gives back the huge pages of COL that hold only observations before TO, from the one that
// holds FROM on (a column of kBigBlock bytes or more is a block of its own, from a huge page
// on), or marks [FROM, TO) in check mode.
void let_go(NumColumn &col, size_t from, size_t to) {
  if (check_mode()) {
    std::fill(col.begin() + ptrdiff_t(from), col.begin() + ptrdiff_t(to),
              std::numeric_limits<double>::signaling_NaN());
    return;
  }
  if (col.capacity() * sizeof(double) < kBigBlock) return;
  const auto base = reinterpret_cast<uintptr_t>(col.data());
  const uintptr_t lo = (base + from * sizeof(double)) & ~(kGiveBack - 1);
  const uintptr_t hi = (base + to * sizeof(double)) & ~(kGiveBack - 1);
  if (hi > lo) ::madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_DONTNEED);
}

}  // namespace

int sv_obs_done(ZDsReader *ds, int64_t upto) {
  InputHandle *in = input(ds);
  if (!in || upto < kBeforeCurrent) return -1;
  // Only data sets read from their file (data objects have no name to open again).
  if (in->open_name.empty() || !in->byvars.empty()) return 0;
  // Never past what the reader has passed (before the current one; the group's when it is past
  // its end): an observation becomes current only through advance, which reads it again when
  // it was let go, so the current one's values stay there to be read.
  const size_t at = in->by && in->started ? in->by->current() : 0;
  const size_t passed = at <= in->ds.nobs ? at : 0;
  const size_t to = upto == kBeforeCurrent ? passed : std::min(size_t(upto), passed);
  const size_t from = in->dropped.load(std::memory_order_relaxed);
  if (to <= from) return 0;
  // Pages go back a huge page a column at a time (each return also interrupts every thread of
  // the process), and only from columns that are blocks of their own: a small data set keeps
  // its values and is never read twice.
  if (!check_mode()) {
    if ((to - from) * sizeof(double) < kGiveBack) return 0;
    bool large = false;
    for (size_t j = 0; j < in->ds.vars.size() && !large; ++j)
      large = in->ds.vars[j].numeric && in->ds.num[j].capacity() * sizeof(double) >= kBigBlock;
    if (!large) return 0;
  }
  // Fills on other threads may go on meanwhile: they read from TO on (the caller says; one
  // that asks for less is refused), on pages that stay.
  in->dropped.store(to, std::memory_order_release);
  for (size_t j = 0; j < in->ds.vars.size(); ++j)
    if (in->ds.vars[j].numeric && in->ds.num[j].size() == in->ds.nobs)
      let_go(in->ds.num[j], from, to);
  return 0;
}

void read_dropped_again(InputHandle *in) {
  std::unique_lock lock(in->columns);
  if (in->dropped.load(std::memory_order_acquire) == 0) return;
  DataSet again;
  try {
    again = state(H()).libs.open(in->open_name, true, in->threads);
  } catch (const DataError &e) {
    H().issue(2, 22, name_of(in).c_str(), e.what());
    end_step(1008);
  }
  const DataSet &ds = in->ds;
  bool same = again.stamp == ds.stamp && again.meta_stamp == ds.meta_stamp &&
              again.nobs == ds.nobs && again.vars.size() == ds.vars.size();
  for (size_t j = 0; same && j < ds.vars.size(); ++j)
    same = again.vars[j].numeric == ds.vars[j].numeric &&
           names_equal(again.vars[j].name, ds.vars[j].name);
  if (!same) {
    H().issue(2, 22, name_of(in).c_str(),
              "its file was changed or replaced while the step used it");
    end_step(1008);
  }
  for (size_t j = 0; j < ds.vars.size(); ++j)
    if (ds.vars[j].numeric) in->ds.num[j].swap(again.num[j]);
  in->dropped.store(0, std::memory_order_release);
}

}  // namespace stathost::data::svc

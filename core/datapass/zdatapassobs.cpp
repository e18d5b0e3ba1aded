// Counts and sums of the data pass: new, emptied, folded batch by batch (see zdatapassobs.h).
#include "core/datapass/zdatapassobs.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "host/zmem.h"
#include "host/zsvc_core.h"

// Sets up, empties and merges the sums that observations are accumulated into. A ZPassSums and its
// arrays are carved from one pool block, and a reset puts every running extreme at a value that
// real data replace. Folding adds the counts first, then moves the batch's deviation sums to the
// group's shifts. Batches must be folded in observation order, since the first one with a used
// observation sets those shifts.
void *zpassalloc(ZPool *pool, uint64_t bytes, uint32_t flags) { return zmemget(pool, bytes, flags); }

ZPassSums *zpasssumsnew(const ZPassEnv &env, ZPool *pool) {
  const bool bridge = env.ctx->bridge != nullptr;
  const uint64_t nd = 5 * uint64_t(env.ncols + 1) + uint64_t(env.K + 1) +
                      (bridge ? 2 * uint64_t(env.nnum + 1) + uint64_t(env.ncols + 1) : 0);
  // One block, on cache lines of its own: batches summed on different threads share none.
  auto *raw = static_cast<uint8_t *>(pool->alloc(pool, sizeof(ZPassSums) + 8 * nd + 192, ZPOOL_WORKZ));
  if (!raw) return nullptr;
  // Rounds up to a 64-byte boundary after a gap of at least 64 bytes: an address 16 past a
  // boundary moves by 64 + 48 = 112. The move is at most 127 bytes, which the 192 spare bytes
  // cover along with the rounding of the struct's size.
  auto *s = reinterpret_cast<ZPassSums *>(raw + 64 + ((64 - reinterpret_cast<uintptr_t>(raw) % 64) % 64));
  auto *d = reinterpret_cast<double *>(reinterpret_cast<uint8_t *>(s) + ((sizeof(ZPassSums) + 7) & ~size_t(7)));
  const uint64_t nc = uint64_t(env.ncols + 1);
  s->colmin = d;
  s->colmax = d + nc;
  s->coldev = d + 2 * nc;
  s->colref = d + 3 * nc;
  s->colleast = d + 4 * nc;
  s->levelcount = d + 5 * nc;
  // Null pointers here are what later code tests to skip the bridge's sums.
  s->num1 = bridge ? s->levelcount + env.K + 1 : nullptr;
  s->num2 = bridge ? s->num1 + env.nnum + 1 : nullptr;
  s->colsum = bridge ? s->num2 + env.nnum + 1 : nullptr;
  zpasssumsreset(env, *s);
  return s;
}

void zpasssumsreset(const ZPassEnv &env, ZPassSums &s) {
  double *colmin = s.colmin, *colmax = s.colmax, *coldev = s.coldev, *colref = s.colref;
  double *colleast = s.colleast;
  double *levelcount = s.levelcount, *num1 = s.num1, *num2 = s.num2, *colsum = s.colsum;
  // Clears the array pointers too, hence the copies taken above and put back below.
  s = ZPassSums{};
  s.colmin = colmin, s.colmax = colmax, s.coldev = coldev, s.colref = colref;
  s.colleast = colleast;
  s.levelcount = levelcount, s.num1 = num1, s.num2 = num2, s.colsum = colsum;
  s.first = 1;
  // An upper bound for events/trials, as pairs with more events than trials are kept out.
  s.minprop = 1.0;
  s.ymin = DBL_MAX;
  s.ymax = -DBL_MAX;
  for (int c = 0; c < env.ncols; c++) {
    colmin[c] = DBL_MAX;
    colmax[c] = -DBL_MAX;
    // Stays infinite for a column without a nonzero continuous value.
    colleast[c] = HUGE_VAL;
    coldev[c] = colref[c] = 0;
  }
  std::memset(levelcount, 0, 8 * size_t(env.K));
  if (num1) {
    std::memset(num1, 0, 8 * size_t(env.nnum));
    std::memset(num2, 0, 8 * size_t(env.nnum));
  }
  if (colsum) std::memset(colsum, 0, 8 * size_t(env.ncols));
}

void zpasssumsfoldcounts(const ZPassEnv &env, ZPassSums &t, const ZPassSums &b) {
  t.nused += b.nused;
  t.nexcluded += b.nexcluded;
  t.nnonpos += b.nnonpos;
  t.nnegweight += b.nnegweight;
  t.ninvalid += b.ninvalid;
  t.nright += b.nright;
  t.nleft += b.nleft;
  t.ninterval += b.ninterval;
  t.ncontrol += b.ncontrol;
  t.ctlevents += b.ctlevents;
  t.ctltrials += b.ctltrials;
  t.badevents |= b.badevents;
  // Needs the total's nobs and nbadevents from before this batch, so it precedes both additions:
  // after 100 observations, the batch's 3rd becomes number 103.
  if (!t.nbadevents && b.nbadevents) t.firstbadevents = t.nobs + b.firstbadevents;
  t.nbadevents += b.nbadevents;
  t.nobs += b.nobs;
  if (b.maxtrials > t.maxtrials) t.maxtrials = b.maxtrials;
  if (b.minprop < t.minprop) t.minprop = b.minprop;
  if (b.ymin < t.ymin) t.ymin = b.ymin;
  if (b.ymax > t.ymax) t.ymax = b.ymax;
  for (int c = 0; c < env.ncols; c++) {
    if (b.colmin[c] < t.colmin[c]) t.colmin[c] = b.colmin[c];
    if (b.colmax[c] > t.colmax[c]) t.colmax[c] = b.colmax[c];
    if (b.colleast[c] < t.colleast[c]) t.colleast[c] = b.colleast[c];
  }
  for (int l = 0; l < env.K; l++) t.levelcount[l] += b.levelcount[l];
  if (t.num1) {
    t.nw1 += b.nw1;
    t.nw2 += b.nw2;
    for (int i = 0; i < env.nnum; i++) {
      t.num1[i] += b.num1[i];
      t.num2[i] += b.num2[i];
    }
  }
  if (t.colsum)
    for (int c = 0; c < env.ncols; c++) t.colsum[c] += b.colsum[c];
  t.offss += b.offss;
  t.wsum += b.wsum;
  t.wunc += b.wunc;
  t.events += b.events;
  t.trials += b.trials;
}

void zpasssumsfold(const ZPassEnv &env, ZPassSums &t, const ZPassSums &b) {
  zpasssumsfoldcounts(env, t, b);
  // Deviation sums: a batch without a used observation adds nothing; the first batch with one
  // gives the group its shifts.
  if (!b.first) {
    if (t.first) {
      t.first = 0;
      t.yshift = b.yshift;
      t.offshift = b.offshift;
      for (int c = 0; c < env.ncols; c++) t.colref[c] = b.colref[c];
    }
    // Every used row adds to every fixed column (plain designs) with the row's multiplier.
    const double mult = env.type == ZRESP_EVENTS ? b.trials : b.wsum;
    // Values 10 and 13 of weight 1 with reference 10 give 3; moved to reference 4 they give 3 + 2
    // * 6 = 15, which is 6 + 9. Events/trials rows were summed with trials x weight, so their
    // multiplier is trials, not wsum.
    for (int c = 0; c < env.ncols; c++) t.coldev[c] += b.coldev[c] + mult * (b.colref[c] - t.colref[c]);
    const double dy = b.yshift - t.yshift;
    t.syy += b.syy + 2 * dy * b.sy + b.wsum * dy * dy;
    t.sy += b.sy + b.wsum * dy;
    // Uses offw because wsum counts an events/trials observation's weight twice, once per row.
    t.offsum += b.offsum + b.offw * (b.offshift - t.offshift);
    t.offw += b.offw;
  }
}

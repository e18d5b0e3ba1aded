// The likelihood's segment (zloglik): the pass's unpacked parameters and chosen paths (ZLLParams,
// one a pass), and the record of a work slot that sums the slot's rows a segment at a time
// (ZLLSegment, one a slot), with one member a phase: the linear predictors by column, the short
// paths' standardized values and exponentials, the normal family's segment kernel, the per-row
// kernel and terms (dispatching to the short row paths or the general row), and the derivative
// block. The chunk scheduler (zllchunks) runs a slot's record over the segments of its chunks.
#pragma once

#include <cstdint>

#include "core/dist/zdistcb.h"
#include "core/fit/zllchunks.h"
#include "core/zfitstate.h"

// The row paths of a segment. Each short path gives a row's sums in the same order and form as
// the general path (with the terms it leaves out zero), without the general path's tests; the
// pass picks one of them (kPathGeneral: none) and the row goes to the general path when the short
// one does not take it.
enum ZLLPath { kPathGeneral, kPathLsStart, kPathEv, kPathProbit };

// A pass's parameters and paths, read by every slot.
struct ZLLParams {
  const double *x;         // the parameters, active ones first
  const double *shift;     // the columns' shifts by parameter (fs->parshift; null: none)
  const ZRowSlot *cst;     // the rows' constant slots (compact rows)
  int m, nk, ne, type, K;  // effects, kept coefficients, extra parameters, response type, levels
  int deriv;               // 0 value, 1 derivatives, 2 both
  int so, sw;              // the offset and weight slots (-1: none)
  int qsig, qshape, qcut;  // the extra parameters' positions: scale, shape, c_2 (relative to nk)
  int qrate[2];            // ... the natural rates (-1: not estimated)
  double sigma, qn;        // the scale, 1 - L - U
  double rate[2];          // the natural rates L and U
  bool evfam;              // extreme-value or exponential family
  bool evseg;              // the family's exponentials a segment at a time
  bool normseg;            // the normal family's rows through its segment kernel
  bool premult;            // ... its derivatives times the multiplier a column at a time
  bool trivial;            // the least-squares start's trivial distribution
  ZLLPath rowpath;         // the short row path of the pass
  ZDistBothFn both;        // the family's joint value and derivatives (null: none)
  bool cuttabok;           // CUTTAB holds the ordinal cut points
  double cuttab[64];       // c_j by level j = 0 .. K (0 for j <= 1), the last one beyond K - 1
};

// What the row paths share: the segment's columns and its running sums (zloglik.cpp).
struct ZLLRows;

// A work slot's segment: the pass's parameters, the slot, and the columns of the segment being
// summed (standardized values, exponentials, the normal segment kernel's values and derivatives,
// ZCBLOCK apart).
struct ZLLSegment {
  const ZLLParams *P;
  ZLLWork *w;
  int sn;                                   // rows of the segment
  double *eta, *dn0, *dd1, *zs, *ws, *exs;  // the slot's segment rows (w->segrow)
  const double *evw;  // the extreme-value exponentials (null: not taken a segment at a time)
  double *ex;         // the row's extra cross terms
  double exrow[64];
  // The normal segment kernel's rows: codes, levels, standardized values, whether rowz took the
  // row (nzok), v and its derivatives (nout), the rows it gave (ndone).
  int32_t ncode[ZCBLOCK], nlevel[ZCBLOCK];
  double nz0[ZCBLOCK], nz1[ZCBLOCK], nout[6 * ZCBLOCK];
  uint8_t ndone[ZCBLOCK], nzok[ZCBLOCK];
  // The row's multiplier, censoring code and response: a column or one value.
  const double *multv, *yvv;
  const int32_t *codev;
  double multc, yc;
  int32_t codec;

  // One segment of N rows into the slot's sums: false when the pass ends (a failed row, the
  // slot's status 1, or a failing derivative kernel, status 2).
  bool run(int n);
  // The slot's last, partial derivative block into its sums (at a chunk's end).
  void finish();

  void predictors();
  void standardize();
  bool rowz(int b, int code, double y, double *z, int &level) const;
  void normkernel();
  bool rows(ZLLRows &rs);
  bool general(ZLLRows &rs, int b, double mult, int code, double y);
  bool generalrates(int code, double *z, double mult, double *d);
  void generalterms(ZLLRows &rs, int b, int code, int level, const double *z, double *d);
  void block();
};

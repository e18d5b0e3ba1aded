// Probability-estimate tables: ProbabilityEstimates (PPOUT) from the estimate records, read from
// memory or back from the temporary store, and the message naming the plotting positions.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "host/zmem.h"
#include "host/zobj.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "plots/zplot.h"

namespace {

// The format of the lifetimes of an interval-censored response's ProbabilityEstimates, from the
// N interval ends END(0) .. END(N - 1) in ascending order (NaN for one that the table does not
// show, at infinity). Two neighbouring ends are to be told apart unless they are one value
// (within a relative 1.1e-13, as the intervals take them: zturnbull.cpp). The usual format
// (D12.4: four decimals; the best form in 12 characters below 0.00005 or where four decimals do
// not fit) where it tells them apart; else the fewest decimals (4 to 30) that do, in a width
// that holds the widest end; else, for ends too small for those, the best form in the fewest
// characters (13 to 64) that does. The column's attributes into ATTRS (decimals and width);
// their count, 0 for the usual format. Each end is formatted by the host's formatter, as the
// table will be; with d decimals only ends less than a unit of the d-th decimal apart can print
// alike, so only those are formatted.
template <class End>
int lifeformat(End &&end, int64_t n, ZOutAttr *attrs) {
  char ta[64], tb[64];
  // Whether FORMAT(v, text) tells every two neighbouring ends apart that are closer than GAP.
  auto tells = [&](double gap, int w, auto &&format) {
    for (int64_t i = 0; i + 1 < n; i++) {
      const double a = end(i), b = end(i + 1), d = std::fabs(b - a);
      if (!(d > 0) || d > gap || d < ZEPS1E3 * std::max(std::fabs(a), std::fabs(b))) continue;
      format(a, ta);
      format(b, tb);
      if (std::memcmp(ta, tb, size_t(w)) == 0) return false;
    }
    return true;
  };
  auto usual = [](double v, char *t) {
    vxNumberFormat(v, 12, v != 0 && std::fabs(v) < 5e-5 ? 99 : 4, t);
  };
  if (tells(HUGE_VAL, 12, usual)) return 0;
  for (int d = 4; d <= 30; d++) {
    if (!tells(std::pow(10.0, -d), 64, [d](double v, char *t) { vxNumberFormat(v, 64, d, t); }))
      continue;
    int width = 0;
    for (int64_t i = 0; i < n; i++) {
      if (std::isnan(end(i))) continue;
      vxNumberFormat(end(i), 64, d, ta);
      int lead = 0;
      while (lead < 64 && ta[lead] == ' ') lead++;
      width = std::max(width, 64 - lead);
    }
    zattrint(&attrs[0], ZOK_DECIMALS, d);
    zattrint(&attrs[1], ZOK_WIDTH, width);
    return 2;
  }
  for (int w = 13; w <= 64; w++) {
    if (!tells(HUGE_VAL, w, [w](double v, char *t) { vxNumberFormat(v, w, 99, t); })) continue;
    zattrint(&attrs[0], ZOK_DECIMALS, 99);
    zattrint(&attrs[1], ZOK_WIDTH, w);
    return 2;
  }
  return 0;
}

// The tables of an interval-censored response: Turnbull (ITPRINTEM) and ProbabilityEstimates
// (PPOUT) from the Turnbull arrays.
int turnbulltables(ZProcContext *ctx, ZPlotSettings *ps) {
  ZTurnbull &tb = ps->tb;
  if (tb.m < 1 || !tb.arr) return 0;
  const int m = tb.m;
  const bool lg = ctx->fit->logresp;
  const double *L = tb.a(ZTB_LEFT), *R = tb.a(ZTB_RIGHT), *LD = tb.a(ZTB_LEFTDATA),
               *RD = tb.a(ZTB_RIGHTDATA);
  // The ends as the data hold them.
  auto left = [&](int j) { return zturnbullend(L[j], LD[j], lg); };
  auto right = [&](int j) { return zturnbullend(R[j], RD[j], lg); };
  double *row = tb.row;
  if (ps->itprint) {
    ztabopen(ctx, "Turnbull", vxStringFromMessage(0, 525));
    ZOutAttr span[4];
    zpltabspan(span, "Left", "Right");
    ztabcol(ctx, "Left", -1, 5, &row[0], nullptr, 4, span);
    ztabcol(ctx, "Right", -1, 5, &row[1], nullptr);
    ztabcol(ctx, "Prob", -1, 5, &row[2], nullptr);
    ztabcol(ctx, "Grad", -1, 5, &row[3], nullptr);
    ztabcol(ctx, "Mult", -1, 5, &row[4], nullptr);
    zpltablabel(ctx, ps);
    ZOutAttr titles[4];
    zpropstr(&titles[0], "title1", vxStringFromMessage(0, 526));
    zpropstr(&titles[2], "title2", vxStringFromMessage(0, 527));
    ztabprops(ctx, 4, titles);
    ztabbind(ctx, "stat.velmora.Turnbull");
    for (int j = 0; j < m; j++) {
      row[0] = L[j] == -DBL_MAX ? ZMISSING : left(j);
      row[1] = R[j] == DBL_MAX && L[j] != -DBL_MAX ? ZMISSING : right(j);
      row[2] = tb.a(ZTB_PROB)[j];
      row[3] = tb.a(ZTB_GRAD)[j];
      row[4] = tb.a(ZTB_MULT)[j];
      ztabemit(ctx);
    }
    ztabclose(ctx);
  }
  if (!ps->ppout) return 0;
  const bool band = ps->npint == 1;
  // The ends in order, left and right of each interval (those at infinity not shown).
  auto end = [&](int64_t i) {
    const int j = int(i / 2);
    const double v = i % 2 ? R[j] : L[j];
    return v == -DBL_MAX || v == DBL_MAX ? NAN : i % 2 ? right(j) : left(j);
  };
  ZOutAttr life[2];
  const int nlife = lifeformat(end, 2 * int64_t(m), life);
  ztabopen(ctx, "ProbabilityEstimates", vxStringFromMessage(0, 522));
  ztabcol(ctx, "Lifelower", -1, 5, &ps->rowlife[0], nullptr, nlife, life);
  ztabcol(ctx, "Lifeupper", -1, 5, &ps->rowlife[1], nullptr, nlife, life);
  ztabcol(ctx, "Prob", -1, 5, &ps->rowprob, nullptr);
  ZOutAttr span[4];
  zpltabspan(span, "Lower", "Upper");
  ztabcol(ctx, "Lower", -1, 5, &ps->rowlo, nullptr, 4, span);
  ztabcol(ctx, "Upper", -1, 5, &ps->rowhi, nullptr);
  ztabcol(ctx, "Stderr", -1, 5, &ps->rowstderr, nullptr);
  zpltablabel(ctx, ps);
  ZOutAttr title[2];
  zpropstr(title, "title2", vxStringFromMessageFmt(325, band ? 524 : 523, (1 - ctx->alpha) * 100));
  ztabprops(ctx, 2, title);
  // An exact lifetime t is an interval [t, t] of its own: the rows before and after it both show
  // t, the first F just below t and the second F at t, which the footnote says.
  bool point = false;
  for (int j = 0; j < m && !point; j++) point = L[j] == R[j];
  ztabbind(ctx, "stat.velmora.ProbabilityEstimates", false,
           point ? vxStringFromMessage(325, 9022) : nullptr);
  const double *F = tb.a(ZTB_MASS), *se = tb.a(ZTB_STDERR);
  const double *lo = band ? tb.a(ZTB_SLOWER) : tb.a(ZTB_LOWER);
  const double *hi = band ? tb.a(ZTB_SUPPER) : tb.a(ZTB_UPPER);
  if (L[0] != -DBL_MAX) {
    ps->rowlife[0] = ZMISSING;
    ps->rowlife[1] = left(0);
    ps->rowprob = ps->rowlo = ps->rowhi = ps->rowstderr = 0;
    ztabemit(ctx);
  }
  for (int k = 0; k + 1 < m; k++) {
    ps->rowlife[0] = R[k] == -DBL_MAX ? ZMISSING : right(k);
    ps->rowlife[1] = L[k + 1] == DBL_MAX ? ZMISSING : left(k + 1);
    ps->rowprob = F[k];
    ps->rowlo = lo[k];
    ps->rowhi = hi[k];
    ps->rowstderr = se[k];
    ztabemit(ctx);
  }
  if (R[m - 1] != DBL_MAX) {
    ps->rowlife[0] = right(m - 1);
    ps->rowlife[1] = ZMISSING;
    ps->rowprob = ps->rowlo = ps->rowhi = 1;
    ps->rowstderr = 0;
    ztabemit(ctx);
  }
  ztabclose(ctx);
  return 0;
}

}  // namespace

int zprobesttab(ZProcContext *ctx) {
  ZPlotSettings *ps = zplotset(ctx);
  ZFitState *fs = ctx->fit;
  const bool interval = fs->resptype == ZRESP_INTERVAL;
  const bool band = ps->npint == 1;
  if (interval) return turnbulltables(ctx, ps);
  if (!ps->ppout) return 0;

  // 1. Columns.
  ztabopen(ctx, "ProbabilityEstimates", vxStringFromMessage(0, 522));
  ztabcol(ctx, "Lifetime", -1, 5, &ps->rowlife[0], nullptr);
  ztabcol(ctx, "Prob", -1, 5, &ps->rowprob, nullptr);
  const bool kmcols = ps->ppos != 3;
  if (kmcols) {
    ztabcol(ctx, "KM", -1, 5, &ps->rowkm, nullptr);
    ztabcol(ctx, "SeKM", -1, 5, &ps->rowse, nullptr);
  }
  ZOutAttr span[4];
  zpltabspan(span, "Lower", "Upper");
  ztabcol(ctx, "Lower", -1, 5, &ps->rowlo, nullptr, 4, span);
  ztabcol(ctx, "Upper", -1, 5, &ps->rowhi, nullptr);
  zpltablabel(ctx, ps);
  ZOutAttr title[2];
  zpropstr(title, "title2", vxStringFromMessageFmt(325, band ? 524 : 523, (1 - ctx->alpha) * 100));
  ztabprops(ctx, 2, title);
  ztabbind(ctx, "stat.velmora.ProbabilityEstimates");

  // 3.1. One row per record, from memory or in chunks from the store, handed to the host a
  // piece at a time.
  const double *numbers[6] = {&ps->rowlife[0], &ps->rowprob, &ps->rowkm, &ps->rowse, &ps->rowlo, &ps->rowhi};
  if (!kmcols) numbers[2] = &ps->rowlo, numbers[3] = &ps->rowhi;
  const int32_t nnum = kmcols ? 6 : 4;
  const void *storage[7];
  for (int32_t k = 0; k < nnum; k++) storage[k] = numbers[k];
  storage[nnum] = ps->label8;   // the Label column (zpltablabel), when there is one
  ZOutPiece piece;
  zpieceopen(&piece, ctx->workpool, &ctx->table, ctx->plotlabel ? nnum + 1 : nnum, storage, nnum, numbers);
  auto row = [&](const double *r) {
    // The data's own lifetime (exp(y) only for a log response whose rows do not carry it).
    ps->rowlife[0] = r[ZEST_DATALIFE];
    ps->rowprob = r[ZEST_F];
    ps->rowkm = r[ZEST_KM];
    ps->rowse = r[ZEST_SEKM];
    ps->rowlo = band ? r[ZEST_BLOWER] : r[ZEST_LOWER];
    ps->rowhi = band ? r[ZEST_BUPPER] : r[ZEST_UPPER];
    zpieceadd(&piece);
  };
  int rc = 0;
  if (ps->estinmem) {
    for (int64_t k = 0; k < ps->nest; k++) row(ps->est + k * ZEST_NSLOTS);
  } else if (!ps->eststore) {
    // Without the band the records are made here, each written as its row.
    ZPlotObs *obs = nullptr;
    double *w = nullptr;
    int64_t nobs = 0;
    rc = zplotobsget(ctx, &obs, &w, &nobs);
    if (rc == 0) {
      double aL, aU;
      ps->nest = zprobestcalc(
          obs, nobs, w, fs->resptype == ZRESP_CENSVAR, ps->ppfn, ctx->alpha, zplotlifehow(fs),
          nullptr, &aL, &aU,
          [](void *user, const double *r) { (*static_cast<decltype(row) *>(user))(r); }, &row);
    }
  } else {
    vxStoreSeek(ps->eststore, 0.0);
    for (int64_t k = 0; k < ps->nest;) {
      const int64_t n = ps->nest - k < ZEST_CHUNK ? ps->nest - k : ZEST_CHUNK;
      if (vxStoreRead(ps->eststore, ps->est, n * ZEST_NSLOTS * 8) != 0) {
        vxMessageIssue(325, 6);
        rc = ZRC_STOREEND;
        break;
      }
      for (int64_t j = 0; j < n; j++) row(ps->est + j * ZEST_NSLOTS);
      k += n;
    }
  }
  zpiececlose(&piece);
  ztabclose(ctx);
  // 4. The plotting positions.
  static const int kMsg[5] = {528, 529, 530, 531, 532};
  vxMessageIssue(325, kMsg[ps->ppos >= 0 && ps->ppos <= 4 ? ps->ppos : 4]);
  return rc;
}

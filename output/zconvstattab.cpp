// Convergence status, covariance, standard errors and Wald limits of a fitted BY group.
//
// The Hessian H of -log L at the estimates is bordered by the gradient g,
//     [ H   g ]
//     [ g'  0 ],
// and swept on every estimated parameter (Goodnight's sweep, host/zsvc_data.h): the swept block
// becomes V = H^-1, the corner -g'H^-1 g, so the relative Hessian criterion g'H^-1 g / |LL|
// falls out of the same pass. An unswept (fixed) parameter's diagonal is left as the Schur
// complement H_ff - H_fS H_SS^-1 H_Sf, whence its Lagrange multiplier (score) statistic
// g_f / sqrt(that). Wald limits are b +- z s with z = Phi^-1(1 - alpha/2); the scale's limits
// are taken on the log scale, sigma exp(+-z s/sigma). A parameter that the optimiser holds at a
// bound (an estimated natural rate at 0) is not swept either: the gradient there need not vanish,
// so the criterion is that of the free parameters, and their covariance is that of the model with
// the parameter fixed at its bound; it has no standard error and no limits.
#include <cmath>
#include <cstring>

#include "core/fit/zmlfitctx.h"
#include "design/zdesign.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/zmissing.h"
#include "numeric/znormal.h"
#include "numeric/zvec.h"
#include "output/zprobit.h"
#include "output/zresults.h"
#include "output/ztype3tab.h"

namespace {

// One row of the outcome table: messages issued, Status, Reason, status text.
struct Outcome {
  int32_t status;
  int32_t reason;      // set-0 message, or 0 for 325/116 with the criterion
  int32_t statusmsg;   // 325/...: the status text
};

void status_text(ZResults *r, int32_t msg) {
  std::memset(r->statustext, ' ', sizeof r->statustext);
  char buf[64];
  int n = vxMessageTextFill(buf, int(sizeof buf), 325, msg);
  if (n > 12) n = 12;
  if (n > 0) std::memcpy(r->statustext, buf, size_t(n));
}

void print_status(ZProcContext *ctx, const ZResults *r, const Outcome &o) {
  ZOutAttr x[1];
  zattrint(&x[0], ZOK_OPT333, 1);
  ztabopen(ctx, "ConvergenceStatus", vxStringFromMessage(0, 400), 1, x);
  int64_t status = o.status;
  ZHostString *reason = o.reason ? vxStringFromMessage(0, o.reason)
                                 : vxStringFromMessageFmt(325, 116, r->crit, ctx->convg);
  ztabcol(ctx, "Status", -1, 3, &status, nullptr);
  ztabcol(ctx, "Reason", -1, 66, &reason, nullptr);
  ztabbind(ctx, "Stat.Velmora.ConvergenceStatus");
  ztabemit(ctx);
  ztabclose(ctx);
}

// 325/51 ("this BY group") with BY groups, else 325/9521 ("this step").
void unreliable(const ZProcContext *ctx) { vxMessageIssue(325, ctx->nby > 0 ? 51 : 9521); }

// Parameter J's name as the estimates table shows it, ended by a 0.
void tablename(ZProcContext *ctx, int j, char (&name)[72]) {
  const int len = zmltablename(ctx, j, name, int(sizeof name));
  name[len > 0 && len < int(sizeof name) ? len : 0] = 0;
}

// Note 325/9520 for each parameter the optimiser holds at a bound: its name and the bound, which
// it keeps in every statistic that follows.
void heldnotes(ZProcContext *ctx) {
  const ZFitState *fs = ctx->fit;
  for (int j = 0; fs->atbound && j < fs->p; j++) {
    if (fs->mask[j] != 'B') continue;
    char name[72];
    tablename(ctx, j, name);
    vxMessageIssue(325, 9520, name, fs->x[j], name, name, fs->x[j]);
  }
}

// Warning 325/9538 for a free parameter that the Hessian where the iterations stopped does not
// determine.
void undetermined(ZProcContext *ctx, int j) {
  char name[72];
  tablename(ctx, j, name);
  vxMessageIssue(325, 9538, name);
}

}  // namespace

void zconvstattab(ZProcContext *ctx) {
  ZFitState *fs = ctx->fit;
  if (!fs) return;
  // Printing, zmodelinfotab has made this group's record already; otherwise this is the first.
  ZResults *r = ctx->printing ? zresultsget(ctx) : zresultsnew(ctx);
  const int n = fs->p;
  const int pa = fs->nkept;   // first ancillary parameter
  // The Hessian in data units (the fit keeps a copy as its information matrix); the covariance
  // goes to the context's covariance matrix.
  double *V = ctx->fitcov;
  const double *H = fs->info ? fs->info : V;
  const double *g = fs->g;
  const double *b = fs->x;

  // 1.
  const double alpha = ctx->alpha > 0 && ctx->alpha < 1 ? ctx->alpha : 0.05;
  const double z = znorminv(1.0 - alpha / 2.0);

  // 2. Bordered matrix, status characters, tolerances.
  const int64_t hn = int64_t(n) * (n + 1) / 2;
  // One work block: the bordered matrix, the sweep's work row, the tolerances, the status.
  auto *A = static_cast<double *>(
      zwork(ctx, 8 * uint64_t(hn + n + 1) + 16 * uint64_t(n + 1) + uint64_t(n + 2)));
  double *work = A + (hn + n + 1);
  double *tol = work + (n + 1);
  auto *st = reinterpret_cast<char *>(tol + (n + 1));
  if (n > 0) std::memcpy(A, H, 8 * size_t(hn));
  for (int j = 0; j < n; j++) A[zpk(n, j)] = g[j];
  A[zpk(n, n)] = 0;
  for (int j = 0; j <= n; j++) st[j] = '0';
  // The intercept held at 0 (NOINT with an intercept column) is never a pivot.
  const int icpt = fs->hasint && fs->colparam ? fs->colparam[0] : -1;
  if (ctx->noint && icpt >= 0 && icpt < n) st[icpt] = '*';
  const double sing = ctx->singular > 0 ? ctx->singular : 1e-12;
  for (int j = 0; j < n; j++) {
    double d = A[zpk(j, j)];
    tol[j] = d > ZDBLMIN / sing ? d * sing : 1.0;
  }

  // 3. Sweep the estimated parameters.
  bool all = true;
  for (int j = 0; j < n; j++) {
    if (fs->mask[j] != '1') continue;
    vxMatrixSweep(A, j, n + 1, st, work, tol[j]);
    if (st[j] == '0') {
      A[zpk(j, j)] = 0;
      all = false;
    }
  }

  // 4. Relative Hessian criterion.
  const double ll = fs->ll;
  const double d = ll == 0 ? 1.0 : std::fabs(ll);
  r->crit = all ? -A[zpk(n, n)] / d : zdot(g, g, n) / d;

  // A parameter held at a bound (not swept: the criterion above is that of the others).
  heldnotes(ctx);

  // 5. Outcome.
  Outcome o;
  switch (fs->convstatus) {
    case 0:
      if (r->crit <= ctx->convg) {
        vxMessageIssue(325, 415);
        o = {0, 410, 470};
      } else {
        vxMessageIssue(325, 116, r->crit, ctx->convg);
        unreliable(ctx);
        // Estimates whose convergence is questionable are no ordinary fit: the step does not
        // end 0 (4 lies below every error's code).
        if (ctx->rc == 0) ctx->rc = 4;
        o = {2, 0, 490};
      }
      break;
    case 1:
      vxMessageIssue(325, 16, int(ctx->maxiter));
      o = {2, 420, 490};
      break;
    case 3:
      vxMessageIssue(325, 17, fs->ridge);
      o = {1, 430, 480};
      break;
    case 4:
      vxMessageIssue(325, 18);
      o = {1, 430, 480};
      break;
    case 5:
      // Data without events (or only events) have been reported as such (325/50 or 325/9522).
      if (!zfitnoevents(fs)) vxMessageIssue(325, 74);
      o = {3, 450, 495};
      break;
    case 6:
      vxMessageIssue(325, 440);
      o = {3, 440, 495};
      break;
    default:
      vxMessageIssue(325, 19);
      o = {3, 460, 495};
      break;
  }
  if (ctx->usable != 1 && !zfitnoevents(fs)) unreliable(ctx);
  r->status = o.status;
  status_text(r, o.statusmsg);

  // 6.
  if (ctx->printing) print_status(ctx, r, o);

  // 7. Fixed parameters whose diagonal is not above the tolerance.
  for (int j = 0; j < n; j++)
    if (fs->status && fs->status[j] == 'C' && A[zpk(j, j)] <= tol[j]) A[zpk(j, j)] = 0;

  // The covariance replaces the Hessian in the context.
  if (n > 0) std::memcpy(V, A, 8 * size_t(hn));
  r->swept = 1;

  // 8.
  r->critval = z;

  // 9. Goodness of fit.
  if (ctx->lackfit && fs->convstatus < 3) {
    if (ctx->naggregate > 0 || ctx->aggregateswitch || ctx->resptype == ZRESP_EVENTS) zgoodfittab(ctx);
    else vxMessageIssue(325, 377);
  }

  // 10. Lagrange statistics of the fixed parameters.
  auto lm = [&](int i) {
    if (i < 0 || i >= n) return ZMISSING;
    double v = V[zpk(i, i)];
    return v > 0 ? g[i] / std::sqrt(v) : ZMISSING;
  };
  for (double &v : r->lagrange) v = ZMISSING;
  if (ctx->noint) r->lagrange[0] = lm(icpt);
  if (ctx->fixscale && fs->nanc >= 1) r->lagrange[1] = lm(pa);
  if (ctx->fixshape1 && pa + 1 < n && fs->nanc >= 2) r->lagrange[2] = lm(pa + 1);
  if (ctx->fixshape2 && pa + 2 < n && fs->nanc >= 3) r->lagrange[3] = lm(pa + 2);

  // 11. Standard errors and limits.
  for (int j = 0; j < n; j++) {
    double v = V[zpk(j, j)];
    double s;
    if (fs->mask[j] == 'B') {  // held at a bound: no standard error, no limits
      for (int k = 0; k < n; k++) V[zpk(j, k)] = 0;
      r->stderrs[j] = r->lower[j] = r->upper[j] = ZMISSING;
      continue;
    }
    // A free parameter whose variance the Hessian where the iterations stopped does not give
    // (its pivot singular or negative: the Hessian is not negative definite along it, as for a
    // shape on a ridge or a natural rate still moving) is not determined there: no standard
    // error and no limits, never the 0 and the point limits of a parameter held fixed; the
    // tables and OUTEST= show its covariances as missing values (zvarunknown). A fit that
    // failed (no events, starting values not feasible) has said why already.
    // Likewise the rate, the intercept and the slopes of a fit that one common rate gives
    // (zmlrateflat): any rate up to it fits as well, their curvature that of one point of many.
    const bool stopped = o.status == 1 || o.status == 2;
    if (fs->mask[j] == '1' && ctx->mlflat) {
      for (int k = 0; k < n; k++) V[zpk(j, k)] = 0;
      r->stderrs[j] = r->lower[j] = r->upper[j] = ZMISSING;
      continue;
    }
    if (fs->mask[j] == '1' && !(v > 0) &&
        (stopped || (j >= pa + fs->nanc && fs->convstatus != 0))) {
      for (int k = 0; k < n; k++) V[zpk(j, k)] = 0;
      r->stderrs[j] = r->lower[j] = r->upper[j] = ZMISSING;
      if (stopped) undetermined(ctx, j);
      continue;
    }
    if (fs->mask[j] != '1' || !(v > 0)) {
      s = 0;
      for (int k = 0; k < n; k++) V[zpk(j, k)] = 0;
    } else {
      s = std::sqrt(v);
    }
    r->stderrs[j] = s;
    r->lower[j] = b[j] - z * s;
    r->upper[j] = b[j] + z * s;
  }

  // 12. The scale's limits on the log scale. For w beyond the exponential's range the upper
  // limit overflows: it is missing, the lower sigma e^-w.
  if (ctx->mode == 0 && fs->nanc >= 1 && pa < n && fs->mask[pa] != 'B') {
    const double sigma = b[pa];
    const double w = sigma > ZEPS ? z * r->stderrs[pa] / sigma : 0.0;
    if (w < ZEXPMAX) {
      const double f = zexpchk(w);
      r->lower[pa] = f <= 1 ? sigma * f : sigma / f;
      r->upper[pa] = f <= 1 ? sigma / f : sigma * f;
    } else {
      r->lower[pa] = sigma * std::exp(-w);
      r->upper[pa] = ZMISSING;
    }
  }

  // 13. Type 3 analysis.
  if (ctx->type3 && ctx->printing && (r->nest > 1 || ctx->noint)) {
    const ZDesign *des = ctx->request ? ctx->request->design : ctx->design;
    const int ne = des ? des->neffects : 0;
    if ((!ctx->noint || ne > 1) && ctx->usable && !ctx->bayespresent) {
      double *arrays[7];
      for (double *&a : arrays) a = static_cast<double *>(zwork(ctx, 8 * uint64_t(ne + 1)));
      if (ztype3tab(ctx, arrays) != 0) vxMessageIssue(325, 271);
      for (double *a : arrays) zpoolfree(ctx->workpool, a);
    }
  }

  zpoolfree(ctx->workpool, A);
}

// The OUTPUT statement's data set: the BY group's observations read again, each with its
// design row x, the linear predictor eta = x'b (plus the offset), and from the estimates b and
// their covariance V (both in data units):
//   survival regression, per requested p: the quantile Q = eta + sigma w_p (exp(Q) for a log
//     response) with its delta-method standard error sqrt(g'Vg), g = dQ/d(b, sigma, shape) =
//     (x, w_p, sigma dw_p/dlambda) (times exp(Q) for a log response); the residual
//     r = (y - eta)/sigma, the distribution function F(r) and the residual -ln(1 - F(r));
//   PROBIT, per observation (or per cumulative level of an ordinal response): the probability
//     1 - F(-eta - t) (t the level's extra intercept), with a natural rate C: C + (1 - C) p, and
//     the standard error of eta + t.
#include <cmath>
#include <cstring>

#include "core/zfitstate.h"
#include "core/zprocctx.h"
#include "design/levels/zlev.h"
#include "design/zdesign.h"
#include "host/zfield.h"
#include "host/zmem.h"
#include "host/zstmt.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zconst.h"
#include "numeric/zmissing.h"
#include "numeric/zpack.h"
#include "output/zoutds.h"
#include "zgnames.h"

namespace {

// Output value slots (ctx->outvalues).
enum { VP = 0, VSTD = 1, VXBETA = 2, VCDF = 3, VCENS = 4, VPROB = 5, VSRES = 6, VCRES = 7 };

constexpr double kExpMax = ZEXPMAX;

void zoutwrite(void *out) {
  const int s = vxDsObsWrite(out, 0);
  if (s != 0) vxRequestStatusPost(out, uint32_t(s), 4);
}

}  // namespace

int zoutputds(ZProcContext *ctx, ZStmtNode *stmt) {
  const int idx = ++ctx->outputindex;
  if (!ctx->outds || idx < 0 || idx >= ctx->noutput) return 0;
  void *out = ctx->outds[idx];
  ZFitState *fs = ctx->fit;
  ZLevRequest *req = ctx->request;
  if (!out || !fs || !req || !req->design) return 0;
  ZDesign *des = req->design;
  ZPool *tp = ztaskpool();
  double *v = ctx->outvalues;
  const uint8_t type = ctx->resptype;
  const bool binomial = type == ZRESP_EVENTS || type == ZRESP_ORDINAL;
  const int m = des->neffects, P = fs->p, nk = fs->nkept;
  const double *b = ctx->fitest, *V = ctx->fitcov;
  const bool fitok = !ctx->failure && b && V;

  // 2. Scale, natural rate, response levels.
  const int A = binomial ? 0 : fs->nanc;
  const double sigma = !binomial && A >= 1 && fitok ? b[nk] : 1.0;
  double C = 0.0;
  if (binomial && fs->ratemodel) {
    int q = nk + fs->nanc;
    if (fs->rateest[0]) ++q;
    C = fs->rateest[1] && fitok ? b[q] : (zismissing(fs->rate[1]) ? 0.0 : fs->rate[1]);
  }
  const int L = type == ZRESP_ORDINAL ? fs->nlevels : 0;
  const int s0 = nk + fs->nanc + fs->nrates;   // first extra intercept

  // 3-4. Quantile list and block.
  const ZStmtSlot *qs = zstmtslot(stmt, ZV_OUTPUT_QUANTILES);
  const int nq = binomial ? 1 : (qs && qs->ptr && qs->value.list.count > 0 ? qs->value.list.count : 0);
  const double half = 0.5;
  const double *qv = !binomial && nq > 0 ? static_cast<const double *>(qs->ptr) : &half;
  const int npass = binomial ? 1 : (nq > 0 ? nq : 1);
  double constants[ZDIST_NCONST] = {0};
  std::memcpy(constants, fs->constants, sizeof constants);
  if (A > 1 && fitok && fs->prep) {
    double shape = b[nk + 1];
    fs->prep(&shape, constants);
  }
  double *qblock = nullptr;
  bool qok = true;
  if (!binomial && A > 0 && fitok) {
    qblock = static_cast<double *>(zmemget(tp, 8 * uint64_t(npass) * uint64_t(A + 1), ZPOOL_TABLE));
    for (int k = 0; k < npass; ++k) {
      double shape = A > 1 ? b[nk + 1] : 0.0;
      double w[2] = {0, 0};
      if (!ctx->dist.quant || ctx->dist.quant(w, qv[k], &shape) != 0) qok = false;
      qblock[k * A] = w[0];
      // The shape derivative of the quantile Q = eta + sigma w is sigma dw/dlambda.
      if (A > 1) qblock[k * A + 1] = sigma * w[1];
    }
  }

  // CONTROL= variable.
  const ZStmtSlot *cs = zstmtslot(stmt, ZV_OUTPUT_CONTROL);
  const int32_t ctlvar = cs && cs->ptr && cs->value.list.count > 0 ? static_cast<const int32_t *>(cs->ptr)[0] : 0;

  auto *x = static_cast<double *>(zmemget(tp, 16 * uint64_t(P + 1), ZPOOL_TABLE));
  double *u = x + P + 1;
  const int nresp = int(req->nresponses);
  auto *resp = static_cast<double *>(zmemget(tp, 8 * uint64_t(nresp + 2), ZPOOL_TABLE));
  const bool weighted = req->weights != nullptr;
  const int ro = ctx->offset ? 1 : 0;
  ZDistLoglikFn loglik = fs->loglik;

  // 5. The group's observations.
  vxDsAccessSet(ctx->input, 'B');
  while (req->readnext(req)) {
    std::memset(resp, 0, 8 * size_t(nresp + 2));
    double wslot = 1.0;
    fs->control = 0;
    const uint32_t st = zdesignrow(req, resp, nullptr, weighted ? &wslot : nullptr);
    // 7. CONTROL=: only observations whose value is exactly 1.
    if (ctlvar > 0) {
      double cv = ZMISSING;
      if (vxDsNumGet(ctx->input, ctlvar, &cv) != 0 || zismissing(cv) || cv != 1.0) continue;
    }
    for (int k = 0; k <= VCRES; ++k) v[k] = ZMISSING;
    v[VCENS] = 0.0;
    bool usable = fitok && !(st & ZROW_X);
    // 10. Censoring status.
    if (type == ZRESP_CENSVAR) {
      const double cv = resp[ro + 1];
      if (zismissing(cv)) {
        v[VCENS] = ZMISSING;
      } else {
        v[VCENS] = 0.0;
        for (int i = 0; i < ctx->ncensvals; ++i)
          if (cv == ctx->censvals[i]) v[VCENS] = 1.0;
      }
    } else if (type == ZRESP_INTERVAL) {
      const double lo = resp[ro], hi = resp[ro + 1];
      const bool ml = zismissing(lo), mh = zismissing(hi);
      v[VCENS] = ml && mh ? ZMISSING : ml ? 2.0 : mh ? 1.0 : hi > lo ? 3.0 : hi == lo ? 0.0 : ZMISSING;
    }
    // 11. Zero dose.
    bool zerodose = false;
    if (binomial && ctx->logscale && usable && fs->control && fs->doseeffect >= 0) {
      if (fs->ratemodel) {
        des->row[fs->doseeffect].value = 0.0;
        zerodose = true;
      } else {
        usable = false;
      }
    }
    // 12. Linear predictor and the gradient over the design columns.
    double eta = 0.0;
    std::memset(x, 0, 8 * size_t(P + 1));
    if (usable) {
      for (int k = 0; k < m; ++k) {
        const int col = des->row[k].col;
        if (col < 0) continue;
        const uint32_t c = des->effects[k].firstcol + uint32_t(col);
        if (int(c) >= fs->ncols) continue;
        const int pc = fs->colparam ? fs->colparam[c] : int(c);
        if (pc < 0) continue;
        const double val = des->effects[k].ncont > 0 ? des->row[k].value : 1.0;
        eta += val * b[pc];
        x[pc] = val;
      }
      if (ctx->offset) {
        if (zismissing(resp[0])) usable = false;
        else eta += resp[0];
      }
    }
    // u = V x once per observation: every variance below is x'Vx plus terms in u and V.
    double xvx = 0.0;
    if (usable) {
      for (int i = 0; i < P; ++i) {
        const double *row = V + int64_t(i) * (i + 1) / 2;
        double acc = 0.0;
        for (int j = 0; j <= i; ++j) acc += row[j] * x[j];
        u[i] = acc;
      }
      for (int i = 0; i < P; ++i) {
        const double xi = x[i];
        if (xi == 0.0) continue;
        const double *row = V + int64_t(i) * (i + 1) / 2;
        for (int j = 0; j < i; ++j) u[j] += row[j] * xi;
      }
      for (int i = 0; i < P; ++i) xvx += x[i] * u[i];
      v[VXBETA] = eta;
      if (!binomial) {
        double y = resp[ro];
        bool yok = !zismissing(y);
        if (yok && fs->logresp) {
          if (y > 0) y = std::log(y);
          else yok = false;
        }
        if (yok && sigma > 0) {
          double r = (y - eta) / sigma;
          v[VSRES] = r;
          double ll;
          if (loglik && loglik(ZCENS_LEFT, &r, constants, &ll) == 0) {
            const double F = std::exp(-ll);
            v[VCDF] = F;
            if (F > 0 && F < 1) v[VCRES] = -std::log1p(-F);
          }
        }
      }
    }

    if (!binomial) {
      // 14. One row per quantile.
      bool overflow = false;
      for (int k = 0; k < npass; ++k) {
        v[VPROB] = qv[k];
        v[VP] = v[VSTD] = ZMISSING;
        if (usable && qok && !overflow) {
          const double wp = A > 0 ? qblock[k * A] : 0.0;
          double Q = eta + sigma * wp;
          bool ok = true;
          if (fs->logresp) {
            if (Q >= kExpMax) {
              overflow = true;
              ok = false;
            } else {
              Q = std::exp(Q);
            }
          }
          if (ok) {
            v[VP] = Q;
            // g'Vg with g = x plus the quantile's derivatives d at the ancillary parameters.
            const double *d = qblock + k * A;
            double var = xvx;
            for (int j = 0; j < A; ++j) {
              var += 2.0 * d[j] * u[nk + j];
              for (int l = 0; l < A; ++l) var += d[j] * d[l] * V[zpackidx(nk + j, nk + l)];
            }
            if (var > 0) v[VSTD] = std::sqrt(var) * (fs->logresp ? Q : 1.0);
          }
        }
        zoutwrite(out);
      }
    } else {
      // 15-16. PROBIT rows.
      v[VPROB] = ZMISSING;
      auto prob = [&](double z) {
        double ll;
        if (!loglik || loglik(ZCENS_RIGHT, &z, constants, &ll) != 0) return ZMISSING;
        const double p = std::exp(-ll);
        return fs->ratemodel ? (1.0 - C) * p + C : p;
      };
      const int nrows = type == ZRESP_ORDINAL ? (L > 1 ? L - 1 : 0) : 1;
      ZClassVar *lv = nullptr;
      if (type == ZRESP_ORDINAL && ctx->request2 && ctx->request2->design && ctx->request2->design->nclass > 0)
        lv = &ctx->request2->design->classvars[0];
      for (int i = 0; i < nrows; ++i) {
        if (type == ZRESP_ORDINAL && ctx->levelbuf && lv && lv->levels) {
          std::memset(ctx->levelbuf, ' ', size_t(ctx->levelbuflen));
          const int li = fs->levelkept ? fs->levelkept[i] : i;
          const char *t = li >= 0 && li < lv->nlevels ? lv->levels[li] : nullptr;
          if (t) {
            int len = lv->fmtwidth;
            while (len > 0 && (t[len - 1] == ' ' || t[len - 1] == '\0')) --len;
            std::memcpy(ctx->levelbuf, t,
                        size_t(zutf8cut(t, uint64_t(len), uint64_t(ctx->levelbuflen))));
          }
        }
        v[VP] = v[VSTD] = v[VXBETA] = ZMISSING;
        if (usable && zerodose) {
          v[VP] = C;
        } else if (usable) {
          const int kx = s0 + i - 1;
          const double t = i == 0 ? 0.0 : b[kx];
          v[VP] = prob(-eta - t);
          v[VXBETA] = eta + t;
          double var = xvx;
          if (i > 0) var += 2.0 * u[kx] + V[zpackidx(kx, kx)];
          if (i == 0 ? var > 0 : var >= 0) v[VSTD] = std::sqrt(var);
        }
        zoutwrite(out);
      }
    }
  }

  if (qblock) zpoolfree(tp, qblock);
  zpoolfree(tp, x);
  zpoolfree(tp, resp);
  return 0;
}

// Goodness of fit of a PROBIT model over subpopulations, and the heterogeneity adjustment.
//
// Observation rows next to each other with one covariate pattern (AGGREGATE= values, the design
// row under AGGREGATE, or the two rows of one events/trials observation) form a subpopulation
// with counts y_1 .. y_m per response level. Over S subpopulations
//     Pearson X^2 = sum over subpopulations of sum_i (y_i - N pi_i)^2 / (N pi_i),
//     deviance D = 2 (L_s - l),  L_s = sum y_i ln(y_i / N) (the saturated log-likelihood),
// each on DF = (m - 1) S - k degrees of freedom (k estimated parameters). The control group
// of an estimated natural rate is one more (binomial) subpopulation. When the Pearson p-value
// is below HPROB=, the model is taken as overdispersed: the covariance is multiplied by the
// heterogeneity factor h = X^2/DF (or D/DF with SCALE=DEVIANCE), and fiducial limits use
// t(1 - alpha/2, DF) in place of the normal quantile (Finney, Probit Analysis, 4.4).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/datapass/zrowstore.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "numeric/zchisq.h"
#include "numeric/zmissing.h"
#include "numeric/zquantinv.h"
#include "output/zprobit.h"
#include "output/zresults.h"

namespace {

void gofnote(ZProcContext *ctx, ZHostString *text) {
  ZOutAttr a[3];
  zattrint(&a[0], ZOK_OPT371, 1);
  zattrstr(&a[1], ZOK_NOTE, text);
  zattrchar(&a[2], ZOK_JUST, 'l');
  zoutcheck(zobjcall(ctx->outmgr, nullptr, vxOutNoteAdd, 3, a));
}

void goftable(ZProcContext *ctx, double x2, double dev, int32_t df, double pp) {
  char name[20];
  double value = 0, ratio = 0, prob = 0;
  int32_t dfv = df;
  ztabopen(ctx, "GoodnessOfFit", vxStringFromMessage(0, 375));
  ZOutAttr a[1];
  zattrint(&a[0], ZOK_TEXTLEN, 20);
  ztabcol(ctx, "Name", -1, 6, name, nullptr, 1, a);
  ztabcol(ctx, "Value", -1, 5, &value, nullptr);
  ztabcol(ctx, "DF", -1, 4, &dfv, nullptr);
  ztabcol(ctx, "ChiSqDivDF", -1, 5, &ratio, nullptr);
  ztabcol(ctx, "ProbChiSq", -1, 5, &prob, nullptr);
  ztabbind(ctx, "stat.probit.goodfit");
  const struct {
    int msg;
    double v, p;
  } rows[2] = {{370, x2, pp}, {371, dev, zchisqtail(dev, df)}};
  for (const auto &r : rows) {
    std::memset(name, ' ', sizeof name);
    vxMessageTextFill(name, 20, 325, r.msg);
    value = r.v;
    ratio = r.v / df;
    prob = r.p;
    ztabemit(ctx);
  }
  ztabclose(ctx);
}

// The subpopulation grouping of the rows.
struct Grouping {
  ZProcContext *ctx;
  ZFitState *fs;
  int32_t m;
  double *y;
  ZRowSlot *key;
  double ls = 0, x2 = 0;
  int32_t S = 0;
  bool open = false;

  void close() {
    double N = 0;
    for (int i = 0; i < m; i++)
      if (y[i] > 0) {
        N += y[i];
        ls += y[i] * std::log(y[i]);
      }
    if (N > 0) ls -= N * std::log(N);
    x2 += zpearsonterm(y, m, key, ctx);
    for (int i = 0; i < m; i++) y[i] = 0;
    S++;
    open = false;
  }
};

bool samerow(const ZRowSlot *a, const ZRowSlot *b, int n) {
  for (int k = 0; k < n; k++)
    if (a[k].value != b[k].value || a[k].ival != b[k].ival) return false;
  return true;
}

}  // namespace

void zgoodfittab(ZProcContext *ctx) {
  ZFitState *fs = ctx->fit;
  if (!fs) return;
  ZResults *r = zresultsget(ctx);
  const int N = fs->nslots, E = fs->neffects;
  const bool events = fs->resptype == ZRESP_EVENTS;
  const int32_t m = events ? 2 : fs->nlevels;

  // 1. Key row and counts.
  ZPool *pool = ctx->workpool;
  auto *key = static_cast<ZRowSlot *>(pool->alloc(pool, 16 * uint64_t(N > 0 ? N : 1), ZPOOL_TABLE));
  auto *y = key ? static_cast<double *>(pool->alloc(pool, 8 * uint64_t(m > 0 ? m : 1), ZPOOL_TABLE)) : nullptr;
  if (!key || !y) {
    zpoolfree(pool, key);
    vxMessageIssue(325, 58);
    return;
  }

  // 2-4. Subpopulations.
  Grouping G{ctx, fs, m, y, key};
  bool valid = true;
  bool bylist = ctx->naggregate > 0 && fs->nslots > fs->nfixed;
  bool bydesign = !bylist && ctx->aggregateswitch;
  const int agg0 = fs->nfixed, nagg = fs->nslots - fs->nfixed;
  int64_t pairpos = 0;
  ZRowSlot *rows = nullptr;
  for (int64_t start = 0;;) {
    const int64_t cnt = zrowsblock(fs, start, &rows);
    if (cnt <= 0) break;
    start += cnt;
    for (int64_t i = 0; i < cnt; i++) {
      const ZRowSlot *row = rows + i * N;
      if (bylist) {
        if (!G.open) {
          std::memcpy(key, row, 16 * size_t(N));
        } else if (!samerow(row + agg0, key + agg0, nagg)) {
          G.close();
          std::memcpy(key, row, 16 * size_t(N));
        } else if (!samerow(row, key, E)) {
          vxMessageIssue(325, 376);
          ctx->naggregate = 0;
          ctx->scaledev = ctx->scalepearson = 0;
          valid = false;
          bylist = false;
          bydesign = ctx->aggregateswitch;
        }
      } else if (bydesign) {
        if (!G.open) {
          std::memcpy(key, row, 16 * size_t(N));
        } else if (!samerow(row, key, E)) {
          G.close();
          std::memcpy(key, row, 16 * size_t(N));
        }
      }
      G.open = true;
      const int code = row[E + ZSLOT_CENS].ival;
      const double w = fs->slotweight >= 0 ? row[fs->slotweight].value : 1.0;
      if (fs->resptype == ZRESP_ORDINAL) {
        const int level = row[E + ZSLOT_RESP].ival;
        if (level >= 1 && level <= m) y[level - 1] += w;
      } else if (events) {
        y[code == ZCENS_LEFT ? 1 : 0] += row[E + ZSLOT_MULT].value;
      } else {
        y[code == ZCENS_LEFT ? 1 : 0] += w;
      }
      if (!bylist && !bydesign && ++pairpos % 2 == 0) {
        std::memcpy(key, row, 16 * size_t(N));
        G.close();
      }
    }
  }
  if ((bylist || bydesign) && G.open) G.close();

  // 5. The control group of an estimated natural rate.
  if (events && fs->rateest[1] && fs->ctltrials > 0) {
    G.S++;
    const int q = fs->nkept + fs->nanc + (fs->rateest[0] ? 1 : 0);
    const double c = fs->x[q];
    const double nc = fs->ctltrials, rc = fs->ctlevents;
    if (c > 0 && c < 1) G.x2 += (rc - nc * c) * (rc - nc * c) / (nc * c * (1 - c));
    const double pq = rc / nc;
    if (pq > 0 && pq < 1) G.ls += rc * std::log(pq) + (nc - rc) * std::log(1 - pq);
  }

  // 6-7.
  const int32_t df = (m - 1) * G.S - r->nest;
  auto release = [&] {
    zpoolfree(pool, key);
    zpoolfree(pool, y);
  };
  if (df <= 0) {
    if (ctx->printing) gofnote(ctx, vxStringFromMessage(325, 52));
    release();
    return;
  }
  if (!valid) {
    release();
    return;
  }

  // 8-9.
  const double ll = fs->ll;
  const double dev = G.ls > ll ? 2.0 * (G.ls - ll) : 0.0;
  const double x2 = G.x2;
  const double pp = zchisqtail(x2, df);
  if (ctx->printing) goftable(ctx, x2, dev, df, pp);

  // 10-11. Heterogeneity.
  const double hprob = ctx->hprob;
  if (hprob > pp) {
    const double h = ctx->scaledev ? dev / df : x2 / df;
    const double alpha = ctx->alpha > 0 && ctx->alpha < 1 ? ctx->alpha : 0.05;
    double t = ZMISSING;
    if (ztinv(1.0 - alpha / 2.0, double(df), &t) != 0) t = ZMISSING;
    // The p-value as the goodness-of-fit table prints it: four decimals, "<.0001" below them.
    char pq[16] = "<.0001";
    if (pp >= 0.0001) std::snprintf(pq, sizeof pq, "%.4f", pp);
    if (ctx->printing) {
      ZOutHandle *f = zfactopen(ctx, "Stat.Probit.Heterogeneity", "Heterogeneity", 0, 392);
      const struct {
        int msg;
        double v;
      } items[3] = {{393, hprob}, {394, h}, {401, t}};
      for (const auto &it : items) {
        ZOutAttr v;
        zattrdouble(&v, ZOK_VALUE, it.v);
        zfactadd(f, vxStringFromMessage(325, it.msg), v, 4);
      }
      zfactclose(f);
    }
    vxMessageIssue(325, 200, h, pq, t);
    if (ctx->printing) {
      gofnote(ctx, vxStringFromMessageFmt(325, ctx->scaledev ? 402 : 56, hprob, h));
      gofnote(ctx, vxStringFromMessageFmt(325, 69, pq, t));
    }
    double *V = ctx->fitcov;
    const int64_t hp = int64_t(fs->p) * (fs->p + 1) / 2;
    for (int64_t i = 0; i < hp; i++) V[i] *= h;
    r->critval = t;
  } else {
    vxMessageIssue(325, 201, hprob, r->critval);
    if (ctx->printing) gofnote(ctx, vxStringFromMessageFmt(325, 57, hprob, r->critval));
  }

  // 12.
  if (ctx->printing) {
    ZOutHandle *f = zfactopen(ctx, "Stat.Probit.ResponseLevels", "ResponseLevels", 0, 372);
    ZOutAttr v;
    zattrint(&v, ZOK_VALUE, m);
    zfactadd(f, vxStringFromMessage(325, 373), v);
    zattrint32(&v, ZOK_VALUE, G.S);
    zfactadd(f, vxStringFromMessage(325, 374), v);
    zfactclose(f);
  }
  release();
}

// The posterior tables of a BAYES run. zbayestabdefine (once, in the set-up) makes the summary
// object with zmcmssc and opens PostSummaries, PostIntervals, Gelman, Geweke, Raftery,
// Heidelberger, AutoCorr, ESS and MCSE, their columns bound to the summary object's result
// fields. zbayestables (per BY group) re-reads the posterior sample once per summarised
// parameter into the summary object, runs zmcmstats and emits one row into each table
// (PostIntervals one per alpha); then it forms the posterior covariance (divisor N) and
// correlation of the summarised parameters and binds everything inside the groups "Stats" and
// "PostDiagnostic".
//
// The Gelman-Rubin inputs come from the chain store: one record of 2n doubles per chain that
// ran (the sums of the second half's retained draws of the n parameters, then their sums of
// squares); the number of chains is the number of records read.
#include <cstring>

#include "bayes/zbayesgroup.h"
#include "bayes/zbayesrun.h"
#include "bayes/zbayestab.h"
#include "core/zprocctx.h"
#include "host/zdsrec.h"
#include "host/zfield.h"
#include "host/zhostctx.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zmissing.h"
#include "numeric/zpack.h"
#include "numeric/zvec.h"

namespace {

void check(int32_t st) {
  if (st < 0) zstatuschk(uint32_t(st));
}

void *runalloc(uint64_t bytes) {
  return zmemget(ztaskpool(), bytes, ZPOOL_TABLE);
}

ZHostString *hstr(const char *s) { return vxStringNew(s, int64_t(std::strlen(s))); }

ZOutHandle *openobj(ZProcContext *ctx, const char *name, int number) {
  ZOutAttr a[7];
  zattrtext(&a[0], ZOK_SYSTEM, "kwp", 3);
  zattrtext(&a[1], ZOK_KIND, "data", 4);
  zattrhandle(&a[2], ZOK_NEWOBJ, nullptr);
  zattrint(&a[3], ZOK_OPEN148, -1);
  zattrstr(&a[4], ZOK_NAME, hstr(name));
  zattrstr(&a[5], ZOK_LABEL, vxStringFromMessage(0, number));
  zattrint(&a[6], ZOK_OPT336, 1);
  check(zobjcall(ctx->outmgr, nullptr, vxOutObjectOpen, 7, a));
  return reinterpret_cast<ZOutHandle *>(a[2].value);
}

// A column: TYPE 3/4 integer, 5 double, 6 text of TEXTLEN; LABEL null: none.
void column(ZOutHandle *t, int type, const char *name, ZHostString *label, const void *storage,
            int textlen = 0, const char *tcol = nullptr) {
  ZOutAttr a[6];
  int n = 0;
  zattrint(&a[n++], ZOK_COLTYPE, type);
  zattrstr(&a[n++], ZOK_NAME, hstr(name));
  if (label) zattrstr(&a[n++], ZOK_LABEL, label);
  if (textlen) zattrint(&a[n++], ZOK_TEXTLEN, textlen);
  zattraddr(&a[n++], ZOK_STORAGE, ZOT_STORAGE, storage);
  if (tcol) zattrstr(&a[n++], ZOK_TEMPLATE, hstr(tcol));
  check(zobjcall(t, nullptr, vxOutColumnDefine, uint64_t(n), a));
}

void endcols(ZOutHandle *t) { check(zobjcall(t, nullptr, vxOutColumnsEnd, 0, nullptr)); }

void emit(ZOutHandle *t) {
  if (t) check(zobjcall(t, nullptr, vxOutRowEmit, 0, nullptr));
}

// Binds T to PATH with further attributes, closes it and releases the bound output.
void bindclose(ZProcContext *ctx, ZOutHandle *t, const char *path, const ZOutAttr *more = nullptr,
               int nmore = 0) {
  ZOutAttr a[16];
  zattrhandle(&a[0], ZOK_HANDLE, nullptr);
  zattrhandle(&a[1], ZOK_HANDLE, t);
  zattrstr(&a[2], ZOK_TEMPLATE, hstr(path));
  for (int k = 0; k < nmore; k++) a[3 + k] = more[k];
  check(zobjcall(ctx->outmgr, nullptr, vxOutTemplateBind, uint64_t(3 + nmore), a));
  auto *bound = reinterpret_cast<ZOutHandle *>(a[0].value);
  ZOutAttr c;
  zattrint(&c, ZOK_CLOSE291, 1);
  check(zobjcall(t, nullptr, vxOutObjectClose, 1, &c));
  ZOutAttr r;
  zattrhandle(&r, ZOK_HANDLE, bound);
  check(zobjcall(ctx->outmgr, nullptr, vxOutObjectRelease, 1, &r));
}

ZOutHandle *groupopen(ZProcContext *ctx, const char *name, int label) {
  ZOutAttr a[4];
  zattrstr(&a[0], ZOK_NAME, hstr(name));
  zattrstr(&a[1], ZOK_LABEL, vxStringFromMessage(0, label));
  zattrbool(&a[2], ZOK_GROUPOPT, true);
  zattrhandle(&a[3], ZOK_NEWOBJ, nullptr);
  check(zobjcall(ctx->outmgr, nullptr, vxOutGroupOpen, 4, a));
  return reinterpret_cast<ZOutHandle *>(a[3].value);
}

// The "Parameter" column of a table: the longest name, at least MINW.
void parmcol(ZOutHandle *t, ZBayesTabs *tb, int width, int minw) {
  column(t, 6, "Parameter", nullptr, tb->parm, width < minw ? minw : width);
}

// Retained draws of the iterations 1 .. X (draw i retained when (i - 1) % thin == 0).
int64_t retained(int64_t x, int32_t thin) { return x < 1 ? 0 : (x - 1) / (thin > 0 ? thin : 1) + 1; }

}  // namespace

void zbayestabdefine(ZProcContext *ctx) {
  ZBayesOptions *o = ctx->bayes;
  ZBayesRun *run = o ? o->run : nullptr;
  if (!run || !ctx->printing) return;
  auto *tb = static_cast<ZBayesTabs *>(runalloc(sizeof(ZBayesTabs)));
  run->tabs = tb;
  const int linesize = vxLineSizeGet();
  tb->parmcap = linesize > 256 ? linesize : 256;
  tb->parm = static_cast<char *>(runalloc(uint64_t(tb->parmcap)));
  std::memset(tb->parm, ' ', size_t(tb->parmcap));
  tb->name.text = tb->parm;
  tb->kept = o->kept;

  // The summary object (zmcmssc's arguments by number as the set-up passes them).
  const uint32_t st = o->statmask, dg = o->diagmask;
  const bool summary = st & 1, interval = st & 2;
  int32_t qlen = summary ? o->npercent : 0, eqt = interval ? o->nalpha : 0;
  double *perc = summary && qlen ? o->percents : nullptr;
  double *alphas = interval && eqt ? o->alphas : nullptr;
  // zmcmssc sorts its lists in place: the tables keep their own copies.
  if (perc) {
    perc = static_cast<double *>(runalloc(8 * uint64_t(qlen)));
    std::memcpy(perc, o->percents, 8 * size_t(qlen));
  }
  double *halphas = nullptr;
  if (alphas) {
    alphas = static_cast<double *>(runalloc(8 * uint64_t(eqt)));
    halphas = static_cast<double *>(runalloc(8 * uint64_t(eqt)));
    std::memcpy(alphas, o->alphas, 8 * size_t(eqt));
    std::memcpy(halphas, o->alphas, 8 * size_t(eqt));
  }
  int32_t *lags = nullptr;
  if ((dg & 1) && o->nlags > 0) {
    lags = static_cast<int32_t *>(runalloc(4 * uint64_t(o->nlags)));
    std::memcpy(lags, o->lags, 4 * size_t(o->nlags));
  }
  const int rc = zmcmssc(&tb->summ, nullptr, o->kept, (summary || o->nlags > 0) ? 1 : 0,
                         int(dg & 64), int(dg & 1), 0, lags, lags ? o->nlags : 0,
                         qlen > eqt ? qlen : eqt, perc, qlen, alphas, eqt, 5, eqt, halphas, eqt,
                         int(dg & 32), 0, int(dg & 4), ZMISSING, o->gewekefrac1, o->gewekefrac2,
                         int(dg & 16), o->hwsalpha, o->hweps, o->hwhalpha, int(dg & 8),
                         o->rlquant, o->rlaccuracy, o->rlprob, o->rleps, int(dg & 2));
  // Memory for the summaries of the kept draws that cannot be had is the size the options ask
  // for, not an internal fault: a message naming them and 1016.
  if (rc == 1016) {
    vxMessageIssue(325, 9446, int(o->kept));
    vxStepEnd(1016, 0);
  }
  if (rc != 0) vxStepEnd(1012, 0);
  ZMcmcSummary *s = tb->summ;
  s->name = &tb->name;
  for (ZMcmcName **p : {&s->meansd->name, &s->quant->name, &s->hpd->name, &s->acf->name,
                        &s->ess->name, &s->mcse->name, &s->geweke->name, &s->heidel->name,
                        &s->raftery->name, &s->gelman->name})
    *p = &tb->name;

  const int w = run->namewidth;
  if (summary) {
    ZOutHandle *t = tb->postsumm = openobj(ctx, "PostSummaries", 710);
    parmcol(t, tb, w, 1);
    column(t, 4, "N", nullptr, &tb->kept);
    column(t, 5, "Mean", nullptr, &s->meansd->mean);
    column(t, 5, "StdDev", nullptr, &s->meansd->sd);
    char *buf = static_cast<char *>(runalloc(uint64_t(linesize) + 1));
    for (int k = 0; k < s->quant->qlen; k++) {
      const double pct = 100.0 * s->quant->probs[k];
      vxStringPrintf(buf, linesize, "P%.76f", pct);
      const int64_t len = int64_t(std::strlen(buf));
      zmemrepl(buf, len, '_', '.');
      ZHostString *name = vxStringNew(buf, len);
      vxStringPrintf(buf, linesize, "%.76f%%", pct);
      ZOutAttr a[5];
      zattrint(&a[0], ZOK_COLTYPE, 5);
      zattrstr(&a[1], ZOK_NAME, name);
      zattrstr(&a[2], ZOK_LABEL, hstr(buf));
      zattraddr(&a[3], ZOK_STORAGE, ZOT_STORAGE, &s->quant->pctl[k]);
      zattrstr(&a[4], ZOK_TEMPLATE, hstr("Quantile"));
      check(zobjcall(t, nullptr, vxOutColumnDefine, 5, a));
    }
    endcols(t);
  }
  if (interval) {
    ZOutHandle *t = tb->postint = openobj(ctx, "PostIntervals", 709);
    parmcol(t, tb, w, 1);
    column(t, 5, "Alpha", nullptr, &tb->row[0]);
    column(t, 5, "CredibleLower", vxStringPrintfNew("Lower Credible Limit", 20), &tb->row[1]);
    column(t, 5, "CredibleUpper", vxStringPrintfNew("Upper Credible Limit", 20), &tb->row[2]);
    column(t, 5, "HPDLower", vxStringPrintfNew("Lower HPD Limit", 15), &tb->row[3]);
    column(t, 5, "HPDUpper", vxStringPrintfNew("Upper HPD Limit", 15), &tb->row[4]);
    endcols(t);
  }
  if (dg & 2) {
    ZOutHandle *t = tb->gelman = openobj(ctx, "Gelman", 711);
    parmcol(t, tb, w, 1);
    column(t, 5, "Estimate", nullptr, &s->gelman->psrfc);
    column(t, 5, "UpperBound", vxStringFromMessageFmt(325, 809, (1 - o->gelmanalpha / 2) * 100),
           &s->gelman->upper);
    endcols(t);
  }
  if (dg & 4) {
    ZOutHandle *t = tb->geweke = openobj(ctx, "Geweke", 712);
    parmcol(t, tb, w, 1);
    column(t, 5, "zScore", nullptr, &s->geweke->z);
    column(t, 5, "pValue", nullptr, &s->geweke->p);
    endcols(t);
  }
  if (dg & 8) {
    ZOutHandle *t = tb->raftery = openobj(ctx, "Raftery", 704);
    parmcol(t, tb, w, 1);
    column(t, 5, "nBurn", nullptr, &s->raftery->burnin);
    column(t, 5, "nTotal", nullptr, &s->raftery->total);
    column(t, 5, "nMin", nullptr, &s->raftery->nmin);
    column(t, 5, "DepFactor", nullptr, &s->raftery->factor);
    endcols(t);
  }
  if (dg & 16) {
    ZMcmcHeidel *h = s->heidel;
    ZOutHandle *t = tb->heidel = openobj(ctx, "Heidelberger", 703);
    parmcol(t, tb, w, 8);
    column(t, 3, "StationarityTest", vxStringFromMessage(0, 807), &h->stest);
    column(t, 5, "Discarded", nullptr, &h->discard);
    column(t, 5, "CVMStat", nullptr, &h->cvm);
    column(t, 5, "CVMpValue", nullptr, &h->p);
    column(t, 3, "HalfwidthTest", vxStringFromMessage(0, 808), &h->htest);
    column(t, 5, "Halfwidth", nullptr, &h->hw);
    column(t, 5, "Mean", nullptr, &h->mean);
    column(t, 5, "RelHalfwidth", nullptr, &h->relhw);
    endcols(t);
  }
  if (dg & 1) {
    ZOutHandle *t = tb->autocorr = openobj(ctx, "AutoCorr", 701);
    parmcol(t, tb, w, 8);
    for (int k = 0; k < s->acf->nlags; k++) {
      char name[32];
      vxStringPrintf(name, sizeof name, "Lag_%i", s->acf->lags[k]);
      column(t, 5, name, vxStringFromMessageFmt(325, 800, s->acf->lags[k]), &s->acf->result[k],
             0, "Lag");
    }
    endcols(t);
  }
  if (dg & 32) {
    ZOutHandle *t = tb->ess = openobj(ctx, "ESS", 702);
    parmcol(t, tb, w, 8);
    column(t, 5, "ESS", nullptr, &s->ess->ess);
    column(t, 5, "CorrTime", nullptr, &s->ess->time);
    column(t, 5, "Efficiency", nullptr, &s->ess->eff);
    endcols(t);
  }
  if (dg & 64) {
    ZOutHandle *t = tb->mcse = openobj(ctx, "MCSE", 802);
    parmcol(t, tb, w, 8);
    column(t, 5, "StdDev", nullptr, &s->mcse->sd);
    column(t, 5, "MCError", nullptr, &s->mcse->mcse);
    column(t, 5, "Ratio", nullptr, &s->mcse->ratio);
    endcols(t);
  }
}

int32_t *zbayesnamepar(ZProcContext *ctx) {
  ZBayesRun *run = ctx->bayes->run;
  ZFitState *fs = ctx->fit;
  const int nn = run->nnames;
  auto *namepar = static_cast<int32_t *>(zbayesalloc(fs->pool, 4 * uint64_t(nn + 1)));
  for (int j = 0; j < nn; j++) {
    int a = -1;
    if (j < run->ncols) a = j < fs->ncols ? fs->colparam[j] : -1;
    else if (j - run->ncols < fs->nanc) a = fs->nkept + (j - run->ncols);
    namepar[j] = a >= 0 && fs->mask && fs->mask[a] == '1' ? a : -1;
  }
  return namepar;
}

double *zbayesreadlist(ZProcContext *ctx, ZDsReader *ds, ZDsVarList **list) {
  ZBayesOptions *o = ctx->bayes;
  const int nn = o->run->nnames;
  auto *row = static_cast<double *>(zbayesalloc(ctx->fit->pool, 8 * uint64_t(nn + 2)));
  if (vxDsVarListCreate(ds, nn + 1, list) != 0 || !*list) return nullptr;
  for (int k = 0; k <= nn; k++)
    vxDsVarListSet(*list, int32_t(o->allchains + 1 + k), 0, &row[k], 8, ZVL_RAW, 0, 0);
  vxDsVarListCommit(*list);
  return row;
}

int zbayestables(ZProcContext *ctx, void *dataset, void *readlist) {
  ZBayesOptions *o = ctx->bayes;
  ZBayesRun *run = o ? o->run : nullptr;
  ZBayesTabs *tb = run ? run->tabs : nullptr;
  ZFitState *fs = ctx->fit;
  auto *ds = static_cast<ZDsReader *>(dataset);
  if (!tb || !tb->summ || !fs || !ds) return 0;
  ZMcmcSummary *s = tb->summ;
  ZPool *pool = fs->pool;
  const int nn = run->nnames;

  const int32_t *namepar = zbayesnamepar(ctx);
  // The sample is read through a list of this routine's own (its row is bound here).
  (void)readlist;
  ZDsVarList *list = nullptr;
  double *row = zbayesreadlist(ctx, ds, &list);
  if (!row) return 0;
  // Draws read per parameter: never more than the summary object holds.
  const int64_t cap = s->capacity < o->kept ? s->capacity : o->kept;

  // Gelman-Rubin inputs: one record of 2n doubles per chain that ran, as many as the chain
  // counter reached (with INITIAL= one chain per complete observation, whatever NCHAIN is).
  const int np = fs->p;
  int32_t m = 0;
  double *chains = nullptr;
  void *store = ctx->bayesstores[0];
  if (tb->gelman && store && o->chain > 1) {
    chains = static_cast<double *>(zbayesalloc(pool, 16 * uint64_t(np) * uint64_t(o->chain)));
    vxStoreModeSet(store, 0);
    while (m < o->chain &&
           (uint32_t(vxStoreRead(store, chains + 2 * int64_t(np) * m, 16 * int64_t(np))) &
            0x803fffffu) == 0)
      m++;
  }
  ZOutHandle *gelman = m > 1 ? tb->gelman : nullptr;
  ZMcmcGelman *g = s->gelman;
  g->enabled = gelman != nullptr;
  if (gelman) {
    g->m = m;
    g->sums = static_cast<double *>(zbayesalloc(pool, 16 * uint64_t(m)));
    g->sumsq = g->sums + m;
    g->alpha = o->gelmanalpha;
    const int64_t half = o->nmc / 2;
    g->n = int32_t(retained(o->nmc, o->thin) - retained(half, o->thin));
  }

  int result = 0;
  for (int j = 0; j < nn; j++) {
    const int a = namepar[j];
    if (a < 0) continue;
    int64_t k = 0;
    zbayeseachobs(ds, list, [&] {
      if (k >= cap) return false;
      s->draws[k++] = row[1 + j];
      return k < cap;
    });
    s->filled = int32_t(k);
    if (gelman)
      for (int c = 0; c < m; c++) {
        g->sums[c] = chains[2 * int64_t(np) * c + a];
        g->sumsq[c] = chains[2 * int64_t(np) * c + np + a];
      }
    std::memset(tb->parm, ' ', size_t(tb->parmcap));
    zstrtofld(run->names[j], run->namelens[j], tb->parm, tb->parmcap);
    tb->name.len = run->namelens[j];
    const int rc = zmcmstats(s);
    if (rc > result) result = rc;
    emit(tb->postsumm);
    if (tb->postint) {
      const ZMcmcQuantiles *q = s->quant;
      const ZMcmcHpd *h = s->hpd;
      for (int i = 0; i < q->eqtlen; i++) {
        tb->row[0] = q->alphas[i];
        tb->row[1] = q->intervals[2 * i];
        tb->row[2] = q->intervals[2 * i + 1];
        tb->row[3] = i < h->hpdlen ? h->intervals[2 * i] : ZMISSING;
        tb->row[4] = i < h->hpdlen ? h->intervals[2 * i + 1] : ZMISSING;
        emit(tb->postint);
      }
    }
    emit(gelman);
    emit(tb->geweke);
    emit(tb->raftery);
    emit(tb->heidel);
    emit(tb->autocorr);
    emit(tb->ess);
    emit(tb->mcse);
  }

  if (o->statmask) {
    ZOutHandle *grp = groupopen(ctx, "Stats", 722);
    if (tb->postsumm) bindclose(ctx, tb->postsumm, "Stat.Velmora.PostSummaries");
    if (tb->postint) bindclose(ctx, tb->postint, "Stat.Velmora.PostIntervals");
    if (o->statmask & 12) {
      // Posterior covariance (Σ x x' − s s'/N)/N of the summarised parameters, N the kept draws.
      const int64_t N = o->kept;
      const int64_t P = int64_t(np) * (np + 1) / 2;
      auto *blk = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(P + 2 * np + 1)));
      auto *labels = static_cast<ZOutLabelRec *>(zbayesalloc(pool, sizeof(ZOutLabelRec) * uint64_t(np + 1)));
      double *sums = blk + P, *x = sums + np;
      int mm = 0;
      for (int j = 0; j < nn; j++)
        if (namepar[j] >= 0 && mm < np) labels[mm++] = ZOutLabelRec{run->names[j], run->namelens[j]};
      const int64_t pm = int64_t(mm) * (mm + 1) / 2;
      if (N < 2) {
        for (int64_t i = 0; i < pm; i++) blk[i] = ZMISSING;
      } else {
        int64_t k = 0;
        zbayeseachobs(ds, list, [&] {
          if (k >= cap) return false;
          int i = 0;
          for (int j = 0; j < nn; j++)
            if (namepar[j] >= 0 && i < mm) x[i++] = row[1 + j];
          zpackrank1(x, mm, 1.0, blk);
          for (int t = 0; t < mm; t++) sums[t] += x[t];
          return ++k < cap;
        });
        zpackrank1(sums, mm, -1.0 / double(N), blk);
        zvecscale(blk, blk, int(pm), 1.0 / double(N));
      }
      auto matrix = [&](const char *path, const char *name, int label, int rowhdr) {
        int32_t four = 4;
        ZOutAttr a[18];
        zattrstr(&a[0], ZOK_TEMPLATE, hstr(path));
        zattrstr(&a[1], ZOK_NAME, hstr(name));
        zattrstr(&a[2], ZOK_LABEL, vxStringFromMessage(0, label));
        zattraddr(&a[3], ZOK_MATDATA, ZOT_MATRIX, blk);
        zattrint(&a[4], ZOK_MATOPT278, 6);
        zattraddr(&a[5], ZOK_MATOPT393, ZOT_PDOUBLE, &four);
        zattrint(&a[6], ZOK_MATROWS, mm);
        zattrint(&a[7], ZOK_MATCOLS, mm);
        zattrtext(&a[8], ZOK_MATKIND, "sa", 2);
        zattraddr(&a[9], ZOK_ROWLABELOBJ, ZOT_OBJECT, labels);
        zattraddr(&a[10], ZOK_COLLABELOBJ, ZOT_OBJECT, labels);
        zattrint(&a[11], ZOK_OPT371, 2);
        zattrstr(&a[12], ZOK_ROWLABEL, vxStringFromMessage(0, rowhdr));
        zattrint(&a[13], ZOK_OPT280, 1);
        zattrint(&a[14], ZOK_OPT366, 1);
        zattrstr(&a[15], ZOK_MATTITLE, vxStringFromMessage(0, 335));
        zattraddr(&a[16], ZOK_MATOPT414, ZOT_OPTWORD, nullptr);
        zattrint(&a[17], ZOK_MATOPT415, 0);
        check(zobjcall(ctx->outmgr, nullptr, vxOutMatrixEmit, 18, a));
      };
      if (o->statmask & 8) matrix("Stat.Velmora.PostCov", "Cov", 928, 801);
      if (o->statmask & 4) {
        if (N > 1) zcovtocorr(mm, blk, x);
        matrix("Stat.Velmora.PostCorr", "Corr", 929, 715);
      }
    }
    check(zobjrelease(grp));
  }

  if (o->diagmask) {
    ZOutHandle *grp = groupopen(ctx, "PostDiagnostic", 723);
    if (tb->autocorr) bindclose(ctx, tb->autocorr, "Stat.Velmora.AutoCorr");
    if (gelman) bindclose(ctx, gelman, "Stat.Velmora.Gelman");
    if (tb->geweke) bindclose(ctx, tb->geweke, "Stat.Velmora.Geweke");
    if (tb->raftery) {
      // The footnote follows the last summarised parameter's outcome.
      const ZMcmcRaftery *r = s->raftery;
      ZHostString *foot = r->outcome != 0 ? vxStringFromMessageFmt(325, 724, r->nmin, o->kept)
                                          : nullptr;
      ZOutAttr a[10];
      const char *names[5] = {"FootMessage", "quant", "acc", "prob", "eps"};
      const double vals[4] = {o->rlquant, o->rlaccuracy, o->rlprob, o->rleps};
      for (int k = 0; k < 5; k++) {
        zattrstr(&a[2 * k], ZOK_PROPNAME, hstr(names[k]));
        if (k == 0) zattrstr(&a[1], ZOK_VALUE, foot);
        else zattrdouble(&a[2 * k + 1], ZOK_VALUE, vals[k - 1]);
      }
      bindclose(ctx, tb->raftery, "Stat.Velmora.Raftery", a, 10);
    }
    if (tb->heidel) bindclose(ctx, tb->heidel, "Stat.Velmora.Heidelberger");
    if (tb->ess) bindclose(ctx, tb->ess, "Stat.Velmora.ESS");
    if (tb->mcse) bindclose(ctx, tb->mcse, "Stat.Velmora.MCSE");
    check(zobjrelease(grp));
  }
  return result;
}

// The posterior tables of a BAYES run. zbayestabdefine (once, in the set-up) makes the summary
// object with zmcmssc and opens PostSummaries, PostIntervals and the diagnostic tables Gelman,
// Geweke, Raftery, Heidelberger, AutoCorr, ESS and MCSE (bound in the order AutoCorr, Gelman,
// ..., MCSE), their columns bound to the summary object's result fields; the diagnostic tables
// are the rows of one table (kDiag), walked by one loop wherever they are opened, filled and
// bound. zbayestables (per BY group) re-reads the posterior sample once per summarised
// parameter into the summary object, runs zmcmstats and emits one row into each table
// (PostIntervals one per alpha); then it forms the posterior covariance (divisor N) and
// correlation of the summarised parameters and binds everything inside the groups "Stats" and
// "PostDiagnostic".
//
// The Gelman-Rubin inputs come from the chain store: one record of 2n doubles per chain that
// ran (the sums of the second half's retained draws of the n parameters, then their sums of
// squares); the number of chains is the number of records read.
#include <cstddef>
#include <cstring>

#include "bayes/zbayesgroup.h"
#include "bayes/zbayesrun.h"
#include "bayes/zbayestab.h"
#include "core/zprocctx.h"
#include "design/zcolnames.h"
#include "design/zdesign.h"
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

void *runalloc(uint64_t bytes) {
  return zmemget(ztaskpool(), bytes, ZPOOL_TABLE);
}

ZHostString *hstr(const char *s) { return vxStringNew(s, int64_t(std::strlen(s))); }

ZOutHandle *groupopen(ZProcContext *ctx, const char *name, int label) {
  ZOutAttr a[4];
  zattrstr(&a[0], ZOK_NAME, hstr(name));
  zattrstr(&a[1], ZOK_LABEL, vxStringFromMessage(0, label));
  zattrbool(&a[2], ZOK_GROUPOPT, true);
  zattrhandle(&a[3], ZOK_NEWOBJ, nullptr);
  zoutcheck(zobjcall(ctx->outmgr, nullptr, vxOutGroupOpen, 4, a));
  return reinterpret_cast<ZOutHandle *>(a[3].value);
}

// The "Parameter" column of a table: the longest name, at least MINW.
void parmcol(ZOutTable *t, ZBayesTabs *tb, int width, int minw) {
  zbayescol(t, 6, "Parameter", -1, nullptr, tb->parm, width < minw ? minw : width);
}

// Retained draws of the iterations 1 .. X (draw i retained when (i - 1) % thin == 0).
int64_t retained(int64_t x, int32_t thin) { return x < 1 ? 0 : (x - 1) / (thin > 0 ? thin : 1) + 1; }

// AutoCorr: a column per requested lag.
void lagcols(ZOutTable *t, ZMcmcSummary *s, const ZBayesOptions *) {
  for (int k = 0; k < s->acf->nlags; k++) {
    char name[32];
    vxStringPrintf(name, sizeof name, "Lag_%i", s->acf->lags[k]);
    zbayescol(t, 5, name, -1, vxStringFromMessageFmt(325, 800, s->acf->lags[k]), &s->acf->result[k], 0, "Lag");
  }
}

// Gelman: the upper bound, labelled by its level.
void gelmanbound(ZOutTable *t, ZMcmcSummary *s, const ZBayesOptions *o) {
  zbayescol(t, 5, "UpperBound", -1, vxStringFromMessageFmt(325, 809, (1 - o->gelmanalpha / 2) * 100),
            &s->gelman->upper);
}

// Raftery's bind: the footnote, which follows the last summarised parameter's outcome, and the
// settings quant, acc, prob and eps.
int rafteryattrs(ZOutAttr *a, const ZMcmcSummary *s, const ZBayesOptions *o) {
  const ZMcmcRaftery *r = s->raftery;
  zpropstr(&a[0], "FootMessage", r->outcome != 0 ? vxStringFromMessageFmt(325, 724, r->nmin, o->kept) : nullptr);
  const char *names[4] = {"quant", "acc", "prob", "eps"};
  const double vals[4] = {o->rlquant, o->rlaccuracy, o->rlprob, o->rleps};
  for (int k = 0; k < 4; k++) {
    zattrstr(&a[2 + 2 * k], ZOK_PROPNAME, hstr(names[k]));
    zattrdouble(&a[3 + 2 * k], ZOK_VALUE, vals[k]);
  }
  return 10;
}

// The diagnostic tables in their order inside "PostDiagnostic" (tb->diag in the same order; bit
// 1 << D of the DIAGNOSTICS mask asks for row D): the name, label (0/LABEL) and template, the
// least width of the Parameter column, whether it needs more than one chain, the summary
// object's result record its cells are read from, its columns there (name, type 3 integer or 5
// double, label 0/LABEL or none, offset in the record), the columns that follow (MORE), and
// further attributes of its bind (BINDATTRS, their count returned).
struct ZDiagColumn {
  const char *name;
  int32_t type;
  int32_t label;
  size_t offset;
};
struct ZDiagTable {
  const char *name;
  int32_t label;
  const char *path;
  int32_t minwidth;
  bool chains;
  void *(*record)(ZMcmcSummary *s);
  ZDiagColumn cols[8];
  void (*more)(ZOutTable *t, ZMcmcSummary *s, const ZBayesOptions *o);
  int (*bindattrs)(ZOutAttr *a, const ZMcmcSummary *s, const ZBayesOptions *o);
};

const ZDiagTable kDiag[ZBAYES_NDIAG] = {
    {"AutoCorr", 701, "Stat.Velmora.AutoCorr", 8, false,
     [](ZMcmcSummary *s) -> void * { return s->acf; }, {}, lagcols, nullptr},
    {"Gelman", 711, "Stat.Velmora.Gelman", 1, true,
     [](ZMcmcSummary *s) -> void * { return s->gelman; },
     {{"Estimate", 5, 0, offsetof(ZMcmcGelman, psrfc)}}, gelmanbound, nullptr},
    {"Geweke", 712, "Stat.Velmora.Geweke", 1, false,
     [](ZMcmcSummary *s) -> void * { return s->geweke; },
     {{"zScore", 5, 0, offsetof(ZMcmcGeweke, z)}, {"pValue", 5, 0, offsetof(ZMcmcGeweke, p)}}, nullptr, nullptr},
    {"Raftery", 704, "Stat.Velmora.Raftery", 1, false,
     [](ZMcmcSummary *s) -> void * { return s->raftery; },
     {{"nBurn", 5, 0, offsetof(ZMcmcRaftery, burnin)},
      {"nTotal", 5, 0, offsetof(ZMcmcRaftery, total)},
      {"nMin", 5, 0, offsetof(ZMcmcRaftery, nmin)},
      {"DepFactor", 5, 0, offsetof(ZMcmcRaftery, factor)}},
     nullptr, rafteryattrs},
    {"Heidelberger", 703, "Stat.Velmora.Heidelberger", 8, false,
     [](ZMcmcSummary *s) -> void * { return s->heidel; },
     {{"StationarityTest", 3, 807, offsetof(ZMcmcHeidel, stest)},
      {"Discarded", 5, 0, offsetof(ZMcmcHeidel, discard)},
      {"CVMStat", 5, 0, offsetof(ZMcmcHeidel, cvm)},
      {"CVMpValue", 5, 0, offsetof(ZMcmcHeidel, p)},
      {"HalfwidthTest", 3, 808, offsetof(ZMcmcHeidel, htest)},
      {"Halfwidth", 5, 0, offsetof(ZMcmcHeidel, hw)},
      {"Mean", 5, 0, offsetof(ZMcmcHeidel, mean)},
      {"RelHalfwidth", 5, 0, offsetof(ZMcmcHeidel, relhw)}},
     nullptr, nullptr},
    {"ESS", 702, "Stat.Velmora.ESS", 8, false,
     [](ZMcmcSummary *s) -> void * { return s->ess; },
     {{"ESS", 5, 0, offsetof(ZMcmcEss, ess)},
      {"CorrTime", 5, 0, offsetof(ZMcmcEss, time)},
      {"Efficiency", 5, 0, offsetof(ZMcmcEss, eff)}},
     nullptr, nullptr},
    {"MCSE", 802, "Stat.Velmora.MCSE", 8, false,
     [](ZMcmcSummary *s) -> void * { return s->mcse; },
     {{"StdDev", 5, 0, offsetof(ZMcmcMcse, sd)},
      {"MCError", 5, 0, offsetof(ZMcmcMcse, mcse)},
      {"Ratio", 5, 0, offsetof(ZMcmcMcse, ratio)}},
     nullptr, nullptr},
};

}  // namespace

void zbayesopen(ZProcContext *ctx, ZOutTable *t, const char *name, int label, bool table, int rows) {
  ZOutAttr a[2];
  int n = 0;
  if (table) zattrint(&a[n++], ZOK_OPT336, 1);
  if (rows >= 0) zattrint(&a[n++], ZOK_OPT333, rows);
  ztabopen(ctx, t, name, vxStringFromMessage(0, label), n, a);
}

void zbayescol(ZOutTable *t, int type, const char *name, int64_t len, ZHostString *label,
               const void *storage, int textlen, const char *tcol) {
  ZOutAttr a[2];
  int n = 0;
  if (textlen) zattrint(&a[n++], ZOK_TEXTLEN, textlen);
  if (tcol) zattrstr(&a[n++], ZOK_TEMPLATE, hstr(tcol));
  ztabcol(t, name, len, type, storage, label, n, a);
}

void zbayesbindclose(ZProcContext *ctx, ZOutTable *t, const char *path, int nextra, const ZOutAttr *extra) {
  ztabbind(ctx, t, path, nextra, extra);
  ZOutAttr c;
  zattrint(&c, ZOK_CLOSE291, 1);
  ztabclose(ctx, t, 1, &c);
}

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
  if (rc == ZRC_NOMEM) {
    vxMessageIssue(325, 9446, int(o->kept));
    vxStepEnd(ZRC_NOMEM, 0);
  }
  // A diagnostic's option value the summaries refuse (Geweke fractions that add up to 1 or more,
  // a Raftery-Lewis accuracy of 0) has its message: the user's option, 2000 as the other BAYES
  // option values. Anything else is a fault of the call.
  if (rc == ZRC_STMT) vxStepEnd(ZRC_USER, 0);
  if (rc != 0) vxStepEnd(ZRC_INTERNAL, 0);
  ZMcmcSummary *s = tb->summ;
  s->name = &tb->name;
  for (ZMcmcName **p : {&s->meansd->name, &s->quant->name, &s->hpd->name, &s->acf->name,
                        &s->ess->name, &s->mcse->name, &s->geweke->name, &s->heidel->name,
                        &s->raftery->name, &s->gelman->name})
    *p = &tb->name;

  const int w = run->namewidth;
  if (summary) {
    ZOutTable *t = &tb->postsumm;
    zbayesopen(ctx, t, "PostSummaries", 710, true);
    parmcol(t, tb, w, 1);
    zbayescol(t, 4, "N", -1, nullptr, &tb->kept);
    zbayescol(t, 5, "Mean", -1, nullptr, &s->meansd->mean);
    zbayescol(t, 5, "StdDev", -1, nullptr, &s->meansd->sd);
    char *buf = static_cast<char *>(runalloc(uint64_t(linesize) + 1));
    for (int k = 0; k < s->quant->qlen; k++) {
      const double pct = 100.0 * s->quant->probs[k];
      vxStringPrintf(buf, linesize, "%.76f%%", pct);
      ZHostString *label = hstr(buf);
      vxStringPrintf(buf, linesize, "P%.76f", pct);
      const int64_t len = int64_t(std::strlen(buf));
      zmemrepl(buf, len, '_', '.');
      zbayescol(t, 5, buf, len, label, &s->quant->pctl[k], 0, "Quantile");
    }
    ztabendcols(t);
  }
  if (interval) {
    ZOutTable *t = &tb->postint;
    zbayesopen(ctx, t, "PostIntervals", 709, true);
    parmcol(t, tb, w, 1);
    zbayescol(t, 5, "Alpha", -1, nullptr, &tb->row[0]);
    zbayescol(t, 5, "CredibleLower", -1, vxStringPrintfNew("Lower Credible Limit", 20), &tb->row[1]);
    zbayescol(t, 5, "CredibleUpper", -1, vxStringPrintfNew("Upper Credible Limit", 20), &tb->row[2]);
    zbayescol(t, 5, "HPDLower", -1, vxStringPrintfNew("Lower HPD Limit", 15), &tb->row[3]);
    zbayescol(t, 5, "HPDUpper", -1, vxStringPrintfNew("Upper HPD Limit", 15), &tb->row[4]);
    ztabendcols(t);
  }
  // Defined in the order Gelman, Geweke, Raftery, Heidelberger, AutoCorr, ESS, MCSE.
  static constexpr int kDefine[ZBAYES_NDIAG] = {ZDIAG_GELMAN, ZDIAG_GEWEKE,   ZDIAG_RAFTERY,
                                                ZDIAG_HEIDEL, ZDIAG_AUTOCORR, ZDIAG_ESS,
                                                ZDIAG_MCSE};
  for (const int d : kDefine) {
    const ZDiagTable &r = kDiag[d];
    if (!(dg & (1u << d))) continue;
    ZOutTable *t = &tb->diag[d];
    zbayesopen(ctx, t, r.name, r.label, true);
    parmcol(t, tb, w, r.minwidth);
    char *rec = static_cast<char *>(r.record(s));
    for (const ZDiagColumn &c : r.cols)
      if (c.name) zbayescol(t, c.type, c.name, -1, c.label ? vxStringFromMessage(0, c.label) : nullptr, rec + c.offset);
    if (r.more) r.more(t, s, o);
    ztabendcols(t);
  }
}

const char *zbayescoltext(const ZDesign *d, int j) {
  const char *name = d && d->colnames && d->colnames[j] ? d->colnames[j] : nullptr;
  if (!name && d)
    for (int k = 0; k < d->neffects; k++)
      if (j >= int(d->effects[k].firstcol) && j < int(d->effects[k].firstcol) + d->effects[k].ncols)
        name = d->effects[k].name;
  if (!name || !*name) name = j == 0 ? "Intercept" : "Parameter";
  return name;
}

const char *zbayescollabel(const ZDesign *d, int j) {
  return d && d->collabels && d->collabels[j] ? d->collabels[j] : "";
}

int32_t *zbayesnamepar(ZProcContext *ctx, bool sampled) {
  ZBayesRun *run = ctx->bayes->run;
  ZFitState *fs = ctx->fit;
  const int nn = run->nnames;
  auto *namepar = static_cast<int32_t *>(zbayesalloc(fs->pool, 4 * uint64_t(nn + 1)));
  // The names are those of the model's design columns; a BY group's levelization may give its
  // design other columns (levels that the group lacks): a name's column is the group's column
  // with the same name and label.
  const ZDesign *def = ctx->design;
  const ZDesign *grp = ctx->request && ctx->request->design ? ctx->request->design : def;
  const int G = grp ? int(grp->ncolumns) : 0;
  auto same = [&](int i, int j) {
    return std::strcmp(zbayescoltext(grp, i), zbayescoltext(def, j)) == 0 &&
           std::strcmp(zbayescollabel(grp, i), zbayescollabel(def, j)) == 0;
  };
  for (int j = 0; j < nn; j++) {
    int a = -1;
    if (j < run->ncols) {
      int col = j < G && j < fs->ncols && same(j, j) ? j : -1;
      for (int i = 0; col < 0 && i < G && i < fs->ncols; i++)
        if (same(i, j)) col = i;
      // Names that the uniqueness step numbered otherwise in the group: by the label alone.
      if (col < 0 && def && grp && def->colnames && grp->colnames) {
        const int i = zcolmatch(def, j, grp);
        if (i >= 0 && i < fs->ncols) col = i;
      }
      a = col >= 0 ? fs->colparam[col] : -1;
    } else if (j - run->ncols < fs->nanc) {
      a = fs->nkept + (j - run->ncols);
    }
    namepar[j] = a >= 0 && (!sampled || (fs->mask && fs->mask[a] == '1')) ? a : -1;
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

namespace {

// The sample as the tables read it: the data set, the read list and the row it fills, the
// parameter of each name (-1: not summarised) and the draws read per parameter.
struct SampleRead {
  ZDsReader *ds;
  ZDsVarList *list;
  double *row;
  const int32_t *namepar;
  int64_t cap;
};

// Gelman-Rubin inputs: one record of 2n doubles per chain that ran, as many as the chain
// counter reached (with INITIAL= one chain per complete observation, whatever NCHAIN is), into
// *CHAINS; the diagnostic is on with more than one. The chains read.
int32_t gelmaninputs(ZProcContext *ctx, const ZBayesTabs *tb, ZMcmcSummary *s, double **chains) {
  const ZBayesOptions *o = ctx->bayes;
  const int np = ctx->fit->p;
  int32_t m = 0;
  *chains = nullptr;
  void *store = ctx->bayesstores[0];
  if (tb->diag[ZDIAG_GELMAN].obj && store && o->chain > 1) {
    *chains =
        static_cast<double *>(zbayesalloc(ctx->fit->pool, 16 * uint64_t(np) * uint64_t(o->chain)));
    vxStoreModeSet(store, 0);
    while (m < o->chain &&
           (uint32_t(vxStoreRead(store, *chains + 2 * int64_t(np) * m, 16 * int64_t(np))) &
            0x803fffffu) == 0)
      m++;
  }
  ZMcmcGelman *g = s->gelman;
  g->enabled = m > 1;
  if (g->enabled) {
    g->m = m;
    g->sums = static_cast<double *>(zbayesalloc(ctx->fit->pool, 16 * uint64_t(m)));
    g->sumsq = g->sums + m;
    g->alpha = o->gelmanalpha;
    const int64_t half = o->nmc / 2;
    g->n = int32_t(retained(o->nmc, o->thin) - retained(half, o->thin));
  }
  return m;
}

// The posterior covariance (Σ x x' − s s'/N)/N of the summarised parameters, N the kept draws,
// and their correlation, as STATISTICS= asks for them.
void postmatrices(ZProcContext *ctx, const SampleRead &r) {
  const ZBayesOptions *o = ctx->bayes;
  const ZBayesRun *run = o->run;
  const int nn = run->nnames, np = ctx->fit->p;
  ZPool *pool = ctx->fit->pool;
  const int64_t N = o->kept;
  const int64_t P = int64_t(np) * (np + 1) / 2;
  auto *blk = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(P + 2 * np + 1)));
  auto *labels =
      static_cast<ZOutLabelRec *>(zbayesalloc(pool, sizeof(ZOutLabelRec) * uint64_t(np + 1)));
  double *sums = blk + P, *x = sums + np;
  int mm = 0;
  for (int j = 0; j < nn; j++)
    if (r.namepar[j] >= 0 && mm < np) labels[mm++] = ZOutLabelRec{run->names[j], run->namelens[j]};
  const int64_t pm = int64_t(mm) * (mm + 1) / 2;
  if (N < 2) {
    for (int64_t i = 0; i < pm; i++) blk[i] = ZMISSING;
  } else {
    int64_t k = 0;
    zbayeseachobs(r.ds, r.list, [&] {
      if (k >= r.cap) return false;
      int i = 0;
      for (int j = 0; j < nn; j++)
        if (r.namepar[j] >= 0 && i < mm) x[i++] = r.row[1 + j];
      zpackrank1(x, mm, 1.0, blk);
      for (int t = 0; t < mm; t++) sums[t] += x[t];
      return ++k < r.cap;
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
    zoutcheck(zobjcall(ctx->outmgr, nullptr, vxOutMatrixEmit, 18, a));
  };
  if (o->statmask & 8) matrix("Stat.Velmora.PostCov", "Cov", 928, 801);
  if (o->statmask & 4) {
    if (N > 1) zcovtocorr(mm, blk, x);
    matrix("Stat.Velmora.PostCorr", "Corr", 929, 715);
  }
}

}  // namespace

int zbayestables(ZProcContext *ctx, void *dataset, void *readlist) {
  ZBayesOptions *o = ctx->bayes;
  ZBayesRun *run = o ? o->run : nullptr;
  ZBayesTabs *tb = run ? run->tabs : nullptr;
  ZFitState *fs = ctx->fit;
  auto *ds = static_cast<ZDsReader *>(dataset);
  if (!tb || !tb->summ || !fs || !ds) return 0;
  ZMcmcSummary *s = tb->summ;
  const int nn = run->nnames;

  const int32_t *namepar = zbayesnamepar(ctx, true);
  // The sample is read through a list of this routine's own (its row is bound here).
  (void)readlist;
  ZDsVarList *list = nullptr;
  double *row = zbayesreadlist(ctx, ds, &list);
  if (!row) return 0;
  // Draws read per parameter: never more than the summary object holds.
  const int64_t cap = s->capacity < o->kept ? s->capacity : o->kept;
  const SampleRead r{ds, list, row, namepar, cap};

  const int np = fs->p;
  double *chains = nullptr;
  const int32_t m = gelmaninputs(ctx, tb, s, &chains);
  const bool gelman = m > 1;
  ZMcmcGelman *g = s->gelman;

  // The diagnostic tables of the group: those defined, the Gelman-Rubin table only with more
  // than one chain.
  auto diagon = [&](int d) { return tb->diag[d].obj && (!kDiag[d].chains || gelman); };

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
    if (tb->postsumm.obj) ztabemit(&tb->postsumm);
    if (tb->postint.obj) {
      const ZMcmcQuantiles *q = s->quant;
      const ZMcmcHpd *h = s->hpd;
      for (int i = 0; i < q->eqtlen; i++) {
        tb->row[0] = q->alphas[i];
        tb->row[1] = q->intervals[2 * i];
        tb->row[2] = q->intervals[2 * i + 1];
        tb->row[3] = i < h->hpdlen ? h->intervals[2 * i] : ZMISSING;
        tb->row[4] = i < h->hpdlen ? h->intervals[2 * i + 1] : ZMISSING;
        ztabemit(&tb->postint);
      }
    }
    for (int d = 0; d < ZBAYES_NDIAG; d++)
      if (diagon(d)) ztabemit(&tb->diag[d]);
  }

  if (o->statmask) {
    ZOutHandle *grp = groupopen(ctx, "Stats", 722);
    if (tb->postsumm.obj) zbayesbindclose(ctx, &tb->postsumm, "Stat.Velmora.PostSummaries");
    if (tb->postint.obj) zbayesbindclose(ctx, &tb->postint, "Stat.Velmora.PostIntervals");
    if (o->statmask & 12) postmatrices(ctx, r);
    zoutcheck(zobjrelease(grp));
  }

  if (o->diagmask) {
    ZOutHandle *grp = groupopen(ctx, "PostDiagnostic", 723);
    for (int d = 0; d < ZBAYES_NDIAG; d++) {
      if (!diagon(d)) continue;
      ZOutAttr a[10];
      const int n = kDiag[d].bindattrs ? kDiag[d].bindattrs(a, s, o) : 0;
      zbayesbindclose(ctx, &tb->diag[d], kDiag[d].path, n, a);
    }
    zoutcheck(zobjrelease(grp));
  }
  return result;
}

// Set-up of a run's Bayesian analysis (once, before the first BY group): the prior combination
// against the model, the parameter name table (a name and a label per parameter), the
// retained-draw count, and the output objects PosteriorSample, CoeffPrior, ParmPrior,
// InitialValues and FitStatistics (the tables only when printing), under the section title
// "Bayesian Analysis".
#include <cstdio>
#include <cstring>
#include <iterator>

#include "bayes/zbayesrun.h"
#include "bayes/zbayestab.h"
#include "core/zprocctx.h"
#include "design/zcolnames.h"
#include "design/zdesign.h"
#include "host/zfield.h"
#include "host/zhostctx.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "bayes/zbayesgroup.h"
#include "numeric/zmissing.h"

namespace {

[[noreturn]] void refuse(int number) {
  vxMessageIssue(325, number);
  vxStepEnd(ZRC_USER, 0);
  __builtin_unreachable();
}

void *runalloc(uint64_t bytes) { return zmemget(ztaskpool(), bytes, ZPOOL_TABLE); }

// The evaluation counts' columns of PosteriorSample, each "nEval_" and its parameter's name, cut
// to the longest name a variable may have (a long name would be refused where the sample is
// written); a name that then repeats an earlier one, case aside, is numbered at its end (2, 3,
// ...) within that length until it is new.
void evalcols(const ZProcContext *ctx, ZBayesRun *run) {
  const int nn = run->nnames;
  const int W = ctx->namemax > 0 && ctx->namemax <= 32 ? ctx->namemax : 32;
  auto *names = static_cast<char *>(runalloc(uint64_t(nn) * uint64_t(W + 1) + 1));
  auto *lens = static_cast<int32_t *>(runalloc(4 * uint64_t(nn) + 4));
  bool cut = false;
  for (int j = 0; j < nn; j++) {
    char full[300];
    int len = std::snprintf(full, sizeof full, "nEval_%.*s", int(run->namelens[j]), run->names[j]);
    if (len > W) len = int(zutf8cut(full, uint64_t(len), uint64_t(W))), cut = true;
    std::memcpy(names + int64_t(j) * (W + 1), full, size_t(len));
    lens[j] = len;
  }
  auto repeats = [&](int j) {
    for (int i = 0; i < j; i++)
      if (zfldcmpci(names + int64_t(i) * (W + 1), lens[i], names + int64_t(j) * (W + 1), lens[j],
                    0) == 0 &&
          lens[i] == lens[j])
        return true;
    return false;
  };
  for (int j = 0; cut && j < nn; j++) {
    char *nm = names + int64_t(j) * (W + 1);
    const int base = lens[j];
    for (int k = 2; repeats(j); k++) {
      char digits[16];
      const int nd = std::snprintf(digits, sizeof digits, "%d", k);
      const int at = base + nd <= W ? base : int(zutf8cut(nm, uint64_t(base), uint64_t(W - nd)));
      std::memcpy(nm + at, digits, size_t(nd));
      lens[j] = at + nd;
    }
  }
  run->evalnames = static_cast<char **>(runalloc(8 * uint64_t(nn) + 8));
  run->evallens = lens;
  for (int j = 0; j < nn; j++) {
    run->evalnames[j] = names + int64_t(j) * (W + 1);
    zbayescol(&run->post, 5, run->evalnames[j], lens[j], nullptr, &run->evals[j], 0,
              "GenericVariable");
  }
}

// A copy of a catalogued text of set 325 (the run's pool).
char *msgtext(int number, int32_t *len) {
  const char *t = nullptr;
  int64_t n = 0;
  if (vxMessageTextGet(325, number, &t, &n) != 0 || !t) n = 0;
  char *c = static_cast<char *>(runalloc(uint64_t(n) + 1));
  if (n) std::memcpy(c, t, size_t(n));
  *len = int32_t(n);
  return c;
}

// A copy of TEXT (at most 255 characters) in the run's pool.
char *copytext(const char *text, int32_t *len) {
  const size_t n = size_t(zutf8cut(text, std::strlen(text), 255));
  char *c = static_cast<char *>(runalloc(n + 1));
  std::memcpy(c, text, n);
  *len = int32_t(n);
  return c;
}

// Name and label of design column J: its own name, else its effect's; its own label, else none.
char *colname(const ZDesign *d, int j, int32_t *len) { return copytext(zbayescoltext(d, j), len); }
char *collabel(const ZDesign *d, int j, int32_t *len) {
  return copytext(zbayescollabel(d, j), len);
}

void dcol(ZOutTable *t, const char *name, const double *storage, const char *tcol = nullptr) {
  zbayescol(t, 5, name, -1, nullptr, storage, 0, tcol);
}

// The fixed columns of OUTPOST= beside the design columns', and the catalogue numbers (set 325)
// of the names an ancillary parameter or the intercept takes there.
constexpr const char *kOutpostFixed[] = {"Chain", "Iteration", "LogLike", "LogPost"};
constexpr int kOutpostFixedNames[] = {832, 833, 844, 845, 846};

}  // namespace

void zbayessection(ZProcContext *ctx) {
  ZOutAttr a[4];
  zattrclear(&a[0]);
  zattrint(&a[1], ZOK_OPT442, 2);
  zoutcheck(zobjcall(ctx->outmgr, nullptr, vxOutMethod439, 2, a));
  zattrclear(&a[0]);
  zattrint(&a[1], ZOK_OPT440, 3);
  zattrint(&a[2], ZOK_OPEN148, -1);
  zattrstr(&a[3], ZOK_NOTE, vxStringFromMessage(0, 739));
  zoutcheck(zobjcall(ctx->outmgr, nullptr, vxOutMethod439, 4, a));
}

namespace {

// 1. The prior combination against the model (the model set-up has dropped the Weibull- and
// exponential-scale priors of a model without an intercept); a refused one ends the step.
void priorcheck(const ZProcContext *ctx, ZBayesOptions *o, int nreg) {
  const int nanc = ctx->dist.nancillary;
  const int fam = ctx->dist.family;
  if ((o->wscale.kind || o->escale.kind) && nreg > 1) refuse(791);
  if (o->wscale.kind || o->wshape.kind) {
    if (fam != ZFAM_EV) refuse(792);
    if (o->escale.kind) refuse(793);
    if (o->gshapekind) refuse(794);
  } else {
    if (o->escale.kind && fam != ZFAM_EXP) refuse(793);
    if (o->gshapekind && fam != ZFAM_GAMMA) refuse(794);
  }
  if (fam == ZFAM_GAMMA && !o->gshapekind && !ctx->fixshape1) {
    o->gshapekind = 1;
    o->gshapemean = 0;
    o->gshapeprec = 1e-6;
  }
  if (ctx->resptype == 3 &&
      (o->escale.kind || o->wscale.kind || o->wshape.kind || o->gshapekind || o->scale.kind))
    refuse(855);
  const bool fixed = ctx->fixscale || fam == ZFAM_EXP || nanc < 1;
  if (fixed) {
    if (o->scale.kind && o->scalegiven) vxMessageIssue(325, 787);
    o->wshape.kind = 0;
    o->scale.kind = 0;
  } else if (o->scale.kind && o->wshape.kind) {
    // Only a written SCALEPRIOR= meets a Weibull-shape prior: the statement supplies the default
    // scale prior only without one.
    refuse(795);
  }
  if (ctx->fixshape1) o->gshapekind = 0;
  if (o->coeffgiven && o->wscale.kind) refuse(796);
  if (o->coeffgiven && o->escale.kind) refuse(797);
  // ABSCISSA= values must increase strictly: equal values give chords of zero width.
  if (o->abscissae)
    for (int i = 1; i < o->nabscissa; i++)
      if (!(o->abscissae[i - 1] < o->abscissae[i])) refuse(788);
}

// The design columns' names numbered, case aside, against the fixed columns of OUTPOST=, the
// names an ancillary parameter or the intercept takes there and the BY variables, which it holds
// beside them (as zcolnamesunique numbers repeated names): scale is scale2 beside Scale. Only
// with OUTPOST=: the design's own names (those of OUTEST=) stay as they are.
void outpostnames(const ZProcContext *ctx, ZBayesRun *run, int nreg) {
  if (!ctx->bayes->outpostds || nreg <= 0) return;
  const int room =
      int(std::size(kOutpostFixed) + std::size(kOutpostFixedNames)) + (ctx->nby > 0 ? ctx->nby : 0);
  auto **names = static_cast<const char **>(runalloc(8 * uint64_t(room)));
  int n = 0;
  for (const char *f : kOutpostFixed) names[n++] = f;
  for (int m : kOutpostFixedNames) {
    const char *t = nullptr;
    int64_t len = 0;
    int32_t copied = 0;
    if (vxMessageTextGet(325, m, &t, &len) == 0 && t) names[n++] = msgtext(m, &copied);
  }
  n += zbynames(ctx, names + n);
  if (!zuniquenames(run->names, nreg, names, n, ztaskpool())) return;
  for (int j = 0; j < nreg; j++) run->namelens[j] = int32_t(std::strlen(run->names[j]));
}

// 2. The run record with its name table: a name and a label per parameter; the intercept's under
// a Weibull- or exponential-scale prior and the ancillary parameters' from the catalogue.
ZBayesRun *nametable(const ZProcContext *ctx, const ZBayesOptions *o, const ZDesign *d, int nreg) {
  const int nanc = ctx->dist.nancillary;
  auto *run = static_cast<ZBayesRun *>(runalloc(sizeof(ZBayesRun)));
  run->ncols = nreg;
  run->nanc = nanc;
  run->nnames = nreg + nanc;
  run->printing = ctx->printing;
  run->coeffshown = !o->wscale.kind && !o->escale.kind;
  const int nn = run->nnames;
  run->names = static_cast<char **>(runalloc(sizeof(char *) * uint64_t(nn + 1)));
  run->namelens = static_cast<int32_t *>(runalloc(4 * uint64_t(nn + 1)));
  run->labels = static_cast<char **>(runalloc(sizeof(char *) * uint64_t(nn + 1)));
  run->labellens = static_cast<int32_t *>(runalloc(4 * uint64_t(nn + 1)));
  for (int j = 0; j < nreg; j++) {
    run->names[j] = colname(d, j, &run->namelens[j]);
    run->labels[j] = collabel(d, j, &run->labellens[j]);
  }
  outpostnames(ctx, run, nreg);
  auto texts = [&](int j, int name, int label) {
    run->names[j] = msgtext(name, &run->namelens[j]);
    run->labels[j] = msgtext(label, &run->labellens[j]);
  };
  if (nreg > 0 && o->escale.kind) texts(0, 844, 836);
  if (nreg > 0 && o->wscale.kind) texts(0, 845, 835);
  if (nanc >= 1) {
    if (o->wshape.kind) texts(nreg, 846, 834);
    else texts(nreg, 832, 832);
  }
  if (nanc >= 2) texts(nreg + 1, 833, 831);
  run->namewidth = run->labelwidth = 1;
  for (int j = 0; j < nn; j++) {
    if (run->namelens[j] > run->namewidth) run->namewidth = run->namelens[j];
    if (run->labellens[j] > run->labelwidth) run->labelwidth = run->labellens[j];
  }
  return run;
}

// The columns of the first N parameters in T, one a parameter, labelled by its label (else its
// name), their cells in STORAGE.
void parmcols(ZOutTable *t, const ZBayesRun *run, int n, double *storage) {
  for (int j = 0; j < n; j++) {
    const bool labelled = run->labellens[j] > 0;
    zbayescol(t, 5, run->names[j], run->namelens[j],
              vxStringNew(labelled ? run->labels[j] : run->names[j],
                          labelled ? run->labellens[j] : run->namelens[j]),
              &storage[j], 0, "GenericVariable");
  }
}

// 4. The prior tables, InitialValues and FitStatistics, when printing.
void printedtables(ZProcContext *ctx, const ZBayesOptions *o, ZBayesRun *run) {
  const int nreg = run->ncols, nn = run->nnames;
  if (run->coeffshown) {
    const int label = o->coeffkind == 0 ? 705 : o->coeffkind == 3 ? 707 : 706;
    zbayesopen(ctx, &run->coeffprior, "CoeffPrior", label, true, nreg);
    zbayescol(&run->coeffprior, 6, "Parameter", 9, nullptr, run->parm, run->namewidth);
    if (o->coeffkind == 0) {
      zbayescol(&run->coeffprior, 6, "Prior", 5, nullptr, run->prior, 8);
    } else {
      if (o->coeffkind == 3) {
        run->covrow = static_cast<double *>(runalloc(8 * uint64_t(nreg + 1)));
        parmcols(&run->coeffprior, run, nreg, run->covrow);
      }
      dcol(&run->coeffprior, "Mean", &run->mean);
      dcol(&run->coeffprior, "Precision", &run->precision);
    }
    ztabendcols(&run->coeffprior);
  }
  zbayesopen(ctx, &run->parmprior, "ParmPrior", 708, true, 1);
  zbayescol(&run->parmprior, 6, "Parameter", 9, nullptr, run->parm, run->labelwidth);
  zbayescol(&run->parmprior, 6, "PriorDist", 9, nullptr, run->dist, int(sizeof run->dist));
  if (o->escale.kind != ZGP_IMPROPER) {
    zbayescol(&run->parmprior, 6, "Hyperparameter1", 15, nullptr, run->hyper1, int(sizeof run->hyper1));
    dcol(&run->parmprior, "Shape", &run->value1);
    zbayescol(&run->parmprior, 6, "Hyperparameter2", 15, nullptr, run->hyper2, int(sizeof run->hyper2));
    dcol(&run->parmprior, "Scale", &run->value2);
  }
  ztabendcols(&run->parmprior);
  zbayesopen(ctx, &run->initial, "InitialValues", 714, true);
  zbayescol(&run->initial, 3, "Chain", 5, nullptr, &run->chain);
  dcol(&run->initial, "Seed", &run->seed);
  for (int j = 0; j < nn; j++)
    zbayescol(&run->initial, 5, run->names[j], run->namelens[j], vxStringNew(run->names[j], run->namelens[j]),
              &run->initvals[j], 0, "GenericVariable");
  ztabendcols(&run->initial);
  zbayesopen(ctx, &run->fitstats, "FitStatistics", 784, false);
  zbayescol(&run->fitstats, 6, "Criterion", 9, nullptr, run->prior, 35);
  dcol(&run->fitstats, "Value", &run->value);
  ztabendcols(&run->fitstats);
}

}  // namespace

int zbayesdefine(ZProcContext *ctx) {
  ZBayesOptions *o = ctx->bayes;
  if (!o) return 0;
  const ZDesign *d = ctx->request ? ctx->request->design : ctx->design;
  const int nreg = d ? int(d->ncolumns) : 0;
  priorcheck(ctx, o, nreg);
  // Plots asked for while statistical graphics are off.
  if ((o->plotmask & 28) && ctx->statgraph == 0) {
    vxMessageIssue(325, 798);
    o->plotmask &= ~28u;
  }
  // Retained draws per chain: draws 1, 1 + THIN, ... up to NMC.
  o->kept = int32_t(zbayeskept(o->nmc, o->thin));

  ZBayesRun *run = nametable(ctx, o, d, nreg);
  o->run = run;
  o->dic = o->pd = ZMISSING;
  const int nn = run->nnames;
  // The prior and INITIAL= data sets hold numbers under those names.
  zbayesinputtypes(o, run);
  run->values = static_cast<double *>(runalloc(8 * uint64_t(nn + 1)));
  run->evals = static_cast<double *>(runalloc(8 * uint64_t(nn + 1)));
  run->initvals = static_cast<double *>(runalloc(8 * uint64_t(nn + 1)));
  o->postname = vxStringNew("PosteriorSample", 15);

  // 3. PosteriorSample: the parameters labelled by their labels (else their names); the
  // evaluation counts last.
  zbayesopen(ctx, &run->post, "PosteriorSample", 713, false);
  if (o->allchains) zbayescol(&run->post, 3, "Chain", 5, nullptr, &run->chain);
  dcol(&run->post, "Iteration", &run->iteration);
  parmcols(&run->post, run, nn, run->values);
  dcol(&run->post, "LogLike", &run->loglike, "GenericVariable");
  dcol(&run->post, "LogPost", &run->logpost, "GenericVariable");
  if (o->neval) evalcols(ctx, run);
  ztabendcols(&run->post);
  if (!ctx->printing) return 0;

  // 4. The section title, then the tables; the summary object and the posterior tables
  // (zbayestables.cpp).
  zbayessection(ctx);
  printedtables(ctx, o, run);
  zbayestabdefine(ctx);
  return 0;
}

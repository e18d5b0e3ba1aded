// Set-up of a run's Bayesian analysis (once, before the first BY group): the prior combination
// against the model, the parameter name table, the retained-draw count, and the output objects
// PosteriorSample, CoeffPrior, ParmPrior, InitialValues and FitStatistics (the tables only when
// printing).
#include <cstdio>
#include <cstring>

#include "bayes/zbayesrun.h"
#include "bayes/zbayestab.h"
#include "core/zprocctx.h"
#include "design/zdesign.h"
#include "host/zhostctx.h"
#include "host/zsvc_core.h"
#include "bayes/zbayesgroup.h"

namespace {

void check(int32_t st) {
  if (st < 0) zstatuschk(uint32_t(st));
}

[[noreturn]] void refuse(int number) {
  vxMessageIssue(325, number);
  vxStepEnd(2000, 0);
  __builtin_unreachable();
}

void *runalloc(uint64_t bytes) {
  ZPool *pool = ztaskpool();
  void *p = pool->alloc(pool, bytes ? bytes : 8, 0x3006);
  if (!p) {
    vxNoMemoryReport(int64_t(bytes));
    vxStepEnd(1016, 0);
  }
  return p;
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

// The name of design column J: its own name, else its effect's.
char *colname(const ZDesign *d, int j, int32_t *len) {
  const char *name = d && d->colnames && d->colnames[j] ? d->colnames[j] : nullptr;
  if (!name && d)
    for (int k = 0; k < d->neffects; k++)
      if (j >= int(d->effects[k].firstcol) && j < int(d->effects[k].firstcol) + d->effects[k].ncols)
        name = d->effects[k].name;
  if (!name || !*name) name = j == 0 ? "Intercept" : "Parameter";
  size_t n = std::strlen(name);
  if (n > 255) n = 255;
  char *c = static_cast<char *>(runalloc(n + 1));
  std::memcpy(c, name, n);
  *len = int32_t(n);
  return c;
}

ZOutHandle *openobj(ZProcContext *ctx, const char *name, int set, int number) {
  ZOutAttr a[6];
  zattrtext(&a[0], ZOK_SYSTEM, "kwp", 3);
  zattrtext(&a[1], ZOK_KIND, "data", 4);
  zattrhandle(&a[2], ZOK_NEWOBJ, nullptr);
  zattrint(&a[3], ZOK_OPEN148, -1);
  zattrstr(&a[4], ZOK_NAME, vxStringNew(name, int64_t(std::strlen(name))));
  zattrstr(&a[5], ZOK_LABEL, vxStringFromMessage(set, number));
  check(zobjcall(ctx->outmgr, nullptr, vxOutObjectOpen, 6, a));
  return reinterpret_cast<ZOutHandle *>(a[2].value);
}

void column(ZOutHandle *t, int type, const char *name, int64_t len, ZHostString *label,
            const void *storage, int textlen = 0, const char *tcol = nullptr) {
  ZOutAttr a[6];
  int n = 0;
  zattrint(&a[n++], ZOK_COLTYPE, type);
  zattrstr(&a[n++], ZOK_NAME, vxStringNew(name, len));
  zattrstr(&a[n++], ZOK_LABEL, label ? label : vxStringNew(name, len));
  zattraddr(&a[n++], ZOK_STORAGE, ZOT_STORAGE, storage);
  if (textlen) zattrint(&a[n++], ZOK_TEXTLEN, textlen);
  if (tcol) zattrstr(&a[n++], ZOK_TEMPLATE, vxStringNew(tcol, int64_t(std::strlen(tcol))));
  check(zobjcall(t, nullptr, vxOutColumnDefine, uint64_t(n), a));
}

void dcol(ZOutHandle *t, const char *name, const double *storage, const char *tcol = nullptr) {
  column(t, 5, name, int64_t(std::strlen(name)), nullptr, storage, 0, tcol);
}

void endcols(ZOutHandle *t) { check(zobjcall(t, nullptr, vxOutColumnsEnd, 0, nullptr)); }

}  // namespace

int zbayesdefine(ZProcContext *ctx) {
  ZBayesOptions *o = ctx->bayes;
  if (!o) return 0;
  const ZDesign *d = ctx->request ? ctx->request->design : ctx->design;
  const int nreg = d ? int(d->ncolumns) : 0;
  const int nanc = ctx->dist.nancillary;
  const int fam = ctx->dist.family;

  // 1. The prior combination (the model set-up has dropped the Weibull- and exponential-scale
  // priors of a model without an intercept).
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
      (o->escale.kind || o->wscale.kind || o->wshape.kind || o->scale.kind)) refuse(855);
  const bool fixed = ctx->fixscale || fam == ZFAM_EXP || nanc < 1;
  if (fixed) {
    if (o->scale.kind && o->scalegiven) vxMessageIssue(325, 787);
    o->wshape.kind = 0;
    o->scale.kind = 0;
  } else if (o->scale.kind && o->wshape.kind && o->scalegiven) {
    refuse(795);
  } else if (o->scale.kind && o->wshape.kind) {
    o->scale.kind = 0;   // the default scale prior gives way to the Weibull-shape prior
  }
  if (ctx->fixshape1) o->gshapekind = 0;
  if (o->coeffgiven && o->wscale.kind) refuse(796);
  if (o->coeffgiven && o->escale.kind) refuse(797);
  // ABSCISSA= values must increase strictly: equal values give chords of zero width.
  if (o->abscissae)
    for (int i = 1; i < o->nabscissa; i++)
      if (!(o->abscissae[i - 1] < o->abscissae[i])) refuse(788);
  // Plots asked for while statistical graphics are off.
  if ((o->plotmask & 28) && ctx->statgraph == 0) {
    vxMessageIssue(325, 798);
    o->plotmask &= ~28u;
  }
  // Retained draws per chain: draws 1, 1 + THIN, ... up to NMC.
  o->kept = int32_t(zbayeskept(o->nmc, o->thin));

  // 2. The name table.
  auto *run = static_cast<ZBayesRun *>(runalloc(sizeof(ZBayesRun)));
  o->run = run;
  run->ncols = nreg;
  run->nanc = nanc;
  run->nnames = nreg + nanc;
  run->printing = ctx->printing;
  run->coeffshown = !o->wscale.kind && !o->escale.kind;
  run->names = static_cast<char **>(runalloc(sizeof(char *) * uint64_t(run->nnames + 1)));
  run->namelens = static_cast<int32_t *>(runalloc(4 * uint64_t(run->nnames + 1)));
  for (int j = 0; j < nreg; j++) run->names[j] = colname(d, j, &run->namelens[j]);
  if (nreg > 0 && o->escale.kind) run->names[0] = msgtext(844, &run->namelens[0]);
  if (nreg > 0 && o->wscale.kind) run->names[0] = msgtext(845, &run->namelens[0]);
  if (nanc >= 1) run->names[nreg] = msgtext(o->wshape.kind ? 846 : 832, &run->namelens[nreg]);
  if (nanc >= 2) run->names[nreg + 1] = msgtext(833, &run->namelens[nreg + 1]);
  run->namewidth = 9;
  for (int j = 0; j < run->nnames; j++)
    if (run->namelens[j] > run->namewidth) run->namewidth = run->namelens[j];
  run->values = static_cast<double *>(runalloc(8 * uint64_t(run->nnames + 1)));
  run->evals = static_cast<double *>(runalloc(8 * uint64_t(run->nnames + 1)));
  run->initvals = static_cast<double *>(runalloc(8 * uint64_t(run->nnames + 1)));
  o->postname = vxStringNew("PosteriorSample", 15);

  // 3. PosteriorSample.
  run->post = openobj(ctx, "PosteriorSample", 325, 9101);
  if (o->allchains) dcol(run->post, "Chain", &run->chain);
  dcol(run->post, "Iteration", &run->iteration);
  for (int j = 0; j < run->nnames; j++)
    column(run->post, 5, run->names[j], run->namelens[j], nullptr, &run->values[j], 0, "GenericVariable");
  if (o->neval)
    for (int j = 0; j < run->nnames; j++) {
      char nm[300];
      int len = std::snprintf(nm, sizeof nm, "nEval_%.*s", int(run->namelens[j]), run->names[j]);
      column(run->post, 5, nm, len, nullptr, &run->evals[j]);
    }
  dcol(run->post, "LogLike", &run->loglike);
  dcol(run->post, "LogPost", &run->logpost);
  endcols(run->post);
  if (!ctx->printing) return 0;

  // 4. The tables.
  if (run->coeffshown) {
    run->coeffprior = openobj(ctx, "CoeffPrior", 325, o->coeffkind ? 9103 : 9102);
    column(run->coeffprior, 6, "Parameter", 9, nullptr, run->parm, run->namewidth);
    if (o->coeffkind == 0) {
      column(run->coeffprior, 6, "Prior", 5, nullptr, run->prior, 8);
    } else {
      dcol(run->coeffprior, "Mean", &run->mean);
      dcol(run->coeffprior, "Precision", &run->precision);
      if (o->coeffkind == 3) {
        run->covrow = static_cast<double *>(runalloc(8 * uint64_t(nreg + 1)));
        for (int j = 0; j < nreg; j++)
          column(run->coeffprior, 5, run->names[j], run->namelens[j], nullptr, &run->covrow[j], 0,
                 "GenericVariable");
      }
    }
    endcols(run->coeffprior);
  }
  run->parmprior = openobj(ctx, "ParmPrior", 325, 9104);
  column(run->parmprior, 6, "Parameter", 9, nullptr, run->parm, run->namewidth);
  column(run->parmprior, 6, "PriorDist", 9, vxStringFromMessage(325, 9108), run->dist, 8);
  column(run->parmprior, 6, "Hyperparameter1", 15, vxStringNew("", 0), run->hyper1, 5);
  column(run->parmprior, 5, "Shape", 5, vxStringNew("", 0), &run->value1);
  column(run->parmprior, 6, "Hyperparameter2", 15, vxStringNew("", 0), run->hyper2, 13);
  column(run->parmprior, 5, "Scale", 5, vxStringNew("", 0), &run->value2);
  endcols(run->parmprior);
  run->initial = openobj(ctx, "InitialValues", 325, 9105);
  dcol(run->initial, "Chain", &run->initchain);
  dcol(run->initial, "Seed", &run->seed);
  for (int j = 0; j < run->nnames; j++)
    column(run->initial, 5, run->names[j], run->namelens[j], nullptr, &run->initvals[j], 0, "GenericVariable");
  endcols(run->initial);
  run->fitstats = openobj(ctx, "FitStatistics", 325, 9106);
  column(run->fitstats, 6, "Criterion", 9, vxStringNew("", 0), run->criterion, 40);
  dcol(run->fitstats, "Value", &run->value);
  endcols(run->fitstats);
  // The summary object and the posterior tables (zbayestables.cpp).
  zbayestabdefine(ctx);
  return 0;
}

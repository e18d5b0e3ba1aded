// The Bayesian analysis of one BY group after its maximum-likelihood fit: the coefficient prior,
// relative priors, the prior tables, the sampler's start-up and chains written to the
// PosteriorSample object, the OUTPOST= hand-over, DIC and pD, and the summary tables. The fit's
// parameter vector, derivatives and status are restored afterwards for the hand-over to the
// post-fitting bridge.
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

#include "bayes/zbayesgroup.h"
#include "bayes/zbayesrun.h"
#include "bayes/zbayestab.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zconst.h"
#include "numeric/zexpchk.h"
#include "numeric/zmissing.h"
#include "rng/zrngstream.h"

namespace {

void pad(char *cell, size_t width, const char *text, size_t len) {
  std::memset(cell, ' ', width);
  std::memcpy(cell, text, len < width ? len : width);
}

// CELL (WIDTH bytes) blank-filled, then the catalogued text 325/NUMBER over its first LEN bytes.
void padmsg(char *cell, size_t width, int number, size_t len) {
  const char *t = nullptr;
  int64_t n = 0;
  if (vxMessageTextGet(325, number, &t, &n) != 0 || !t) n = 0;
  std::memset(cell, ' ', width);
  const size_t k = size_t(n) < len ? size_t(n) : len;
  std::memcpy(cell, t ? t : "", k < width ? k : width);
}
template <size_t W>
void padmsg(char (&cell)[W], int number) {
  padmsg(cell, W, number, W);
}

void method451(ZProcContext *ctx, bool ds) {
  ZOutAttr a;
  zattrtext(&a, ZOK_HANDLE, "DS", 2);
  zoutcheck(zobjcall(ctx->outmgr, nullptr, vxOutMethod451, ds ? 1 : 0, ds ? &a : nullptr));
}

struct Group {
  ZProcContext *ctx;
  ZBayesGroup *b;
  ZBayesRun *run;
  int32_t *namepar;   // per name: its parameter, or -1
  double *starts;     // INITIAL= starts (n doubles each), or null
  int32_t nstarts;
};

// The special missing value ._ (code byte 0xD2): the Seed of chains after the first.
double zbayesmissing(char) { return std::bit_cast<double>(uint64_t{0xFFFFD20000000000}); }

// The natural-scale value of parameter A of a point in the sampler's start coordinates.
void initrow(Group *g, const double *theta) {
  ZBayesGroup *b = g->b;
  double *v = b->tmp2;
  std::memcpy(v, theta, 8 * size_t(b->n));
  if (b->lambda) v[0] = zexpchk(v[0]);
  else zbayesfromcentred(b, v);
  if (b->nanc >= 1 && b->mask[b->nc] == '1') v[b->nc] = zexpchk(v[b->nc]);
  for (int j = 0; j < g->run->nnames; j++) {
    const int a = g->namepar[j];
    g->run->initvals[j] = a >= 0 ? v[a] : ZMISSING;
  }
}

// Further chains: from the following complete INITIAL= observations when there are any (the
// chains end with them), else from the default start; each with its InitialValues row.
int chainstart(void *user, int32_t chain, double *theta) {
  auto *g = static_cast<Group *>(user);
  if (g->starts) {
    if (chain > g->nstarts) return 0;
    std::memcpy(theta, g->starts + int64_t(chain - 1) * g->b->n, 8 * size_t(g->b->n));
  }
  g->run->chain = chain;
  if (g->run->initial.obj) {
    g->run->seed = zbayesmissing('_');
    initrow(g, theta);
    ztabemit(&g->run->initial);
  }
  return 1;
}

void samplerow(void *user, int32_t chain, int64_t count, const double *vals, const double *evals,
               double lpost, double ll) {
  auto *g = static_cast<Group *>(user);
  ZBayesRun *run = g->run;
  const ZBayesOptions *o = g->b->o;
  run->chain = chain;
  run->iteration = double(int64_t(o->nbi > 0 ? o->nbi : 0) + count);
  for (int j = 0; j < run->nnames; j++) {
    const int a = g->namepar[j];
    run->values[j] = a >= 0 ? vals[a] : ZMISSING;
    run->evals[j] = a >= 0 ? evals[a] : ZMISSING;
  }
  run->loglike = ll;
  run->logpost = lpost;
  ztabemit(&run->post);
}

// Relative priors from the maximum-likelihood estimates (natural scale). 0, or 1 after a message.
int relative(Group *g, const double *est) {
  ZBayesGroup *b = g->b;
  ZBayesOptions *o = b->o;
  const int nc = b->nc;
  const double s = b->nanc >= 1 ? est[nc] : 1.0;
  if (o->scale.kind && !zismissing(o->scale.relshape)) {
    o->scale.shape = s * o->scale.relshape;
    o->scale.iscale = o->scale.relshape;
  }
  if (o->wshape.kind) {
    if (s < ZEPS) {
      vxMessageIssue(325, 857);
      return 1;
    }
    if (!zismissing(o->wshape.relshape)) {
      o->wshape.shape = o->wshape.relshape / s;
      o->wshape.iscale = o->wshape.relshape;
    }
  }
  if (o->wscale.kind || o->escale.kind) {
    const double b0 = b->intpos >= 0 ? est[b->intpos] : 0.0;
    const bool rel = !zismissing(o->wscale.relshape) || !zismissing(o->escale.relshape);
    // lambda = exp(b0) must be a finite number, and positive for a relative shape.
    if (b0 >= ZEXPMAX || (rel && b0 <= -708.0)) {
      vxMessageIssue(325, 856);
      return 1;
    }
    for (ZGammaPrior *p : {&o->wscale, &o->escale})
      if (p->kind == ZGP_GAMMA && !zismissing(p->relshape)) {
        p->shape = std::exp(b0) * p->relshape;
        p->iscale = p->relshape;
      }
  }
  if (o->gshapekind && !zismissing(o->gshaperelvar) && b->nanc >= 2) {
    // Precision 1 / (c se^2), se the shape's maximum-likelihood standard error.
    double *se = b->wvec;
    zbayesmlse(b, se);
    const double u = o->gshaperelvar * se[nc + 1] * se[nc + 1];
    o->gshapeprec = u < ZBAYES_TINY ? ZBAYES_HUGE : 1.0 / u;
  }
  return 0;
}

void priortables(Group *g) {
  ZProcContext *ctx = g->ctx;
  ZBayesRun *run = g->run;
  ZBayesGroup *b = g->b;
  const ZBayesOptions *o = b->o;
  const size_t w = size_t(run->namewidth);
  if (run->coeffprior.obj) {
    const bool full = b->form == ZBP_COV || b->form == ZBP_COVMEAN;
    if (o->coeffkind == 0) padmsg(run->prior, 9107);
    // INPUT= without a covariance matrix: the matrix columns stay missing.
    if (run->covrow && !full)
      for (int jj = 0; jj < run->ncols; jj++) run->covrow[jj] = ZMISSING;
    for (int j = 0; j < run->ncols; j++) {
      const int a = g->namepar[j];
      if (a < 0 || b->mask[a] != '1') continue;
      pad(run->parm, w, run->names[j], size_t(run->namelens[j]));
      int i = 0;
      while (i < b->P && b->active[i] != a) i++;
      run->mean = i < b->P ? b->pmean[i] : 0.0;
      run->precision = b->form == ZBP_COV || b->form == ZBP_COVMEAN ? ZMISSING
                       : i < b->P ? b->pprec[i] : 0.0;
      // The covariance row over the sampled coefficients, missing for the others.
      if (run->covrow && full)
        for (int jj = 0; jj < run->ncols; jj++) {
          const int a2 = g->namepar[jj];
          run->covrow[jj] = b->pcov && a2 >= 0 && b->mask[a2] == '1'
                                ? b->pcov[a >= a2 ? int64_t(a) * (a + 1) / 2 + a2 : int64_t(a2) * (a2 + 1) / 2 + a]
                                : ZMISSING;
        }
      ztabemit(&run->coeffprior);
    }
    // INPUT= without a covariance matrix is shown as independent normal priors, CONDITIONAL or
    // not.
    const char *path = o->coeffkind == 0 ? "Stat.Velmora.IndepUniformPrior"
                       : full ? (ctx->conditional ? "Stat.Velmora.NormalPriorCond" : "Stat.Velmora.NormalPrior")
                       : ctx->conditional && o->coeffkind != 3 ? "Stat.Velmora.IndepNormalPriorCond"
                                                               : "Stat.Velmora.IndepNormalPrior";
    zbayesbindclose(ctx, &run->coeffprior, path);
  }
  if (!run->parmprior.obj) return;
  // The rows name the parameters by their labels.
  bool any = false;
  const size_t lw = size_t(run->labelwidth);
  auto label = [&](int j) { pad(run->parm, lw, run->labels[j], size_t(run->labellens[j])); };
  padmsg(run->hyper1, 833);
  padmsg(run->hyper2, 843);
  auto gamma = [&](int j, const ZGammaPrior &p) {
    label(j);
    if (p.kind == ZGP_IMPROPER) {
      padmsg(run->dist, sizeof run->dist, 839, 8);
      run->value1 = run->value2 = ZMISSING;
    } else {
      padmsg(run->dist, sizeof run->dist, 838, 5);
      run->value1 = p.shape;
      run->value2 = p.iscale;
    }
    ztabemit(&run->parmprior);
    any = true;
  };
  if (b->lambda) gamma(0, o->wscale.kind ? o->wscale : o->escale);
  if (b->nanc >= 1 && b->mask[b->nc] == '1') {
    if (b->wshape) gamma(run->ncols, o->wshape);
    else if (o->scale.kind) gamma(run->ncols, o->scale);
  }
  if (b->nanc >= 2 && o->gshapekind && b->mask[b->nc + 1] == '1') {
    label(run->ncols + 1);
    padmsg(run->dist, sizeof run->dist, 837, 6);
    padmsg(run->hyper1, 840);
    padmsg(run->hyper2, 842);
    run->value1 = o->gshapemean;
    run->value2 = o->gshapeprec;
    ztabemit(&run->parmprior);
    any = true;
  }
  if (any) zbayesbindclose(ctx, &run->parmprior, "Stat.Velmora.OtherParameterPrior");
}

// The end of a group whose Bayesian analysis stopped: 1, as for a failed fit (the groups before
// and after it keep their output), and with OUTPOST= a note that the group has no rows there,
// naming the group under BY (a step none of whose groups has rows there writes the data set
// with no rows: zbayesend).
int stopped(ZProcContext *ctx) {
  if (ctx->bayes->outpostds) {
    void *line = nullptr;
    if (ctx->nby > 0 && ctx->input && vxDsAuxOpen(ctx->input, &line) > 0 && line)
      vxMessageIssue(325, 9122, static_cast<const char *>(line));
    else
      vxMessageIssue(325, 9123);
  }
  return 1;
}

// The fit as the tables and the bridge know it, saved before the analysis and restored after.
struct SavedFit {
  double *x;  // the parameter vector, then the gradient and the packed Hessian
  double ll, ll2, ridge;
  int32_t iter;
  uint8_t usable;
};

SavedFit savefit(ZFitState *fs) {
  const int n = fs->p;
  const int64_t hp = int64_t(n) * (n + 1) / 2;
  auto *x = static_cast<double *>(zbayesalloc(fs->pool, 8 * uint64_t(2 * n + hp + 1)));
  std::memcpy(x, fs->x, 8 * size_t(n));
  std::memcpy(x + n, fs->g, 8 * size_t(n));
  std::memcpy(x + 2 * n, fs->H, 8 * size_t(hp));
  return {x, fs->ll, fs->ll2, fs->ridge, fs->iter, fs->usable};
}

void restorefit(ZFitState *fs, const SavedFit &s) {
  const int n = fs->p;
  const int64_t hp = int64_t(n) * (n + 1) / 2;
  std::memcpy(fs->x, s.x, 8 * size_t(n));
  std::memcpy(fs->g, s.x + n, 8 * size_t(n));
  std::memcpy(fs->H, s.x + 2 * n, 8 * size_t(hp));
  fs->ll = s.ll;
  fs->ll2 = s.ll2;
  fs->ridge = s.ridge;
  fs->iter = s.iter;
  fs->usable = s.usable;
}

// The group's priors from the fit's estimates EST: the coefficient prior, relative priors and the
// prior tables. 0, or 1 after a message.
int priors(Group *g, const double *est) {
  ZBayesGroup *b = g->b;
  const ZBayesRun *run = g->run;
  // One map from names to parameters (a column the group lacks or the fit dropped has none).
  g->namepar = zbayesnamepar(g->ctx, false);
  for (int j = 0; j < run->nnames; j++)
    if (const int a = g->namepar[j]; a >= 0) {
      b->names[a] = run->names[j];
      b->namelens[a] = run->namelens[j];
    }
  if (b->o->coeffkind == 3 ? zbayespriorinput(b, run, g->namepar) != 0 : zbayesprior(b) != 0)
    return 1;
  if (relative(g, est) != 0) return 1;
  if (g->ctx->printing) priortables(g);
  return 0;
}

// A posterior that the data do not bound is not sampled (1); a scale the data do not bound is
// sampled after a warning; then start-up (the way the coefficients are drawn). The choices are
// the group's plan, in the log under DEBUG.
int plancheck(Group *g) {
  ZBayesGroup *b = g->b;
  ZBayesPlan &plan = b->plan;
  plan = ZBayesPlan{};
  plan.flat = zbayesflatcols(
      b, static_cast<int32_t *>(zbayesalloc(g->ctx->fit->pool, 4 * uint64_t(b->nc + 1))));
  plan.rows = b->fast ? b->fast->n : 0;
  plan.check = plan.rows <= 0 ? ZBW_NOROWS : plan.flat == 0 ? ZBW_NOFLAT : ZBW_YES;
  plan.scale = plan.dirs = ZBW_IMPROPER;
  const auto t0 = std::chrono::steady_clock::now();
  plan.checkrc = zbayesimproper(b);
  if (plan.checkrc == 0) plan.checkrc = zbayesscalezero(b);
  plan.checkms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  bool stop = plan.checkrc != 0;
  if (!stop) {
    zbayesscalebound(b);
    stop = zbayesstart(b) != 0;
  }
  if (g->ctx->debug) zbayesplanlog(b);
  return stop ? 1 : 0;
}

// The chains written to PosteriorSample (and InitialValues), with L the mean log-likelihood of the
// kept draws and M the log-likelihood at the posterior mean. Further chains, for the Gelman-Rubin
// diagnostic, only when its table is asked for: from the INITIAL= observations after the first
// when there are any, else NCHAIN around the mode. 0, or non-zero after a message.
int chains(Group *g, double *L, double *M) {
  ZProcContext *ctx = g->ctx;
  ZBayesGroup *b = g->b;
  ZBayesOptions *o = b->o;
  ZBayesRun *run = g->run;
  const bool gelman = ctx->printing && (o->diagmask & 2);
  if (o->initialds) {
    if (zbayesinitial(b, run, g->namepar, gelman, &g->starts, &g->nstarts) != 0) return 1;
    if (g->nstarts > 0) std::memcpy(b->theta, g->starts, 8 * size_t(b->n));
    std::memcpy(b->startcopy, b->theta, 8 * size_t(b->n));
  }
  if (!(b->stream = zbayesstream(o))) return 1;
  if (!o->printposterior) method451(ctx, true);
  ZOutAttr link;
  zattraddr(&link, ZOK_DATALINK, ZOT_PHSTRINGS, &o->postname);
  ztabbind(ctx, &run->post, "Stat.Velmora.PosteriorSample", 1, &link);
  run->chain = 1;
  if (run->initial.obj) {
    run->seed = double(b->stream->seedused);
    initrow(g, b->startcopy);
    ztabemit(&run->initial);
  }
  ZBayesSink sink{samplerow, g, o->allchains, 1, nullptr, chainstart, g->nstarts > 0};
  if (gelman && (o->nchain > 1 || g->nstarts > 1)) {
    sink.nchain = g->nstarts > 0 ? g->nstarts : o->nchain;
    sink.chainstore = ctx->bayesstores[0];
    if (sink.chainstore) vxStoreModeSet(sink.chainstore, -2);
  }
  int64_t kept = 0;
  const int rc = zbayesrun(b, &sink, &kept, L, M);
  if (ctx->debug) zbayesplancost(b);
  o->chain = run->chain;   // the chain counter reached
  ZOutAttr close;
  zattrint(&close, ZOK_CLOSE300, 1);
  ztabclose(ctx, &run->post, 1, &close);
  if (!o->printposterior) method451(ctx, false);
  if (run->initial.obj) zbayesbindclose(ctx, &run->initial, "Stat.Velmora.InitialValues");
  return rc;
}

// The posterior sample as a data set (0 when none was made), handed to OUTPOST= when asked for.
uint64_t posteriords(ZProcContext *ctx, ZBayesRun *run) {
  const ZBayesOptions *o = ctx->bayes;
  uint64_t ds = 0;
  {
    ZOutAttr a[2];
    zattrstr(&a[0], ZOK_DATALINK, o->postname);
    zattraddr(&a[1], ZOK_DATASET, ZOT_STORAGE, &ds);
    if (zobjcall(ctx->outmgr, nullptr, vxOutMethod708, 2, a) < 0) ds = 0;
  }
  if (o->outpostds && ds) {
    ZOutAttr a[3];
    zattrtext(&a[0], ZOK_SYSTEM, "KWP", 3);
    zattrtext(&a[1], ZOK_KIND, "Data", 4);
    zattrhandle(&a[2], ZOK_NEWOBJ, nullptr);
    zoutcheck(zobjcall(ctx->outmgr, nullptr, vxOutObjectOpen, 3, a));
    auto *h = reinterpret_cast<ZOutHandle *>(a[2].value);
    ZOutAttr d;
    zattraddr(&d, ZOK_DATASET, ZOT_STORAGE, &ds);
    zoutcheck(zobjcall(h, nullptr, vxOutDataBind, 1, &d));
    zoutcheck(zobjcall(h, nullptr, vxOutDataCommit, 0, nullptr));
    run->postwritten = 1;
    zoutcheck(zobjrelease(h));
    method451(ctx, false);
  }
  return ds;
}

// The printed fit statistics, DIC = -2 (2L - M) and pD = -2 (L - M) (computed only for this
// table), then the summary tables, FirstChain and the diagnostic plots of the posterior sample
// DS. 0 or the summary tables' return code.
int fitstatistics(ZProcContext *ctx, ZBayesRun *run, double L, double M, uint64_t ds) {
  ZBayesOptions *o = ctx->bayes;
  const double big = ZBIG;
  const bool ok = !zismissing(L) && !zismissing(M) && std::fabs(L) < big && std::fabs(M) < big;
  o->dic = ok ? (2 * L - M) * -2.0 : ZMISSING;
  o->pd = ok ? (L - M) * -2.0 : ZMISSING;
  padmsg(run->prior, sizeof run->prior, 781, 35);
  run->value = o->dic;
  ztabemit(&run->fitstats);
  padmsg(run->prior, sizeof run->prior, 786, 35);
  run->value = o->pd;
  ztabemit(&run->fitstats);
  zbayesbindclose(ctx, &run->fitstats, "Stat.Velmora.BayesFitStatistics");
  int result = 0;
  if (o->diagmask || o->statmask) result = zbayestables(ctx, reinterpret_cast<void *>(ds), nullptr);
  // FirstChain and the diagnostic plots (zbayesplots.cpp).
  zbayesfirstchain(ctx, reinterpret_cast<void *>(ds));
  ZOutAttr a[2];
  zattrclear(&a[0]);
  zattrint(&a[1], ZOK_OPT442, 3);
  zoutcheck(zobjcall(ctx->outmgr, nullptr, vxOutMethod439, 2, a));
  return result;
}

}  // namespace

int zbayesmain(ZProcContext *ctx) {
  ZBayesOptions *o = ctx->bayes;
  ZBayesRun *run = o ? o->run : nullptr;
  ZFitState *fs = ctx->fit;
  if (!o || !run || !fs) return 0;
  if (fs->nactive < 1) {
    vxMessageIssue(325, 274);
    return stopped(ctx);
  }
  // The group's Bayesian output under the section title.
  if (ctx->printing) {
    zoutcheck(zobjcall(ctx->outmgr, nullptr, vxOutContextGet, 0, nullptr));
    zbayessection(ctx);
  }
  // The priors, the plan and the chains; the fit restored on the way out.
  const SavedFit saved = savefit(fs);
  Group g{ctx, zbayesgroupnew(ctx, fs, o, fs->pool), run, nullptr, nullptr, 0};
  double L = ZMISSING, M = ZMISSING;
  const bool sampled = priors(&g, saved.x) == 0 && plancheck(&g) == 0 && chains(&g, &L, &M) == 0;
  restorefit(fs, saved);
  if (!sampled) return stopped(ctx);

  const uint64_t ds = posteriords(ctx, run);
  const int result = ctx->printing && run->fitstats.obj ? fitstatistics(ctx, run, L, M, ds) : 0;
  if (ds) {
    ZOutAttr a;
    zattraddr(&a, ZOK_DATASET, ZOT_STORAGE, &ds);
    zoutcheck(zobjcall(ctx->outmgr, nullptr, vxOutMethod494, 1, &a));
  }
  // The post-fitting bridge's fit record receives DIC and pD as they stand.
  if (ctx->bridge && ctx->bridge->fitrecord) {
    ctx->bridge->fitrecord->dic = o->dic;
    ctx->bridge->fitrecord->pd = o->pd;
  }
  return result;
}

void zbayesend(ZProcContext *ctx) {
  ZBayesOptions *o = ctx->bayes;
  ZBayesRun *run = o ? o->run : nullptr;
  if (!o || !run || !o->outpostds || run->postwritten) return;
  void *out = nullptr;
  const int nvars = ctx->nby + 4 + 2 * run->nnames;
  if (vxDsOutputCreate(o->outpostds, nvars, 32, &out) != 0 || !out) return;
  // The columns of the posterior sample: the BY variables, then as PosteriorSample has them.
  if (ctx->nby > 0) vxDsOutputBind(out, ctx->input, ctx->bylist, ctx->nby, 0);
  double cell = 0;  // no row is written: the columns' storage is never read
  auto define = [&](const char *name, int32_t len) {
    ZVarDef d;
    vxDsVarDefInit(&d);
    d.type = 1;
    d.length = 8;
    d.name = name;
    d.namelen = uint16_t(len);
    vxDsVarDefine(out, &d, 0, &cell, 8, 0, 0);
  };
  if (o->allchains) define("Chain", 5);
  define("Iteration", 9);
  for (int j = 0; j < run->nnames; j++) define(run->names[j], run->namelens[j]);
  define("LogLike", 7);
  define("LogPost", 7);
  if (o->neval && run->evalnames)
    for (int j = 0; j < run->nnames; j++) define(run->evalnames[j], run->evallens[j]);
  vxDsOutputReady(out);
  vxDsWriteEnd(out);
}

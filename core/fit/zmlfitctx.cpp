// The fit of a BY group from the procedure context, with the iteration-history table.
#include "core/fit/zmlfitctx.h"

#include <cstdio>
#include <cstring>

#include "core/datapass/zpassplan.h"
#include "core/fit/zitertable.h"
#include "core/fit/zloglik.h"
#include "core/fit/zmlexist.h"
#include "core/fit/zmlfit.h"
#include "core/fit/zpackactive.h"
#include "core/zthreadopts.h"
#include "design/zcolnames.h"
#include "design/zdesign.h"
#include "host/zfield.h"
#include "host/zmem.h"
#include "host/zobj.h"
#include "host/zsvc_core.h"

void zinestread(ZProcContext *ctx, ZFitState *fs);

namespace {

void check(int32_t st) {
  if (st < 0) zstatuschk(uint32_t(st));
}

void itrow(ZFitState *fs, void *user) {
  auto *it = static_cast<ZIterTable *>(user);
  it->iter = fs->iter;
  it->ridge = fs->ridge;
  it->objective = fs->iter > 0 && fs->work ? -fs->work->f : fs->ll;
  zmldisplayvalues(fs, it->values);
  zitertablerow(it);
}

ZIterTable *iteropen(ZProcContext *ctx, ZFitState *fs) {
  ZIterTable *it = zitertableopen(ctx, fs->pool, fs->p, "IterHistory", vxStringFromMessage(0, 343));
  if (!it) return nullptr;
  // Parameter 0, the ordinal cut points, then the other parameters.
  const int ncut = fs->resptype == ZRESP_ORDINAL && fs->nlevels > 2 ? fs->nlevels - 2 : 0;
  const int rest = fs->p - ncut;
  auto add = [&](int i) {
    char name[64];
    int len = zmlparmname(ctx, i, name);
    zitertablecolumn(it, i, name, len, nullptr);
  };
  if (fs->p > 0) add(0);
  for (int i = rest; i < fs->p; i++) add(i);
  for (int i = 1; i < rest; i++) add(i);
  // The table's own attribute entry, once, before the column list ends: 336 = 0, 332 = 1.
  ZOutAttr o[2];
  zattrint(&o[0], ZOK_OPT336, 0);
  zattrint(&o[1], ZOK_OPT332, 1);
  check(zobjattr(it->table.obj, ZOE_SET, 2, o));
  zitertablebind(ctx, it, "stat.velmora.IterHistory");
  return it;
}

struct IterUser {
  ZProcContext *ctx;
  ZIterTable *table;
};

// The history-row callback of the fit: opens the table with the first row.
void iterrow(ZFitState *fs, void *user) {
  auto *iu = static_cast<IterUser *>(user);
  if (!iu->table) iu->table = iteropen(iu->ctx, fs);
  if (iu->table) itrow(fs, iu->table);
}

// PREFIX and NAME in the 64 bytes of BUF, NAME cut between two characters to fit; the length.
int cutname(char *buf, const char *prefix, const char *name, size_t len) {
  const size_t pl = std::strlen(prefix);
  const int n = int(zutf8cut(name, uint64_t(len), uint64_t(63 - pl)));
  return std::snprintf(buf, 64, "%s%.*s", prefix, n, name);
}

}  // namespace

int zmltablename(ZProcContext *ctx, int i, char *buf, int size) {
  const ZFitState *fs = ctx->fit;
  const ZDesign *d = ctx->request && ctx->request->design ? ctx->request->design : ctx->design;
  int len = 0;
  for (int c = 0; d && fs->colparam && c < fs->ncols && len <= 0; c++)
    if (fs->colparam[c] == i) len = zcolparmlabel(d, c, buf, size);
  return len > 0 ? len : zmlparmname(ctx, i, buf);
}

int zmlparmname(ZProcContext *ctx, int i, char *buf) {
  ZFitState *fs = ctx->fit;
  const int nk = fs->nkept;
  int len = 0;
  if (i < nk) {
    const ZDesign *d = ctx->request ? ctx->request->design : ctx->design;
    for (int j = 0; j < fs->ncols; j++) {
      if (fs->colparam[j] != i) continue;
      const char *name = d && d->colnames && d->colnames[j] ? d->colnames[j] : nullptr;
      if (!name && d) {
        for (int k = 0; k < d->neffects; k++)
          if (j >= int(d->effects[k].firstcol) && j < int(d->effects[k].firstcol) + d->effects[k].ncols)
            name = d->effects[k].name;
      }
      if (!name || !*name) name = j == 0 ? "Intercept" : "Parameter";
      // Under LN or LOG10 a column of an effect with the dose variable: the effect's (renamed)
      // name when the effect is the dose alone, else the column name with "Ln_" or "Log10_".
      const char *prefix = "";
      if (ctx->logscale && d && fs->dosevar >= 0) {
        for (int k = 0; k < d->neffects; k++) {
          const ZEffect &e = d->effects[k];
          if (j < int(e.firstcol) || j >= int(e.firstcol) + e.ncols) continue;
          bool has = false;
          for (int c = 0; c < e.ncont; c++) has |= e.cont[c] == fs->dosevar;
          if (!has) break;
          if (e.ncont == 1 && e.nallclass == 0 && e.name) name = e.name;
          else prefix = ctx->logscale == 2 ? "Log10_" : "Ln_";
          break;
        }
      }
      len = cutname(buf, prefix, name, std::strlen(name));
      break;
    }
  } else {
    int q = i - nk;
    if (q < fs->nanc) {
      len = std::snprintf(buf, 64, "%s", q == 0 ? "Scale" : "Shape");
    } else if ((q -= fs->nanc) < fs->nrates) {
      const ZParmRecord *r = ctx->parmrecs ? &ctx->parmrecs[ctx->nparmrecs + q] : nullptr;
      len = r && r->name ? cutname(buf, "", r->name, size_t(r->namelen > 0 ? r->namelen : 0))
                         : std::snprintf(buf, 64, "%s", ctx->mode == 1 ? "_C_" : "UPPERH");
    } else {
      q -= fs->nrates;
      len = std::snprintf(buf, 64, "Intercept%d", q + 2);
    }
  }
  buf[len] = 0;
  return len;
}

void zmlparmnames(ZProcContext *ctx) {
  ZFitState *fs = ctx->fit;
  const int p = fs->p;
  const int ncut = fs->resptype == ZRESP_ORDINAL && fs->nlevels > 2 ? fs->nlevels - 2 : 0;
  // The two lists are alike: one list of one host string a parameter serves as both.
  auto *list = static_cast<ZHostString **>(
      fs->pool->alloc(fs->pool, 8 * uint64_t(p > 0 ? p : 1), ZPOOL_TABLE));
  if (!list) {
    vxMessageIssue(325, 271);
    vxStepEnd(ZRC_NOMEM, 0);
    return;
  }
  fs->parmnames[0] = fs->parmnames[1] = list;
  // Width: the names' lengths, except that a cut point counts 10, 11 or 12 for numbers below
  // 10, 100 or 1000 and NAMELEN beyond.
  int32_t width = 0;
  for (int i = 0; i < p; i++) {
    char buf[72];
    const int len = zmlparmname(ctx, i, buf);
    list[i] = vxStringPrintfNew("%s", -1, buf);
    int32_t w = len;
    const int k = i - (p - ncut) + 2;   // cut-point number
    if (ncut && k >= 2) w = k < 10 ? 10 : k < 100 ? 11 : k < 1000 ? 12 : ctx->namelen;
    if (w > width) width = w;
  }
  fs->parmnamewidth = width;
}

int zmlfitctx(ZProcContext *ctx) {
  ZFitState *fs = ctx->fit;
  fs->family = ctx->dist.family;
  fs->nanc = ctx->dist.nancillary;
  fs->prep = ctx->dist.prep;
  fs->loglik = ctx->dist.loglik;
  fs->deriv = ctx->dist.deriv;
  fs->both = ctx->dist.both;
  fs->kernels = ctx->dist.kernels;
  fs->ratemodel = ctx->natmodel;
  fs->rate[0] = ctx->natrate1;
  fs->rate[1] = ctx->natrate2;
  // The estimated rates: _D_ (no statement asks for it) and _C_ (OPTC), in that order.
  fs->nrates = ctx->nnatrates;
  fs->rateest[0] = 0;
  fs->rateest[1] = 0;
  if (ctx->nnatrates >= 2) {
    fs->rateest[0] = fs->rateest[1] = 1;
  } else if (ctx->nnatrates == 1) {
    const ZParmRecord *r = ctx->parmrecs ? &ctx->parmrecs[ctx->nparmrecs] : nullptr;
    bool first = r && r->name && (std::strcmp(r->name, "_D_") == 0 || std::strcmp(r->name, "LOWERH") == 0);
    fs->rateest[first ? 0 : 1] = 1;
  }
  fs->maxiter = ctx->maxiter;
  fs->converge = ctx->converge;
  fs->singular = ctx->singular;
  fs->intercept = ctx->intercept;
  fs->scale = ctx->scale;
  fs->shape1 = ctx->shape1;
  fs->shape2 = ctx->shape2;
  fs->scalefixed = ctx->fixscale || ctx->dist.family == ZFAM_EXP;
  fs->shapefixed = ctx->fixshape1;
  fs->ninitial = ctx->ninitial;
  fs->initial = ctx->initial;
  fs->failure = ctx->failure;
  fs->bayes = ctx->bayespresent;
  fs->hookon = ctx->likhookon;
  fs->hook = ctx->likhook;
  fs->relobjective = ctx->relobjective;

  if (ctx->inest) zinestread(ctx, fs);
  // The likelihood's chunks are summed on CPUCOUNT threads under THREADS.
  {
    uint8_t threads = 0;
    int32_t cpus = 0;
    zthreadopts(&threads, &cpus);
    fs->llthreads = threads ? cpus : 0;
  }
  // Every failure of the work set-up is out of memory, after its report.
  if (zmlfitwork(fs) != 0) vxStepEnd(ZRC_NOMEM, 0);
  // The history table's columns need the parameter layout, which the initial estimates inside
  // zmlfit decide: the table opens with the first history row.
  IterUser *iu = nullptr;
  if (ctx->itprint && ctx->printing) {
    iu = static_cast<IterUser *>(fs->pool->alloc(fs->pool, sizeof(IterUser), ZPOOL_TABLE));
    if (!iu) {
      zmemfail(int64_t(sizeof(IterUser)));
    }
    iu->ctx = ctx;
    fs->itrowuser = iu;
    fs->itrow = iterrow;
  }
  // Whether the maximum exists is decided on the rows before the optimiser starts (zmlexist).
  fs->exist = zmlexist;
  fs->existarg = ctx;
  int rc = zmlfit(fs);
  fs->exist = nullptr;
  if (rc) vxStepEnd(rc, 0);
  zmlshapeexist(ctx);
  zmlrateexist(ctx);
  zmlrateflat(ctx);
  if (iu) {
    if (iu->table) zitertableclose(ctx, iu->table);
    fs->itrow = nullptr;
  }
  if (ctx->debug) {
    vxLogPrintf("newrap return code = %d", fs->newraprc);
    zpassplanlog(fs->plan);
    zllpathslog(fs->llpaths);
  }
  ctx->usable = fs->usable;
  ctx->nparms = fs->p;
  return 0;
}

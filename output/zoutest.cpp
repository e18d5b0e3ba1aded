// The OUTEST= data set: its definition once per step (zoutestdef) and, per BY group, a PARMS
// row with the estimates and, with COVOUT, one COV row per parameter (zoutestrows).
//
// Variables: _MODEL_, _NAME_, _TYPE_, _DIST_, _STATUS_, _LNLIKE_, the response, design column
// 0, for an ordinal PROBIT response Intercept2 .. Intercept(L-1), design columns 1 .. N-1, then
// _SCALE_, _SHAPE1_, _SHAPE2_ (survival) or _C_ (PROBIT with OPTC). A BY group's design columns
// reach the variables of the definition design's columns that stand for them (zcolmatch).
#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/statements/zstmtpass.h"
#include "core/zfitstate.h"
#include "core/zprocctx.h"
#include "design/zcolnames.h"
#include "design/zdesign.h"
#include "host/zfield.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zmissing.h"
#include "numeric/zpack.h"
#include "output/zoutds.h"
#include "output/zresults.h"

// One entry of the parameter-name table.
struct ZParmNameEntry {
  uint64_t word;
  int64_t len;
  const char *name;
};

// What the definition leaves for the rows of the step (the context's outeststate).
struct ZOutestState {
  void *out;
  int32_t W, N, A, C, L, Q;
  double *S;
  char *name;              // _NAME_, W bytes
  char type[8];
  char dist[12];
  char status[12];
  double lnlike;
  ZParmNameEntry *names;
};

namespace {

void zvardef(void *out, uint8_t type, uint32_t length, const char *name, int32_t namelen, const char *label,
             int32_t labellen, void *storage) {
  ZVarDef d;
  vxDsVarDefInit(&d);
  d.type = type;
  d.length = length;
  d.name = name;
  d.namelen = uint16_t(namelen);
  d.label = label;
  d.labellen = uint16_t(labellen > 0 ? labellen : 0);
  vxDsVarDefine(out, &d, 0, storage, length, 0, 0);
}

// A label of message set 325 (40 characters at most) in a buffer of its own.
const char *zlabel(int32_t msg, int32_t *len) {
  auto *b = static_cast<char *>(zprocalloc(zmainpool(), 41, ZPOOL_TABLE));
  zmsgtextget(msg, b, len);
  return b;
}

void zblankcopy(char *dst, int32_t width, const char *src, int64_t len) {
  std::memset(dst, ' ', size_t(width));
  if (src && len > 0) std::memcpy(dst, src, size_t(zutf8cut(src, uint64_t(len), uint64_t(width))));
}

ZVarDesc *zrespdesc(const ZProcContext *ctx) {
  if (!ctx->respvars) return nullptr;
  return ctx->respvars[ctx->noffset > 0 ? 1 : 0].desc;
}

void zwrite(ZOutestState *st) {
  int s = vxDsObsWrite(st->out, 0);
  if (s != 0) vxRequestStatusPost(st->out, uint32_t(s), 4);
}

// The fixed columns beside the response's, as zoutestdef defines them.
constexpr const char *kOutestFixed[] = {"_MODEL_",  "_NAME_",  "_TYPE_",   "_DIST_",   "_STATUS_",
                                        "_LNLIKE_", "_SCALE_", "_SHAPE1_", "_SHAPE2_", "_C_"};

}  // namespace

int zoutestreserved(ZProcContext *ctx, const char **names) {
  if (!ctx->outest) return 0;
  const ZVarDesc *rd = zrespdesc(ctx);
  const bool resp = rd && rd->name;
  if (!names) return int(std::size(kOutestFixed)) + (resp ? 1 : 0);
  int n = 0;
  for (const char *f : kOutestFixed) names[n++] = f;
  if (resp) {
    auto *c = static_cast<char *>(zprocalloc(ztaskpool(), uint64_t(rd->namelen) + 1, ZPOOL_TABLE));
    if (rd->namelen > 0) std::memcpy(c, rd->name, size_t(rd->namelen));
    names[n++] = c;
  }
  return n;
}

void zoutestdef(ZProcContext *ctx) {
  ZPool *tp = ztaskpool();
  auto *st = static_cast<ZOutestState *>(zprocalloc(tp, sizeof(ZOutestState), ZPOOL_TABLE));
  ctx->outeststate = st;
  st->W = ctx->namemax > 0 ? ctx->namemax : 32;
  const int W = st->W;
  st->name = static_cast<char *>(zprocalloc(zmainpool(), uint64_t(W), ZPOOL_TABLE));
  ZDesign *d = ctx->design;
  st->N = d ? d->ncolumns : 0;
  st->A = ctx->mode == 0 ? ctx->dist.nancillary : 0;
  st->C = ctx->mode == 1 && ctx->nnatrates > 0 ? 1 : 0;
  st->L = 0;
  if (ctx->resptype == 4 && ctx->design2 && ctx->design2->nclass > 0 && ctx->design2->classvars[0].nlevels > 2)
    st->L = ctx->design2->classvars[0].nlevels;
  st->Q = st->C + st->N + st->A + (st->L > 2 ? st->L - 2 : 0);
  const int N = st->N, Q = st->Q;

  if (ctx->outest) {
    vxDsAttr(ctx->outest, 21, const_cast<char *>("EST     "));
    int32_t llen = 0;
    const char *lab = zlabel(ctx->mode == 1 ? 100 : 101, &llen);
    struct {
      int16_t len;
      const char *text;
    } rec{int16_t(llen), lab};
    vxDsAttr(ctx->outest, 22, &rec);
  }
  st->names = static_cast<ZParmNameEntry *>(zprocalloc(tp, sizeof(ZParmNameEntry) * uint64_t(Q + 3), ZPOOL_TABLE));
  st->S = static_cast<double *>(zprocalloc(tp, 8 * uint64_t(Q + 1), ZPOOL_TABLE));
  for (int j = 0; j < N && j < Q + 3; ++j) {
    st->names[j].name = zcoltext(d->colnames, j);
    st->names[j].len = int64_t(std::strlen(st->names[j].name));
  }
  if (N + 2 < Q + 3) {
    if (st->A >= 1) st->names[N] = {0, 7, "_SCALE_"};
    if (st->A >= 2) st->names[N + 1] = {0, 8, "_SHAPE1_"};
    if (st->A >= 3) st->names[N + 2] = {0, 8, "_SHAPE2_"};
    if (st->C == 1) st->names[N] = {0, 3, "_C_"};
  }
  if (!ctx->outest) return;

  if (vxDsOutputCreate(ctx->outest, Q + ctx->nby + 10, 32, &st->out) != 0 || !st->out) {
    st->out = nullptr;
    return;
  }
  int32_t l = 0;
  const char *lab;
  lab = zlabel(89, &l);
  zvardef(st->out, 2, uint32_t(W), "_MODEL_", 7, lab, l, ctx->modellabel);
  lab = zlabel(90, &l);
  zvardef(st->out, 2, uint32_t(W), "_NAME_", 6, lab, l, st->name);
  lab = zlabel(91, &l);
  zvardef(st->out, 2, 8, "_TYPE_", 6, lab, l, st->type);
  lab = zlabel(92, &l);
  zvardef(st->out, 2, 12, "_DIST_", 6, lab, l, st->dist);
  lab = zlabel(98, &l);
  zvardef(st->out, 2, 12, "_STATUS_", 8, lab, l, st->status);
  lab = zlabel(93, &l);
  zvardef(st->out, 1, 8, "_LNLIKE_", 8, lab, l, &st->lnlike);
  if (ZVarDesc *rd = zrespdesc(ctx)) zvardef(st->out, 1, 8, rd->name, rd->namelen, rd->label, rd->labellen, &st->S[0]);
  auto defcol = [&](int j) {
    const char *nm = zcoltext(d->colnames, j), *lb = zcoltext(d->collabels, j);
    zvardef(st->out, 1, 8, nm, int32_t(std::strlen(nm)), lb, int32_t(std::strlen(lb)), &st->S[j + 1]);
  };
  if (N > 0) defcol(0);
  if (ctx->mode == 1 && st->L > 2) {
    for (int k = 2; k <= st->L - 1; ++k) {
      auto *nb = static_cast<char *>(zprocalloc(tp, uint64_t(W) + 1, ZPOOL_TABLE));
      vxStringPrintf(nb, W, "Intercept%d", k);
      const int64_t nl = int64_t(strnlen(nb, size_t(W)));
      st->names[N + st->C + k - 2] = {0, nl, nb};
      char lb[256];
      const int ll = vxMessageTextFill(lb, 255, 325, 502, k);
      int32_t lbl = ll > 0 ? ll : 0;
      while (lbl > 0 && lb[lbl - 1] == ' ') --lbl;
      zvardef(st->out, 1, 8, nb, int32_t(nl), lb, lbl, &st->S[N + st->C + k - 1]);
    }
  }
  for (int j = 1; j < N; ++j) defcol(j);
  if (ctx->mode == 0) {
    if (st->A >= 1) { lab = zlabel(96, &l); zvardef(st->out, 1, 8, "_SCALE_", 7, lab, l, &st->S[N + 1]); }
    if (st->A >= 2 && !ctx->fixshape1) { lab = zlabel(97, &l); zvardef(st->out, 1, 8, "_SHAPE1_", 8, lab, l, &st->S[N + 2]); }
    if (st->A >= 3 && !ctx->fixshape2) { lab = zlabel(971, &l); zvardef(st->out, 1, 8, "_SHAPE2_", 8, lab, l, &st->S[N + 3]); }
  } else if (st->C == 1) {
    lab = zlabel(95, &l);
    zvardef(st->out, 1, 8, "_C_", 3, lab, l, &st->S[N + 1]);
  }
  if (ctx->nby > 0) vxDsOutputBind(st->out, ctx->input, ctx->bylist, ctx->nby, 0);
  vxDsOutputReady(st->out);
}

void zoutestrows(ZProcContext *ctx, ZStmtNode *) {
  ZOutestState *st = ctx->outeststate;
  ZFitState *fs = ctx->fit;
  if (!st || !st->out || !fs || !ctx->fitest) return;
  ZDesign *def = ctx->design;
  ZDesign *grp = ctx->request && ctx->request->design ? ctx->request->design : def;
  const int N = st->N, W = st->W, G = grp->ncolumns, P = fs->p;
  const int A = ctx->mode == 0 ? fs->nanc : 0;
  const int C = st->C;
  const double *b = ctx->fitest, *V = ctx->fitcov;
  // Parameter of design column i of the group (-1 when the fit dropped it); the ancillary,
  // natural-rate and cut-point parameters follow the kept columns.
  auto parm = [&](int i) { return fs->colparam ? fs->colparam[i] : i; };
  const int base = fs->nkept > 0 || fs->colparam ? fs->nkept : G;
  const int Lg = ctx->resptype == 4 ? fs->nlevels : 0;
  const int nx = Lg > 2 ? Lg - 2 : 0;   // extra intercepts of this group
  const int nxdef = st->L > 2 ? st->L - 2 : 0;

  std::memcpy(st->type, "PARMS   ", 8);
  ZVarDesc *rd = zrespdesc(ctx);
  zblankcopy(st->name, W, rd ? rd->name : nullptr, rd ? rd->namelen : 0);
  std::memcpy(st->dist, ctx->dist.name, 12);
  ZResults *res = ctx->results;
  if (res) std::memcpy(st->status, res->statustext, 12);
  else std::memset(st->status, ' ', 12);
  st->lnlike = fs->ll;

  for (int q = 0; q <= st->Q; ++q) st->S[q] = ZMISSING;
  // Values after the design columns. Only the intercepts that have variables are written.
  if (C == 1) st->S[N + 1] = b[base];
  if (ctx->resptype == 4) {
    for (int j = 0; j < nx && j < nxdef; ++j) st->S[N + C + j + 1] = b[base + C + j];
  } else {
    for (int a = 0; a < A; ++a) st->S[N + 1 + a] = b[base + a];
  }
  st->S[0] = -1;
  // Group column i reaches every definition variable of the same name and label; one that has
  // none reaches the variable that stands for it by its label (zcolmatch), if any.
  auto reach = [&](int i, double value) {
    const char *gn = zcoltext(grp->colnames, i), *gl = zcoltext(grp->collabels, i);
    bool reached = false;
    for (int j = 0; j < N; ++j)
      if (std::strcmp(gn, zcoltext(def->colnames, j)) == 0 &&
          std::strcmp(gl, zcoltext(def->collabels, j)) == 0) {
        st->S[j + 1] = value;
        reached = true;
      }
    if (const int j = reached ? -1 : zcolmatch(grp, i, def); j >= 0 && j < N) st->S[j + 1] = value;
  };
  for (int i = 0; i < G; ++i) {
    const int pi = parm(i);
    reach(i, pi >= 0 ? b[pi] : 0.0);
  }
  zwrite(st);
  if (!ctx->covout || !V) return;

  // COV rows: parameter 0, the extra intercepts, then the rest. R is the parameter index of
  // the fit, COL the group design column (-1 for a parameter that is no design column).
  std::memcpy(st->type, "COV     ", 8);
  auto covrow = [&](int R, int col, const char *label, int64_t lablen) {
    if (col >= 0) {
      // The name of the definition variable the group column reaches by its label alone (its
      // own name is another variable's there), otherwise the group column's own name, whether
      // or not a definition variable matches it.
      const int j = zcolmatch(grp, col, def);
      const char *gn = j >= 0 && j < N ? zcoltext(def->colnames, j) : zcoltext(grp->colnames, col);
      zblankcopy(st->name, W, gn, int64_t(std::strlen(gn)));
    } else {
      zblankcopy(st->name, W, label, lablen);
    }
    // A design column the fit dropped has estimate 0 and no covariance; a free parameter whose
    // variance the fit did not give has missing covariances, as in the tables.
    st->S[0] = R >= 0 ? b[R] : 0.0;
    auto cov = [&](int k) {
      if (R < 0 || k < 0) return 0.0;
      if (zvarunknown(fs, res, R) || zvarunknown(fs, res, k)) return ZMISSING;
      return V[zpackidx(R, k)];
    };
    for (int i = 0; i < G; ++i) reach(i, cov(parm(i)));
    if (C == 1) st->S[N + 1] = cov(base);
    if (ctx->resptype == 4) {
      for (int j = 0; j < nx && j < nxdef; ++j) st->S[N + C + j + 1] = cov(base + C + j);
    } else {
      for (int a = 0; a < A; ++a) st->S[N + 1 + a] = cov(base + a);
    }
    if (col == 0) st->S[1] = cov(R);
    zwrite(st);
  };
  if (G > 0) covrow(parm(0), 0, nullptr, 0);
  char xb[64];
  for (int k = 2; k <= Lg - 1; ++k) {
    std::snprintf(xb, sizeof xb, "Intercept%d", k);
    covrow(base + C + k - 2, -1, xb, int64_t(std::strlen(xb)));
  }
  for (int i = 1; i < G; ++i) covrow(parm(i), i, nullptr, 0);
  static const char *const anc[] = {"Scale", "Shape1", "Shape2"};
  for (int a = 0; a < A && a < 3; ++a) covrow(base + a, -1, anc[a], int64_t(std::strlen(anc[a])));
  if (C == 1) covrow(base, -1, "_C_", 3);
  (void)P;
}

// The diagnostic plots of a BY group: the first chain's draws as the data object FirstChain
// (zbayesfirstchain), then trace, autocorrelation and kernel-density graphs of the plotted
// parameters (zbayesplots), one graph per parameter and kind (zbayesplotone) or panels of
// several parameters or kinds (zbayespaneltrace, zbayespanelac, zbayespaneldens, zbayespanelta,
// zbayespaneltd, zbayespanelad, and the trace-autocorrelation-density graphs of zbayesplots).
// Every graph is bound to a statistical-graphics template of the host with dynamic variables;
// the drawing is the template's.
#include <cstring>

#include "bayes/zbayesgroup.h"
#include "bayes/zbayesrun.h"
#include "bayes/zbayestab.h"
#include "core/zprocctx.h"
#include "host/zhostctx.h"
#include "host/zstmt.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "zgnames.h"

namespace {

ZHostString *hstr(const char *s) { return vxStringNew(s, int64_t(std::strlen(s))); }

// One plotted parameter: its position among all parameters (FirstChain column "Y" j) and name.
struct ZPlotParm {
  int32_t pos;
  int32_t len;
  const char *text;
};

// What every graph of the call shares.
struct ZPlotCall {
  ZProcContext *ctx;
  ZOutHandle *data;     // FirstChain
  ZPlotParm *parms;
  int32_t n;            // plotted parameters
  int32_t nmodel;       // estimable parameters of the model (a fixed scale does not count)
  int32_t maxlags;
  uint32_t mask;
};

// Dynamic variables of one graph: pairs of name and value, and the further ones (key 174).
struct ZDynVars {
  ZOutAttr a[32];
  int n = 0;
  void integer(const char *name, int64_t v) {
    zattrstr(&a[n++], ZOK_PROPNAME, hstr(name));
    zattrint(&a[n++], ZOK_VALUE, v);
  }
  void text(const char *name, ZHostString *v) {
    zattrstr(&a[n++], ZOK_PROPNAME, hstr(name));
    zattrstr(&a[n++], ZOK_VALUE, v);
  }
};

ZHostString *yvar(const ZPlotParm &p) {
  char b[32];
  vxStringPrintf(b, sizeof b, "Y%i", p.pos);
  return hstr(b);
}
ZHostString *ylabel(const ZPlotParm &p) { return vxStringNew(p.text, p.len); }

// The further variables of a call: fringe (with density), MaxLags (with autocorrelation), the
// smoothing variable (with trace).
void further(const ZPlotCall &c, ZDynVars &f, bool fringe, bool lags, bool smooth) {
  if (fringe && (c.mask & 64)) f.integer("plotFringe", 1);
  if (lags) f.integer("MaxLags", c.maxlags);
  if (smooth && (c.mask & 32)) f.text("X_for_Smooth", hstr("Iteration"));
}

ZOutHandle *groupopen(ZProcContext *ctx, ZHostString *name, ZHostString *label, bool panel = false) {
  ZOutAttr a[4];
  zattrstr(&a[0], ZOK_NAME, name);
  zattrstr(&a[1], ZOK_LABEL, label);
  if (panel) zattrstr(&a[2], ZOK_GROUPNAME, hstr("Panel"));
  else zattrbool(&a[2], ZOK_GROUPOPT, true);
  zattrhandle(&a[3], ZOK_NEWOBJ, nullptr);
  zoutcheck(zobjcall(ctx->outmgr, nullptr, vxOutGroupOpen, 4, a));
  return reinterpret_cast<ZOutHandle *>(a[3].value);
}

void graph(const ZPlotCall &c, const char *name, ZHostString *desc, ZHostString *label,
           const char *path, const ZDynVars &own, const ZDynVars &more) {
  ZOutAttr a[48];
  int n = 0;
  zattrstr(&a[n++], ZOK_NAME, hstr(name));
  zattrstr(&a[n++], ZOK_DESCRIPTION, desc);
  zattrstr(&a[n++], ZOK_LABEL, label);
  zattrstr(&a[n++], ZOK_TEMPLATE, hstr(path));
  ZOutHandle *objs[1] = {c.data};
  zattrclear(&a[n]);
  a[n].key = ZOK_GRAPHOBJS;
  a[n].type = ZOT_HANDLES;
  a[n].len = 1;
  a[n++].text = objs;
  for (int k = 0; k < own.n; k++) a[n++] = own.a[k];
  if (more.n) {
    zattrclear(&a[n]);
    a[n].key = ZOK_GRAPHATTRS;
    a[n].type = ZOT_ATTRS;
    a[n].len = uint64_t(more.n);
    a[n++].text = more.a;
  }
  zoutcheck(zobjcall(c.ctx->outmgr, nullptr, vxOutGraphDefine, uint64_t(n), a));
}

// Single plots of the kinds asked for (one graph per parameter and kind).
void zbayesplotone(const ZPlotCall &c, bool trace, bool ac, bool dens) {
  ZDynVars more;
  further(c, more, dens, ac, trace);
  const int kinds = int(trace) + int(ac) + int(dens);
  static const struct { bool t, a, d; const char *name; int label; } combos[] = {
      {true, false, false, "TracePlot", 902}, {false, true, false, "AutocorrPlot", 904},
      {false, false, true, "DensityPlot", 903}, {true, true, false, "TAPlot", 906},
      {true, false, true, "TDPlot", 900},     {false, true, true, "ADPlot", 907},
      {true, true, true, "TADPlot", 901}};
  const char *gname = "TADPlot";
  int glabel = 901;
  for (const auto &k : combos)
    if (k.t == trace && k.a == ac && k.d == dens) gname = k.name, glabel = k.label;
  ZOutHandle *grp = groupopen(c.ctx, hstr(gname), vxStringFromMessage(0, glabel));
  static const struct { const char *name; int desc, label; const char *path; } kind[3] = {
      {"TracePlot", 908, 918, "Stat.Velmora.Graphics.Trace"},
      {"AutocorrPlot", 909, 919, "Stat.Velmora.Graphics.Autocorr"},
      {"DensityPlot", 910, 920, "Stat.Velmora.Graphics.Density"}};
  const bool on[3] = {trace, ac, dens};
  for (int i = 0; i < c.n; i++) {
    const ZPlotParm &p = c.parms[i];
    ZOutHandle *pg = kinds > 1 ? groupopen(c.ctx, ylabel(p), ylabel(p)) : nullptr;
    for (int k = 0; k < 3; k++) {
      if (!on[k]) continue;
      ZDynVars own;
      own.text("_YVAR", yvar(p));
      own.text("_YLABEL", ylabel(p));
      graph(c, kind[k].name, kinds > 1 ? vxStringFromMessage(0, kind[k].desc) : ylabel(p),
            vxStringFromMessageFmt(325, kind[k].label, p.len, p.text), kind[k].path, own, more);
    }
    if (pg) zoutcheck(zobjrelease(pg));
  }
  zoutcheck(zobjrelease(grp));
}

// A panel routine's layout for N plotted parameters.
struct ZPanelKind {
  const char *name;     // group and graph name
  int glabel;           // group label (set 0)
  int label;            // graph label (set 325, with the panel number)
  const char *path;
  int slots;            // 3 or 6
  bool grid;            // rows x columns parameters per panel (else one per row)
  int cols1, cols;      // _NCOLS for one parameter, else
  bool twice;           // _NPLOTS counts two graphs per parameter
  bool fringe, lags, smooth, shrink;
  int height;           // "HeightVal" 360 up to this many plotted parameters (0: never)
  int heightonly;       // ... or exactly this many
};

int rowsof(const ZPanelKind &k, int n) {
  if (k.grid) return n <= 2 ? 1 : (n == 3 || n == 4 || n == 7 || n == 8) ? 2 : 3;
  return n == 1 ? 1 : (n == 2 || n == 4) ? 2 : 3;
}

void zbayespanel(const ZPlotCall &c, const ZPanelKind &k, const char *single) {
  const int n = c.n;
  const int rows = rowsof(k, n);
  const int cols = n == 1 ? k.cols1 : k.cols;
  const int per = k.grid ? rows * cols : rows;
  ZDynVars more;
  // Density panels put "_SHRINKFONTS" first, the autocorrelation-density panels after MaxLags.
  const bool shrinkfirst = std::strcmp(k.name, "DensityPanel") == 0;
  if (k.shrink && shrinkfirst) more.integer("_SHRINKFONTS", 1);
  further(c, more, k.fringe, k.lags, k.smooth);
  if (k.shrink && !shrinkfirst) more.integer("_SHRINKFONTS", 1);
  if ((k.height && n <= k.height) || (k.heightonly && n == k.heightonly)) more.integer("HeightVal", 360);
  ZOutHandle *grp = groupopen(c.ctx, hstr(k.name), vxStringFromMessage(0, k.glabel), std::strcmp(k.name, "AutoCorrPanel") == 0);
  const bool one = single != nullptr;
  for (int first = 0, panel = 1; first < n; first += per, panel++) {
    const int in = n - first < per ? n - first : per;
    ZDynVars own;
    own.integer("_NROWS", rows);
    own.integer("_NCOLS", cols);
    own.integer("_NPLOTS", k.twice ? 2 * in : in);
    for (int s = 0; s < k.slots; s++) {
      char nm[16];
      if (one && s == 0) std::strcpy(nm, "_YVAR");
      else vxStringPrintf(nm, sizeof nm, "_YVAR%i", s + 1);
      own.text(nm, s < in ? yvar(c.parms[first + s]) : nullptr);
    }
    for (int s = 0; s < k.slots; s++) {
      char nm[16];
      if (one && s == 0) std::strcpy(nm, "_YLABEL");
      else vxStringPrintf(nm, sizeof nm, "_YLABEL%i", s + 1);
      own.text(nm, s < in ? ylabel(c.parms[first + s]) : nullptr);
    }
    graph(c, k.name, vxStringFromMessageFmt(325, 905, panel), vxStringFromMessageFmt(325, k.label, panel),
          one ? single : k.path, own, more);
  }
  zoutcheck(zobjrelease(grp));
}

const ZPanelKind kTrace = {"TracePanel", 902, 915, "Stat.Velmora.Graphics.TracePanel", 3, false, 1, 1, false, false, false, true, false, 0, 0};
const ZPanelKind kAc = {"AutoCorrPanel", 904, 916, "Stat.Velmora.Graphics.AutoCorrPanel", 6, true, 1, 2, false, false, true, false, false, 0, 2};
const ZPanelKind kDens = {"DensityPanel", 903, 917, "Stat.Velmora.Graphics.DensityPanel", 6, true, 2, 2, false, true, false, false, true, 2, 0};
const ZPanelKind kTa = {"TAPanel", 906, 914, "Stat.Velmora.Graphics.TraceAutocorr", 3, false, 1, 1, false, false, true, true, false, 0, 1};
const ZPanelKind kTd = {"TDPanel", 900, 911, "Stat.Velmora.Graphics.TraceDensity", 3, false, 2, 2, false, true, false, true, false, 0, 1};
const ZPanelKind kAd = {"ADPanel", 907, 912, "Stat.Velmora.Graphics.AutocorrDensity", 3, false, 2, 2, true, true, true, false, true, 0, 1};

void zbayespaneltrace(const ZPlotCall &c) {
  zbayespanel(c, kTrace, c.nmodel == 1 ? "Stat.Velmora.Graphics.Trace" : nullptr);
}
void zbayespanelac(const ZPlotCall &c) {
  zbayespanel(c, kAc, c.n == 1 ? "Stat.Velmora.Graphics.AutoCorr" : nullptr);
}
void zbayespaneldens(const ZPlotCall &c) { zbayespanel(c, kDens, nullptr); }
void zbayespanelta(const ZPlotCall &c) { zbayespanel(c, kTa, nullptr); }
void zbayespaneltd(const ZPlotCall &c) { zbayespanel(c, kTd, nullptr); }
void zbayespanelad(const ZPlotCall &c) { zbayespanel(c, kAd, nullptr); }

// The BAYES statement of the step (the last node whose name begins "BAYES").
const ZStmtNode *bayesnode(const ZProcContext *ctx) {
  const ZStmtNode *b = nullptr;
  for (const ZStmtNode *n = ctx->procstmt; n; n = n->next)
    if (std::strncmp(n->name, "BAYES", 5) == 0) b = n;
  return b;
}

}  // namespace

void zbayesplots(ZProcContext *ctx) {
  ZBayesOptions *o = ctx->bayes;
  ZBayesRun *run = o ? o->run : nullptr;
  ZBayesTabs *tb = run ? run->tabs : nullptr;
  ZFitState *fs = ctx->fit;
  if (!tb || !tb->firstchain || !fs) return;
  const uint32_t m = o->plotmask;
  const int kinds = ((m & 16) ? 1 : 0) + ((m & 8) ? 2 : 0) + ((m & 4) ? 4 : 0);
  if (!kinds) return;
  ZPlotCall c{ctx, tb->firstchain, nullptr, 0, fs->nactive, 0, m};
  c.parms = static_cast<ZPlotParm *>(zbayesalloc(fs->pool, sizeof(ZPlotParm) * uint64_t(run->nnames + 1)));
  const int32_t *namepar = zbayesnamepar(ctx, true);
  for (int j = 0; j < run->nnames; j++)
    if (namepar[j] >= 0) c.parms[c.n++] = ZPlotParm{j, run->namelens[j], run->names[j]};
  tb->nplotted = c.n;
  c.maxlags = o->kept < tb->plotlags ? o->kept : tb->plotlags;
  const bool t = m & 4, a = m & 8, d = m & 16;
  const bool several = kinds != 1 && kinds != 2 && kinds != 4;
  if (m & 1) {
    if (several && (m & 2)) {
      if (t) zbayesplotone(c, true, false, false);
      if (a) zbayesplotone(c, false, true, false);
      if (d) zbayesplotone(c, false, false, true);
    } else {
      zbayesplotone(c, t, a, d);
    }
    return;
  }
  if (!several || (m & 2)) {
    if (t) zbayespaneltrace(c);
    if (a) zbayespanelac(c);
    if (d) zbayespaneldens(c);
    return;
  }
  if (t && a && d) {
    ZDynVars more;
    further(c, more, false, true, false);
    further(c, more, false, false, true);
    further(c, more, true, false, false);
    ZOutHandle *grp = groupopen(ctx, hstr("TADPanel"), vxStringFromMessage(0, 901));
    for (int i = 0; i < c.n; i++) {
      const ZPlotParm &p = c.parms[i];
      ZDynVars own;
      own.text("_YVAR", yvar(p));
      own.text("_YLABEL", ylabel(p));
      graph(c, "TADPanel", ylabel(p), vxStringFromMessageFmt(325, 913, p.len, p.text),
            "Stat.Velmora.Graphics.TraceAutocorrDensity", own, more);
    }
    zoutcheck(zobjrelease(grp));
  } else if (t && a) {
    zbayespanelta(c);
  } else if (t && d) {
    zbayespaneltd(c);
  } else {
    zbayespanelad(c);
  }
}

void zbayesfirstchain(ZProcContext *ctx, void *dataset) {
  ZBayesOptions *o = ctx->bayes;
  ZBayesRun *run = o ? o->run : nullptr;
  ZBayesTabs *tb = run ? run->tabs : nullptr;
  auto *ds = static_cast<ZDsReader *>(dataset);
  if (!tb || !ds || !ctx->fit) return;
  // Plot requests: none with PLOTS=NONE; all three kinds by default when statistical graphics
  // are on; the sub-options; the lag limit.
  const ZStmtNode *b = bayesnode(ctx);
  if (b && zstmtswitch(b, ZV_BAYES_PLOTS_NONE)) return;
  uint32_t m = o->plotmask;
  if (!(m & 28) && ctx->statgraph == 1 &&
      !(b && (zstmtswitch(b, ZV_BAYES_PLOTS_TRACE) || zstmtswitch(b, ZV_BAYES_PLOTS_DENSITY) ||
              zstmtswitch(b, ZV_BAYES_PLOTS_AUTOCORR))))
    m |= 28;
  if (b) {
    if (zstmtswitch(b, ZV_BAYES_PLOTS_UNPACK)) m |= 1;
    if (zstmtswitch(b, ZV_BAYES_PLOTS_GROUPBY)) m |= 2;
    if (zstmtswitch(b, ZV_BAYES_PLOTS_SMOOTH)) m |= 32;
    if (zstmtswitch(b, ZV_BAYES_PLOTS_FRINGE)) m |= 64;
  }
  o->plotmask = m;
  const ZStmtSlot *lag = b ? zstmtslot(b, ZV_BAYES_PLOTS_LAGS) : nullptr;
  const int64_t dflt = int64_t(o->kept) - 1 < 50 ? int64_t(o->kept) - 1 : 50;
  tb->plotlags = lag ? int32_t(zstmtnum(b, ZV_BAYES_PLOTS_LAGS, double(dflt))) : int32_t(dflt);
  if (!(m & 28)) return;

  ZDsVarList *list = nullptr;
  double *row = zbayesreadlist(ctx, ds, &list);
  if (!row) return;
  ZOutTable fc;
  ztabopen(ctx, &fc, "FirstChain", hstr("First Chain"));
  zbayescol(&fc, 5, "Iteration", -1, nullptr, &row[0]);
  for (int j = 0; j < run->nnames; j++) {
    char nm[32];
    vxStringPrintf(nm, sizeof nm, "Y%i", j);
    zbayescol(&fc, 5, nm, -1, vxStringNew(run->names[j], run->namelens[j]), &row[j + 1], 0, "GenericVariable");
  }
  ZOutAttr bd[2];
  zattrbool(&bd[0], ZOK_GRAPHDATA, true);
  zattraddr(&bd[1], ZOK_DATALINK, ZOT_PHSTRINGS, &o->postname);
  ztabbind(ctx, &fc, "Stat.Velmora.PosteriorSample", 2, bd);
  int64_t k = 0;
  zbayeseachobs(ds, list, [&] {
    if (k >= o->kept) return false;
    ztabemit(&fc);
    return ++k < o->kept;
  });
  ZOutAttr cl;
  zattrint(&cl, ZOK_CLOSE300, 1);
  ztabclose(ctx, &fc, 1, &cl);
  tb->firstchain = fc.obj;
  zbayesplots(ctx);
  tb->firstchain = nullptr;
}

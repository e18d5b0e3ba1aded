// ANNOTATE= on a device graph. zgannotprep copies the annotation data set once per graph into a
// host temporary data set, converting on the way every coordinate given in data units (XSYS or
// YSYS "2") from the data's scale to the plot's axis units:
//   survival plot     log10 of a lifetime on a logarithmic axis, the distribution's standardized
//                     quantile of a percent on the probability axis (ROTATE swaps the roles);
//   PROBIT plot       the dose under a LN or LOG10 dose scale to the axis's log10 units, a
//                     probability checked against [0, 1] (PREDPPLOT, CDFPLOT) or (0, 1)
//                     (IPPPLOT, whose probability axis is linear in this device);
//   "8"               a coordinate this plot cannot take (325/173).
// The copy holds the other variables of the data set unchanged, then X, Y, XSYS and YSYS as the
// data set holds them (text or a number, as R writes "2"); the module here and the host's
// drawing read each code with the one routine zannocode (host/zsvc_gfx.h).
// zgannodraw describes both axes and the frame and hands the copy to the host's annotate
// service, which draws it.
#include <cmath>
#include <cstring>

#include "core/datapass/zdsnextobs.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "host/zsvc_gfx.h"
#include "numeric/zmissing.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"

namespace {

// The observation's coordinates, shared by the variable list that reads them and the copy
// that writes them.
struct Coords {
  double x, y;
  double sysnum[2];  // XSYS and YSYS when numeric (R writes the code 2 as a number)
  char *systext[2];  // ... when text: the whole value, syslen[k] bytes
  int64_t syslen[2];
  char xsys, ysys;  // their codes (zannocode)
};

// A survival-plot coordinate in data units to axis units: 0, or the message that refuses it.
int survival(ZProcContext *ctx, ZGraph *g, bool horiz, char sys, double *v) {
  if (sys == '8') return 173;
  if (sys != '2') return 0;
  double u;
  const int r = zgaxisunits(ctx, g, horiz, *v, &u);
  if (r == 1) return 172;
  if (r == 2) return 174;
  *v = u;
  return 0;
}

// A dose under the MODEL statement's dose scale (LN, LOG10) to the dose axis: 0 or 173.
int dose(ZProcContext *ctx, char sys, double *v) {
  if (sys == '8') return 173;
  if (sys != '2' || ctx->logscale == 0) return 0;
  if (zismissing(*v) || !(*v > 0)) return 173;
  *v = zgaxisofdose(ctx, ctx->logscale == 1 ? std::log(*v) : std::log10(*v));
  return 0;
}

// A probability: inside [0, 1] (CLOSED) or (0, 1); kept as it is (the axis is linear in it).
int probability(char sys, double v, bool closed) {
  if (sys == '8') return 173;
  if (sys != '2') return 0;
  const bool in = closed ? v >= 0 && v <= 1 : v > 0 && v < 1;
  return !zismissing(v) && in ? 0 : 174;
}

// One observation: 0, or the message number that ends the copy.
int convert(ZProcContext *ctx, ZGraph *g, Coords *c) {
  const ZPlotSettings *ps = zplotset(ctx);
  if (ctx->mode == 0 && ctx->fit->resptype != ZRESP_EVENTS) {
    const int m = survival(ctx, g, true, c->xsys, &c->x);
    return m ? m : survival(ctx, g, false, c->ysys, &c->y);
  }
  switch (ps->kind) {
  case ZPLOT_CDF:
  case ZPLOT_PREDP: {
    const int m = probability(c->ysys, c->y, true);
    return m ? m : dose(ctx, c->xsys, &c->x);
  }
  case ZPLOT_IPP: {
    const int m = probability(c->xsys, c->x, false);
    return m ? m : dose(ctx, c->ysys, &c->y);
  }
  case ZPLOT_LPRED:
    return ctx->fit->resptype == ZRESP_EVENTS ? dose(ctx, c->xsys, &c->x) : 0;
  default:
    return 0;
  }
}

}  // namespace

int zgannotprep(ZProcContext *ctx, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  auto *in = static_cast<ZDsReader *>(ps->annods);
  ZPool *pool = ctx->workpool;
  ps->annocopy = nullptr;
  if (!in) return 1;
  int32_t nvars = 0;
  vxDsAttr(in, 97, &nvars);
  char libref[8];
  std::memset(libref, ' ', 8);
  vxDsAttr(in, 11, libref);
  struct {
    int16_t len;
    char name[32];
  } member{};
  vxDsAttr(in, 12, &member);
  const int memlen = member.len > 0 && member.len <= 32 ? member.len : 0;
  int liblen = 8;
  while (liblen > 0 && libref[liblen - 1] == ' ') liblen--;
  // The coordinate variables, in this order; the first one missing ends the preparation.
  static const char *const need[4] = {"X", "Y", "XSYS", "YSYS"};
  static const char *const padded[4] = {"X   ", "Y   ", "XSYS", "YSYS"};
  int32_t vn[4];
  ZVarDesc *desc[4] = {};
  for (int k = 0; k < 4; k++) {
    vn[k] = 0;
    if (vxDsVarFind(in, need[k], int64_t(std::strlen(need[k])), &vn[k], 0) != 0 || vn[k] <= 0) {
      vxMessageIssue(325, 171, liblen, libref, memlen, member.name, padded[k]);
      return 1;
    }
    if (vxVarDescGet(in, vn[k], &desc[k]) != 0 || !desc[k]) return 1;
  }
  // The other variables, in input order.
  const int32_t nother = nvars > 4 ? nvars - 4 : 0;
  auto *others = static_cast<int32_t *>(zmemget(pool, 4 * uint64_t(nother + 1), ZPOOL_WORK));
  int32_t n = 0;
  for (int32_t v = 1; v <= nvars && n < nother; v++) {
    if (v == vn[0] || v == vn[1] || v == vn[2] || v == vn[3]) continue;
    ZVarDesc *d = nullptr;
    if (vxVarDescGet(in, v, &d) != 0 || !d) {
      zpoolfree(pool, others);
      return 1;
    }
    others[n++] = v;
  }
  // X, Y, XSYS and YSYS read into the shared buffer.
  Coords buf{};
  ZDsVarList *list = nullptr;
  if (vxDsVarListCreate(in, 4, &list) != 0 || !list) {
    zpoolfree(pool, others);
    return 1;
  }
  vxDsVarListSet(list, vn[0], 0, &buf.x, 8, ZVL_RAW, 0, 0);
  vxDsVarListSet(list, vn[1], 0, &buf.y, 8, ZVL_RAW, 0, 0);
  // XSYS and YSYS: a text's whole value, or a number.
  const bool numsys[2] = {desc[2]->type == 1, desc[3]->type == 1};
  char *const sys[2] = {&buf.xsys, &buf.ysys};
  for (int k = 0; k < 2; k++) {
    if (numsys[k]) {
      vxDsVarListSet(list, vn[2 + k], 0, &buf.sysnum[k], 8, ZVL_RAW, 0, 0);
      continue;
    }
    buf.syslen[k] = desc[2 + k]->length > 0 ? desc[2 + k]->length : 1;
    buf.systext[k] = static_cast<char *>(zmemget(pool, uint64_t(buf.syslen[k]), ZPOOL_WORKZ));
    vxDsVarListSet(list, vn[2 + k], 0, buf.systext[k], buf.syslen[k], ZVL_RAW, 0, 0);
  }
  vxDsRelease(in);
  vxDsVarListCommit(list);
  // The temporary copy: the other variables bound to the input, then the four coordinates.
  ZDsTempRequest trq;
  std::memset(&trq, 0, sizeof trq);
  trq.flags = 0x1000002u;
  trq.last = -1;
  void *copy = nullptr, *out = nullptr;
  int rc = 0;
  if (vxDsCall53(&trq, &copy) != 0 || !copy || vxDsOutputCreate(copy, nvars, 32, &out) != 0 ||
      !out || (n > 0 && vxDsOutputBind(out, in, others, n, 0) != 0) ||
      vxDsVarDefine(out, desc[0], 0, &buf.x, 8, 0, 0) != 0 ||
      vxDsVarDefine(out, desc[1], 0, &buf.y, 8, 0, 0) != 0 ||
      vxDsVarDefine(out, desc[2], 0,
                    numsys[0] ? static_cast<void *>(&buf.sysnum[0]) : buf.systext[0],
                    numsys[0] ? 8 : buf.syslen[0], 0, 0) != 0 ||
      vxDsVarDefine(out, desc[3], 0,
                    numsys[1] ? static_cast<void *>(&buf.sysnum[1]) : buf.systext[1],
                    numsys[1] ? 8 : buf.syslen[1], 0, 0) != 0 ||
      vxDsOutputReady(out) != 0)
    rc = 1;
  // Every observation, converted on the way; a refused coordinate ends the copy there.
  int32_t whole = 0;
  vxDsAttr(in, 23, &whole);
  if (rc == 0 && whole == 1) {
    vxDsAccessSet(in, 'B');
    while (zdsnextobs(in)) {
      if (vxDsListGet(list, nullptr) != 0) {
        rc = 1;
        break;
      }
      for (int k = 0; k < 2; k++)
        *sys[k] =
            numsys[k] ? zannocode(buf.sysnum[k]) : zannocode(buf.systext[k], size_t(buf.syslen[k]));
      if (const int msg = convert(ctx, g, &buf)) {
        vxMessageIssue(325, msg);
        rc = 1;
        break;
      }
      if (vxDsObsWrite(out, 0) != 0) {
        rc = 1;
        break;
      }
    }
  }
  vxDsAuxClose(list);
  if (out) vxDsWriteEnd(out);
  if (copy && vxDsAttrFlagSet(copy, 0x1000001) != 0) rc = 1;
  zpoolfree(pool, others);
  for (char *t : buf.systext)
    if (t) zpoolfree(pool, t);
  vxDsAccessSet(in, 'B');
  if (rc && copy) vxDsFlagSet(copy, 1);
  ps->annocopy = out ? copy : nullptr;
  return rc;
}

void zgannodraw(ZProcContext *ctx, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  const ZPlotRequest *rq = ps->req;
  if (!ps->annocopy) return;
  alignas(8) uint8_t hd[ZANNO_AXISDESC], vd[ZANNO_AXISDESC];
  double hr[2] = {rq->haxis.start, rq->haxis.end}, vr[2] = {rq->vaxis.start, rq->vaxis.end};
  auto put = [](uint8_t *d, int off, double v) { std::memcpy(d + off, &v, 8); };
  auto put32 = [](uint8_t *d, int off, uint32_t v) { std::memcpy(d + off, &v, 4); };
  // The frame's lower-left corner less the bands: x0 - g_h across, y0 - g_v up.
  const double ox = g->L - g->hband, oy = g->B - g->voff;
  for (int horiz = 1; horiz >= 0; horiz--) {
    uint8_t *d = horiz ? hd : vd;
    std::memset(d, 0, ZANNO_AXISDESC);
    put(d, ZANNO_AX_ORIGIN, ox);
    put(d, ZANNO_AX_ORIGIN2, oy);
    put(d, ZANNO_AX_BAND, horiz ? g->hband : g->voff);
    put(d, ZANNO_AX_MARGIN, horiz ? g->rightmargin : g->topband);
    put(d, ZANNO_AX_EXTENT, horiz ? g->hband + g->W + g->rightmargin : g->voff + g->H + g->topband);
    put(d, ZANNO_AX_LO, horiz ? hr[0] : vr[0]);
    put(d, ZANNO_AX_HI, horiz ? hr[1] : vr[1]);
    put(d, ZANNO_AX_ANGLE, horiz ? 0.0 : 90.0);
    put(d, ZANNO_AX_SCALE, horiz ? rq->hscale : rq->vscale);
    put(d, ZANNO_AX_OFFSET, horiz ? rq->hoffset : rq->voffset);
    put32(d, ZANNO_AX_W608, 1);
    put32(d, ZANNO_AX_W612, 2);
    const double *range = horiz ? hr : vr;
    std::memcpy(d + ZANNO_AX_RANGE, &range, sizeof range);
    d[ZANNO_AX_KIND] = 'F';
  }
  ZAnnoRequest r;
  std::memset(&r, 0, sizeof r);
  r.size = 60;
  std::memcpy(&r.device, &g->dev, 8);
  r.input = ctx->input;
  r.prepared = ps->annocopy;
  r.segment = rq->segment;
  r.availrect = static_cast<const double *>(rq->availrect);
  r.haxis = hd;
  r.vaxis = vd;
  vxGfxAnnotate(&r);
}

// ANNOTATE= on a device graph. zgannotprep reads the annotation data set once per graph and
// keeps a prepared copy of its observations in the work pool: a coordinate in data units
// (XSYS or YSYS "2") is carried from the data's scale to the plot's axis units (log10 of a
// lifetime on a logarithmic axis, the distribution's standardized quantile of a percent on the
// probability axis; with ROTATE the roles swap). zgannodraw describes both axes and the frame
// and hands the copy to the host's annotate service, which draws it.
#include <cctype>
#include <cstring>

#include "core/zdsnextobs.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "host/zsvc_gfx.h"
#include "numeric/zmissing.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"

namespace {

// A character variable's value (blank-padded to LEN); blanks when the variable is absent.
void chars(ZDsReader *in, int32_t vn, char *out, int64_t len) {
  std::memset(out, ' ', size_t(len));
  if (vn > 0 && vxDsCharGet(in, vn, out, len) != 0) std::memset(out, ' ', size_t(len));
}

double number(ZDsReader *in, int32_t vn) {
  double v = ZMISSING;
  if (vn <= 0 || vxDsNumGet(in, vn, &v) != 0) return ZMISSING;
  return v;
}

int32_t varnum(ZDsReader *in, const char *name) {
  int32_t vn = 0;
  if (vxDsVarFind(in, name, int64_t(std::strlen(name)), &vn, 0) != 0) return 0;
  return vn;
}

// One coordinate in data units to axis units: 0, or the message number that refuses it.
int convert(ZProcContext *ctx, ZGraph *g, bool horiz, char sys, double *v) {
  if (sys == '8') return 173;
  if (sys != '2') return 0;
  double u;
  const int r = zgaxisunits(ctx, g, horiz, *v, &u);
  if (r == 1) return 172;
  if (r == 2) return 174;
  *v = u;
  return 0;
}

}  // namespace

int zgannotprep(ZProcContext *ctx, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  auto *in = static_cast<ZDsReader *>(ps->annods);
  ZPool *pool = ctx->workpool;
  ps->annoprep = nullptr;
  if (!in) return 1;
  auto *prep = static_cast<ZAnnoPrepared *>(pool->alloc(pool, sizeof(ZAnnoPrepared), 0x2006));
  if (!prep) {
    vxNoMemoryReport(sizeof(ZAnnoPrepared));
    return 1;
  }
  std::memset(prep, 0, sizeof *prep);
  std::memset(prep->libref, ' ', 8);
  prep->source = in;
  vxDsAttr(in, 11, prep->libref);
  struct {
    int16_t len;
    char name[32];
  } member{};
  vxDsAttr(in, 12, &member);
  prep->memlen = uint16_t(member.len > 0 && member.len <= 32 ? member.len : 0);
  std::memcpy(prep->member, member.name, 32);
  int32_t liblen = 8;
  while (liblen > 0 && prep->libref[liblen - 1] == ' ') liblen--;
  // The coordinate variables, in this order; the first one missing ends the preparation.
  static const char *const need[4] = {"X", "Y", "XSYS", "YSYS"};
  static const char *const padded[4] = {"X   ", "Y   ", "XSYS", "YSYS"};
  int32_t vn[4];
  for (int k = 0; k < 4; k++) {
    vn[k] = varnum(in, need[k]);
    if (vn[k] <= 0) {
      vxMessageIssue(325, 171, liblen, prep->libref, int(prep->memlen), prep->member, padded[k]);
      pool->free(pool, prep, -1, 4);
      return 1;
    }
  }
  const int32_t vfun = varnum(in, "FUNCTION"), vtext = varnum(in, "TEXT"),
                vcol = varnum(in, "COLOR"), vsize = varnum(in, "SIZE"),
                vpos = varnum(in, "POSITION"), vstyle = varnum(in, "STYLE"),
                vline = varnum(in, "LINE");
  int64_t nobs = 0;
  vxDsAttr(in, 1, &nobs);
  if (nobs < 0) nobs = 0;
  const uint64_t bytes = sizeof(ZAnnoObs) * uint64_t(nobs > 0 ? nobs : 1);
  prep->obs = static_cast<ZAnnoObs *>(pool->alloc(pool, bytes, 0x2004));
  if (!prep->obs) {
    vxNoMemoryReport(int64_t(bytes));
    pool->free(pool, prep, -1, 4);
    return 1;
  }
  ps->annoprep = prep;
  // Every observation, converted on the way; a refused coordinate ends the copy there.
  int rc = 0;
  vxDsAccessSet(in, 'B');
  while (prep->count < nobs && zdsnextobs(in)) {
    ZAnnoObs &o = prep->obs[prep->count];
    std::memset(&o, 0, sizeof o);
    o.x = number(in, vn[0]);
    o.y = number(in, vn[1]);
    chars(in, vn[2], &o.xsys, 1);
    chars(in, vn[3], &o.ysys, 1);
    // Survival plots only: PROBIT and events/trials plots take no annotation (see zgdevplot).
    int msg = convert(ctx, g, true, o.xsys, &o.x);
    if (!msg) msg = convert(ctx, g, false, o.ysys, &o.y);
    if (msg) {
      vxMessageIssue(325, msg);
      rc = 1;
      break;
    }
    chars(in, vfun, o.function, 8);
    for (char &c : o.function) c = char(std::toupper(static_cast<unsigned char>(c)));
    chars(in, vcol, o.colour, 16);
    chars(in, vstyle, o.style, 8);
    chars(in, vpos, &o.position, 1);
    chars(in, vtext, o.text, 64);
    int32_t tl = 64;
    while (tl > 0 && o.text[tl - 1] == ' ') tl--;
    o.textlen = uint16_t(tl);
    o.size = number(in, vsize);
    o.line = number(in, vline);
    prep->count++;
  }
  vxDsAccessSet(in, 'B');
  return rc;
}

void zgannodraw(ZProcContext *ctx, ZGraph *g) {
  ZPlotSettings *ps = zplotset(ctx);
  const ZPlotRequest *rq = ps->req;
  if (!ps->annoprep) return;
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
  r.prepared = ps->annoprep;
  r.segment = rq->segment;
  r.availrect = static_cast<const double *>(rq->availrect);
  r.haxis = hd;
  r.vaxis = vd;
  vxGfxAnnotate(&r);
}

// The prepared copy back to the work pool.
void zgannofree(ZProcContext *ctx) {
  ZPlotSettings *ps = zplotset(ctx);
  ZPool *pool = ctx->workpool;
  if (!ps->annoprep) return;
  if (ps->annoprep->obs) pool->free(pool, ps->annoprep->obs, -1, 4);
  pool->free(pool, ps->annoprep, -1, 4);
  ps->annoprep = nullptr;
}

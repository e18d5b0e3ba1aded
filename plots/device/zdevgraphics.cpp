// zdevgraphics: the set-up's check that device graphics can be drawn, once per step before the
// BY groups: the graph collection over the output manager's destinations, the first
// destination's settings in the collection's graphics state, and the graphics libraries for
// that state. The plots of the groups open collections of their own (zgdevplot).
#include <cstring>

#include "host/zsvc_core.h"
#include "plots/device/zgdev.h"

int zdevgraphics(ZProcContext *ctx, uint8_t nodevice) {
  if (nodevice) {
    vxMessageIssue(325, 13);
    vxMessageIssue(325, 888);
    ctx->devgraphics = 0;
    return 4;
  }
  ZGfxOutput out;
  std::memset(&out, 0, sizeof out);
  out.outmgr = ctx->outmgr;
  out.outroot = ctx->outroot;
  int r = zgsubcoll(&out);
  if (r == ZRC_INTERNAL) {  // no destination: no device graphics, and no failure
    ctx->devgraphics = 0;
    return 0;
  }
  if (r != 0) return r;
  // The first destination's settings go into the graphics state of the collection; a blank
  // device name reads as "javaimg " only while the graphics libraries load.
  ZGfxState *state = out.state;
  bool blank = false;
  if (state && out.dests && out.dests->count > 0) {
    zgdestapply(state, reinterpret_cast<const ZGfxDestination *>(out.dests->items[0].value));
    blank = true;
    for (char c : state->device) blank = blank && (c == ' ' || c == 0);
    if (blank) std::memcpy(state->device, "javaimg ", 8);
  }
  zgsubclose(&out);
  r = zgsublibload(state, 0, 0);
  if (blank) std::memset(state->device, 0, 8);
  if (r == -1) {
    vxMessageIssue(325, 13);
    vxMessageIssue(325, 14);
  } else if (r == 1) {
    vxMessageIssue(325, 12);
  }
  if (r != 0) ctx->devgraphics = 0;
  return r;
}

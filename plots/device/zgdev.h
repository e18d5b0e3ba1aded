// Device-graphics probability plots: one graph per graphics destination, drawn through the
// host's device-graphics services (host/zsvc_gfx.h) in the device's percentage units.
//
// Layout of a graph (all lengths in percent of the graph area; a vertical length is a
// horizontal one divided by the aspect factor). The data area L .. L+W, B .. B+H sits inside
// the frame, offset from it by the bands: the frame runs from xl = L - horizontal band to
// xr = L + W + right margin across and from yb = B - vertical offset to yt = B + H + top band
// up. The censored band (marks or bin counts) takes the top of the frame above
// B + H + vertical offset (its right part beyond L + W + horizontal band under ROTATE).
//
//     +---------------------------------------------------+
//     |   +-------------------------------------------+   |
//     |   |        censored band (top band)           |   |
//     |   +-------------------------------------------+   |
//     | V |   +-------------------------------+       |   |
//     | l |   | data area: L .. L+W, B .. B+H | right |   |
//     |   |   +-------------------------------+ margin|   |
//     |   +-------------------------------------------+   |
//     |     tick labels, horizontal axis label            |
//     +---------------------------------------------------+
//
// Data values map to the frame by the plot request's maps: x = hscale v + hoffset across,
// y = vscale v + voffset up.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/zprocctx.h"
#include "host/zmem.h"
#include "host/zstmt.h"
#include "host/zsvc_core.h"
#include "host/zobj.h"
#include "host/zsvc_gfx.h"
#include "plots/zplotinset.h"

struct ZPlotSettings;

// A growing list of device points (x, y pairs) from POOL, doubling from 128; a list that cannot
// grow reports the size and ends the step with ZRC_NOMEM. Room for a known number of points can
// be had at once (reserve), and the room a list leaves can be lent to another (lend).
struct ZGPoints {
  ZPool *pool;
  double *xy = nullptr;
  uint32_t n = 0, cap = 0;
  bool lent = false;   // XY lies in another list's block, which is not freed here
  bool add(double x, double y) {
    if (n == cap) grow(cap ? 2 * uint64_t(cap) : 128, true);
    xy[2 * n] = x;
    xy[2 * n + 1] = y;
    n++;
    return true;
  }
  // Room for WANT points when the pool can give it; else the list grows as points come.
  void reserve(uint64_t want) {
    if (want > cap && want <= UINT32_MAX) grow(want, false);
  }
  // The room past this list's points becomes the room of the empty list TO; this list keeps none.
  void lend(ZGPoints &to) {
    to.release();
    to.xy = xy ? xy + 2 * size_t(n) : nullptr;
    to.cap = cap - n;
    to.lent = true;
    cap = n;
  }
  void release() {
    if (xy && !lent) zpoolfree(pool, xy);
    xy = nullptr;
    n = cap = 0;
    lent = false;
  }

private:
  // A block for NC points with the points so far; one that cannot be had ends the step (MUST)
  // or leaves the list as it is.
  void grow(uint64_t nc, bool must) {
    auto *b = nc <= UINT32_MAX ? static_cast<double *>(pool->alloc(pool, 16 * nc, ZPOOL_WORK)) : nullptr;
    if (!b) {   // a graph short of its points is not drawn: the step ends
      if (!must) return;
      zmemfail(16 * int64_t(nc));
    }
    if (xy) {
      std::memcpy(b, xy, 16 * size_t(n));
      if (!lent) zpoolfree(pool, xy);
    }
    xy = b;
    cap = uint32_t(nc);
    lent = false;
  }
};

// The inset of a graph (zginset.cpp), from the work pool: its lines, sizes, colours, font,
// position and the rectangle it takes; lengths in the device's percentage units.
struct ZGInset {
  double mup, macross, gap;          // margin up, margin across, gap between lines
  double left, bottom, right, top;   // the box
  double hleft, hright, hbottom;     // the header band
  double wlabel, wvalue, width, height, wheader, th, hwline;   // widths, content size, text height
  uint8_t fillgiven, hfillgiven, framegiven, noframe, heightgiven, hwtext, drawn;
  char fill[16], frame[16], text[16], htext[16], hfill[16];   // colour names
  char font[8];
  ZInsetPos pos;                     // a compass or margin name, or "USER" with its point
  int32_t headerlen;
  char header[40];
  uint32_t nlines;
  ZInsetEntry *first;
  ZGfxEraseRegion erase;             // a "BLANK" fill's region
};

struct ZGraph {
  ZGfxDevice dev;
  double L, B, W, H;           // the data area
  double hband, voff;          // horizontal band (left of the data area), vertical offset (below it)
  double topband, rightmargin; // the frame's bands above and right of the data area
  double th;                   // text height (vertical units)
  double ticklen, minorticklen;  // major and minor tick lengths of the layout
  double stepgap;              // room between two horizontal tick labels
  double sqx;                  // SQUARE's shift of the data area across
  uint64_t caxis, ctext, cframe, cframetop, cframeside, ccensor, cgrid, chref, cvref, cdata, cfit;
  char caxisname[16];          // the axis colour's name (the inset's frame by default)
  char c2name[16];             // the device's second colour's name (its first with one colour)
  ZGInset *inset;              // the inset, or null
  uint8_t ccensorgiven;
  int32_t censband;            // 1: censored marks or bins above (or, with ROTATE, right of) the data
  ZGfxClip clip;               // the data area
  ZGfxClip markclip;           // the frame less the censored band (data points)
  char font[8];
  char entry[8];               // entry name of the graph
  int32_t entrylen;
  double cst[16];              // the distribution's prepared constants
  bool prepared;
  int32_t hstep, vstep;         // label steps of the linear axes: a label at every (step + 1)-th tick

  // The graph's set-up (zgsegopen): the task's graphics block, the segment, the BY lines and
  // the rectangle the device leaves for the graph, pulled in by one character cell.
  ZGfxTaskBlock *block;
  void *segment;
  void *byhandle;
  int64_t bycount;
  double *availrect;           // left, bottom, right, top (work pool)
  double rect[4];
  // Symbols (zgsymbols): the attribute blocks of data points and censored points.
  ZGfxSymbolBlock *datasym, *censym;
  double symheight, symwidth, jitter;
  // Text metrics (zgtextmetrics), lengths in percentage units.
  char textfont[8], datafont[8];
  uint8_t hwtext, blankfont;
  char tickformat;             // 'E' for exponent form, else 0
  double hoff, vofft;          // HOFFSET=, VOFFSET= (1.0): the bands they become are hband, voff, topband
  double inth;                 // inset text height
  double tilegapx, tilegapy;
  double outerx, outery, labelband, labelgapy, labelgapx;
  int32_t hdec, vdec;          // decimals of the tick labels
  double hfirst, hwidest, vwidest;
  double ticklabgapx, ticklabgapy, tickbandy, tickbandx, smalloffset;
};

// The graphics output record of one plot statement (and of the set-up's device-graphics check,
// which makes one of its own): the destination list, the collection that maps each
// destination's name to the list of its graph records, and the current graph.
struct ZGfxOutput {
  ZGfxState *state;  // the task's graphics state for the next graph
  ZOutHandle *outmgr;
  ZOutHandle *outroot;
  ZPool *pool;            // owns the graph records and the document block
  ZGfxDestList *dests;    // from method 2385
  ZHostString *destname;  // current destination's name
  ZHostString *graphname;
  ZHostString *graphdesc;
  uint32_t docrequested;  // the state's document bit when the collection opened (8 or 0)
  uint32_t doctaken;      // the same bit after the libraries were loaded for the graph
  int32_t destindex;
  ZOutHandle *collection;
  char libref[8];
  char entry[8];
  uint16_t catlen;
  char catalog[32];
};

// The set-up's check that device graphics can be drawn (zdevgraphics.cpp), run by the context
// set-up when plots are asked for while printing without statistical graphics. NODEVICE (the
// host's device query said there is none): 325/13 and 325/888, and 4. Else the graph collection
// over the output manager's destinations (none: device graphics stay off, 0), the first
// destination's settings into the collection's graphics state, the collection released and the
// graphics libraries loaded: 0 when they can be used; -1 (after 325/13 and 325/14) or 1 (after
// 325/12) when not, device graphics then off; or the collection's failure. The context's
// devgraphics is cleared whenever the answer is not to draw.
int zdevgraphics(ZProcContext *ctx, uint8_t nodevice);

// The graph collection (zgsubcoll.cpp): 0, 1016 (no pool) or 1012 (no destination, after
// 580/18). The substitution image that cannot be loaded ends the step with 1012 (after 435/721
// and 435/660); a failed output-object method reports its status and ends the step with it.
int zgsubcoll(ZGfxOutput *out);
// The graphics libraries for the graphics state STATE: 0 when device graphics can be used; -1
// when the device query fails; 1 when an image cannot be loaded (after 129/53), the device is
// not ready or the task's library has no graphics member. Callers pass mode 0 and force 0.
int zgsublibload(void *state, int mode, int force);
// The destination D applied to the graphics state ST: the device name (blank-padded), the sizes
// given, the option text, the state's link moved to the front of the destination's option chain,
// the two not-given flags and the state's 0x20 flag (zgsubcoll.cpp).
void zgdestapply(ZGfxState *st, const ZGfxDestination *d);
// Appends the current graph's record to its destination's list.
int zgoutrec(ZGfxOutput *out);
// Registers every destination's graphs with the output document (method 4966).
int zgdocument(ZGfxOutput *out);
// Releases the destination list and deletes the pool; safe when either is gone.
void zgsubclose(ZGfxOutput *out);

// Opens the graph of the current destination: the destination applied, the libraries loaded,
// the segment begun, the available rectangle obtained and pulled in by one character cell.
// 0; 20001 for a "DOCUMENT" destination after the first (no graph); else the statement ends.
int zgsegopen(ZProcContext *ctx, ZGfxOutput *out, ZGraph *g);
// The symbol attribute blocks of data points and censored points (CENSYMBOL=, CENCOLOR=), the
// symbol size and the jitter step. 0, or 1016 when a block cannot be allocated.
int zgsymbols(ZProcContext *ctx, ZStmtNode *stmt, ZGraph *g);
// The font "E       " in place of FONT= when the device asks for it.
void zgfontcheck(ZProcContext *ctx);
// Fonts, text heights, gaps and bands, and the widths of the axes' tick labels. Always 0.
int zgtextmetrics(ZProcContext *ctx, ZStmtNode *stmt, ZGraph *g);

// Device descriptions in the device catalogs (zgdevcatalog.cpp; kept with no caller). The
// entry's first 32-bit word, 0 when no library holds the device; and the whole description,
// cached by upper-cased name: 0 with *DESC, 1 not found, 14 after message 214/14 (a format
// byte other than "X"), 1016 no memory.
uint32_t zgdevcatalog(const char *name, int32_t len);
int zgdevlookup(ZGfxDevCache *cache, const char *name, int32_t len, ZGfxDevDesc **desc);
// Frees every item of a host task list and clears its head (zhostlistwalk.cpp; no caller).
void zhostlistwalk(ZHostList *list);

// The whole device graph of one plot statement (STMT null for a default plot) on each
// destination. Returns 0, or the status of a graph that cannot be opened.
int zgdevplot(ZProcContext *ctx, ZStmtNode *stmt);

// Layout: bands, frame and the data-to-plot maps of the plot request.
int zgplotarea(ZProcContext *ctx, ZStmtNode *stmt, ZGraph *g);
// The label step of a linear axis of LENGTH with INTERVALS tick intervals whose labels need
// NEED each: ceiling(NEED / (LENGTH / INTERVALS) - 1.0000000105367122), never below 0 (an axis
// without intervals, or one with room to spare, labels every tick).
int32_t zglabelstep(double need, double length, int32_t intervals);
// The labels drawn up a vertical percent or logarithmic axis: of N labels of height H at the
// increasing positions Y, KEEP[i] is 1 for those drawn (the first, the last, and others by
// looking ahead so that no two drawn ones come closer than 1.05 H).
void zglabelahead(const double *y, int32_t n, double h, uint8_t *keep);
// Graph entry name and description, and the graph's catalog entry: the host's graph handle.
void *zgdescribe(ZProcContext *ctx, ZStmtNode *stmt, ZGraph *g);
// Colour indices; frame and censored-band fills; the two axis labels.
void zgcolors(ZProcContext *ctx, ZStmtNode *stmt, ZGraph *g);
void zgframefill(ZProcContext *ctx, ZGraph *g);
void zghaxislabel(ZProcContext *ctx, ZGraph *g);
void zgvaxislabel(ZProcContext *ctx, ZGraph *g);
// Grid lines across the frame: a survival plot's at the percents and the lifetime ticks (with
// MINORLOGGRID's minor lines on a logarithmic lifetime axis), a PROBIT plot's at its tick
// intervals.
void zggrid(ZProcContext *ctx, ZGraph *g);
// Frame, axis lines, tick marks and tick labels.
void zgaxes(ZProcContext *ctx, ZGraph *g);
// VREF= and HREF= lines with their labels and intersections.
void zgreflines(ZProcContext *ctx, ZGraph *g);
// Observations and censored marks or bins; the fitted line.
void zgpoints(ZProcContext *ctx, ZGraph *g);
void zgfitline(ZProcContext *ctx, ZGraph *g);
// The same for PROBIT plots (zgprobit.cpp): observed proportions or levels against the dose,
// and the fitted curve of the plot kind with its limits and the natural-rate line.
void zgprobitpoints(ZProcContext *ctx, ZGraph *g);
void zgprobitfit(ZProcContext *ctx, ZGraph *g);
// The fitted curve's line type (LFIT=, clamped to 1 .. 46; else 1), its limits' (LFIT=, else
// 3) and its line width (WFIT=, truncated; else 1).
void zgfitstyle(ZPlotSettings *ps, uint16_t *type, uint16_t *limtype, int32_t *width);
// PROBIT: the crossings of the VREF= value U with the fitted curves (events/trials, or the
// LEVEL= curves of CDFPLOT and LPREDPLOT), at most MAX, at A across (axis units) and shown as
// SHOWN; their count, or -1 when the reference lines end (325/245 a dose coefficient of 0,
// 325/240 a plot of levels without a single crossing).
int32_t zgprobitcross(ZProcContext *ctx, double u, double *a, double *shown, int32_t max);
// The same for the HREF= value U: the curves' values at *Y (vertical axis units) and SHOWN.
int32_t zgprobithcross(ZProcContext *ctx, double u, double *y, double *shown, int32_t max);
// PROBIT, a response of more than two levels: the widest level label of the probability
// curves, which stand in the right margin (0 when there are none).
double zgordlabelwidth(ZProcContext *ctx, ZGraph *g);
// PROBIT: the dose of axis value U (log10 units on a transformed dose axis), and back.
double zgdoseof(ZProcContext *ctx, double u);
double zgaxisofdose(ZProcContext *ctx, double d);

// ---- Shared pieces (zgtext.cpp) --------------------------------------------------------------
// A text block for TEXT of LEN characters at (X, Y) with alignment ALIGN (1 start, 2 end).
void zgtextblock(const ZGraph *g, ZGfxTextBlock *tb, const char *text, int32_t len, double x,
                 double y, uint32_t align, uint64_t colour);
// Its measured width across.
double zgtextwidth(ZGfxTextBlock *tb);
// A position V along AXIS (1 across, 2 up) snapped to the device's raster for hardware text.
double zgsnap(const ZGraph *g, double v, int axis);
// The number of characters of TEXT (N bytes of UTF-8; a byte that is no UTF-8 counts as one).
int32_t zgtextchars(const char *text, int32_t n);
// The block's text drawn as a stack of upright characters (whole UTF-8 characters), the first on top, one block height
// apart, the lowest standing at Y; blanks leave their place empty. Each position is snapped
// (zgsnap) unless UNSNAPPED (a stack set smaller than the text height).
void zgtextstack(const ZGraph *g, ZGfxTextBlock *tb, double y, bool unsnapped);
// The current line width (1 the device's thinnest), written into the graphics state record
// and the line-attribute record of the task's graphics block.
void zglinewidth(ZGraph *g, int32_t width);
// A colour name into a 16-byte blank-padded field F (a longer one converted by the device, a
// missing one blank), and a colour name's index.
void zgcolourname(const char *name, int64_t len, char *f);
uint64_t zgcolour(const char *name, int64_t len);
// A field of N characters that names nothing: blanks or zero bytes only.
inline bool zgblank(const char *s, int n) {
  for (int k = 0; k < n; k++)
    if (s[k] != ' ' && s[k] != '\0') return false;
  return true;
}
// The plot's maps from axis units to the device: the request's scales and offsets, ROTATE
// swapping the axes (zgmaps reads them from the settings).
struct ZGMaps {
  double hs, ho, vs, vo;
  bool rotate;
  // The point of lifetime-axis value T and standardized quantile Q.
  void point(double t, double q, double *x, double *y) const {
    *x = hs * (rotate ? q : t) + ho;
    *y = vs * (rotate ? t : q) + vo;
  }
};
ZGMaps zgmaps(ZProcContext *ctx);
// The point of lifetime-axis value T (analysis units: log10 on a log axis) and standardized
// quantile Q, with ROTATE swapping the axes.
void zgpoint(ZProcContext *ctx, double t, double q, double *x, double *y);
// The text of the statement's value slot K (null when not given), its length at *N.
const char *zgopttext(const ZStmtNode *st, ZSlotNo k, int32_t *n);
// Value V of the horizontal (HORIZ) or vertical axis in axis units at *U: the lifetime (log10
// on a log axis) or the standardized quantile of a percent. 0; 1 a lifetime not positive on a
// log axis; 2 a percent outside (0, 100).
int zgaxisunits(ZProcContext *ctx, ZGraph *g, bool horiz, double v, double *u);
// ANNOTATE=: the prepared copy of the annotation data set for the current graph, a host
// temporary data set that lives until the step ends (zgannot.cpp; 0, or 1 when the annotation
// is dropped for the rest of the statement), and its drawing through the host's annotate service.
int zgannotprep(ZProcContext *ctx, ZGraph *g);
void zgannodraw(ZProcContext *ctx, ZGraph *g);
// The inset of the INSET statement after the plot statement PLOT: its lines and sizes
// (zginsetprep: 0; a block that cannot be had ends the step with 1016), its place (zginsetplace: 0, or 1 when a
// position is refused; it is then not drawn) and its box, header and lines (zginsetdraw).
int zginsetprep(ZProcContext *ctx, ZStmtNode *plot, ZGraph *g);
int zginsetplace(ZProcContext *ctx, ZGraph *g);
int zginsetdraw(ZProcContext *ctx, ZGraph *g);
// A block of SIZE bytes from POOL, zeroed (null when the pool cannot give it).
void *zgpoolalloc(ZPool *pool, uint64_t size);
// The standardized quantile at P (missing when there is none).
double zgquant(ZProcContext *ctx, ZGraph *g, double p);

// Tick K of the horizontal (HORIZ) or vertical axis: its position along the axis in data units
// (*POS; missing when it has none) and its label text into OUT (room for 24), returning the
// text's length; -1 past the last tick. *DIGITS and *CODE carry the number form from label to
// label where the axis keeps one (start them at 0 and zgtickcode): the horizontal interval axis
// and the turned lifetime axis carry it, a horizontal logarithmic axis starts afresh at every
// label, a percent axis formats every label with code 99, the PROBIT vertical axis with its
// decimals (-1 under the "E" form).
int32_t zgticktext(ZProcContext *ctx, ZGraph *g, bool horiz, int32_t k, char *out, double *pos,
                   int32_t *digits, int32_t *code);
// The first format code of an axis's labels: -1 under the "E" form, else 99.
int32_t zgtickcode(const ZGraph *g);
// The value that tick K shows (10 to the power of the tick on a logarithmic axis; a value 0 but
// for rounding as 0) with its tick value at *POS; missing past the last tick.
double zgtickvalue(ZProcContext *ctx, bool horiz, int32_t k, double *pos);

// The set-up of a device graph on the test host: zgsegopen (destinations skipped, catalogs,
// the available rectangle pulled in by one character cell, a failing device), zgsymbols (the
// device's symbol defaults, CENSYMBOL=/CENCOLOR=, the jitter step, 1016 without a block),
// zgfontcheck (the fallback font), zgcolors (the data points' and the fitted line's colours).
#include <cctype>
#include <deque>
#include <cstring>
#include <string>
#include <vector>

#include "host/zobj.h"
#include "host/zsvc_gfx.h"
#include "host/zsvc_output.h"
#include "host/zsvc_parse.h"
#include "plots/device/zgdev.h"
#include "plots/sg/zsg.h"
#include "stathost/data/numfmt.h"
#include "tests/plots/plotrig.h"

namespace {

// The fake device.
ZGfxDevice g_device;
ZGfxOptions g_options;
ZGfxTaskBlock g_block;
double g_rect[4];
int32_t g_segrc, g_fontrc;
int64_t g_querygot;
int16_t g_defcode;
const char *g_defname;
int g_optionsets;

ZGfxTaskBlock *taskblock(void *) { return &g_block; }
int32_t seginit(int64_t, const char *, const ZGfxCatalogDesc *, void **seg, int64_t, int64_t) {
  *seg = &g_block;
  return g_segrc;
}
void availrect(int64_t, double *r, int64_t, void *) { std::memcpy(r, g_rect, sizeof g_rect); }
int64_t devquery(int64_t, int64_t, int64_t) { return g_querygot; }
ZHostString *stringnew(const char *, int64_t) { return reinterpret_cast<ZHostString *>(&g_block); }
void upcase(char *t, int64_t n) {
  for (int64_t i = 0; i < n; i++) t[i] = char(std::toupper(static_cast<unsigned char>(t[i])));
}
void optionset(int64_t, int64_t, ZGfxSymbolBlock *b) {
  g_optionsets++;
  std::memset(b, 0, sizeof *b);
  std::memset(b->symname, ' ', sizeof b->symname);
  if (g_defname) std::memcpy(b->symname[0], g_defname, std::strlen(g_defname));
  std::memset(b->colour, ' ', 16);
  std::memcpy(b->colour, "BLUE", 4);
  b->height = 2;
  b->widthfactor = 1.5f;
  b->symbol = g_defcode;
}
int imageload(int, const char *, int) { return 0; }
void numberformat(double v, int width, int code, char *out) {
  const std::string t = stathost::data::number_format(v, width, code);
  std::memcpy(out, t.data(), t.size());
}
// Text as wide as 0.5 of its height a character; a rotated text's extent likewise.
void measure(int64_t, ZGfxTextBlock *tb) { tb->width = float(0.5 * tb->height * tb->textlen); }
double coordquery(int64_t, int64_t unit, int64_t axis, double len) { return unit * 100 + axis * 10 + len; }
double coordsnap(int64_t, double v, int64_t, int64_t) { return v; }
int textfill(char *buf, int64_t n, int, int, ...) {
  std::memset(buf, ' ', size_t(n));
  std::memcpy(buf, "Label", 5);
  return 5;
}

// Colours: the device's palette BLACK, RED, GREEN, BLUE (slots 1 to 4); an index is the
// palette slot of the name, 99 for any other name.
const char *const kPalette[4] = {"BLACK", "RED", "GREEN", "BLUE"};
void colourslot(int64_t, int64_t slot, char *out16) {
  std::memset(out16, ' ', 16);
  std::memcpy(out16, kPalette[slot - 1], std::strlen(kPalette[slot - 1]));
}
uint64_t colourindex(int64_t, const char *name16) {
  std::string n(name16, 16);
  n.erase(n.find_last_not_of(' ') + 1);
  for (auto &ch : n) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  for (int k = 0; k < 4; k++)
    if (n == kPalette[k]) return uint64_t(k + 1);
  return 99;
}

int32_t notready(ZGfxState *) { return 0; }
// The task's library holds the graphics member from the start.
void *g_slots[1] = {&g_block};
void **g_pages[1] = {g_slots};
ZLibrary g_lib{g_pages, 1};
uint64_t g_task[64];
uint32_t memberfind(ZLibrary *, int64_t, const char *, int64_t, uint32_t *index, ZLibrary **owner) {
  *index = 0;
  *owner = &g_lib;
  return 0;
}
int16_t symcode(const char *n) { return std::memcmp(n, "STAR    ", 8) == 0 ? ZSYM_STAR : 0; }
int32_t fontquery(int64_t, const char *, int64_t) { return g_fontrc; }
const char *listitem(const ZStmtSlot *s, int32_t i, int32_t *len) {
  const auto *names = static_cast<const std::vector<std::string> *>(s->ptr);
  if (size_t(i) >= names->size()) return nullptr;
  *len = int32_t((*names)[size_t(i)].size());
  return (*names)[size_t(i)].c_str();
}

class GraphSetup : public plotrig::Rig {
protected:
  std::vector<ZGfxDestination> dests;
  std::vector<std::string> names;
  std::vector<ZOutAttr> items;
  ZGfxDestList list{};
  ZGfxOutput out{};
  ZGraph g{};
  std::deque<std::vector<std::string>> namelists;

  void SetUp() override {
    Rig::SetUp();
    th.set(vxGfxTaskBlockGet_V, vxGfxTaskBlockGet_S, reinterpret_cast<void *>(&taskblock));
    th.set(vxGfxSegmentInit_V, vxGfxSegmentInit_S, reinterpret_cast<void *>(&seginit));
    th.set(vxGfxCall56_V, vxGfxCall56_S, reinterpret_cast<void *>(&availrect));
    th.set(vxDeviceQuery_V, vxDeviceQuery_S, reinterpret_cast<void *>(&devquery));
    th.set(vxStringNew_V, vxStringNew_S, reinterpret_cast<void *>(&stringnew));
    th.set(vxTextUpcase_V, vxTextUpcase_S, reinterpret_cast<void *>(&upcase));
    th.set(vxGfxOptionSet_V, vxGfxOptionSet_S, reinterpret_cast<void *>(&optionset));
    th.set(vxGfxCall101_V, vxGfxCall101_S, reinterpret_cast<void *>(&symcode));
    th.set(vxGfxFontQuery_V, vxGfxFontQuery_S, reinterpret_cast<void *>(&fontquery));
    th.set(vxListItemGet_V, vxListItemGet_S, reinterpret_cast<void *>(&listitem));
    th.set(vxImageLoad_V, vxImageLoad_S, reinterpret_cast<void *>(&imageload));
    th.set(vxGfxDeviceNotReady_V, vxGfxDeviceNotReady_S, reinterpret_cast<void *>(&notready));
    th.set(vxLibMemberFind_V, vxLibMemberFind_S, reinterpret_cast<void *>(&memberfind));
    th.set(vxNumberFormat_V, vxNumberFormat_S, reinterpret_cast<void *>(&numberformat));
    th.set(vxGfxTextMeasure_V, vxGfxTextMeasure_S, reinterpret_cast<void *>(&measure));
    th.set(vxGfxCoordQuery_V, vxGfxCoordQuery_S, reinterpret_cast<void *>(&coordquery));
    th.set(vxGfxCoordSnap_V, vxGfxCoordSnap_S, reinterpret_cast<void *>(&coordsnap));
    th.set(vxMessageTextFill_V, vxMessageTextFill_S, reinterpret_cast<void *>(&textfill));
    th.set(vxGfxColorSlot_V, vxGfxColorSlot_S, reinterpret_cast<void *>(&colourslot));
    th.set(vxGfxColorIndex_V, vxGfxColorIndex_S, reinterpret_cast<void *>(&colourindex));
    g_task[34] = reinterpret_cast<uint64_t>(&g_lib);
    th.ctx()->slot[ZHC_TASK] = reinterpret_cast<uint64_t>(g_task);
    g_device = ZGfxDevice{};
    g_device.aspect = 0.75;
    g_device.cellwidth = 2;
    g_device.cellheight = 3;
    g_options = ZGfxOptions{};
    std::memset(g_options.font, ' ', 8);
    g_block = ZGfxTaskBlock{};
    g_block.device = &g_device;
    g_block.options = &g_options;
    g_segrc = g_fontrc = 0;
    g_querygot = 0;
    g_defcode = ZSYM_CIRCLE;
    g_defname = "CIRCLE";
    g_optionsets = 0;
    g_rect[0] = g_rect[1] = 0;
    g_rect[2] = g_rect[3] = 100;
  }
  void destinations(std::vector<std::string> v) {
    names = std::move(v);
    dests.assign(names.size(), ZGfxDestination{});
    items.assign(names.size(), ZOutAttr{});
    for (size_t i = 0; i < names.size(); i++) {
      dests[i].name = names[i].data();
      dests[i].namelen = names[i].size();
      items[i].value = reinterpret_cast<uint64_t>(&dests[i]);
    }
    list.count = names.size();
    list.items = items.data();
    out.dests = &list;
  }
  void names_slot(ZStmtNode *n, int k, std::vector<std::string> v) {
    namelists.push_back(std::move(v));
    n->slots[k].set = ZSLOT_LIST;
    n->slots[k].ptr = &namelists.back();
  }
};

TEST_F(GraphSetup, DestinationsAndCatalogs) {
  destinations({"SVG", "Document", "(win)", "DOCUMENT"});
  ps();
  struct Case {
    int index;
    int rc;
    const char *catalog;
  } cases[] = {{0, 0, "GSEG"}, {1, 20001, nullptr}, {2, 0, "(WIN)"}, {3, 20001, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.index);
    out.destindex = c.index;
    ASSERT_EQ(zgsegopen(&ctx, &out, &g), c.rc);
    if (c.catalog) {
      EXPECT_EQ(std::string(out.catalog, out.catlen), c.catalog);
      EXPECT_EQ(std::string(out.libref, 8), "        ");
    }
  }
  // The names stay as the host gave them: the graph collection's keys are those names.
  EXPECT_EQ(std::string(dests[2].name, dests[2].namelen), "(win)");
  EXPECT_EQ(std::string(dests[1].name, dests[1].namelen), "Document");
  // The first destination is registered and drawn whatever its name.
  destinations({"document"});
  out.destindex = 0;
  EXPECT_EQ(zgsegopen(&ctx, &out, &g), 0);
}

TEST_F(GraphSetup, RectanglePulledInByOneCell) {
  destinations({"SVG"});
  ps();
  struct Case {
    double in[4], want[4];
  } cases[] = {
      // Left at 0 and right at 100 stay; the bottom always rises by a cell height.
      {{0, 0, 100, 100}, {0, 3, 100, 100}},
      {{5, 10, 90, 95}, {7, 13, 88, 92}},
      {{0, 4, 100, 80}, {0, 7, 100, 77}},
  };
  for (const Case &c : cases) {
    std::memcpy(g_rect, c.in, sizeof g_rect);
    g = ZGraph{};
    ASSERT_EQ(zgsegopen(&ctx, &out, &g), 0);
    for (int k = 0; k < 4; k++) {
      EXPECT_DOUBLE_EQ(g.rect[k], c.want[k]) << "edge " << k << " of " << c.in[0] << "," << c.in[1];
      EXPECT_DOUBLE_EQ(g.availrect[k], c.want[k]);
    }
  }
  EXPECT_DOUBLE_EQ(g.dev.cellheight, 3);
}

TEST_F(GraphSetup, FailingDeviceEndsTheStatement) {
  destinations({"SVG"});
  ps();
  ctx.devgraphics = 1;
  g_querygot = 1;   // the device query fails: 325/13 and 325/14
  EXPECT_EQ(zgsegopen(&ctx, &out, &g), -1);
  EXPECT_TRUE(issued(13) && issued(14));
  EXPECT_EQ(ctx.devgraphics, 0);
  g_querygot = 0;
  ctx.devgraphics = 1;
  g_segrc = 77;     // the segment cannot be begun: its status
  EXPECT_EQ(zgsegopen(&ctx, &out, &g), 77);
  EXPECT_EQ(ctx.devgraphics, 0);
}

TEST_F(GraphSetup, Symbols) {
  ps();
  struct Case {
    int16_t defcode;
    const char *defname;
    bool rotate;
    std::vector<std::string> censymbol, cencolor;   // empty: option not given
    bool given;
    int16_t datasym, censym;
    const char *cencolour;
  } cases[] = {
      {ZSYM_CIRCLE, "CIRCLE", false, {}, {}, false, ZSYM_CIRCLE, ZSYM_TRIANGLE, "BLUE"},
      // A plus sign without symbol names holds for both blocks.
      {ZSYM_PLUS, nullptr, false, {}, {}, false, ZSYM_PLUS, ZSYM_PLUS, "BLUE"},
      {ZSYM_CIRCLE, "CIRCLE", true, {"star"}, {"red", "green"}, true, ZSYM_CIRCLE, ZSYM_STAR, "red"},
      // An unknown symbol keeps the censored default.
      {ZSYM_CIRCLE, "CIRCLE", false, {"bogus"}, {}, true, ZSYM_CIRCLE, ZSYM_TRIANGLE, "BLUE"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.censym);
    g_defcode = c.defcode;
    g_defname = c.defname;
    ps()->rotate = c.rotate;
    ZStmtNode *st = stmt();
    if (c.given) {
      names_slot(st, 53, c.censymbol);
      if (!c.cencolor.empty()) names_slot(st, 54, c.cencolor);
    }
    g = ZGraph{};
    ASSERT_EQ(zgsymbols(&ctx, st, &g), 0);
    EXPECT_EQ(g.datasym->symbol, c.datasym);
    EXPECT_EQ(g.censym->symbol, c.censym);
    EXPECT_EQ(std::string(g.censym->colour, std::strlen(c.cencolour)), c.cencolour);
    EXPECT_DOUBLE_EQ(g.symheight, 2);
    EXPECT_DOUBLE_EQ(g.symwidth, 3);
    // The jitter step: 0.1 symbol widths, symbol heights under ROTATE.
    EXPECT_DOUBLE_EQ(g.jitter, c.rotate ? 0.2 : 0.3);
  }
  // CENSYMBOL= with CENBIN: 325/533, drawing goes on.
  plotrig::messages().clear();
  ps()->cenbins = 1;
  ZStmtNode *st = stmt();
  names_slot(st, 53, {"star"});
  EXPECT_EQ(zgsymbols(&ctx, st, &g), 0);
  EXPECT_TRUE(issued(533));
}

// The text colour: CTEXT=, else the device's default text colour (its options record) when
// that is not blank, else the device's first colour; the other colours keep theirs.
TEST_F(GraphSetup, TextColour) {
  ps();
  struct Case {
    const char *ctext;    // CTEXT=, or null
    const char *devtext;  // the device's default text colour (16 characters)
    uint64_t want;
  } cases[] = {
      {nullptr, "                ", 1},
      {nullptr, "GREEN           ", 3},
      {"blue", "GREEN           ", 4},
      {"blue", "                ", 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.ctext ? c.ctext : "-") + " " + c.devtext);
    std::memcpy(g_options.textcolour, c.devtext, 16);
    ZStmtNode *st = stmt();
    if (c.ctext) text(st, 11, c.ctext);
    g = ZGraph{};
    g.block = &g_block;
    g.dev.ncolours = 4;
    zgcolors(&ctx, st, &g);
    EXPECT_EQ(g.ctext, c.want);
    EXPECT_EQ(g.caxis, 1u);
    EXPECT_EQ(g.cframe, 3u);
  }
  // A default plot (no statement) takes the device's text colour too.
  std::memcpy(g_options.textcolour, "RED             ", 16);
  g = ZGraph{};
  g.block = &g_block;
  g.dev.ncolours = 4;
  zgcolors(&ctx, nullptr, &g);
  EXPECT_EQ(g.ctext, 2u);
}

// The data points take the colour of their symbol block (the device's default symbol colour,
// BLUE here), as does the fitted line unless CFIT= names one; a graph whose block could not be
// made takes the device's first colour for both.
TEST_F(GraphSetup, DataAndFittedLineColours) {
  ps();
  ZGfxSymbolBlock block;
  optionset(0, 1, &block);
  struct Case {
    const char *cfit;  // CFIT=, or null
    bool block;        // the data points' symbol block is there
    uint64_t data, fit;
  } cases[] = {
      {nullptr, true, 4, 4},
      {"red", true, 4, 2},
      {nullptr, false, 1, 1},
      {"green", false, 1, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.cfit ? c.cfit : "-") + (c.block ? " block" : " no block"));
    ZStmtNode *st = stmt();
    if (c.cfit) text(st, 50, c.cfit);
    g = ZGraph{};
    g.block = &g_block;
    g.dev.ncolours = 4;
    g.datasym = c.block ? &block : nullptr;
    zgcolors(&ctx, st, &g);
    EXPECT_EQ(g.cdata, c.data);
    EXPECT_EQ(g.cfit, c.fit);
    EXPECT_EQ(g.caxis, 1u);
  }
}

TEST_F(GraphSetup, NoSymbolBlockIs1016) {
  ps();
  for (uint64_t refuse : {uint64_t(ZGFX_SYMBLOCK)}) {
    wp.refuse = refuse;
    g_optionsets = 0;
    EXPECT_EQ(zgsymbols(&ctx, nullptr, &g), 1016);
    EXPECT_EQ(g_optionsets, 0);
    EXPECT_TRUE(plotrig::messages().empty());   // no message
  }
}

TEST_F(GraphSetup, FontFallback) {
  struct Case {
    int32_t query;
    const char *font, *want;
  } cases[] = {{3, "SWISS   ", "E       "}, {0, "SWISS   ", "SWISS   "}, {3, "        ", "E       "}};
  for (const Case &c : cases) {
    g_fontrc = c.query;
    std::memcpy(ps()->font, c.font, 8);
    zgfontcheck(&ctx);
    EXPECT_EQ(std::string(ps()->font, 8), c.want) << c.query << " " << c.font;
  }
}


// GOUT= names the catalog of every destination (upper-cased, its library part the library
// reference); the destination is applied to the task's graphics state before the libraries
// load, whose document bit then says whether they took the output document.
TEST_F(GraphSetup, GoutCatalogAndTheGraphicsState) {
  destinations({"SVG", "PNG"});
  ps();
  struct Case {
    const char *gout, *libref, *catalog;
  } cases[] = {{"mylib.plots", "MYLIB   ", "PLOTS"}, {"plots", "        ", "PLOTS"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.gout);
    ctx.procstmt = stmt("VELMORA");
    text(ctx.procstmt, 11, c.gout);
    for (int d = 0; d < 2; d++) {
      out.destindex = d;
      ASSERT_EQ(zgsegopen(&ctx, &out, &g), 0);
      EXPECT_EQ(std::string(out.libref, 8), c.libref);
      EXPECT_EQ(std::string(out.catalog, out.catlen), c.catalog);
    }
  }
  ctx.procstmt = nullptr;
  // The state takes the destination's device, sizes, options and flags, and moves from its old
  // option chain to the front of the destination's.
  ZGfxState st{};
  st.flags = ZGFX_DOCUMENT;
  st.size2 = 7;
  ZGfxOptLink other{}, *oldchain = &st.link, *newchain = &other;
  other.chain = &newchain;
  st.link.chain = &oldchain;
  std::string device = "PNG", option = "dpi=300";
  dests[1].device = device.data();
  dests[1].devicelen = device.size();
  dests[1].option = option.data();
  dests[1].optionlen = option.size();
  dests[1].size1 = 5;
  dests[1].flags[0] = 0;
  dests[1].flags[1] = 1;
  dests[1].flags[2] = 1;
  dests[1].optionchain = &newchain;
  out.state = &st;
  out.destindex = 1;
  for (uint8_t allow : {0, 1}) {
    st.allow20 = allow;
    st.flags |= ZGFX_DOCUMENT;
    ASSERT_EQ(zgsegopen(&ctx, &out, &g), 0);
    EXPECT_EQ(st.flags & 0x20, allow ? 0x20 : 0);
  }
  EXPECT_EQ(std::string(st.device, 8), "PNG     ");
  EXPECT_EQ(st.size1, 5);
  EXPECT_EQ(st.size2, 7);
  EXPECT_EQ(st.optbits, 0x20);
  EXPECT_EQ(std::string(st.option, st.optionlen), "dpi=300");
  EXPECT_EQ(st.flag1, 1);
  EXPECT_EQ(st.flag2, 0);
  EXPECT_EQ(oldchain, nullptr);
  EXPECT_EQ(newchain, &st.link);
  EXPECT_EQ(st.link.next, &other);
  // The document bit is cleared for the load: the libraries did not take the document.
  EXPECT_EQ(st.flags & ZGFX_DOCUMENT, 0);
  EXPECT_EQ(out.doctaken, 0u);
  // The third flag 0 clears the state's 0x20 flag.
  dests[1].flags[2] = 0;
  st.flags = 0x20;
  ASSERT_EQ(zgsegopen(&ctx, &out, &g), 0);
  EXPECT_EQ(st.flags & 0x20, 0);
}

// The plot statement's HOFFSET=, VOFFSET=, INTERTILE=, HEIGHT=, INHEIGHT= and JITTER= reach the
// layout; without them the defaults (1, 1, 1, a cell, the text height, 0.1).
TEST_F(GraphSetup, LayoutOptions) {
  ZPlotRequest rq{};
  double ticks[3] = {0, 5, 10};
  rq.haxis.start = rq.vaxis.start = 0;
  rq.haxis.end = rq.vaxis.end = 10;
  rq.hticks = rq.vticks = ticks;
  rq.hnticks = rq.vnticks = 3;
  ps()->req = &rq;
  g.block = &g_block;
  g.dev = g_device;
  g.rect[2] = g.rect[3] = 100;
  struct Case {
    std::vector<std::pair<int, double>> opts;
    double hband, voff, topband, tilegapx, th, inth, jitter;
  } cases[] = {
      {{}, 1, 1, 1, 1, 3, 3, 0.3},
      {{{33, 2}, {34, 0.5}, {35, 3}, {40, 4}, {41, 2}, {42, 0.5}}, 2, 0.5, 0.5, 3, 4, 2, 1.5},
      {{{35, -1}}, 1, 1, 1, 0, 3, 3, 0.3},   // INTERTILE= at least 0
  };
  for (const Case &c : cases) {
    ZStmtNode *st = stmt();
    for (auto [k, v] : c.opts) num(st, k, v);
    SCOPED_TRACE(c.opts.size());
    ASSERT_EQ(zgsymbols(&ctx, st, &g), 0);
    ASSERT_EQ(zgtextmetrics(&ctx, st, &g), 0);
    EXPECT_DOUBLE_EQ(g.hband, c.hband);
    EXPECT_DOUBLE_EQ(g.voff, c.voff);
    EXPECT_DOUBLE_EQ(g.topband, c.topband);
    EXPECT_DOUBLE_EQ(g.tilegapx, c.tilegapx);
    EXPECT_DOUBLE_EQ(g.tilegapy, c.tilegapx / 0.75);
    EXPECT_DOUBLE_EQ(g.th, c.th);
    EXPECT_DOUBLE_EQ(g.inth, c.inth);
    EXPECT_DOUBLE_EQ(g.jitter, c.jitter);
  }
  // The device's default height, converted from its unit.
  g_options.height = 2;
  g_options.heightunit = 3;
  ASSERT_EQ(zgtextmetrics(&ctx, stmt(), &g), 0);
  EXPECT_DOUBLE_EQ(g.th, 322);
  g_options.height = 0;
}

// Tick labels: a value 0 but for rounding is written 0; a logarithmic axis reaching beyond
// 10^6 takes the exponent form; the horizontal axis's labels are measured with at most 2
// decimals (more under ROTATE); the PROBIT vertical axis writes every label with its decimals.
TEST_F(GraphSetup, TickLabels) {
  ZPlotRequest rq{};
  ps()->req = &rq;
  g.block = &g_block;
  g.dev = g_device;
  g.rect[2] = g.rect[3] = 100;
  auto label = [&](bool horiz, int k) {
    char t[24];
    double pos;
    int32_t digits = 0, code = zgtickcode(&g);
    const int32_t n = zgticktext(&ctx, &g, horiz, k, t, &pos, &digits, &code);
    return std::string(t, size_t(n > 0 ? n : 0));
  };
  struct Case {
    int mode;
    bool hlog, rotate;
    std::vector<double> h, v;
    double hs, he, vs, ve;
    char format;
    int32_t hdec, vdec;
    std::vector<std::string> hlabels, vlabels;
  } cases[] = {
      {0, false, false, {-1e-7, 5, 10}, {10, 50, 90}, 0, 10, -1.28, 1.28, 0, 0, 0, {"0", "5", "10"}, {"10", "50", "90"}},
      {0, true, false, {-7, -2, 2}, {10, 50}, -7, 2, -1.28, 0, 'E', -1, 0, {"1E-7", "1E-2", "1E2"}, {"10", "50"}},
      // Decimals: at most 2 across, unless ROTATE; up only under ROTATE.
      {0, false, false, {0, 0.125, 0.25}, {0, 0.125, 0.25}, 0, 0.25, 0, 0.25, 0, 2, 3, {"0", ".125", ".25"}, {}},
      {0, false, true, {0, 0.125, 0.25}, {0, 0.125, 0.25}, 0, 0.25, 0, 0.25, 0, 3, 2, {"0", ".125", ".25"}, {}},
      {1, false, false, {0, 1.5, 3}, {0, 0.25, 0.5, 0.75, 1}, 0, 3, 0, 1, 0, 1, 2, {"0", "1.5", "3"},
       {"0", ".25", ".50", ".75", "1.00"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hlabels[1] + (c.rotate ? " rotated" : ""));
    ctx.mode = int8_t(c.mode);
    ps()->hlog = c.hlog;
    ps()->rotate = c.rotate;
    std::vector<double> h = c.h, v = c.v;
    rq.hticks = h.data();
    rq.hnticks = int32_t(h.size());
    rq.vticks = v.data();
    rq.vnticks = int32_t(v.size());
    rq.haxis.start = c.hs, rq.haxis.end = c.he;
    rq.vaxis.start = c.vs, rq.vaxis.end = c.ve;
    ASSERT_EQ(zgtextmetrics(&ctx, nullptr, &g), 0);
    EXPECT_EQ(g.tickformat, c.format);
    EXPECT_EQ(g.hdec, c.hdec);
    EXPECT_EQ(g.vdec, c.vdec);
    for (size_t k = 0; k < c.hlabels.size(); k++) EXPECT_EQ(label(true, int(k)), c.hlabels[k]) << k;
    for (size_t k = 0; k < c.vlabels.size(); k++) EXPECT_EQ(label(false, int(k)), c.vlabels[k]) << k;
  }
  ctx.mode = 0;
  ps()->hlog = ps()->rotate = 0;
}

// An inset in the device's hardware text that does not fit in the frame takes the software face
// (325/219) and is measured again before it shrinks; one that fits keeps the hardware text.
TEST_F(GraphSetup, InsetHardwareTextGivesWay) {
  g_device.hwtextok = 'Y';
  g.dev = g_device;
  g.block = &g_block;
  std::memset(g.textfont, ' ', 8);
  std::memcpy(g.font, "SIMPLEX ", 8);
  g.L = 20, g.B = 20, g.W = 60, g.H = 60, g.hband = 1, g.voff = 1;
  for (const char *header : {"Short", "A header that is far too long to stand in a frame of this width"}) {
    SCOPED_TRACE(header);
    plotrig::messages().clear();
    ZStmtNode *plot = stmt();
    ZStmtNode *in = stmt("INSET");
    plot->next = in;
    Rig::list(in, 1, {0});
    text(in, 3, header);
    ASSERT_EQ(zginsetprep(&ctx, plot, &g), 0);
    ASSERT_NE(g.inset, nullptr);
    EXPECT_EQ(g.inset->hwtext, 1);
    ASSERT_EQ(zginsetplace(&ctx, &g), 0);
    const bool wide = std::strlen(header) > 10;
    EXPECT_EQ(issued(219), wide);
    EXPECT_EQ(g.inset->hwtext, wide ? 0 : 1);
    EXPECT_EQ(std::string(g.inset->font, 8), wide ? "SIMPLEX " : "        ");
    EXPECT_GE(g.inset->left, g.L - g.hband - 1e-9);
    EXPECT_LE(g.inset->right, g.L + g.W + g.hband + 1e-9);
  }
  g_device.hwtextok = 0;
}

// The distribution item of an inset: the distribution's 12-character name on every device graph
// and on a survival plot's statistical graph, its label on a PROBIT statistical graph.
TEST_F(GraphSetup, InsetDistributionByNameOrLabel) {
  g.dev = g_device;
  g.block = &g_block;
  std::memcpy(ctx.dist.name, "Normal      ", 12);
  std::memset(ctx.dist.label, ' ', sizeof ctx.dist.label);
  std::memcpy(ctx.dist.label, "Probit label", 12);
  ctx.dist.labellen = 12;
  struct Case {
    int mode;
    bool sg;
    const char *value;
  } cases[] = {
      {0, false, "Normal"}, {0, true, "Normal"}, {1, false, "Normal"}, {1, true, "Probit label"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.sg ? " sg" : " device"));
    ctx.mode = c.mode;
    ZStmtNode *plot = stmt(c.mode ? "PREDPPLOT" : "PROBPLOT");
    ZStmtNode *in = stmt("INSET");
    plot->next = in;
    Rig::list(in, 1, {8});
    const ZInsetEntry *e = nullptr;
    if (c.sg) {
      ps()->stmt = plot;
      ZInsetRequest *rq = nullptr;
      ASSERT_EQ(zsginsetvals(&ctx, &rq), 0);
      e = rq->first;
    } else {
      ASSERT_EQ(zginsetprep(&ctx, plot, &g), 0);
      e = g.inset->first;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->value, e->valuelen), c.value);
  }
}

}  // namespace

// The set-up of a device graph on the test host: zgsegopen (destinations skipped, catalogs,
// the available rectangle pulled in by one character cell, a failing device), zgsymbols (the
// device's symbol defaults, CENSYMBOL=/CENCOLOR=, the jitter step, 1016 without a block),
// zgfontcheck (the fallback font).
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

}  // namespace

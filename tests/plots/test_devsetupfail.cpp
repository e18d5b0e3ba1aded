// A device graph whose symbol blocks cannot be allocated (1016): the statement's device graphics
// end there, with no message, no graph and no half-drawn picture left behind; the step ends
// normally and the next run draws its graphs, registered under the entry names the host gave.
// The module runs inside the test on the real host, whose pools are made to refuse the
// 480-byte symbol blocks while a graph is set up.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/zsvc_core.h"
#include "host/zsvc_gfx.h"
#include "stathost/output/area.h"
#include "stathost/output/objects.h"
#include "tests/support/inprocrun.h"

namespace {

void *real_rect = nullptr;
// A rectangle of 12 percent across for the graph.
void narrow_rect(int64_t z, double *r, int64_t n, void *h) {
  reinterpret_cast<void (*)(int64_t, double *, int64_t, void *)>(real_rect)(z, r, n, h);
  r[2] = r[0] + 12;
}
// The image loads asked for; the image named REFUSED does not load, the others are the host's.
std::vector<std::string> loads;
std::string refused_image;
void *real_load = nullptr;
int refuse_image(int code, const char *name8, int mode) {
  loads.push_back(std::to_string(code) + " " + std::string(name8, 8) + " " + std::to_string(mode));
  if (std::string(name8, 8) == refused_image) return 1;
  return reinterpret_cast<int (*)(int, const char *, int)>(real_load)(code, name8, mode);
}
ZPoolAllocFn real_alloc = nullptr;
// The host of the run: its step pool is made anew for each step, so the pools are looked up when
// the refusal starts.
stathost::Host *g_host = nullptr;
int refused = 0;

void *refusing_alloc(ZPool *p, uint64_t size, uint32_t flags) {
  if (size == ZGFX_SYMBLOCK) {
    refused++;
    return nullptr;
  }
  return real_alloc(p, size, flags);
}
void patch(stathost::HostPool *p, ZPoolAllocFn fn) {
  if (!p) return;
  if (!real_alloc) real_alloc = p->ops.alloc;
  p->ops.alloc = fn;
  for (stathost::HostPool *c : p->children) patch(c, fn);
}
// The available rectangle comes just before the symbols: from here on the pools refuse.
void rect_then_refuse(int64_t z, double *r, int64_t n, void *h) {
  reinterpret_cast<void (*)(int64_t, double *, int64_t, void *)>(real_rect)(z, r, n, h);
  for (stathost::HostPool *p : {g_host->main_pool(), g_host->step_pool()}) patch(p, &refusing_alloc);
}

struct DevSetupFail : hosttest::InProcessRun {
  std::string logtext() const {
    std::string s;
    for (const auto &e : log.entries()) s += std::to_string(e.set) + "/" + std::to_string(e.number) + " " + e.text + "\n";
    return s;
  }
  size_t devicegraphs() {
    size_t n = 0;
    for (const auto &g : stathost::output::output_system(*host).document().graphs) n += g.path == "device";
    return n;
  }
  void SetUp() override {
    startrun("dev_setup_fail", [this] {
      for (const char *f : {"ovarian.csv", "anno.csv", "anno.meta.csv"})
        std::filesystem::copy_file(std::string(VELMORA_SOURCE_DIR "/tests/plots/data/") + f, dir / f);
    });
  }
};

TEST_F(DevSetupFail, NoSymbolBlockEndsTheGraphsCleanly) {
  const std::string prog =
      "options statgraphics=0;\nvelmora data=ovarian;\n model time*event(0) = / dist=weibull;\n"
      " probplot;\n probplot / rotate;\nrun;\n";
  real_rect = host->service(vxGfxCall56_V, vxGfxCall56_S);
  host->set_service(vxGfxCall56_V, vxGfxCall56_S, reinterpret_cast<void *>(&rect_then_refuse));
  g_host = &*host;
  refused = 0;
  const int rc = run(prog);
  host->set_service(vxGfxCall56_V, vxGfxCall56_S, real_rect);
  for (stathost::HostPool *p : {host->main_pool(), host->step_pool()}) patch(p, real_alloc);
  EXPECT_EQ(rc, 0) << logtext();
  EXPECT_EQ(refused, 2) << "one refusal per plot statement";
  EXPECT_EQ(devicegraphs(), 0u);
  const std::string text = logtext();
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;

  EXPECT_TRUE(stathost::output::output_system(*host).registered().empty());

  // Nothing is left over: the same program then draws both graphs, each registered with the
  // entry name the host assigned to it.
  ASSERT_EQ(run(prog), 0) << logtext();
  EXPECT_EQ(devicegraphs(), 2u);
  const auto &reg = stathost::output::output_system(*host).registered();
  ASSERT_EQ(reg.size(), 2u);
  EXPECT_EQ(reg[0].name, "SVG");
  EXPECT_EQ(reg[0].entries, std::vector<std::string>{"PROBPLOT"});
  EXPECT_EQ(reg[1].entries, std::vector<std::string>{"PROBPLO1"});
}

// ANNOTATE= needs the annotate service's image: when it cannot be loaded the plot is drawn
// without annotation, after messages 129/53 and 325/15; loaded, the annotation is drawn.
TEST_F(DevSetupFail, AnnotateImageMissingDropsTheAnnotation) {
  const std::string prog =
      "options statgraphics=0;\nvelmora data=ovarian;\n model time*event(0) = / dist=weibull;\n"
      " probplot / annotate=anno;\nrun;\n";
  real_load = host->service(vxImageLoad_V, vxImageLoad_S);
  host->set_service(vxImageLoad_V, vxImageLoad_S, reinterpret_cast<void *>(&refuse_image));
  loads.clear();
  refused_image = "MYRXGANO";
  const int rc = run(prog);
  host->set_service(vxImageLoad_V, vxImageLoad_S, real_load);
  EXPECT_EQ(rc, 0) << logtext();
  EXPECT_EQ(loads.back(), "262270 MYRXGANO 1");
  const std::string text = logtext();
  EXPECT_NE(text.find("129/53 "), std::string::npos) << text;
  EXPECT_NE(text.find("MYRXGANO"), std::string::npos) << text;
  EXPECT_NE(text.find("325/15 "), std::string::npos) << text;
  EXPECT_EQ(text.find("items drawn"), std::string::npos) << text;
  const auto &graphs = stathost::output::output_system(*host).document().graphs;
  ASSERT_EQ(devicegraphs(), 1u);
  EXPECT_EQ(graphs.back().svg.find("class=\"annotate\""), std::string::npos);

  // The host's own answer: loaded, and the annotation drawn.
  ASSERT_EQ(run(prog), 0) << logtext();
  // (This run's log lines only, should the log keep the first run's.)
  std::string again = logtext();
  if (again.compare(0, text.size(), text) == 0) again = again.substr(text.size());
  EXPECT_EQ(again.find("325/15 "), std::string::npos) << again;
  EXPECT_NE(again.find("items drawn"), std::string::npos) << again;
  EXPECT_NE(stathost::output::output_system(*host).document().graphs.back().svg.find("class=\"annotate\""),
            std::string::npos);
}

// The graphics libraries on a host that refuses one of their images: the drawing services'
// image when the collection opens ends the step (435/721, 435/660, return code 1012); the
// others, loaded by the context set-up's library check, give 129/53 with the image's name and
// 325/12, and the run ends there with the check's result 1, before any graph. The host's own answer loads them once:
// its library then holds their member, and the next statement loads none.
TEST_F(DevSetupFail, GraphicsLibrariesRefused) {
  const std::string prog =
      "options statgraphics=0;\nvelmora data=ovarian;\n model time*event(0) = / dist=weibull;\n"
      " probplot;\n probplot;\nrun;\n";
  struct Case {
    const char *image;
    int rc;
    std::vector<std::string> messages;
    size_t graphs;
  } cases[] = {
      {"MYRXGSUB", 1012, {"435/721 ", "435/660 "}, 0},
      {"MYRXGGXL", 1, {"129/53 ", "MYRXGGXL", "325/12 "}, 0},
      {"MYRCHT7 ", 0, {}, 2},   // the chart catalog's image is not needed
  };
  real_load = host->service(vxImageLoad_V, vxImageLoad_S);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.image);
    host->set_service(vxImageLoad_V, vxImageLoad_S, reinterpret_cast<void *>(&refuse_image));
    refused_image = c.image;
    loads.clear();
    log.clear();
    const size_t before = devicegraphs();
    const int rc = run(prog);
    host->set_service(vxImageLoad_V, vxImageLoad_S, real_load);
    const std::string text = logtext();
    EXPECT_EQ(rc, c.rc) << text;
    for (const std::string &m : c.messages) EXPECT_NE(text.find(m), std::string::npos) << m << "\n" << text;
    EXPECT_EQ(devicegraphs() - before, c.graphs) << text;
  }
  // Loaded once (by the last case), the libraries' member is found: no image loads again but
  // the drawing services' image of each collection and the chart catalog's.
  host->set_service(vxImageLoad_V, vxImageLoad_S, reinterpret_cast<void *>(&refuse_image));
  refused_image.clear();
  loads.clear();
  ASSERT_EQ(run(prog), 0) << logtext();
  host->set_service(vxImageLoad_V, vxImageLoad_S, real_load);
  for (const std::string &l : loads) EXPECT_EQ(l.find("MYRXGGXL"), std::string::npos) << l;
}

// GOUT= names the catalog that the graphs go to, as their records registered with the document
// show; without it they go to "GSEG".
TEST_F(DevSetupFail, GoutNamesTheCatalog) {
  ASSERT_EQ(run("options statgraphics=0;\nvelmora data=ovarian gout=mylib.plots;\n"
                " model time*event(0) = / dist=weibull;\n probplot;\n probplot / rotate;\nrun;\n"
                "velmora data=ovarian;\n model time*event(0) = / dist=weibull;\n probplot;\nrun;\n"),
            0)
      << logtext();
  const auto &reg = stathost::output::output_system(*host).registered();
  ASSERT_EQ(reg.size(), 3u);
  EXPECT_EQ(reg[0].catalogs, std::vector<std::string>{"MYLIB.PLOTS"});
  EXPECT_EQ(reg[1].catalogs, std::vector<std::string>{"MYLIB.PLOTS"});
  EXPECT_EQ(reg[2].catalogs, std::vector<std::string>{"GSEG"});
}

// A plot area narrower than a character cell: 325/169 (and 325/170 with NROWS= or NCOLS=), no
// graph, and the statement's device graphics end without an error.
TEST_F(DevSetupFail, PlotAreaTooSmall) {
  real_rect = host->service(vxGfxCall56_V, vxGfxCall56_S);
  host->set_service(vxGfxCall56_V, vxGfxCall56_S, reinterpret_cast<void *>(&narrow_rect));
  const int rc = run("options statgraphics=0;\nvelmora data=ovarian;\n model time*event(0) = / dist=weibull;\n"
                     " probplot;\n probplot / ncols=2;\nrun;\n");
  host->set_service(vxGfxCall56_V, vxGfxCall56_S, real_rect);
  const std::string text = logtext();
  EXPECT_EQ(devicegraphs(), 0u) << text;
  size_t n169 = 0, n170 = 0;
  for (const auto &e : log.entries()) {
    n169 += e.set == 325 && e.number == 169;
    n170 += e.set == 325 && e.number == 170;
  }
  EXPECT_EQ(n169, 2u) << text;
  EXPECT_EQ(n170, 1u) << text;
  EXPECT_EQ(rc, 0) << "rc";
}

}  // namespace

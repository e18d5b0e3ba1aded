// The plot tables that hand their rows over a piece at a time (ProbabilityEstimates, the
// probability plot's data object) on a host that does not answer that method of this host's
// own: the rows go one by one through the row emit, the step ends normally, and the tables are
// the same, cell for cell, as on a host that takes the pieces. The module runs inside the test
// on the real host, whose data class is made to refuse the method for a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "host/zobj.h"
#include "stathost/output/area.h"
#include "stathost/output/objects.h"
#include "stathost/output/render.h"
#include "tests/support/inprocrun.h"

namespace {

struct PlotRowsEmit : hosttest::InProcessRun {
  void SetUp() override {
    startrun("plot_rows_emit", [this] {
      for (const char *f : {"ovarian.csv", "cosmesis.csv"})
        std::filesystem::copy_file(std::string(VELMORA_SOURCE_DIR "/tests/plots/data/") + f,
                                   dir / f);
    });
  }
  // The tables NAMES among the document's items, in order: each its name, columns and rows.
  std::vector<nlohmann::json> tables(const std::vector<std::string> &names) {
    std::vector<nlohmann::json> v;
    std::istringstream in(
        stathost::output::render_json(stathost::output::output_system(*host).document()));
    for (std::string line; std::getline(in, line);) {
      const nlohmann::json j = nlohmann::json::parse(line);
      if (j.value("item", "") != "table") continue;
      for (const auto &n : names)
        if (j.value("name", "") == n) v.push_back({j["name"], j["columns"], j["rows"]});
    }
    return v;
  }
  // Takes the method out of the data class's bucket (or puts it back in front).
  ZOutEntry *unlink(uint32_t id) {
    ZOutClass *c = stathost::output::output_system(*host).class_of("data");
    for (ZOutEntry **e = &c->buckets[id & c->mask]; *e; e = &(*e)->next)
      if ((*e)->id == id) {
        ZOutEntry *got = *e;
        *e = got->next;
        return got;
      }
    return nullptr;
  }
  void relink(ZOutEntry *e) {
    ZOutClass *c = stathost::output::output_system(*host).class_of("data");
    e->next = c->buckets[e->id & c->mask];
    c->buckets[e->id & c->mask] = e;
  }
};

TEST_F(PlotRowsEmit, AHostWithoutPiecesGetsTheRowsOneByOne) {
  const std::string prog =
      "velmora data=ovarian;\n model time*event(0) = / dist=weibull;\n probplot / ppout;\n"
      " probplot / ppout npintervals=simul;\nrun;\n"
      "velmora data=cosmesis;\n model (lower, upper) = / dist=weibull;\n probplot;\nrun;\n";
  const std::vector<std::string> names{"ProbabilityEstimates", "Phantom"};
  ZOutEntry *pieces = unlink(vxOutRowsEmit);
  ASSERT_NE(pieces, nullptr);
  const int rc = run(prog);
  relink(pieces);
  EXPECT_EQ(rc, 0);
  const std::vector<nlohmann::json> refused = tables(names);
  ASSERT_EQ(refused.size(), 5u);
  ASSERT_EQ(run(prog), 0);
  std::vector<nlohmann::json> taken = tables(names);
  ASSERT_GE(taken.size(), refused.size());
  taken.erase(taken.begin(), taken.end() - std::ptrdiff_t(refused.size()));  // this run's
  for (size_t k = 0; k < refused.size(); k++) {
    const auto &a = refused[k][2], &b = taken[k][2];
    EXPECT_EQ(refused[k][1], taken[k][1]) << "columns of table " << k << " " << refused[k][0];
    ASSERT_EQ(a.size(), b.size()) << "rows of table " << k << " " << refused[k][0];
    ASSERT_GT(a.size(), 10u);
    for (size_t r = 0; r < a.size(); r++)
      ASSERT_EQ(a[r], b[r]) << "table " << k << " " << refused[k][0] << ", row " << r;
  }
}

}  // namespace

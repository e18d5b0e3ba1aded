// Service numbers: no two services declared anywhere in the tree share a vector and slot. The
// declarations (ZSVC(name, vector, slot, ...)) are read from the headers as written, so a
// service added in any header is checked without being listed here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "host/zsvc_output.h"
#include "host/zsvc_parse.h"
#include "host/zsvcnum.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

TEST(ServiceSlots, NoTwoServicesShareAVectorAndSlot) {
  // Every header of the tree, and the named vectors (ZSV_x = n) they define.
  std::map<fs::path, std::string> headers;
  const fs::path root = VELMORA_SOURCE_DIR;
  for (const char *dir : {"host", "numeric", "rng", "design", "core", "output", "plots", "bayes",
                          "bridge", "module", "stathost"}) {
    if (!fs::exists(root / dir)) continue;
    for (const auto &e : fs::recursive_directory_iterator(root / dir))
      if (e.is_regular_file() && e.path().extension() == ".h") headers[e.path()] = slurp(e.path());
  }
  std::map<std::string, int> vectors;
  const std::regex vecdef(R"(\b(ZSV_\w+)\s*=\s*(\d+))");
  for (const auto &[path, text] : headers)
    for (std::sregex_iterator m(text.begin(), text.end(), vecdef), end; m != end; ++m)
      vectors[(*m)[1]] = std::stoi((*m)[2]);
  EXPECT_EQ(vectors["ZSV_MSG"], ZSV_MSG);

  const std::regex decl(R"(\bZSVC\(\s*(\w+)\s*,\s*(\w+)\s*,\s*(\w+)\s*,)");
  std::map<std::pair<int, int>, std::string> owner;
  {
    for (const auto &[path, text] : headers) {
      for (std::sregex_iterator m(text.begin(), text.end(), decl), end; m != end; ++m) {
        std::string name = (*m)[1], v = (*m)[2], s = (*m)[3];
        if (name == "name") continue;  // the macro's own definition
        auto it = vectors.find(v);
        ASSERT_TRUE(it != vectors.end() || std::isdigit(uint8_t(v[0])))
            << name << ": unknown vector " << v << " in " << path;
        ASSERT_TRUE(std::isdigit(uint8_t(s[0]))) << name << ": slot " << s << " in " << path;
        std::pair<int, int> key{it != vectors.end() ? it->second : std::stoi(v), std::stoi(s)};
        auto [at, fresh] = owner.emplace(key, name);
        EXPECT_TRUE(fresh) << name << " and " << at->second << " share vector " << key.first
                           << " slot " << key.second;
      }
    }
  }
  // The scan reads the numbers the compiler sees (a renamed macro would otherwise pass silently).
  const struct {
    const char *name;
    int v, s;
  } known[] = {{"vxStepEnd", vxStepEnd_V, vxStepEnd_S},
               {"vxStatementsRun", vxStatementsRun_V, vxStatementsRun_S},
               {"vxNumberFormat", vxNumberFormat_V, vxNumberFormat_S},
               {"vxDeviceQuery", vxDeviceQuery_V, vxDeviceQuery_S}};
  for (const auto &k : known) {
    auto it = owner.find({k.v, k.s});
    ASSERT_NE(it, owner.end()) << k.name;
    EXPECT_EQ(it->second, k.name);
  }
}

}  // namespace

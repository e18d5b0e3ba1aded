// The module's floors: a folder's sources include only its own headers and those of the folders
// whose libraries it links (cmake/velmora.cmake, VELMORA_DEPS_<folder>), so that no floor reaches
// up past the routine table. module/, which fills the table, may include every folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

// The folders each module folder may include from, itself among them, as the build links them.
std::map<std::string, std::set<std::string>> allowed_includes() {
  const std::string cmake = slurp(fs::path(VELMORA_SOURCE_DIR) / "cmake" / "velmora.cmake");
  const std::regex line(R"(set\(VELMORA_DEPS_(\w+)([^)]*)\))");
  std::map<std::string, std::set<std::string>> out;
  for (std::sregex_iterator it(cmake.begin(), cmake.end(), line), end; it != end; ++it) {
    std::set<std::string> &deps = out[(*it)[1]];
    deps.insert((*it)[1]);
    std::istringstream words((*it)[2]);
    for (std::string w; words >> w;)
      if (w != "\"\"") deps.insert(w);
  }
  return out;
}

TEST(Layers, ModuleFoldersIncludeOnlyTheFloorsTheyLink) {
  const auto allowed = allowed_includes();
  ASSERT_TRUE(allowed.contains("core") && allowed.contains("bayes")) << "cmake/velmora.cmake";
  const std::regex include(R"(^\s*#\s*include\s*"(\w+)/)");
  std::string wrong;
  for (const auto &[folder, deps] : allowed) {
    const fs::path dir = fs::path(VELMORA_SOURCE_DIR) / folder;
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
      const auto ext = e.path().extension();
      if (ext != ".cpp" && ext != ".h") continue;
      std::istringstream src(slurp(e.path()));
      int n = 0;
      for (std::string text; std::getline(src, text);) {
        ++n;
        std::smatch m;
        if (std::regex_search(text, m, include) && !deps.contains(m[1]))
          wrong += fs::relative(e.path(), VELMORA_SOURCE_DIR).string() + ":" + std::to_string(n) +
                   ": " + text + "\n";
      }
    }
  }
  EXPECT_EQ(wrong, "") << "includes from a floor above";
}

}  // namespace

// Folder indexes: the README.md of each folder of the procedure core, the Bayesian analysis and
// the design library maps the folder's routines to its files. Every source file of such a folder
// is named in its index, so that a file added later is not left off the map.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

TEST(FolderIndex, EverySourceFileIsNamedInItsFolderIndex) {
  const fs::path root = VELMORA_SOURCE_DIR;
  for (const char *sub : {"core", "bayes", "design"}) {
    std::vector<fs::path> dirs{root / sub};
    for (const auto &e : fs::recursive_directory_iterator(root / sub))
      if (e.is_directory()) dirs.push_back(e.path());
    for (const auto &dir : dirs) {
      std::vector<std::string> files;
      bool routines = false;
      for (const auto &e : fs::directory_iterator(dir)) {
        const auto ext = e.path().extension();
        if (ext == ".cpp" || ext == ".h") files.push_back(e.path().filename().string());
        routines = routines || ext == ".cpp";
      }
      // A folder without routines (the grammars) needs no index.
      if (!routines && !fs::exists(dir / "README.md")) continue;
      const std::string index = slurp(dir / "README.md");
      ASSERT_FALSE(index.empty()) << dir << " holds routines but no README.md index";
      for (const auto &f : files)
        EXPECT_NE(index.find("`" + f + "`"), std::string::npos)
            << f << " is not named in " << dir / "README.md";
    }
  }
}

}  // namespace

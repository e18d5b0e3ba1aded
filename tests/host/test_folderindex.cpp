// Folder indexes: the README.md of each folder of the procedure core, the Bayesian analysis, the
// design library and the probability plots maps the folder's routines to its files, one line a
// routine family. Every source file of such a folder is named in its index, so that a file added
// later is not left off the map; every file a line names is there, and every routine it names is
// defined in that line's files; every routine a .cpp file defines for the rest of the module (at
// namespace scope, neither static nor inline nor in an anonymous namespace, not a member) is named
// on its file's line. Definitions are found in the source text by a scan that reads the
// code as this project writes it: comments, literals and preprocessor lines left out, braces
// counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

const char *const kIndexed[] = {"core", "bayes", "design", "plots"};

// The folders below the indexed ones, each with its source files and whether it holds routines.
struct Folder {
  fs::path dir;
  std::vector<std::string> files;  // .cpp and .h
  bool routines = false;           // a .cpp among them
};

std::vector<Folder> folders() {
  const fs::path root = VELMORA_SOURCE_DIR;
  std::vector<fs::path> dirs;
  for (const char *sub : kIndexed) {
    dirs.push_back(root / sub);
    for (const auto &e : fs::recursive_directory_iterator(root / sub))
      if (e.is_directory()) dirs.push_back(e.path());
  }
  std::vector<Folder> out;
  for (const auto &dir : dirs) {
    Folder f{dir, {}, false};
    for (const auto &e : fs::directory_iterator(dir)) {
      const auto ext = e.path().extension();
      if (ext == ".cpp" || ext == ".h") f.files.push_back(e.path().filename().string());
      f.routines = f.routines || ext == ".cpp";
    }
    std::sort(f.files.begin(), f.files.end());
    out.push_back(std::move(f));
  }
  return out;
}

bool identchar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// SRC with comments, the insides of string and character literals and preprocessor lines
// (with their continuations) blanked out; line breaks stay.
std::string code_of(const std::string &src) {
  std::string out(src.size(), ' ');
  const size_t n = src.size();
  bool linestart = true;
  for (size_t i = 0; i < n;) {
    const char c = src[i];
    if (c == '\n') {
      out[i++] = '\n';
      linestart = true;
      continue;
    }
    if (linestart && c == '#') {  // to the end of the line, and of the lines it continues on
      while (i < n && !(src[i] == '\n' && src[i - 1] != '\\')) ++i;
      continue;
    }
    if (!std::isspace(static_cast<unsigned char>(c))) linestart = false;
    if (c == '/' && i + 1 < n && src[i + 1] == '/') {
      while (i < n && src[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && src[i + 1] == '*') {
      const size_t end = src.find("*/", i + 2);
      for (const size_t stop = end == std::string::npos ? n : end + 2; i < stop; ++i)
        if (src[i] == '\n') out[i] = '\n';
      continue;
    }
    if (c == '"' && i > 0 && src[i - 1] == 'R' &&
        (i < 2 || !identchar(src[i - 2]))) {  // R"d(...)d"
      const size_t open = src.find('(', i);
      const std::string close = ")" + src.substr(i + 1, open - i - 1) + "\"";
      const size_t end = open == std::string::npos ? n : src.find(close, open);
      out[i] = '"';
      i = end == std::string::npos ? n : end + close.size();
      out[i - 1] = '"';
      continue;
    }
    if (c == '"' || c == '\'') {
      out[i++] = c;
      while (i < n && src[i] != c && src[i] != '\n') i += src[i] == '\\' ? 2 : 1;
      if (i < n) out[i++] = c;
      continue;
    }
    out[i] = c;
    ++i;
  }
  return out;
}

// One function defined at namespace scope: its name as written (Class::member for a member)
// and whether the rest of the module may call it by that name alone (not static, not inline,
// not a member).
struct Definition {
  std::string name;
  bool exported;
};

// The name of the function STMT (the text from the end of the statement before to the "{" of a
// definition) defines, and whether it is exported; an empty name when STMT is no function head.
Definition function_head(std::string stmt) {
  // A template's parameters first: their words are not the declaration's.
  const size_t t = stmt.find_first_not_of(" \t\n");
  if (t != std::string::npos && stmt.compare(t, 8, "template") == 0) {
    size_t i = stmt.find('<', t), depth = 0;
    for (; i < stmt.size(); ++i) {
      if (stmt[i] == '<')
        ++depth;
      else if (stmt[i] == '>' && --depth == 0)
        break;
    }
    if (i >= stmt.size()) return {};
    stmt.erase(0, i + 1);
  }
  // Attributes: their parentheses are not the parameter list's.
  for (const char *attr : {"__attribute__", "alignas", "[["}) {
    for (size_t at; (at = stmt.find(attr)) != std::string::npos;) {
      const bool brackets = attr[0] == '[';
      size_t i = at + std::string(attr).size(), depth = brackets ? 2 : 0;
      for (; i < stmt.size() && (depth > 0 || !brackets); ++i) {
        if (stmt[i] == '(' || stmt[i] == '[')
          ++depth;
        else if ((stmt[i] == ')' || stmt[i] == ']') && --depth == 0)
          break;
      }
      stmt.replace(at, std::min(i + 1, stmt.size()) - at, " ");
    }
  }
  const size_t open = stmt.find('(');
  if (open == std::string::npos || stmt.find('=') < open) return {};
  size_t end = open, depth = 0;
  for (; end < stmt.size(); ++end) {
    if (stmt[end] == '(')
      ++depth;
    else if (stmt[end] == ')' && --depth == 0)
      break;
  }
  if (end >= stmt.size()) return {};
  // After the parameters only qualifiers and a trailing return type.
  std::string tail = stmt.substr(end + 1);
  const size_t arrow = tail.find("->");
  if (arrow != std::string::npos) tail.erase(arrow);
  for (const char *q : {"const", "noexcept", "override", "final", "&"})
    for (size_t at; (at = tail.find(q)) != std::string::npos;)
      tail.replace(at, std::string(q).size(), " ");
  if (tail.find_first_not_of(" \t\n") != std::string::npos) return {};
  size_t b = open;
  while (b > 0 && std::isspace(static_cast<unsigned char>(stmt[b - 1]))) --b;
  size_t a = b;
  while (a > 0 && (identchar(stmt[a - 1]) || stmt[a - 1] == ':' || stmt[a - 1] == '~')) --a;
  const std::string name = stmt.substr(a, b - a);
  if (name.empty() || name.rfind("operator", 0) == 0 ||
      name.find("::operator") != std::string::npos)
    return {};
  // The words before the name: no record, and the linkage they give.
  bool internal = false, inlined = false;
  std::string word;
  for (size_t i = 0; i <= a; ++i) {
    if (i < a && identchar(stmt[i])) {
      word += stmt[i];
      continue;
    }
    if (word == "struct" || word == "class" || word == "union" || word == "enum" ||
        word == "typedef" || word == "using" || word == "namespace")
      return {};
    internal = internal || word == "static";
    inlined = inlined || word == "inline" || word == "constexpr" || word == "consteval";
    word.clear();
  }
  return {name, !internal && !inlined && name.find("::") == std::string::npos};
}

// The functions CODE (from code_of) defines at namespace scope outside anonymous namespaces.
std::vector<Definition> definitions(const std::string &code) {
  enum Scope { Named, Anonymous, Other };
  std::vector<Scope> scopes;
  std::vector<Definition> out;
  size_t start = 0;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == ';') {
      start = i + 1;
    } else if (c == '}') {
      if (!scopes.empty()) scopes.pop_back();
      start = i + 1;
    } else if (c == '{') {
      const std::string stmt = code.substr(start, i - start);
      size_t e = stmt.find_last_not_of(" \t\n");
      std::string last = e == std::string::npos ? "" : stmt.substr(0, e + 1);
      Scope s = Other;
      const size_t ns = last.rfind("namespace");
      if (ns != std::string::npos && last.find_first_of("(;=", ns) == std::string::npos &&
          (ns == 0 || !identchar(last[ns - 1]))) {
        const std::string rest = last.substr(ns + 9);
        s = rest.find_first_not_of(" \t\n") == std::string::npos ? Anonymous : Named;
      } else if (!last.empty() && last.back() == '"' && last.find("extern") != std::string::npos) {
        s = Named;  // extern "C" { ... }
      }
      const bool top =
          std::all_of(scopes.begin(), scopes.end(), [](Scope x) { return x == Named; });
      if (s == Other && top)
        if (Definition d = function_head(stmt); !d.name.empty()) out.push_back(d);
      scopes.push_back(s);
      start = i + 1;
    }
  }
  return out;
}

// One line of a folder index: the routines it names and its files.
struct IndexLine {
  std::vector<std::string> routines, files;
  std::string text;
};

std::vector<std::string> quoted(const std::string &cell) {
  std::vector<std::string> v;
  for (size_t a = cell.find('`'); a != std::string::npos; a = cell.find('`', a + 1)) {
    const size_t b = cell.find('`', a + 1);
    if (b == std::string::npos) break;
    v.push_back(cell.substr(a + 1, b - a - 1));
    a = b;
  }
  return v;
}

std::vector<IndexLine> index_lines(const std::string &readme) {
  std::vector<IndexLine> out;
  std::istringstream in(readme);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("| ", 0) != 0 || line.rfind("| routines", 0) == 0) continue;
    const size_t b1 = line.find('|', 1), b2 = b1 == std::string::npos ? b1 : line.find('|', b1 + 1);
    if (b2 == std::string::npos) continue;
    out.push_back({quoted(line.substr(1, b1 - 1)), quoted(line.substr(b1 + 1, b2 - b1 - 1)),
                   line.substr(0, 80)});
  }
  return out;
}

TEST(FolderIndex, EverySourceFileIsNamedInItsFolderIndex) {
  for (const Folder &f : folders()) {
    // A folder without routines (the grammars) needs no index.
    if (!f.routines && !fs::exists(f.dir / "README.md")) continue;
    const std::string index = slurp(f.dir / "README.md");
    ASSERT_FALSE(index.empty()) << f.dir << " holds routines but no README.md index";
    for (const auto &file : f.files)
      EXPECT_NE(index.find("`" + file + "`"), std::string::npos)
          << file << " is not named in " << f.dir / "README.md";
  }
}

// Every line names files that are there and routines that its files define; every routine a
// .cpp file defines for the rest of the module is named on its file's line.
TEST(FolderIndex, EveryRoutineIsNamedOnItsFilesLineAndDefinedThere) {
  for (const Folder &f : folders()) {
    if (!fs::exists(f.dir / "README.md")) continue;
    std::map<std::string, std::vector<Definition>> defined;
    for (const auto &file : f.files) defined[file] = definitions(code_of(slurp(f.dir / file)));
    std::map<std::string, const IndexLine *> lineof;
    const std::vector<IndexLine> lines = index_lines(slurp(f.dir / "README.md"));
    for (const IndexLine &l : lines) {
      std::vector<std::string> here;
      for (const auto &file : l.files) {
        if (!defined.count(file)) {
          ADD_FAILURE() << f.dir / "README.md"
                        << " names " << file << ", which is not in the folder";
          continue;
        }
        lineof[file] = &l;
        for (const Definition &d : defined[file]) here.push_back(d.name);
      }
      for (const auto &r : l.routines)
        EXPECT_NE(std::find(here.begin(), here.end(), r), here.end())
            << f.dir / "README.md"
            << " names " << r << ", which its line's files do not define: " << l.text;
    }
    // A header's functions are inline or templates: its line may name them or call them its
    // inline helpers.
    for (const auto &[file, defs] : defined) {
      const IndexLine *l = lineof.count(file) ? lineof[file] : nullptr;
      if (!l || fs::path(file).extension() != ".cpp") continue;  // a file left off fails above
      for (const Definition &d : defs) {
        if (!d.exported) continue;
        EXPECT_NE(std::find(l->routines.begin(), l->routines.end(), d.name), l->routines.end())
            << (f.dir / file).string() << " defines " << d.name
            << " for the module; its line in README.md does not name it";
      }
    }
  }
}

// The scan on the forms the indexes rely on: what is exported, what may be named, and what is
// no definition at all.
TEST(FolderIndex, DefinitionsAreFoundAsTheIndexesReadThem) {
  const std::string src = R"src(// zone(): not code
#include <cstdint>
#define ZMAC(x) int x() {
struct ZRec {
  int member() const { return 1; }
};
namespace {
int hidden(int a) { return a; }
}  // namespace
static void quiet() {}
inline int small(int a = 0) { return a; }
const char *text = "zfake() {";
const auto lam = [](int v) { return v; };
__attribute__((always_inline)) inline bool zpass(const ZRec &r,
                                                  int k) noexcept { return k; }
int ZRec2::run(int i) { return i; }
namespace zns {
void zinner(ZRec *r) { (void)r; }
}
extern "C" int zexport(void *p) { return p != nullptr; }
template <class T> T zgeneric(T v) { return v; }
int zone(int n) {
  if (n) { return n; }
  return 0;
}
)src";
  std::vector<std::string> got;
  for (const Definition &d : definitions(code_of(src)))
    got.push_back(d.name + (d.exported ? "+" : "-"));
  EXPECT_EQ(got, (std::vector<std::string>{"quiet-", "small-", "zpass-", "ZRec2::run-", "zinner+",
                                           "zexport+", "zgeneric+", "zone+"}));
}

}  // namespace

// Whole runs of the host program for the tests (see hostrun.h).
#include "tests/support/hostrun.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/files.h"

namespace hostrun {

// The pointers point into items, so they hold only while this Result lives and items is not
// changed; calling this on a temporary Result leaves them dangling.
std::vector<const nlohmann::json *> Result::named(const std::string &name) const {
  std::vector<const nlohmann::json *> v;
  for (const auto &j : items)
    if (j.value("name", "") == name) v.push_back(&j);
  return v;
}

namespace {
// An item without an "item" key reads as the empty string and so matches no kind.
bool is(const nlohmann::json &j, const char *item) { return j.value("item", "") == item; }
}  // namespace

std::vector<nlohmann::json> Result::tables(const std::string &name) const {
  std::vector<nlohmann::json> v;
  for (const auto &j : items)
    if (is(j, "table") && (name.empty() || j.value("name", "") == name)) v.push_back(j);
  return v;
}

const nlohmann::json *Result::table(const std::string &name) const {
  for (const auto &j : items)
    if (is(j, "table") && j.value("name", "") == name) return &j;
  return nullptr;
}

const nlohmann::json *Result::graph() const {
  for (const auto &j : items)
    if (is(j, "graph")) return &j;
  return nullptr;
}

std::vector<nlohmann::json> Result::dynamics() const {
  std::vector<nlohmann::json> v;
  // Each graph must carry a "dynamic" key: operator[] on a const json cannot add a missing one.
  for (const auto &j : items)
    if (is(j, "graph")) v.push_back(j["dynamic"]);
  return v;
}

std::vector<std::map<std::string, nlohmann::json>> Result::rows(const nlohmann::json &table) {
  std::vector<std::map<std::string, nlohmann::json>> out;
  for (const auto &r : table["rows"]) {
    std::map<std::string, nlohmann::json> m;
    // Cells pair with columns by position, so a row needs at least as many cells as there are
    // columns. Columns A, B and the row [1, 2] give {A: 1, B: 2}; of two columns with the same
    // name the later cell stays.
    for (size_t c = 0; c < table["columns"].size(); ++c) m[table["columns"][c]["name"]] = r[c];
    out.push_back(std::move(m));
  }
  return out;
}

Scratch::Scratch(const std::string &tag, const std::vector<std::string> &files) {
  // The process id keeps test processes running side by side apart. Within one process the tag
  // must differ between Scratch objects alive together, since the second would empty the first
  // one's folder.
  dir_ = std::filesystem::temp_directory_path() /
         ("hostrun-" + tag + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  for (const auto &f : files) {
    std::filesystem::path src = std::filesystem::path(VELMORA_SOURCE_DIR "/tests") / f;
    // Copies land flat under their last path component, so two files with the same name make
    // copy_file throw.
    std::filesystem::copy_file(src, dir_ / src.filename());
  }
}

Scratch::~Scratch() { std::filesystem::remove_all(dir_); }

int Scratch::run_command(const std::string &program, const std::string &args,
                         const std::string &wrapper) const {
  // The temporary stream closes at the end of this statement, so the program text is on disk
  // before the shell starts.
  std::ofstream(dir_ / "t.prg") << program;
  // The folder is quoted but args and wrapper are not, so the shell splits them into words. The
  // wrapper runs under timeout and so counts towards the 600 seconds.
  std::string cmd = "cd '" + dir_.string() + "' && timeout 600 " + wrapper +
                    " '" VELMORA_BINARY_DIR "/bin/stathost' " + args;
  int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

namespace {

// The exit status of a wait status (-1: the program did not exit) and the files of the run.
Result read_back(const std::filesystem::path &dir, int st) {
  // A file the run did not write reads as empty text, but a line of out.jsonl that is not valid
  // JSON makes parse throw.
  Result r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.log = slurp(dir / "out.log");
  r.listing = slurp(dir / "out.lst");
  r.html = slurp(dir / "out.html");
  r.json = slurp(dir / "out.jsonl");
  std::istringstream js(r.json);
  for (std::string line; std::getline(js, line);)
    if (!line.empty()) r.items.push_back(nlohmann::json::parse(line));
  return r;
}

}  // namespace

Result Scratch::run_wrapped(const std::string &wrapper, const std::string &program,
                            const std::string &options) const {
  std::ofstream(dir_ / "t.prg") << program;
  std::string cmd =
      "cd '" + dir_.string() + "' && timeout 600 " + wrapper +
      " '" VELMORA_BINARY_DIR "/bin/stathost' " + options +
      " --json out.jsonl --listing out.lst --html out.html --log out.log t.prg > /dev/null 2>&1";
  return read_back(dir_, std::system(cmd.c_str()));
}

Result Scratch::run_into_closed_pipe(const std::string &program, const std::string &options) const {
  std::ofstream(dir_ / "t.prg") << program;
  // With exec the shell becomes timeout, so the process waited for below is timeout itself.
  const std::string cmd = "cd '" + dir_.string() +
                          "' && exec timeout 600 '" VELMORA_BINARY_DIR "/bin/stathost' " + options +
                          " --json out.jsonl --html out.html --log out.log t.prg 2>/dev/null";
  int fds[2];
  if (::pipe(fds) != 0) return Result{};
  // The child closes its copy of the read end too; while any copy stayed open, writes to the pipe
  // would not fail.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(fds[0]);  // the reader goes before anything is written
  ::close(fds[1]);
  int st = 0;
  if (pid < 0 || ::waitpid(pid, &st, 0) != pid) return Result{};
  return read_back(dir_, st);
}

std::optional<std::string> read_only_wrapper() {
  // An empty string means no wrapper is needed, unlike nullopt, so callers must test has_value()
  // and not the text.
  if (::geteuid() != 0) return "";
  if (std::system("unshare -U true > /dev/null 2>&1") == 0) return "unshare -U";
  return std::nullopt;
}

std::string file_size_wrapper(long bytes) { return "prlimit --fsize=" + std::to_string(bytes); }

std::string withouttimes(std::string text) {
  const std::string mark = "processor time ";
  // Each search resumes after the mark just handled, so the loop ends. "processor time 1.234 ms"
  // becomes "processor time # ms"; a mark with no figure after it still gets a "#".
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    at += mark.size();
    size_t end = at;
    while (end < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
      end++;
    text.replace(at, end - at, "#");
  }
  return text;
}

}  // namespace hostrun

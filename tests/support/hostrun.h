// Whole runs of the host program (build/bin/stathost) on a program text in a scratch folder,
// with the JSON lines, listing and log read back. For tests that need the module end to end.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace hostrun {

struct Result {
  int status = -1;   // the exit status; -1 when the program did not exit, 124 when it ran too long
  std::string log, listing, html, json;
  std::vector<nlohmann::json> items;   // the JSON lines in order

  // The listing, log and JSON lines in one text, for comparing whole runs (a difference shows).
  std::string whole() const { return listing + "\n----\n" + log + "\n----\n" + json; }

  // The tables (or factoids) named NAME, in order.
  std::vector<const nlohmann::json *> named(const std::string &name) const {
    std::vector<const nlohmann::json *> v;
    for (const auto &j : items)
      if (j.value("name", "") == name) v.push_back(&j);
    return v;
  }
};

// A scratch folder holding copies of FILES (paths below the source tree's tests/ folder).
class Scratch {
public:
  explicit Scratch(const std::string &tag, const std::vector<std::string> &files = {}) {
    dir_ = std::filesystem::temp_directory_path() / ("hostrun-" + tag + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    for (const auto &f : files) {
      std::filesystem::path src = std::filesystem::path(VELMORA_SOURCE_DIR "/tests") / f;
      std::filesystem::copy_file(src, dir_ / src.filename());
    }
  }
  ~Scratch() { std::filesystem::remove_all(dir_); }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  const std::filesystem::path &dir() const { return dir_; }

  // Runs PROGRAM with the folder as the library work (and the current directory).
  Result run(const std::string &program, const std::string &options = "") const {
    return run_wrapped("", program, options);
  }
  // The same with WRAPPER (a command that runs its arguments, such as those below) before the
  // program's.
  Result run_wrapped(const std::string &wrapper, const std::string &program, const std::string &options = "") const {
    std::ofstream(dir_ / "t.prg") << program;
    std::string cmd = "cd '" + dir_.string() + "' && timeout 600 " + wrapper + " '" VELMORA_BINARY_DIR "/bin/stathost' " +
                      options + " --json out.jsonl --listing out.lst --html out.html --log out.log t.prg > /dev/null 2>&1";
    Result r;
    int st = std::system(cmd.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.log = slurp(dir_ / "out.log");
    r.listing = slurp(dir_ / "out.lst");
    r.html = slurp(dir_ / "out.html");
    r.json = slurp(dir_ / "out.jsonl");
    std::istringstream js(r.json);
    for (std::string line; std::getline(js, line);)
      if (!line.empty()) r.items.push_back(nlohmann::json::parse(line));
    return r;
  }

private:
  std::filesystem::path dir_;
};

// A wrapper under which a folder without write permission cannot be written: none for an
// ordinary user; for root, whom permissions do not stop, a user namespace of the run's own
// ("unshare -U"), in which the folder's owner is not mapped. nullopt when that cannot be had.
inline std::optional<std::string> read_only_wrapper() {
  if (::geteuid() != 0) return "";
  if (std::system("unshare -U true > /dev/null 2>&1") == 0) return "unshare -U";
  return std::nullopt;
}

// A wrapper under which no file can grow beyond BYTES: a write past the limit fails (EFBIG)
// as on a full file system, rather than ending the program.
inline std::string file_size_wrapper(long bytes) {
  return "sh -c 'trap \"\" XFSZ; exec prlimit --fsize=" + std::to_string(bytes) + " \"$0\" \"$@\"'";
}

}  // namespace hostrun

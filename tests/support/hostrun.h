// Whole runs of the host program (build/bin/stathost) on a program text in a scratch folder,
// with the JSON lines, listing and log read back. For tests that need the module end to end.
// The runs and the reading of the JSON lines are compiled once, in hostrun.cpp.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace hostrun {

struct Result {
  int status = -1;  // the exit status; -1 when the program did not exit, 124 when it ran too long
  std::string log, listing, html, json;
  std::vector<nlohmann::json> items;  // the JSON lines in order

  // The listing, log and JSON lines in one text, for comparing whole runs (a difference shows).
  std::string whole() const { return listing + "\n----\n" + log + "\n----\n" + json; }

  // The tables (or factoids) named NAME, in order.
  std::vector<const nlohmann::json *> named(const std::string &name) const;
  // Copies of the tables (not factoids or graphs), in order; only those named NAME when given.
  std::vector<nlohmann::json> tables(const std::string &name = "") const;
  // The first table named NAME, or null.
  const nlohmann::json *table(const std::string &name) const;
  // The first graph, or null; the dynamic variables of every graph, in order.
  const nlohmann::json *graph() const;
  std::vector<nlohmann::json> dynamics() const;
  // A table's rows as maps from column name to cell.
  static std::vector<std::map<std::string, nlohmann::json>> rows(const nlohmann::json &table);
};

// A scratch folder holding copies of FILES (paths below the source tree's tests/ folder).
class Scratch {
public:
  explicit Scratch(const std::string &tag, const std::vector<std::string> &files = {});
  ~Scratch();
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  const std::filesystem::path &dir() const { return dir_; }

  // Runs PROGRAM with the folder as the library work (and the current directory).
  Result run(const std::string &program, const std::string &options = "") const {
    return run_wrapped("", program, options);
  }
  // The same with WRAPPER (a command that runs its arguments, such as those below) before the
  // program's.
  Result run_wrapped(const std::string &wrapper, const std::string &program,
                     const std::string &options = "") const;
  // Runs `stathost ARGS` in the folder, ARGS a shell command's words (the outputs and their
  // redirections the test's own), with PROGRAM in t.prg and WRAPPER before the program's as
  // above; the exit status, as run() gives it.
  int run_command(const std::string &program, const std::string &args,
                  const std::string &wrapper = "") const;
  // Runs PROGRAM with its listing on standard output, a pipe whose reader has gone (as a listing
  // piped into `head` that stopped reading): every write to it fails. No listing is read back.
  Result run_into_closed_pipe(const std::string &program, const std::string &options = "") const;

private:
  std::filesystem::path dir_;
};

// A wrapper under which a folder without write permission cannot be written: none for an
// ordinary user; for root, whom permissions do not stop, a user namespace of the run's own
// ("unshare -U"), in which the folder's owner is not mapped. nullopt when that cannot be had.
std::optional<std::string> read_only_wrapper();

// A wrapper under which no file can grow beyond BYTES: a write past the limit fails (EFBIG), as
// on a full file system (stathost ignores the signal SIGXFSZ that would otherwise end it).
std::string file_size_wrapper(long bytes);

// TEXT with each figure of processor time a DEBUG line gives ("processor time 1.234 ms") put as
// "#", so that runs that differ only in their timings compare equal.
std::string withouttimes(std::string text);

}  // namespace hostrun

// stathost: runs program files with the statistical module.
//
//   stathost [--lib NAME=DIR]... [--option NAME=VALUE]... [--listing FILE] [--log FILE]
//            [--html FILE] [--json FILE] PROGRAM
//   stathost --describe [LIB.]MEMBER | --dump-statements PROGRAM | --version   (same --lib, --option)
//
// Exit status: see README (0 every step ended with 0; 1 a step failed or a statement was faulty;
// 2 the command line or the program file is faulty; 3 the module cannot be loaded).
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <malloc.h>
#include <unistd.h>

#include "stathost/areas.h"
#include "stathost/cmdline.h"
#include "stathost/core/fault.h"
#include "stathost/core/files.h"
#include "stathost/core/fpe.h"
#include "stathost/core/host.h"
#include "stathost/core/module.h"
#include "stathost/core/runner.h"
#include "stathost/output/format.h"
#include "stathost/parse/parser.h"

extern char **environ;

namespace {

using namespace stathost;

std::filesystem::path exe_dir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  return std::filesystem::path(buf).parent_path();
}

// NAME=VALUE: false when there is no '=' or the name is empty.
bool split_pair(const std::string &s, std::pair<std::string, std::string> &out) {
  auto eq = s.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  out = {s.substr(0, eq), s.substr(eq + 1)};
  return true;
}

// The text fields of the version record: each NUL-terminated printable run on its own line.
void print_version(const Module &m) {
  unsigned char rec[ZVERSION_RECORD_SIZE];
  m.version(rec);
  std::string cur;
  std::cout << "stathost: module " << m.path() << "\n";
  for (size_t i = 0; i <= sizeof rec; ++i) {
    unsigned char c = i < sizeof rec ? rec[i] : 0;
    if (c == 0) {
      while (!cur.empty() && cur.back() == ' ') cur.pop_back();
      if (!cur.empty()) std::cout << cur << "\n";
      cur.clear();
    } else if (std::isprint(c)) {
      cur += static_cast<char>(c);
    }
  }
}

// Exit status after the output checks: standard output, the log and the report files must all
// have been written in full, else an ERROR names what was lost and the status is not 0.
int finish(Host &host, Log &log, std::ofstream *log_out, const std::string &log_file, int status) {
  errno = 0;
  std::cout.flush();
  auto said = [&] { return log.issued(1, 29); };   // the listing's writer may have reported it
  if (!std::cout && !said()) {
    host.issue(1, 29, errno ? std::strerror(errno) : "a write failed");
    host.output_lost();
  }
  if (log_out) {
    errno = 0;
    log_out->close();
    if (log.failed() || log_out->fail()) {
      std::string why = errno ? std::strerror(errno) : "a write failed";
      std::cerr << "ERROR: " << host.messages().format(1, 28, "log file", log_file.c_str(), why.c_str())
                << "\n";
      host.output_lost();
    }
  } else if (log.failed()) {
    host.output_lost();   // standard error itself: nothing more can be said there
  }
  if (host.lost_outputs() && status == EXIT_OK) status = EXIT_STEP;
  return status;
}

int run(int argc, char **argv);

} // namespace

// Out of memory anywhere gives an ERROR and exit status 1, never an abort.
int main(int argc, char **argv) {
  // A closed pipe or a file-size limit fails the write (EPIPE, EFBIG), which is reported where it
  // happens as any failed write is, instead of ending the run without a word.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // Each thread that allocates would otherwise get a heap of its own, reserving 64 MiB of
  // address space apiece; the workers' data lie in the pools, so a few heaps serve them.
  if (!std::getenv("MALLOC_ARENA_MAX")) ::mallopt(M_ARENA_MAX, 2);
  // The main thread's objects of its own that need destroying are built now, while memory is
  // plentiful: the C library ends the process when it cannot record one's destruction.
  stathost::parse::prime_parser_thread();
  stathost::output::prime_parsed_formats();
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    // The run's records are gone by now; the line goes out without taking memory, to the log
    // file too when there is one.
    fault_last_word("ERROR: Out of memory: stathost stops; the steps that follow are not run.\n");
    return EXIT_STEP;
  }
}

namespace {

int run(int argc, char **argv) {
  CommandLine line;
  if (int status = parse_command_line(argc, argv, line); status >= 0) return status;

  // An output file that names the program would be emptied before the program is read.
  const std::pair<const char *, const std::string *> outs[] = {{"--listing file", &line.listing},
                                                               {"--log file", &line.log_file},
                                                               {"--html report", &line.html},
                                                               {"--json file", &line.json}};
  const std::string &prog_file = !line.program.empty() ? line.program : line.dump;
  if (!prog_file.empty()) {
    for (const auto &[what, path] : outs)
      if (!path->empty() && same_file(*path, prog_file)) {
        std::cerr << "ERROR: The " << what << " " << *path
                  << " is the program file: it would be overwritten before the program is read.\n"
                  << "Run stathost --help for the usage.\n";
        return EXIT_USAGE;
      }
  }
  // Two outputs in one file: each would overwrite the other. A device or a FIFO takes both in
  // place (/dev/null for all of them).
  auto in_place = [](const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
  };
  for (size_t i = 0; i < std::size(outs); ++i)
    for (size_t k = i + 1; k < std::size(outs); ++k) {
      const std::string &a = *outs[i].second, &b = *outs[k].second;
      if (a.empty() || b.empty() || !same_file(a, b) || in_place(a)) continue;
      std::cerr << "ERROR: The " << outs[i].first << " " << a << " and the " << outs[k].first << " "
                << b << " are one file: each would overwrite the other.\n"
                << "Run stathost --help for the usage.\n";
      return EXIT_USAGE;
    }
  // The same for an output file and a standard stream the run writes (the listing on standard
  // output without --listing, the log on standard error without --log) redirected to that file.
  const std::pair<int, const char *> streams[] = {
      {line.listing.empty() ? 1 : -1, "standard output"},
      {line.log_file.empty() ? 2 : -1, "standard error"}};
  for (const auto &[fd, stream] : streams) {
    struct stat sst, pst;
    if (fd < 0 || ::fstat(fd, &sst) != 0 || !S_ISREG(sst.st_mode)) continue;
    for (const auto &[what, path] : outs)
      if (!path->empty() && ::stat(path->c_str(), &pst) == 0 && pst.st_dev == sst.st_dev &&
          pst.st_ino == sst.st_ino) {
        std::cerr << "ERROR: The " << what << " " << *path << " and " << stream
                  << " are one file: each would overwrite the other.\n"
                  << "Run stathost --help for the usage.\n";
        return EXIT_USAGE;
      }
  }

  std::unique_ptr<std::ofstream> log_out;
  if (!line.log_file.empty()) {
    log_out = std::make_unique<std::ofstream>(line.log_file, std::ios::trunc);
    if (!*log_out) {
      std::cerr << "ERROR: The log file " << line.log_file << " cannot be opened for writing.\n";
      return EXIT_USAGE;
    }
  }
  // A fault signal's line, and the last word of a run that cannot go on, go to the log file
  // through a descriptor of their own, opened once here (a signal handler cannot open files);
  // the stream flushes each line, so it appends.
  const int log_fd = log_out ? ::open(line.log_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
  fault_log(log_fd);
  Log log(log_out ? static_cast<std::ostream *>(log_out.get()) : &std::cerr);
  log.keep_entries(false);   // the lines are in the log file (or on standard error), not kept
  fpe_install_handler();
  Host host(log);

  std::vector<std::string> cat_errors;
  host.messages().load_dir(Catalogue::default_dir(), cat_errors);
  for (const auto &e : cat_errors) host.issue(1, 17, e.c_str());
  fault_install(host.messages(), log_fd);
  host.registry().load_environment(environ);

  Config &cfg = host.config();
  for (const auto &l : line.libs) {
    std::pair<std::string, std::string> p;
    if (!split_pair(l, p)) {
      host.log().errorf("--lib %s must have the form NAME=DIR.", l.c_str());
      return EXIT_USAGE;
    }
    cfg.libs.push_back(p);
  }
  for (const auto &o : line.options) {
    std::pair<std::string, std::string> p;
    if (!split_pair(o, p)) {
      host.log().errorf("--option %s must have the form NAME=VALUE.", o.c_str());
      return EXIT_USAGE;
    }
    cfg.options.push_back(p);
  }
  cfg.listing = line.listing;
  cfg.log = line.log_file;
  cfg.html = line.html;
  cfg.json = line.json;
  cfg.program = !line.program.empty() ? line.program : line.dump;
  cfg.module_dir = (exe_dir().parent_path() / "lib").string();
  cfg.release_output = true;   // a run's document lets go of each step's rendered output
  host.procedures() = {"VELMORA", "PROBIT"};

  // A faulty --lib, or a report file that cannot be written, is a fault of the command line.
  int errors_before = log.count(Severity::Error);
  install_areas(host);
  if (log.count(Severity::Error) > errors_before)
    return finish(host, log, log_out.get(), line.log_file, EXIT_USAGE);

  for (const auto &[name, value] : cfg.options) {
    std::string err;
    if (!host.options().set(name, value, err)) {
      host.issue(1, 16, name.c_str(), err.c_str());
      return finish(host, log, log_out.get(), line.log_file, EXIT_USAGE);
    }
  }

  if (!line.describe.empty()) {
    const Host::Command *cmd = host.command("describe");
    if (!cmd) {
      host.issue(1, 25, "describe");
      return finish(host, log, log_out.get(), line.log_file, EXIT_USAGE);
    }
    return finish(host, log, log_out.get(), line.log_file, (*cmd)(host, line.describe));
  }

  std::string err;
  auto module = Module::load(host, module_path(host, "myrvelmo"), "myrvelmo", err);
  if (!module) {
    host.issue(1, 7, "myrvelmo", err.c_str());
    return finish(host, log, log_out.get(), line.log_file, EXIT_MODULE);
  }
  host.set_module(module.get());

  if (line.version) {
    print_version(*module);
    return finish(host, log, log_out.get(), line.log_file, EXIT_OK);
  }
  if (!line.dump.empty()) {
    const Host::Command *cmd = host.command("dump-statements");
    if (!cmd) {
      host.issue(1, 25, "dump-statements");
      return finish(host, log, log_out.get(), line.log_file, EXIT_USAGE);
    }
    return finish(host, log, log_out.get(), line.log_file, (*cmd)(host, line.dump));
  }

  ProgramReader prog = ProgramReader::open(line.program, host.procedures());
  if (prog.error() && prog.error()->line == 0) {
    host.issue(1, 1, line.program.c_str());
    return finish(host, log, log_out.get(), line.log_file, EXIT_USAGE);
  }
  RunResult r = run_program(host, prog);
  return finish(host, log, log_out.get(), line.log_file, exit_status(r));
}

} // namespace

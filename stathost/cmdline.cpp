// The stathost command line (see cmdline.h).
#include "stathost/cmdline.h"

#include <CLI/CLI.hpp>

#include <iostream>

#include "stathost/core/runner.h"

namespace stathost {

int parse_command_line(int argc, char **argv, CommandLine &line) {
  CLI::App app{"stathost: runs program files with the statistical module", "stathost"};
  // A vector option would otherwise take the bare words that follow, so "--lib A=dir prog" would
  // lose its PROGRAM; with one value per flag, further libraries repeat --lib.
  app.add_option("--lib", line.libs, "Bind library NAME to directory DIR")
      ->type_name("NAME=DIR")
      ->allow_extra_args(false);
  app.add_option("--option", line.options, "Set system option NAME")
      ->type_name("NAME=VALUE")
      ->allow_extra_args(false);
  app.add_option("--listing", line.listing, "Write the listing to FILE (default: standard output)");
  app.add_option("--log", line.log_file, "Write the log to FILE (default: standard error)");
  app.add_option("--html", line.html, "Write an HTML report to FILE");
  app.add_option("--json", line.json, "Write the output objects as JSON lines to FILE");
  auto *o_describe = app.add_option("--describe", line.describe, "Describe data set [LIB.]MEMBER");
  auto *o_dump =
      app.add_option("--dump-statements", line.dump, "Print the parsed statements of PROGRAM");
  auto *o_version = app.add_flag("--version", line.version, "Print the module's version record");
  auto *o_program = app.add_option("PROGRAM", line.program, "Program file to run");
  // An exclusion works both ways in CLI11, so each pair is named once: three here, then two, then
  // one cover the six pairs among the four modes.
  o_describe->excludes(o_dump)->excludes(o_version)->excludes(o_program);
  o_dump->excludes(o_version)->excludes(o_program);
  o_version->excludes(o_program);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    // CallForHelp derives from ParseError, so it must be caught first or --help would end as a
    // usage error.
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    std::cerr << "ERROR: " << e.what() << "\n"
              << "Run stathost --help for the usage.\n";
    return EXIT_USAGE;
  }
  // PROGRAM cannot be marked required, since --version, --describe and --dump-statements run
  // without it; an empty value counts as not given.
  if (!line.version && line.describe.empty() && line.dump.empty() && line.program.empty()) {
    std::cerr << "ERROR: no PROGRAM file was given.\n"
              << "Run stathost --help for the usage.\n";
    return EXIT_USAGE;
  }
  return -1;
}

}  // namespace stathost

// The stathost command line, read into a plain record. The parser's header is large, so it is
// compiled here once, apart from the rest of the program.
#pragma once

#include <string>
#include <vector>

namespace stathost {

struct CommandLine {
  std::vector<std::string> libs, options;  // --lib NAME=DIR, --option NAME=VALUE, as given
  std::string listing, log_file, html, json;
  std::string describe;  // --describe [LIB.]MEMBER
  std::string dump;      // --dump-statements PROGRAM
  std::string program;
  bool version = false;
};

// Reads ARGV into LINE. Returns -1 when the run goes on; otherwise the exit status: 0 after the
// usage was printed for --help, EXIT_USAGE after an ERROR on standard error for a faulty command
// line (unknown flag, flags that exclude each other, no program).
int parse_command_line(int argc, char **argv, CommandLine &line);

}  // namespace stathost

// System options: named values that programs set with OPTIONS name=value; and the command line
// with --option NAME=VALUE, and that the module reads by name (DEBUG, THREADS, CPUCOUNT,
// MSGCASE, VALIDVARNAME, ...). Names are case-blind. Each option is defined once, with its kind
// and default; areas define their own options in their install functions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace stathost {

class SystemOptions {
public:
  enum class Kind {
    Flag,      // ON/OFF (also YES/NO, 1/0, TRUE/FALSE); stored as "1" or "0"
    Integer,   // whole number within [min, max]
    Number,    // number within [min, max]
    Keyword,   // one of the keywords (stored upper case)
    Text       // any text
  };
  struct Def {
    std::string name;          // upper case
    Kind kind = Kind::Text;
    std::string value;         // current value, normalised
    std::string deflt;         // default
    double min = 0, max = 0;
    std::vector<std::string> keywords;
    std::string help;
  };

  // Defines the core's options: DEBUG, THREADS, CPUCOUNT, MSGCASE, VALIDVARNAME, LINESIZE.
  SystemOptions();

  // Defines (or redefines) an option.
  void define(Def d);

  // Sets NAME to VALUE after checking it against the definition. On a fault returns false with
  // a sentence in ERROR ("The value ABC of option CPUCOUNT is not a whole number from 1 to
  // 1024.", "OPTIONS: no option named FOO is known.").
  bool set(const std::string &name, const std::string &value, std::string &error);

  const Def *find(const std::string &name) const;
  std::optional<std::string> text(const std::string &name) const;
  std::optional<double> number(const std::string &name) const;   // Flag gives 1 or 0
  std::optional<bool> flag(const std::string &name) const;
  // The threads the host's own work may use beside a procedure's: 1 with THREADS off, else
  // CPUCOUNT.
  unsigned threads() const;
  // The processors this process may run on (its CPU affinity, as a container or taskset sets
  // it), at least 1: CPUCOUNT's default.
  static unsigned usable_processors();

private:
  std::map<std::string, Def> defs_;
};

} // namespace stathost

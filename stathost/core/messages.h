// The message catalogue: every catalogued text of the host and of the module, read at start from
// the files <area>.msg of the message directory (one file per area: core.msg, data.msg,
// parse.msg, output.msg, module.msg for the module's own set 325, ...).
//
// File format, one message a line:
//
//   SET<TAB>NUMBER<TAB>SEVERITY<TAB>TEXT
//
// SEVERITY is N (NOTE), W (WARNING) or E (ERROR), or R for a NOTE that the HTML and JSON reports
// show beside the step's warnings and errors (one that says how to mend the data or the program,
// or that rows were lost, which a reader of the reports alone would otherwise miss); TEXT is a clear English sentence with
// printf-style conversions for the substitution arguments, in the order the caller passes them
// (a name passed as length and text is "%.*s", a word "%s", an int "%d", a double "%g"; "\n" in
// TEXT starts a new line; %S is UTF-16 text and belongs only to the toolkit statuses of set 9,
// which the kernel's log object renders). Lines starting with # and empty lines are ignored. A set and number
// may be given once only, across all files.
//
// The host's own sets: 1 core, 2 data, 3 parse, 4 output. Sets that the module uses (325, and the
// host sets 0, 172, 174, 210, 435, 943, ...) are kept in the file of the area that owns them.
#pragma once

#include <cstdarg>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stathost/core/log.h"

namespace stathost {

struct Message {
  int set = 0;
  int number = 0;
  Severity severity = Severity::Note;
  bool reported = false;  // a note the reports show (severity R)
  std::string text;   // printf-style conversions
  std::string file;   // where it was read from
  int line = 0;
};

class Catalogue {
public:
  // Reads every *.msg file of DIR (in name order). Faults (unreadable file, malformed line, a
  // conversion that is not allowed, a set and number given twice) are appended to ERRORS as
  // "FILE:LINE: reason"; the good lines are kept. Returns true when there was no fault.
  bool load_dir(const std::filesystem::path &dir, std::vector<std::string> &errors);
  bool load_file(const std::filesystem::path &file, std::vector<std::string> &errors);
  bool load_text(std::string_view text, const std::string &name, std::vector<std::string> &errors);

  const Message *find(int set, int number) const;
  // Whether the message is a note that the reports show (severity R).
  bool reported(int set, int number) const {
    const Message *m = find(set, number);
    return m && m->reported;
  }
  size_t size() const { return messages_.size(); }

  // The message's text with ARGS substituted, each text argument as quote_cut gives it. Unknown
  // messages give a text naming set and number.
  std::string vformat(int set, int number, va_list args) const;
  std::string format(int set, int number, ...) const;

  // The directory the built or installed stathost reads: <dir of the executable>/../share/
  // stathost/messages when it exists, else the source tree's stathost/messages.
  static std::filesystem::path default_dir();

  // True when FMT's conversions are all of the allowed kinds (no %n, well-formed).
  static bool format_ok(std::string_view fmt);

  // The arguments FMT's conversions take, one letter each in order: i int, L 64-bit integer,
  // d double, D long double, s text, w UTF-16 text, p pointer ("*" widths and precisions are i).
  static std::string arguments(std::string_view fmt);

  // The catalogue the host is built with (stathost/messages/*.msg at build time). A text read at
  // run time whose arguments differ from its built-in text's (a %s where numbers are passed
  // would crash the host) is a fault: the built-in text is kept instead.
  static const Catalogue &builtin();

private:
  // By set and number (key()): looked up for every message and message text the module asks for.
  static uint64_t key(int set, int number) {
    return uint64_t(uint32_t(set)) << 32 | uint32_t(number);
  }
  std::unordered_map<uint64_t, Message> messages_;
  bool check_builtin_ = true;
};

// TEXT as a message quotes it: whole up to kQuoteWhole bytes; a longer text (a name or value of
// the user's data or program, which nothing bounds) keeps its first kQuoteHead and last
// kQuoteTail bytes with "...(N bytes not shown)..." between them. The end is kept because a
// reason composed around a value ("'...' is not a valid variable name: ...") says why after it.
// The cuts fall between UTF-8 characters.
constexpr size_t kQuoteWhole = 512, kQuoteHead = 256, kQuoteTail = 160;
std::string quote_cut(std::string_view text);

// The text of the built-in catalogue (generated at build time).
extern const char *const kBuiltinMessagesText;

} // namespace stathost

// The message catalogue: reading the .msg files and rendering messages.
#include "stathost/core/messages.h"
#include "stathost/core/text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "stathost/core/digits.h"
#include "stathost/core/files.h"
#include "stathost/core/printfwalk.h"

namespace stathost {

namespace {

// "\n" in a catalogue text starts a new line; "\t" is a tab; "\\" a backslash.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is. Before a character
    // other than n or t the backslash is dropped, so "\q" gives "q".
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

// True when FMT has a %S conversion (UTF-16 text, rendered only for the toolkit statuses).
bool wide_conversion(std::string_view f) {
  bool wide = false;
  // WIDE is assigned anew at each conversion, so an S has to end the walk: the callback returns
  // false for it, or a later conversion would overwrite the finding.
  walk_format(
      f, [](std::string_view) { return true; },
      [&](const Conversion &c) { return !(wide = c.conv == 'S'); });
  return wide;
}

// One conversion SPEC (flags, width and precision already numbers) applied to VALUE.
template <class T>
std::string convert(const std::string &spec, T value) {
  char small[128];
  int n = std::snprintf(small, sizeof small, spec.c_str(), value);
  if (n < 0) return std::string();
  // Up to 127 characters fit with the NUL; a longer result is formatted again into a string of the
  // exact size, with N + 1 bytes for the NUL that resize then drops.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), spec.c_str(), value);
  out.resize(static_cast<size_t>(n));
  return out;
}

// vsnprintf of a catalogue text, with each text argument cut by quote_cut. A format this does
// not render (a UTF-16 text, an unknown conversion) goes to vsnprintf as it is.
std::string format_quoted(const char *f, va_list args) {
  va_list ap;
  // The walk takes its arguments from a copy, so that ARGS still stands at the first argument if
  // the whole text has to go to vstrprintf at the end.
  va_copy(ap, args);
  std::string out;
  bool plain = true;
  auto text = [&](std::string_view t) {
    out += t;
    return true;
  };
  auto conversion = [&](const Conversion &c) {
    // A conversion without flags, width or precision, of a whole number or a text: written here
    // (what printf writes), without a format of its own.
    if (c.flags.empty() && c.width < 0 && c.precision < 0 && !c.width_star && !c.precision_star) {
      // Room enough for the longest value put here: a 64-bit number has at most 19 digits and a
      // sign, or 20 characters.
      char num[24];
      auto put = [&](auto v) {
        out.append(num, std::to_chars(num, num + sizeof num, v).ptr);
        return true;
      };
      const bool decimal = c.conv == 'd' || c.conv == 'i';
      // Each branch must take exactly one argument of the type the conversion names; a wrong type
      // or a skipped argument would shift all the later ones.
      if (decimal && c.length.empty()) return put(va_arg(ap, int));
      if (decimal && c.wide()) return put(va_arg(ap, long long));
      if (c.conv == 'u' && c.length.empty()) return put(va_arg(ap, unsigned));
      if (c.conv == 's' && c.length.empty()) {
        const char *p = va_arg(ap, const char *);
        out += quote_cut(p ? std::string_view(p) : std::string_view("(null)"));
        return true;
      }
    }
    // A starred width comes before a starred precision, and both before the value. They are
    // fetched in separate statements to fix that order.
    const std::string head = c.head(c.width_star ? va_arg(ap, int) : 0);
    const int prec = c.precision_star ? va_arg(ap, int) : c.precision;
    // A negative starred precision counts as none given, as in printf, so it adds nothing to the
    // spec.
    const std::string prec_text = prec >= 0 ? "." + std::to_string(prec) : "";
    if (c.floating()) {
      if (c.length == "L")
        out += convert(head + prec_text + "L" + c.conv, va_arg(ap, long double));
      else
        out += convert(head + prec_text + c.conv, va_arg(ap, double));
      return true;
    }
    switch (c.conv) {
    case 'd':
    case 'i':
      // A wide number is fetched as long long and its length rewritten to "ll" to match. A narrow
      // one arrives promoted to int and keeps its own length, so that snprintf converts it back.
      if (c.wide())
        out += convert(head + prec_text + "lld", va_arg(ap, long long));
      else if (c.narrow())
        out += convert(head + prec_text + c.length + c.conv, va_arg(ap, int));
      else
        plain = false;
      break;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      if (c.wide())
        out += convert(head + prec_text + "ll" + c.conv, va_arg(ap, unsigned long long));
      else if (c.narrow())
        out += convert(head + prec_text + c.length + c.conv, va_arg(ap, unsigned));
      else
        plain = false;
      break;
    case 'c':
      if (!c.length.empty())
        plain = false;
      else
        out += convert(head + c.conv, va_arg(ap, int));
      break;
    case 'p': out += convert(head + "p", va_arg(ap, void *)); break;
    case 's':
      if (c.length.empty()) {
        const char *p = va_arg(ap, const char *);
        // The precision limits how far the text is read, so a text with a precision need not end
        // in a NUL. quote_cut then shortens what is left. A null pointer prints "(null)" unless
        // the precision is below 6, too small for the whole word, when it prints nothing.
        const std::string quoted =
            quote_cut(!p ? std::string_view(prec >= 0 && prec < 6 ? "" : "(null)")
                         : std::string_view(p, prec >= 0 ? strnlen(p, static_cast<size_t>(prec))
                                                         : std::strlen(p)));
        // Only flags and width are applied here. The precision has already been used, and applying
        // it again would cut into the note that quote_cut inserts.
        out += head == "%" ? quoted : convert(head + "s", quoted.c_str());
        break;
      }
      [[fallthrough]];
    default: plain = false;
    }
    return plain;
  };
  walk_format(std::string_view(f), text, conversion);
  va_end(ap);
  // Once a conversion was refused, the partial OUT is dropped and the whole text is formatted
  // afresh from the untouched ARGS; text arguments are then not shortened.
  return plain ? out : vstrprintf(f, args);
}

} // namespace

std::string quote_cut(std::string_view s) {
  if (s.size() <= kQuoteWhole) return std::string(s);
  auto continuation = [&s](size_t at) {
    return (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
  };
  const size_t head = utf8_cut(s, kQuoteHead);
  // The tail may begin in the middle of a UTF-8 character. Its start moves forward past the
  // continuation bytes, so a tail that lands on the second byte of a three-byte character starts
  // two bytes later, and the skipped bytes are counted as not shown.
  size_t tail = s.size() - kQuoteTail;
  for (int k = 0; k < 3 && continuation(tail); ++k) ++tail;  // a character has at most 4 bytes
  return std::string(s.substr(0, head)) + "...(" + std::to_string(tail - head) +
         " bytes not shown)..." + std::string(s.substr(tail));
}

bool Catalogue::format_ok(std::string_view f) {
  bool ok = true;
  walk_format(
      f, [](std::string_view) { return true; },
      [&](const Conversion &c) {
        // L is not among the lengths, so long double is refused, as are n and p among the
        // conversions. A conversion without a letter fails too. OK is overwritten each time, so
        // the first failure returns false to end the walk.
        ok = c.length.find_first_not_of("hlzjt") == std::string::npos && c.conv &&
             std::string_view("diuxXofFeEgGcspS").find(c.conv) != std::string_view::npos;
        return ok;
      });
  return ok;
}

// Describes the arguments a text takes, one letter for each, stars included: "%*d of %s" gives
// "iis". Two texts with equal results read the same argument types in the same order, however
// their flags and fixed widths differ.
std::string Catalogue::arguments(std::string_view f) {
  std::string out;
  walk_format(
      f, [](std::string_view) { return true; },
      [&](const Conversion &c) {
        if (c.width_star) out += 'i';
        if (c.precision_star) out += 'i';
        if (!c.conv) return false;
        // Signed and unsigned numbers share a letter, and %c counts as i because a char is passed
        // as an int.
        out += c.integer()     ? (c.wide() ? 'L' : 'i')
               : c.conv == 'c' ? 'i'
               : c.floating()  ? (c.length == "L" ? 'D' : 'd')
               : c.conv == 's' ? (c.length == "l" ? 'w' : 's')
               : c.conv == 'S' ? 'w'
                               : 'p';
        return true;
      });
  return out;
}

const Catalogue &Catalogue::builtin() {
  static const Catalogue cat = [] {
    Catalogue c;
    // Must be off before load_text runs: the check calls builtin(), which would enter the
    // initialisation of this same static again.
    c.check_builtin_ = false;
    std::vector<std::string> errors;
    c.load_text(kBuiltinMessagesText, "built-in catalogue", errors);
    return c;
  }();
  return cat;
}

// A faulty line is reported as name:line and reading goes on, so a false result still leaves the
// good lines in the catalogue.
bool Catalogue::load_text(std::string_view text, const std::string &name,
                          std::vector<std::string> &errors) {
  bool ok = true;
  int lineno = 0;
  size_t pos = 0;
  auto fault = [&](const std::string &why) {
    errors.push_back(name + ":" + std::to_string(lineno) + ": " + why);
    ok = false;
  };
  // POS moves to size + 1 after the last line, which ends the loop whether or not the text ends in
  // a newline. A final newline gives one more empty line, which is skipped.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == text.npos ? text.npos : nl - pos);
    pos = nl == text.npos ? text.size() + 1 : nl + 1;
    ++lineno;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    std::string_view f[3];
    size_t at = 0;
    bool bad = false;
    // Splits off just the first three fields; the rest of the line is the text, which may
    // therefore contain tabs of its own.
    for (auto &part : f) {
      size_t tab = line.find('\t', at);
      if (tab == line.npos) { bad = true; break; }
      part = line.substr(at, tab - at);
      at = tab + 1;
    }
    if (bad) { fault("a message line needs SET, NUMBER, SEVERITY and TEXT separated by tabs"); continue; }
    Message m;
    if (!parse_digits(f[0], 9, m.set) || !parse_digits(f[1], 9, m.number)) {
      fault("the set and the number must be whole numbers");
      continue;
    }
    if (f[2] == "N" || f[2] == "R")
      m.severity = Severity::Note;
    else if (f[2] == "W") m.severity = Severity::Warning;
    else if (f[2] == "E") m.severity = Severity::Error;
    else {
      fault("the severity must be N, R, W or E");
      continue;
    }
    m.reported = f[2] == "R";
    m.text = unescape(line.substr(at));
    // Checked after unescaping, on the text that will be formatted. A %S is accepted in set 9
    // alone.
    if (!format_ok(m.text) || (m.set != 9 && wide_conversion(m.text))) {
      fault("the text has a conversion that is not allowed");
      continue;
    }
    m.file = name;
    m.line = lineno;
    // Callers pass arguments to suit the built-in text, so a replacement that reads others would
    // fetch wrong types. Such a message takes the built-in text but keeps the severity, file and
    // line read here. A message with no built-in counterpart is not compared.
    if (check_builtin_)
      if (const Message *b = builtin().find(m.set, m.number); b && arguments(b->text) != arguments(m.text)) {
        fault("the text of message " + std::to_string(m.set) + "/" + std::to_string(m.number) +
              " does not take the arguments of its built-in text \"" + b->text +
              "\"; the built-in text is used");
        m.text = b->text;
      }
    const uint64_t k = key(m.set, m.number);
    // The first definition wins, also across files, since messages_ carries over from one load to
    // the next.
    if (auto it = messages_.find(k); it != messages_.end()) {
      fault("message " + std::to_string(m.set) + "/" + std::to_string(m.number) +
            " is already given at " + it->second.file + ":" + std::to_string(it->second.line));
      continue;
    }
    messages_.emplace(k, std::move(m));
  }
  return ok;
}

bool Catalogue::load_file(const std::filesystem::path &file, std::vector<std::string> &errors) {
  // Only a regular file is read (a FIFO would block the host for ever).
  std::string text, why = read_regular_file(file.string(), text);
  // An empty WHY means the file was read; otherwise it holds the reason.
  if (!why.empty()) {
    errors.push_back(file.string() + ": " +
                     (why == "the file is not a regular file" ? why : "the file cannot be read (" + why + ")"));
    return false;
  }
  return load_text(text, file.string(), errors);
}

bool Catalogue::load_dir(const std::filesystem::path &dir, std::vector<std::string> &errors) {
  // Read by folder_entries, not a directory_iterator, whose advance ends the process when memory
  // runs out: here a want of memory goes to the caller as std::bad_alloc.
  std::vector<std::string> names;
  if (!folder_entries(dir, names)) {
    errors.push_back(dir.string() + ": the message directory cannot be read");
    return false;
  }
  std::vector<std::filesystem::path> files;
  for (const std::string &name : names)
    if (std::filesystem::path(name).extension() == ".msg") files.push_back(dir / name);
  // Sorted so that the order of the folder's entries does not decide which of two files giving the
  // same message wins: a.msg is read before b.msg.
  std::sort(files.begin(), files.end());
  bool ok = true;
  // load_file stands left of the && so that the remaining files are still read after one has
  // failed.
  for (const auto &f : files) ok = load_file(f, errors) && ok;
  return ok;
}

const Message *Catalogue::find(int set, int number) const {
  auto it = messages_.find(key(set, number));
  return it == messages_.end() ? nullptr : &it->second;
}

std::string Catalogue::vformat(int set, int number, va_list args) const {
  const Message *m = find(set, number);
  // An unknown message still yields a readable text, and the arguments are left unread.
  if (!m) return "Message " + std::to_string(set) + "/" + std::to_string(number) +
                  " is not in the message catalogue.";
  return format_quoted(m->text.c_str(), args);
}

std::string Catalogue::format(int set, int number, ...) const {
  va_list ap;
  va_start(ap, number);
  std::string s = vformat(set, number, ap);
  va_end(ap);
  return s;
}

std::filesystem::path Catalogue::default_dir() {
  char buf[4096];
  // readlink writes no terminating NUL, so one byte of the buffer is held back for it.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    buf[n] = '\0';
    // Goes up from the program's folder to its parent: /opt/x/bin/prog gives
    // /opt/x/share/stathost/messages.
    auto dir = std::filesystem::path(buf).parent_path().parent_path() / "share" / "stathost" /
               "messages";
    std::error_code ec;
    // The error_code form does not throw when the folder cannot be examined; the search then goes
    // on to the fallback below.
    if (std::filesystem::is_directory(dir, ec)) return dir;
  }
#ifdef VELMORA_SOURCE_DIR
  return std::filesystem::path(VELMORA_SOURCE_DIR) / "stathost" / "messages";
#else
  return {};
#endif
}

} // namespace stathost

// The message catalogue: reading the .msg files and rendering messages.
#include "stathost/core/messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "stathost/core/digits.h"
#include "stathost/core/files.h"

namespace stathost {

namespace {

// "\n" in a catalogue text starts a new line; "\t" is a tab; "\\" a backslash.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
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
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    if (i + 1 < f.size() && f[i + 1] == '%') { ++i; continue; }
    size_t j = i + 1;
    while (j < f.size() && std::strchr("-+ #0123456789.*hlzjt", f[j])) ++j;
    if (j < f.size() && f[j] == 'S') return true;
    i = j;
  }
  return false;
}

// One conversion SPEC (flags, width and precision already numbers) applied to VALUE.
template <class T>
std::string convert(const std::string &spec, T value) {
  char small[128];
  int n = std::snprintf(small, sizeof small, spec.c_str(), value);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), spec.c_str(), value);
  out.resize(static_cast<size_t>(n));
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// vsnprintf of a catalogue text, with each text argument cut by quote_cut. A format this does
// not render (a UTF-16 text, an unknown conversion) goes to vsnprintf as it is.
std::string format_quoted(const char *f, va_list args) {
  va_list ap;
  va_copy(ap, args);
  std::string out;
  bool plain = true;
  for (size_t i = 0; f[i] && plain;) {
    if (f[i] != '%') {
      size_t j = i;
      while (f[j] && f[j] != '%') ++j;
      out.append(f + i, j - i);
      i = j;
      continue;
    }
    if (f[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    std::string spec = "%";
    for (++i; f[i] && std::strchr("-+ #0", f[i]); ++i) spec += f[i];
    if (f[i] == '*') {
      spec += std::to_string(va_arg(ap, int));
      ++i;
    } else {
      for (; is_digit(f[i]); ++i) spec += f[i];
    }
    int prec = -1;
    if (f[i] == '.') {
      ++i;
      if (f[i] == '*') {
        prec = va_arg(ap, int);
        ++i;
      } else {
        for (prec = 0; is_digit(f[i]); ++i) prec = prec * 10 + (f[i] - '0');
      }
    }
    const std::string prec_text = prec >= 0 ? "." + std::to_string(prec) : "";
    std::string mod;
    for (; f[i] && std::strchr("hlLzjtq", f[i]); ++i) mod += f[i];
    const bool wide =
        mod == "l" || mod == "ll" || mod == "z" || mod == "j" || mod == "t" || mod == "q";
    const bool narrow = mod.empty() || mod == "h" || mod == "hh";
    const char c = f[i] ? f[i++] : '\0';
    switch (c) {
    case 'd':
    case 'i':
      if (wide)
        out += convert(spec + prec_text + "lld", va_arg(ap, long long));
      else if (narrow)
        out += convert(spec + prec_text + mod + c, va_arg(ap, int));
      else
        plain = false;
      break;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      if (wide)
        out += convert(spec + prec_text + "ll" + c, va_arg(ap, unsigned long long));
      else if (narrow)
        out += convert(spec + prec_text + mod + c, va_arg(ap, unsigned));
      else
        plain = false;
      break;
    case 'c':
      if (!mod.empty())
        plain = false;
      else
        out += convert(spec + c, va_arg(ap, int));
      break;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (mod == "L")
        out += convert(spec + prec_text + "L" + c, va_arg(ap, long double));
      else
        out += convert(spec + prec_text + c, va_arg(ap, double));
      break;
    case 'p': out += convert(spec + "p", va_arg(ap, void *)); break;
    case 's':
      if (mod.empty()) {
        const char *p = va_arg(ap, const char *);
        const std::string text =
            quote_cut(!p ? std::string_view(prec >= 0 && prec < 6 ? "" : "(null)")
                         : std::string_view(p, prec >= 0 ? strnlen(p, static_cast<size_t>(prec))
                                                         : std::strlen(p)));
        out += spec == "%" ? text : convert(spec + "s", text.c_str());
        break;
      }
      [[fallthrough]];
    default: plain = false;
    }
  }
  va_end(ap);
  return plain ? out : vstrprintf(f, args);
}

} // namespace

std::string quote_cut(std::string_view s) {
  if (s.size() <= kQuoteWhole) return std::string(s);
  auto continuation = [&s](size_t at) {
    return (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
  };
  size_t head = kQuoteHead, tail = s.size() - kQuoteTail;
  for (int k = 0; k < 3 && continuation(head); ++k) --head;  // a character has at most 4 bytes
  for (int k = 0; k < 3 && continuation(tail); ++k) ++tail;
  return std::string(s.substr(0, head)) + "...(" + std::to_string(tail - head) +
         " bytes not shown)..." + std::string(s.substr(tail));
}

bool Catalogue::format_ok(std::string_view f) {
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    ++i;
    if (i < f.size() && f[i] == '%') continue;
    while (i < f.size() && std::strchr("-+ #0", f[i])) ++i;
    if (i < f.size() && f[i] == '*') ++i;
    else while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
    if (i < f.size() && f[i] == '.') {
      ++i;
      if (i < f.size() && f[i] == '*') ++i;
      else while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
    }
    while (i < f.size() && std::strchr("hlzjt", f[i])) ++i;
    if (i >= f.size() || !std::strchr("diuxXofFeEgGcspS", f[i])) return false;
  }
  return true;
}

std::string Catalogue::arguments(std::string_view f) {
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    ++i;
    if (i < f.size() && f[i] == '%') continue;
    while (i < f.size() && std::strchr("-+ #0", f[i])) ++i;
    if (i < f.size() && f[i] == '*') { out += 'i'; ++i; }
    else while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
    if (i < f.size() && f[i] == '.') {
      ++i;
      if (i < f.size() && f[i] == '*') { out += 'i'; ++i; }
      else while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
    }
    size_t mod = i;
    while (i < f.size() && std::strchr("hlLzjtq", f[i])) ++i;
    std::string_view len = f.substr(mod, i - mod);
    if (i >= f.size()) break;
    bool wide = len == "l" || len == "ll" || len == "z" || len == "j" || len == "t" || len == "q";
    switch (f[i]) {
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': out += wide ? 'L' : 'i'; break;
    case 'c': out += 'i'; break;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
      out += len == "L" ? 'D' : 'd';
      break;
    case 's': out += len == "l" ? 'w' : 's'; break;
    case 'S': out += 'w'; break;
    default: out += 'p'; break;
    }
  }
  return out;
}

const Catalogue &Catalogue::builtin() {
  static const Catalogue cat = [] {
    Catalogue c;
    c.check_builtin_ = false;
    std::vector<std::string> errors;
    c.load_text(kBuiltinMessagesText, "built-in catalogue", errors);
    return c;
  }();
  return cat;
}

bool Catalogue::load_text(std::string_view text, const std::string &name,
                          std::vector<std::string> &errors) {
  bool ok = true;
  int lineno = 0;
  size_t pos = 0;
  auto fault = [&](const std::string &why) {
    errors.push_back(name + ":" + std::to_string(lineno) + ": " + why);
    ok = false;
  };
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
    if (f[2] == "N") m.severity = Severity::Note;
    else if (f[2] == "W") m.severity = Severity::Warning;
    else if (f[2] == "E") m.severity = Severity::Error;
    else { fault("the severity must be N, W or E"); continue; }
    m.text = unescape(line.substr(at));
    if (!format_ok(m.text) || (m.set != 9 && wide_conversion(m.text))) {
      fault("the text has a conversion that is not allowed");
      continue;
    }
    m.file = name;
    m.line = lineno;
    if (check_builtin_)
      if (const Message *b = builtin().find(m.set, m.number); b && arguments(b->text) != arguments(m.text)) {
        fault("the text of message " + std::to_string(m.set) + "/" + std::to_string(m.number) +
              " does not take the arguments of its built-in text \"" + b->text +
              "\"; the built-in text is used");
        m.text = b->text;
      }
    auto key = std::make_pair(m.set, m.number);
    if (auto it = messages_.find(key); it != messages_.end()) {
      fault("message " + std::to_string(m.set) + "/" + std::to_string(m.number) +
            " is already given at " + it->second.file + ":" + std::to_string(it->second.line));
      continue;
    }
    messages_.emplace(key, std::move(m));
  }
  return ok;
}

bool Catalogue::load_file(const std::filesystem::path &file, std::vector<std::string> &errors) {
  // Only a regular file is read (a FIFO would block the host for ever).
  std::string text, why = read_regular_file(file.string(), text);
  if (!why.empty()) {
    errors.push_back(file.string() + ": " +
                     (why == "the file is not a regular file" ? why : "the file cannot be read (" + why + ")"));
    return false;
  }
  return load_text(text, file.string(), errors);
}

bool Catalogue::load_dir(const std::filesystem::path &dir, std::vector<std::string> &errors) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".msg") files.push_back(it->path());
  if (ec) {
    errors.push_back(dir.string() + ": the message directory cannot be read");
    return false;
  }
  std::sort(files.begin(), files.end());
  bool ok = true;
  for (const auto &f : files) ok = load_file(f, errors) && ok;
  return ok;
}

const Message *Catalogue::find(int set, int number) const {
  auto it = messages_.find({set, number});
  return it == messages_.end() ? nullptr : &it->second;
}

std::string Catalogue::vformat(int set, int number, va_list args) const {
  const Message *m = find(set, number);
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
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    buf[n] = '\0';
    auto dir = std::filesystem::path(buf).parent_path().parent_path() / "share" / "stathost" /
               "messages";
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return dir;
  }
#ifdef VELMORA_SOURCE_DIR
  return std::filesystem::path(VELMORA_SOURCE_DIR) / "stathost" / "messages";
#else
  return {};
#endif
}

} // namespace stathost

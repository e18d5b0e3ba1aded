// The message catalogue: reading the .msg files and rendering messages.
#include "stathost/core/messages.h"

#include <algorithm>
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

} // namespace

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
  return vstrprintf(m->text.c_str(), args);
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

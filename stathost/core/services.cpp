// The core's host services: step end, messages and log lines, options, macro variables, text,
// host strings, procedures, modules, callbacks, pools and floating point.
#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "host/zsvc_core.h"
#include "stathost/core/fpe.h"
#include "stathost/core/host.h"
#include "stathost/core/kernel.h"
#include "stathost/core/module.h"
#include "stathost/core/printfwalk.h"
#include "stathost/core/text.h"

namespace stathost {

namespace {

// The pointer is followed without a check, so the services that reach for the host may run only
// while Host::current() gives one.
Host &H() { return *Host::current(); }

// A negative length means the name ends at its NUL; otherwise at most LEN bytes are read, ending
// earlier at a NUL. "ABC" with length 8 gives "ABC"; blanks used as padding stay in the name.
std::string name_of(const char *name, int64_t len) {
  if (!name) return {};
  if (len < 0) return name;
  return std::string(name, strnlen(name, static_cast<size_t>(len)));
}

// ---- step end, messages, log -------------------------------------------------------------

int sv_step_end(int code, int) {
  // The state is filled in before the throw, which leaves the procedure at once and is turned into
  // the step's return code by caught_code in the runner. Code 0 throws nothing: the caller goes
  // on, and what the procedure itself returns becomes the code.
  StepState &st = H().step();
  st.return_code = code;
  st.ended = true;
  if (code != 0) throw StepEndException{code};
  return 0;
}

int sv_message_issue(int set, int number, ...) {
  va_list ap;
  va_start(ap, number);
  H().vissue(set, number, ap);
  va_end(ap);
  return 0;
}

int sv_status_report(int, uint32_t status) {
  Host &h = H();
  // The upper four bits are no part of the message number: 0xA0000012 looks up message 18 of set
  // 9. When there is none, the whole status is reported, those bits included.
  int num = static_cast<int>(status & 0x0FFFFFFF);
  const Message *m = h.messages().find(9, num);
  if (!m) {
    h.issue(1, 19, status);
    return 0;
  }
  // The text without its substitution arguments: each conversion shows as "...".
  std::string t;
  // The service is given a status and no arguments, so the text cannot go through the formatter,
  // which would read arguments that nobody passed.
  walk_format(
      std::string_view(m->text), [&](std::string_view text) { return t += text, true; },
      [&](const Conversion &) { return t += "...", true; });
  h.log().write(m->severity, t, 9, num);
  return 0;
}

void sv_internal_error(const char *text) { H().log().write(Severity::Error, text ? text : "", 1, 0); }

void sv_no_memory(int64_t size) { H().no_memory(size); }

// Hands out the message's own text, with its conversions not filled in; the caller must neither
// change nor free it. Either output may be null. An unknown message gives a null text, length 0
// and the result 1.
int sv_message_text_get(int set, int number, const char **text, int64_t *len) {
  const Message *m = H().messages().find(set, number);
  if (text) *text = m ? m->text.c_str() : nullptr;
  if (len) *len = m ? static_cast<int64_t>(m->text.size()) : 0;
  return m ? 0 : 1;
}

// Fills a fixed-length field: "Done" in a field of 8 gives "Done" and four blanks, no NUL, and
// returns 4. An unknown message gives -1 and leaves the buffer alone; with no buffer or no room
// the result is 0.
int sv_message_text_fill(char *buf, int len, int set, int number, ...) {
  Host &h = H();
  if (!h.messages().find(set, number)) return -1;
  va_list ap;
  va_start(ap, number);
  std::string s = h.messages().vformat(set, number, ap);
  va_end(ap);
  if (!buf || len <= 0) return 0;
  int n = static_cast<int>(utf8_cut(s, static_cast<size_t>(len)));  // between two characters
  std::memcpy(buf, s.data(), n);
  std::memset(buf + n, ' ', len - n);
  return n;
}

int sv_log_note(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vstrprintf(fmt ? fmt : "", ap);
  va_end(ap);
  H().log().note(s);
  return 0;
}

int sv_log_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vstrprintf(fmt ? fmt : "", ap);
  va_end(ap);
  H().log().line(s);
  return 0;
}

// Bounded formatting where a floating conversion asks for more than 17 digits after the point
// (which no double carries): that conversion is written as the shortest fixed text that reads
// back to the same double ("%.76f" of 2.5 is "2.5"); every other conversion as printf has it.
int printf_wide(char *buf, size_t size, const char *fmt, va_list ap) {
  // The whole text is gathered here first and cut to the buffer only at the end, so that the full
  // length can be returned. SIZE must be at least 1, as the copy takes size - 1.
  std::string out;
  for (const char *p = fmt; *p;) {
    if (*p != '%') { out += *p++; continue; }
    const char *start = p++;
    if (*p == '%') { out += '%'; ++p; continue; }
    std::string spec(1, '%');
    // The width and precision given as '*' are taken off the argument list here, in the order
    // printf takes them and before the value. The stars stay in the spec, so NSTAR tells how many
    // of the numbers must be passed on with it.
    int star[2] = {0, 0}, nstar = 0;
    // -1 stands for no precision, which is never above 17.
    long prec = -1;
    while (*p && std::strchr("-+ #0", *p)) spec += *p++;
    if (*p == '*') { star[nstar++] = va_arg(ap, int); spec += *p++; }
    while (std::isdigit(static_cast<unsigned char>(*p))) spec += *p++;
    if (*p == '.') {
      spec += *p++;
      if (*p == '*') { prec = star[nstar++] = va_arg(ap, int); spec += *p++; }
      else { prec = std::strtol(p, nullptr, 10); while (std::isdigit(static_cast<unsigned char>(*p))) spec += *p++; }
    }
    std::string len;
    while (*p && std::strchr("hljztL", *p)) len += *p++;
    const char conv = *p ? *p++ : 'd';
    spec += len;
    spec += conv;
    char tmp[512];
    // Prints one value by the spec rebuilt above. The first try goes to TMP; if K shows that 512
    // bytes were too few, it is printed again into a string of K + 1 bytes, and K of them are
    // kept, without the NUL.
    auto put = [&](auto v) {
      auto print = [&](char *b, size_t size) {
        if (nstar == 2) return std::snprintf(b, size, spec.c_str(), star[0], star[1], v);
        if (nstar == 1) return std::snprintf(b, size, spec.c_str(), star[0], v);
        return std::snprintf(b, size, spec.c_str(), v);
      };
      const int k = print(tmp, sizeof tmp);
      if (k < int(sizeof tmp)) {
        out += tmp;
        return;
      }
      std::string whole(size_t(k) + 1, '\0');  // a longer text (a name, a label) is kept whole
      print(whole.data(), whole.size());
      out.append(whole, 0, size_t(k));
    };
    switch (conv) {
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
      // A long double is narrowed so that one branch serves both types. It is widened again before
      // put, because the spec still has its L and snprintf would read a long double.
      double v = len == "L" ? static_cast<double>(va_arg(ap, long double)) : va_arg(ap, double);
      // Infinities and NaN are left to printf whatever the precision. In the wide case only the
      // value counts, not the flags or the width: "%10.20f" of 2.5 gives "2.5" with no padding.
      if (prec > 17 && std::isfinite(v)) {
        // TMP holds the longest such text: 5e-324, the smallest double, takes 326 characters in
        // fixed form.
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::fixed);
        out.append(tmp, r.ptr);
      } else if (len == "L") {
        put(static_cast<long double>(v));
      } else {
        put(v);
      }
      break;
    }
    case 's': put(va_arg(ap, const char *)); break;
    case 'p': put(va_arg(ap, void *)); break;
    case 'c': put(va_arg(ap, int)); break;
    default:
      // Arguments marked h or hh were promoted to int by the call, so they are read as int with
      // the unmarked ones.
      if (len == "l" || len == "ll" || len == "j" || len == "z" || len == "t") put(va_arg(ap, long long));
      else put(va_arg(ap, int));
      break;
    }
    (void)start;
  }
  // The result is the full length, as with vsnprintf, even when the buffer took less: the caller
  // sees a cut by comparing it with the size.
  size_t n = std::min(out.size(), size - 1);
  std::memcpy(buf, out.data(), n);
  buf[n] = '\0';
  return static_cast<int>(out.size());
}

// Whether FMT has a floating conversion with a precision above 17.
bool printf_needs_wide(const char *fmt) {
  for (const char *p = std::strchr(fmt, '%'); p; p = std::strchr(p, '%')) {
    ++p;
    // Both signs are passed over, or the second would be taken for the start of a conversion:
    // "%%.20f" is plain text.
    if (*p == '%') { ++p; continue; }
    while (*p && std::strchr("-+ #0*", *p)) ++p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    // P stands on the conversion letter or the NUL here, so the loop's strchr can search on from
    // it.
    if (*p != '.') continue;
    long prec = std::strtol(p + 1, nullptr, 10);
    ++p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    while (*p && std::strchr("hljztL", *p)) ++p;
    // "%.76f" answers true; "%.17g" does not, as 17 digits are still left to printf, and neither
    // does "%.20d", which is not a floating conversion.
    if (prec > 17 && *p && std::strchr("fFeEgGaA", *p)) return true;
  }
  return false;
}

// Returns the bytes that are in the buffer, not the length the whole text would have had as
// snprintf does. A null buffer or format, or a size below 1, gives 0 with nothing written.
int sv_string_printf(char *buf, int size, const char *fmt, ...) {
  if (!buf || size <= 0 || !fmt) return 0;
  va_list ap, again;
  va_start(ap, fmt);
  // Formatting uses up the argument list, and a text that is cut has to be formatted a second
  // time, so a copy is taken before the first pass.
  va_copy(again, ap);
  const bool wide = printf_needs_wide(fmt);
  int n = wide ? printf_wide(buf, static_cast<size_t>(size), fmt, ap)
               : std::vsnprintf(buf, static_cast<size_t>(size), fmt, ap);
  va_end(ap);
  // One byte goes to the NUL, so a text of exactly SIZE bytes is already cut: 8 bytes in a buffer
  // of 8 leave room for 7.
  if (n >= size) {
    // Cut short: the text is made whole once more to end the cut between two characters.
    std::string whole(static_cast<size_t>(n) + 1, '\0');
    wide ? printf_wide(whole.data(), whole.size(), fmt, again)
         : std::vsnprintf(whole.data(), whole.size(), fmt, again);
    // The buffer already holds the text's first bytes, so moving the NUL back is enough. Three
    // letters and a two-byte character in a buffer of 5 would be cut inside that character; the
    // result is the three letters.
    n = static_cast<int>(utf8_cut(whole, static_cast<size_t>(size - 1)));
    buf[n] = '\0';
  }
  va_end(again);
  if (n < 0) { buf[0] = '\0'; return 0; }
  return n;
}

int sv_line_size() { return static_cast<int>(H().options().number("LINESIZE").value_or(132)); }

// Trace printing: a line is built up and written at its end.
struct PrintState {
  // Kept in the host's state between calls: the print services append to it until a newline or a
  // whole line flushes it.
  std::string line;
  int mode = 0;
};
// An empty line is written as well, so a newline call with nothing pending gives a blank line in
// the log.
void print_flush(Host &h) {
  auto &p = h.state<PrintState>();
  h.log().line(p.line);
  p.line.clear();
}
void sv_print_mode(int, int mode) { H().state<PrintState>().mode = mode; }
void sv_print_text(int, const char *text, int64_t len, int col) {
  auto &p = H().state<PrintState>();
  // Columns count from 1: column 10 pads a shorter line to 9 characters. A line already past the
  // column is not cut; the text follows it directly. Column 0 means no placing.
  if (col > 0 && static_cast<int>(p.line.size()) < col - 1) p.line.resize(col - 1, ' ');
  p.line += text ? (len < 0 ? std::string(text) : std::string(text, static_cast<size_t>(len))) : "";
}
void sv_print_format(int, const char *fmt, double v) {
  char b[128];
  // The format comes from the caller and is used only when Catalogue::format_ok accepts it; a null
  // or refused one gives way to "%g". At most 127 characters are kept.
  std::snprintf(b, sizeof b, fmt && Catalogue::format_ok(fmt) ? fmt : "%g", v);
  H().state<PrintState>().line += b;
}
void sv_print_int(int, int64_t v, int width, int) {
  char b[64];
  // The clamp keeps the text within B, as an int64_t takes at most 20 characters and the width 40.
  // It also turns a negative width, which "%*" would read as left alignment, into 0.
  std::snprintf(b, sizeof b, "%*lld", std::clamp(width, 0, 40), static_cast<long long>(v));
  H().state<PrintState>().line += b;
}
void sv_print_line(int, const char *text) {
  Host &h = H();
  // Text still pending is written first, so the log keeps the order of the calls.
  if (!h.state<PrintState>().line.empty()) print_flush(h);
  h.log().line(text ? text : "");
}
void sv_print_repeat(int, const char *text, int len, int count, int) {
  auto &p = H().state<PrintState>();
  if (!text || len <= 0) return;
  // The count is held to 10000 repeats, so that a wild value cannot grow the line without end.
  for (int i = 0; i < count && i < 10000; ++i) p.line.append(text, static_cast<size_t>(len));
}
void sv_print_newline(int) { print_flush(H()); }

// ---- options, macro variables, text --------------------------------------------------------

// Each distinct option text once, for the run: a text handed out stays valid, and a run of many
// steps that ask for the same options keeps no more than one copy of each.
struct OptionTexts {
  std::set<std::string, std::less<>> kept;
};

const char *sv_option_string(const char *name, char *work) {
  Host &h = H();
  auto v = h.options().text(name ? name : "");
  if (!v) return nullptr;
  (void)work;   // the caller's buffer size is not known: the text stays in host storage
  // A set's elements do not move when others are added, so pointers handed out earlier hold. For a
  // text already kept, insert gives the element that is there.
  return h.state<OptionTexts>().kept.insert(std::move(*v)).first->c_str();
}

int sv_option_number(const char *name, int64_t len, int64_t, int64_t, int64_t, double *value,
                     int64_t, int64_t) {
  auto v = H().options().number(name_of(name, len));
  if (!v) return -1;
  if (value) *value = *v;
  return 0;
}

// An option that is not set reads as 0, the same as one switched off; sv_option_number tells the
// two apart with its -1.
int sv_option_get(const char *name, int64_t *value) {
  auto v = H().options().number(name ? name : "");
  int on = v && *v != 0;
  if (value) *value = on;
  return on;
}

// VLEN brings in the buffer's size and takes back the text's length. A 7-byte text with *vlen at 4
// returns 1, sets *vlen to 7 and copies nothing, so the caller can come again with more room. No
// NUL is added; -1 means no such option or a missing pointer.
int sv_option_value(const char *name, int64_t len, int64_t, int64_t, int64_t, char **buffer,
                    int64_t *vlen, int64_t, void *) {
  auto v = H().options().text(name_of(name, len));
  if (!v) return -1;
  if (!buffer || !*buffer || !vlen) return -1;
  if (static_cast<int64_t>(v->size()) > *vlen) {
    *vlen = static_cast<int64_t>(v->size());
    return 1;
  }
  std::memcpy(*buffer, v->data(), v->size());
  *vlen = static_cast<int64_t>(v->size());
  return 0;
}

// Gives the same pointer as sv_macro_scope: the host's macro variables, which sv_macro_get and
// sv_macro_set accept as their scope.
void *sv_clock_seed(void *) { return &H().macros(); }
void *sv_macro_scope(void *, void *) { return &H().macros(); }

// Tells an unset variable (-1, value untouched) from one whose text is no number (0, with a
// missing value).
int sv_macro_get(void *scope, const char *name, int64_t len, double *value, int, int64_t) {
  auto *mv = static_cast<MacroVars *>(scope);
  if (!mv) mv = &H().macros();
  auto v = mv->get(name_of(name, len));
  if (!v) return -1;
  // Blanks are taken off both ends because the check below wants strtod to stop at the very end: "
  // 12 " is 12.
  std::string t = *v;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  size_t b = 0;
  while (b < t.size() && std::isspace(static_cast<unsigned char>(t[b]))) ++b;
  t = t.substr(b);
  char *end = nullptr;
  double d = std::strtod(t.c_str(), &end);
  // Text such as "12abc", an empty value, and the "inf" and "nan" that strtod would take all
  // become the missing value.
  if (t.empty() || !end || *end || !std::isfinite(d)) d = missing_value('.');
  if (value) *value = d;
  return 0;
}

int sv_macro_set(void *scope, const char *name, int len, const char *value, int vlen, int, int64_t) {
  auto *mv = static_cast<MacroVars *>(scope);
  if (!mv) mv = &H().macros();
  // With a length given, exactly that many bytes are stored, blanks and NULs among them; only a
  // negative length stops at the NUL.
  std::string v = value ? (vlen < 0 ? std::string(value) : std::string(value, static_cast<size_t>(vlen))) : "";
  return mv->set(name_of(name, len), v) ? 0 : -1;
}

int sv_name_length() { return 32; }

// An entry named by a blank text (or none) names nothing: it is skipped.
int sv_entry_check(int, const char *text, int64_t len) {
  if (!text) return 1;
  // NULs count as blanks and do not end the scan, so an entry counts as named when a later byte is
  // neither. A length of 0 or less is blank.
  for (int64_t i = 0; i < len; ++i)
    if (text[i] != ' ' && text[i] != '\0') return 0;
  return 1;
}

void sv_text_upcase(char *text, int64_t len) {
  if (!text) return;
  // The cast is needed because toupper is undefined for a negative char, which bytes above 127 can
  // be.
  for (int64_t i = 0; i < len; ++i)
    text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
}

// The result's size is the position, from 1, of the first byte that differs, and its sign is the
// order: "abc" against "abD" gives -3. Letter case does not count, and a null text is an empty
// one.
int sv_text_compare_nls(const uint8_t *a, int64_t al, const uint8_t *b, int64_t bl, int64_t) {
  if (!a) al = 0;
  if (!b) bl = 0;
  int64_t n = std::min(al, bl);
  for (int64_t i = 0; i < n; ++i) {
    int x = std::toupper(a[i]), y = std::toupper(b[i]);
    if (x != y) return x < y ? -static_cast<int>(i + 1) : static_cast<int>(i + 1);
  }
  // The shorter text is compared as if padded with blanks: "AB" equals "AB  ", and "AB" against
  // "ABC" gives -3. A byte below the blank reverses the order, so "AB" and a tab against "AB"
  // gives -3 too.
  const uint8_t *rest = al > bl ? a : b;
  for (int64_t j = n; j < std::max(al, bl); ++j) {
    int c = std::toupper(rest[j]);
    if (c == ' ') continue;
    bool a_longer = al > bl;
    bool below = c < ' ';
    int pos = static_cast<int>(j + 1);
    return a_longer ? (below ? -pos : pos) : (below ? pos : -pos);
  }
  return 0;
}

// Only the length is worked out; the buffer stays as it is.
int64_t sv_text_trim(void *, char *buf, int64_t len) {
  if (!buf) return 0;
  while (len > 0 && buf[len - 1] == ' ') --len;
  return len;
}

// ---- host strings ---------------------------------------------------------------------------

ZHostString *sv_string_new(const char *text, int64_t len) {
  // Strings made while a step runs last until its end, when run_step releases all above the count
  // it took at the start.
  return H().string_new(
      text ? (len < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(len)))
           : std::string_view());
}

ZHostString *sv_string_from_message(int set, int number) {
  Host &h = H();
  const Message *m = h.messages().find(set, number);
  // An unknown number still goes through string_new, with whatever text format() makes for it.
  if (!m) return h.string_new(h.messages().format(set, number));
  return h.message_string(*m);
}

ZHostString *sv_string_from_message_fmt(int set, int number, ...) {
  va_list ap;
  va_start(ap, number);
  std::string s = H().messages().vformat(set, number, ap);
  va_end(ap);
  return H().string_new(s);
}

ZHostString *sv_string_printf_new(const char *fmt, int64_t len, ...) {
  // The format may come with a length and no NUL, so it is copied to gain the end that vstrprintf
  // needs.
  std::string f = fmt ? (len < 0 ? std::string(fmt) : std::string(fmt, static_cast<size_t>(len))) : "";
  va_list ap;
  va_start(ap, len);
  std::string s = vstrprintf(f.c_str(), ap);
  va_end(ap);
  return H().string_new(s);
}

// The pointer leads into the string object and holds only as long as that does. A null string
// reads as an empty text.
const char *sv_string_text(ZHostString *s, int64_t *len) {
  if (len) *len = s ? static_cast<int64_t>(s->text.size()) : 0;
  return s ? s->text.data() : "";
}

// ---- floating point -----------------------------------------------------------------------

void sv_fp_raise(uint32_t code) { fpe_hook(code); }

struct MathErrors {
  int count = 0;
};
// Each error is counted, but reported only when DEBUG contains FPE, the word that also brings the
// floating-point report at the step's end. The last argument is left untouched.
int sv_math_error(int kind, const char *routine, double a, double b, double *) {
  Host &h = H();
  h.state<MathErrors>().count++;
  std::string dbg = upper(h.options().text("DEBUG").value_or(""));
  if (dbg.find("FPE") != std::string::npos)
    h.issue(1, 21, kind, routine ? routine : "?", a, b);
  return 0;
}

} // namespace

// ---- procedures, modules, callbacks, pools: need the host's private records ------------------

struct CoreServices {
  static void *proc_current() { return H().proc_info(); }
  static void *proc_info(void *p) { return p ? p : H().proc_info(); }

  struct Modules {
    // Owns the loaded modules. The handles given out are the Module addresses, which stay the same
    // when the vector grows, since only the owning pointers move.
    std::vector<std::unique_ptr<Module>> loaded;
  };
  static int module_load(void **handle, const char *name8, int, int, int, int) {
    Host &h = H();
    // The name is a field of up to 8 characters, padded with blanks and perhaps without a NUL:
    // "VELMORA " becomes "velmora".
    std::string name = name8 ? std::string(name8, strnlen(name8, 8)) : "";
    while (!name.empty() && name.back() == ' ') name.pop_back();
    bool ok = !name.empty();
    for (char &c : name) {
      // The name goes into a file path, so only letters, digits and '_' pass; a dot or a slash
      // refuses it. The loop runs on after a bad character, so the message shows the whole name in
      // lower case.
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') ok = false;
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (!ok) {
      h.issue(1, 20, name.c_str());
      return 1;
    }
    std::string err;
    auto m = Module::load(h, module_path(h, name), name, err);
    if (!m) {
      h.issue(1, 7, name.c_str(), err.c_str());
      return 1;
    }
    // The handle must be taken before the push, which moves M away and leaves it null.
    if (handle) *handle = m.get();
    h.state<Modules>().loaded.push_back(std::move(m));
    return 0;
  }
  static int module_entry(void *handle, void **entry) {
    // The handle is only compared, never followed, until it matches a loaded module. The host's
    // main module is not in this list and has its own test below; any other handle gives 1.
    for (auto &m : H().state<Modules>().loaded)
      if (m.get() == handle) {
        if (entry) *entry = reinterpret_cast<void *>(m->entry());
        return 0;
      }
    if (handle && handle == H().module()) {
      if (entry) *entry = reinterpret_cast<void *>(H().module()->entry());
      return 0;
    }
    return 1;
  }

  // Wrapped callbacks, each with the memory context it was wrapped for and how many times it
  // is wrapped and not released (a function wrapped again, as each BY group of a step does,
  // takes no more room). Those of the step's task context go with the step
  // (CoreServices::end_step): a step ended by an error does not release its own, and they must
  // not pile up over a run of many steps.
  struct Callbacks {
    std::map<std::pair<void *, void *>, size_t> wrapped;   // (entry, memory context) -> count
  };
  static int callback_wrap(void *fn, void **entry, void *memctx, void *) {
    if (!fn || !entry) return -1;
    // The entry handed back is the function itself, so wrapping is bookkeeping alone: a function
    // wrapped three times for one context needs three releases before its record goes.
    ++H().state<Callbacks>().wrapped[{fn, memctx}];
    *entry = fn;
    return 0;
  }
  // Wraps made for another memory context stay, whatever their count.
  static void end_step(Host &h) {
    std::erase_if(h.state<Callbacks>().wrapped,
                  [&](const auto &e) { return e.first.second == h.memctx(); });
  }
  static int callback_release(void *entry) {
    auto &w = H().state<Callbacks>().wrapped;
    // The caller gives the entry without its context, so the search starts at the lowest key for
    // that function and takes the first record found. If that has another entry, the function is
    // not wrapped: message 14 and -1.
    auto it = w.lower_bound({entry, nullptr});
    if (it == w.end() || it->first.first != entry) {
      H().issue(1, 14);
      return -1;
    }
    if (--it->second == 0) w.erase(it);
    return 0;
  }
  // The handler, record and area are stored as given, each replacing the one before; the services
  // here neither call nor free them.
  struct Task {
    void *handler = nullptr;
    void *record = nullptr;
    void *area = nullptr;
    uint64_t handles[3] = {0x7A11, 0x7A12, 0x7A13};
  };
  static int handler_set(void *fn) { H().state<Task>().handler = fn; return 0; }
  static int task_attach(void *, void *rec) { H().state<Task>().record = rec; return 0; }
  static int task_area_bind(void *, void *area) { H().state<Task>().area = area; return 0; }
  static uint64_t task_a(int) { return H().state<Task>().handles[0]; }
  static uint64_t task_b(int) { return H().state<Task>().handles[1]; }
  static uint64_t task_c(int) { return H().state<Task>().handles[2]; }
  static uint64_t context_value(int) { return 1; }

  // Pools.
  static ZPool *pool_create(int64_t, int64_t, uint32_t) {
    Host &h = H();
    // The new pool is a child of the step pool, and the caller gets the address of its OPS member,
    // from which PoolManager::of finds the HostPool again. The sizes and flags passed in are
    // ignored.
    return &h.pools().create("", h.step_pool())->ops;
  }
  static void pool_delete(ZPool *p) {
    Host &h = H();
    if (!p) return;
    // Ownership is tested before PoolManager::of, which is meaningful only for a pointer to the
    // OPS of a host's pool.
    if (!h.pools().owns(p)) {
      h.issue(1, 22);
      return;
    }
    HostPool *hp = PoolManager::of(p);
    if (hp == h.main_pool() || hp == h.step_pool()) return;   // the host's own pools stay
    h.pools().destroy(hp);
  }
  static int pool_create_child(ZPool **out, int64_t, int64_t, uint32_t, void *) {
    Host &h = H();
    if (!out) return 1;
    *out = &h.pools().create("", h.step_pool())->ops;
    return 0;
  }
  // A block that cannot be grown is reported and ends the step with 1016, as the module expects
  // of this service.
  static void *pool_realloc(ZPool *p, void *block, int64_t, uint64_t size, uint32_t) {
    Host &h = H();
    // A pool that is not the host's gives null with no message and the step goes on, unlike the
    // want of memory below.
    if (!p || !h.pools().owns(p)) return nullptr;
    void *b = h.pools().realloc(PoolManager::of(p), block, size);
    if (!b) h.no_memory_end(int64_t(size));
    return b;
  }
  static void memory_limit(void *block, int) {
    if (!block) return;
    // The memory budget in units of 256 bytes: 256 MiB, or the pools' budget when smaller.
    int64_t b = H().pools().budget();
    // The default comes to 1,048,576 units. A budget of 64 MiB gives 262,144 instead, and a
    // negative budget leaves the default.
    uint32_t m = (256u << 20) / 256u;
    if (b >= 0 && b / 256 < static_cast<int64_t>(m)) m = static_cast<uint32_t>(b / 256);
    // The result is four raw bytes, copied so that the block needs no particular alignment.
    std::memcpy(block, &m, 4);
  }
};

// Pastes _V and _S onto the service's name to get its two constants. The cast to void * drops the
// function's type, so the compiler cannot tell when a signature here no longer matches what the
// module calls.
#define SET(name, fn) h.set_service(name##_V, name##_S, reinterpret_cast<void *>(fn))

void install_core_services(Host &h) {
  // The hook runs within run_step_end, after the runner has stopped the step's workers, so no
  // worker is still wrapping or releasing callbacks when the records are erased.
  h.on_step_end([](Host &h, int) { CoreServices::end_step(h); });
  SET(vxStepEnd, &sv_step_end);
  SET(vxMessageIssue, &sv_message_issue);
  SET(vxStatusReport, &sv_status_report);
  SET(vxInternalErrorLog, &sv_internal_error);
  SET(vxNoMemoryReport, &sv_no_memory);
  SET(vxMessageTextGet, &sv_message_text_get);
  SET(vxMessageTextFill, &sv_message_text_fill);
  SET(vxLogNotePrintf, &sv_log_note);
  SET(vxStringPrintf, &sv_string_printf);
  SET(vxLineSizeGet, &sv_line_size);
  SET(vxLogPrintf, &sv_log_printf);
  SET(vxPrintModeSet, &sv_print_mode);
  SET(vxPrintText, &sv_print_text);
  SET(vxPrintFormat, &sv_print_format);
  SET(vxPrintInt, &sv_print_int);
  SET(vxPrintLine, &sv_print_line);
  SET(vxPrintRepeat, &sv_print_repeat);
  SET(vxPrintNewline, &sv_print_newline);
  SET(vxOptionStringGet, &sv_option_string);
  SET(vxOptionNumberGet, &sv_option_number);
  SET(vxOptionGet, &sv_option_get);
  SET(vxOptionValueGet, &sv_option_value);
  SET(vxClockSeedGet, &sv_clock_seed);
  SET(vxMacroGet, &sv_macro_get);
  SET(vxMacroScopeGet, &sv_macro_scope);
  SET(vxMacroSet, &sv_macro_set);
  SET(vxNameLengthGet, &sv_name_length);
  SET(vxEntryCheck, &sv_entry_check);
  SET(vxTextUpcase, &sv_text_upcase);
  SET(vxTextCompareNls, &sv_text_compare_nls);
  SET(vxTextTrim, &sv_text_trim);
  SET(vxStringNew, &sv_string_new);
  SET(vxStringFromMessage, &sv_string_from_message);
  SET(vxStringFromMessageFmt, &sv_string_from_message_fmt);
  SET(vxStringPrintfNew, &sv_string_printf_new);
  SET(vxStringText, &sv_string_text);
  SET(vxProcCurrentGet, &CoreServices::proc_current);
  SET(vxProcInfoGet, &CoreServices::proc_info);
  SET(vxModuleLoad, &CoreServices::module_load);
  SET(vxModuleEntryGet, &CoreServices::module_entry);
  SET(vxCallbackWrap, &CoreServices::callback_wrap);
  SET(vxCallbackRelease, &CoreServices::callback_release);
  SET(vxHandlerSet, &CoreServices::handler_set);
  SET(vxTaskAttach, &CoreServices::task_attach);
  SET(vxTaskAreaBind, &CoreServices::task_area_bind);
  SET(vxTaskHandleAGet, &CoreServices::task_a);
  SET(vxTaskHandleBGet, &CoreServices::task_b);
  SET(vxTaskHandleCGet, &CoreServices::task_c);
  SET(vxContextValueGet, &CoreServices::context_value);
  SET(vxPoolCreate, &CoreServices::pool_create);
  SET(vxPoolDelete, &CoreServices::pool_delete);
  SET(vxPoolCreateChild, &CoreServices::pool_create_child);
  SET(vxPoolRealloc, &CoreServices::pool_realloc);
  SET(vxMemoryLimitGet, &CoreServices::memory_limit);
  SET(vxFpExceptionRaise, &sv_fp_raise);
  SET(vxMathErrorHandle, &sv_math_error);
}

#undef SET

} // namespace stathost

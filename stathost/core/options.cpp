// System options.
#include "stathost/core/options.h"
#include "stathost/core/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <sched.h>

namespace stathost {

namespace {

std::string up(std::string_view s) { return upper(s); }

// A decimal number and nothing else: an optional sign, digits with an optional point and an
// optional exponent (no blanks, no hexadecimal, no inf or nan, as strtod would take).
bool to_number(const std::string &s, double &v) {
  // std::from_chars takes no leading plus, so it is skipped here: "+8" is read as 8.
  const char *b = s.data(), *e = s.data() + s.size();
  if (b < e && *b == '+') ++b;
  // from_chars would also read "inf" and "nan", so the text must start with a digit, a point or a
  // minus. The next test does the same for what follows a minus, which stops "-inf".
  if (b == e || !(std::isdigit(static_cast<unsigned char>(*b)) || *b == '.' || *b == '-')) return false;
  if (*b == '-' && (b + 1 == e || !(std::isdigit(static_cast<unsigned char>(b[1])) || b[1] == '.')))
    return false;
  auto r = std::from_chars(b, e, v, std::chars_format::general);
  // The end check refuses trailing text such as "12abc", and a number too large for a double fails
  // through r.ec.
  return r.ec == std::errc() && r.ptr == e && std::isfinite(v);
}

// Seventeen significant digits bring the same double back when number() reads the stored text
// again; whole numbers stay short, 1024 giving "1024".
std::string fmt_num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

} // namespace

unsigned SystemOptions::usable_processors() {
  // The affinity mask is sized for up to 8192 processors; a larger machine (or a failure) falls
  // back on the count of processors online.
  constexpr int kMaxProcessors = 8192;
  cpu_set_t *set = CPU_ALLOC(kMaxProcessors);
  const size_t size = CPU_ALLOC_SIZE(kMaxProcessors);
  int n = 0;
  if (set && sched_getaffinity(0, size, set) == 0) n = CPU_COUNT_S(size, set);
  if (set) CPU_FREE(set);
  // hardware_concurrency may itself return 0, hence the floor of 1 below.
  if (n < 1) n = int(std::thread::hardware_concurrency());
  return unsigned(std::max(1, n));
}

SystemOptions::SystemOptions() {
  const unsigned hw = usable_processors();
  define({"DEBUG", Kind::Text, "", "", 0, 0, {}, "debugging switches (SYN, SEM, FPE)"});
  define({"THREADS", Kind::Flag, "1", "1", 0, 0, {}, "threaded procedures allowed"});
  define({"CPUCOUNT", Kind::Integer, std::to_string(hw), std::to_string(hw), 1, 1024, {},
          "number of processors the procedures may use"});
  define({"MSGCASE", Kind::Flag, "0", "0", 0, 0, {}, "messages in upper case"});
  define({"VALIDVARNAME", Kind::Keyword, "V7", "V7", 0, 0, {"V7", "UPCASE", "ANY"},
          "rule for variable names"});
  define({"LINESIZE", Kind::Integer, "132", "132", 64, 256, {}, "width of the listing"});
}

// Redefining a name replaces the whole entry, its current value included. The value is not checked
// against kind, range or keywords here; only set() does that.
void SystemOptions::define(Def d) {
  d.name = up(d.name);
  if (d.value.empty()) d.value = d.deflt;
  defs_[d.name] = std::move(d);
}

const SystemOptions::Def *SystemOptions::find(const std::string &name) const {
  auto it = defs_.find(up(name));
  return it == defs_.end() ? nullptr : &it->second;
}

// The stored value changes only once the new one has passed its check, so a refused value leaves
// the option as it was. ERROR is written only on failure.
bool SystemOptions::set(const std::string &name, const std::string &value, std::string &error) {
  auto it = defs_.find(up(name));
  if (it == defs_.end()) {
    error = "No system option named " + up(name) + " is known.";
    return false;
  }
  Def &d = it->second;
  std::string v = value;
  switch (d.kind) {
  case Kind::Flag: {
    std::string u = up(v);
    if (u == "ON" || u == "YES" || u == "1" || u == "TRUE") d.value = "1";
    else if (u == "OFF" || u == "NO" || u == "0" || u == "FALSE") d.value = "0";
    else {
      error = "The value " + value + " of option " + d.name + " must be ON or OFF.";
      return false;
    }
    return true;
  }
  case Kind::Integer:
  case Kind::Number: {
    double x;
    // The order matters: x is set only when to_number succeeds. Both bounds are allowed. For
    // CPUCOUNT (1 to 1024), "1e2" passes and is stored as "100", while "2.5" fails the floor test.
    bool ok = to_number(v, x) && x >= d.min && x <= d.max &&
              (d.kind == Kind::Number || x == std::floor(x));
    if (!ok) {
      error = "The value " + value + " of option " + d.name + " must be a " +
              (d.kind == Kind::Integer ? "whole number" : "number") + " from " + fmt_num(d.min) +
              " to " + fmt_num(d.max) + ".";
      return false;
    }
    d.value = fmt_num(x);
    return true;
  }
  case Kind::Keyword: {
    std::string u = up(v);
    // Only the given value is raised to upper case, so a definition must list its keywords in
    // upper case to be matched.
    if (std::find(d.keywords.begin(), d.keywords.end(), u) == d.keywords.end()) {
      std::string list;
      // For VALIDVARNAME this builds "V7, UPCASE or ANY".
      for (size_t i = 0; i < d.keywords.size(); ++i)
        list += (i ? (i + 1 == d.keywords.size() ? " or " : ", ") : "") + d.keywords[i];
      error = "The value " + value + " of option " + d.name + " must be " + list + ".";
      return false;
    }
    d.value = u;
    return true;
  }
  case Kind::Text:
    d.value = v;
    return true;
  }
  return false;
}

std::optional<std::string> SystemOptions::text(const std::string &name) const {
  const Def *d = find(name);
  if (!d) return std::nullopt;
  if (d->kind == Kind::Flag) return d->value == "1" ? "ON" : "OFF";
  return d->value;
}

std::optional<double> SystemOptions::number(const std::string &name) const {
  const Def *d = find(name);
  if (!d) return std::nullopt;
  double v;
  if (d->kind == Kind::Flag) return d->value == "1" ? 1.0 : 0.0;
  // A Text or Keyword value that does not read as a number, such as "V7", gives the same empty
  // result as an unknown name.
  if (!to_number(d->value, v)) return std::nullopt;
  return v;
}

std::optional<bool> SystemOptions::flag(const std::string &name) const {
  const Def *d = find(name);
  if (!d || d->kind != Kind::Flag) return std::nullopt;
  return d->value == "1";
}

// A missing THREADS counts as on and a missing CPUCOUNT as 1. With CPUCOUNT 8 the result is 8, or
// 1 once THREADS is off.
unsigned SystemOptions::threads() const {
  if (!flag("THREADS").value_or(true)) return 1;
  return unsigned(std::max(1.0, number("CPUCOUNT").value_or(1)));
}

} // namespace stathost

// The log: severity-prefixed lines, kept for tests.
#include "stathost/core/log.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <ostream>

namespace stathost {

// Gives each line its severity prefix, counts it and passes it on, and supplies the printf-style
// formatting behind the f-variants. All lines pass through write(), which under one mutex updates
// the count and the set of issued messages, calls the listener, stores the entry, and last writes
// the text to the stream. The f-variants build their text with vstrprintf before they call
// write(), so formatting runs outside the lock. count() and issued() take the same mutex, so they
// see a line's bookkeeping whole.
const char *severity_name(Severity s) {
  switch (s) {
  case Severity::Note: return "NOTE";
  case Severity::Warning: return "WARNING";
  case Severity::Error: return "ERROR";
  case Severity::Plain: break;
  }
  return "";
}

Log::Log(std::ostream *out) : out_(out) {}

void Log::write(Severity s, std::string_view text, int set, int number) {
  std::lock_guard<std::mutex> lock(mu_);
  // Counted before the try block, so that a line whose copies fail for want of memory still
  // counts; the mask keeps the index within the eight counters.
  ++counts_[static_cast<size_t>(s) & 7u];
  try {
    if (set >= 0) issued_.emplace(set, number);
    if (keep_ || listener_) {
      LogEntry e{s, set, number, std::string(text)};
      // The listener gets the entry before it is moved into entries_, since afterwards its text
      // would be gone.
      if (listener_) listener_(e);
      if (keep_) entries_.push_back(std::move(e));
    }
  } catch (const std::bad_alloc &) {
    // Out of memory: the line's copies (kept, and the report's) are lost, not the line itself,
    // which is written below without taking any memory.
  }
  if (!out_) return;
  const std::string_view name = severity_name(s);
  constexpr std::string_view blanks = "         ";  // as wide as "WARNING: "
  // The name plus ": ", so a warning gives 7 + 2 = 9, the full width of BLANKS; a plain line gives
  // 0 and its later lines are not indented.
  const size_t width = name.empty() ? 0 : name.size() + 2;
  // The pieces go out through a buffer on the stack, so that an entry reaches an unbuffered
  // stream (standard error) in one write when it fits, and no memory is taken.
  char buf[2048];
  size_t used = 0;
  auto put = [&](std::string_view piece) {
    // What is already gathered goes out first, so the pieces keep their order even when one is
    // larger than the buffer and bypasses it.
    if (used + piece.size() > sizeof buf) {
      out_->write(buf, std::streamsize(used));
      used = 0;
      if (piece.size() > sizeof buf) {
        out_->write(piece.data(), std::streamsize(piece.size()));
        return;
      }
    }
    std::memcpy(buf + used, piece.data(), piece.size());
    used += piece.size();
  };
  size_t start = 0;
  bool first = true;
  while (true) {
    // A note "a\nb" becomes "NOTE: a" and then "b" behind six blanks. A text that ends in a
    // newline yields one more, empty piece.
    size_t nl = text.find('\n', start);
    std::string_view piece = text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
    if (!first) {
      put(blanks.substr(0, width));
    } else if (width) {
      put(name);
      put(": ");
    }
    put(piece);
    put("\n");
    first = false;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  out_->write(buf, std::streamsize(used));
  out_->flush();
  // Stays set from here on: neither clear() nor set_stream() resets it.
  if (!*out_) failed_ = true;
}

int Log::count(Severity s) const {
  std::lock_guard<std::mutex> lock(mu_);
  return counts_[static_cast<size_t>(s) & 7u];
}

bool Log::issued(int set, int number) const {
  std::lock_guard<std::mutex> lock(mu_);
  return issued_.count({set, number}) != 0;
}

std::string visible_nul(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0') out += "\\0";
    else out += c;
  }
  return out;
}

std::string vstrprintf(const char *fmt, va_list args) {
  va_list copy;
  // The first pass uses up the copy, which leaves ARGS unread for the second pass.
  va_copy(copy, args);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // N leaves out the terminating NUL, so 511 characters still fit and 512 take the second pass.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, args);
  out.resize(n);
  return out;
}

std::string strprintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vstrprintf(fmt, ap);
  va_end(ap);
  return s;
}

#define STATHOST_LOGF(name, sev)                                                             \
  void Log::name(const char *fmt, ...) {                                                     \
    va_list ap;                                                                              \
    va_start(ap, fmt);                                                                       \
    std::string s = vstrprintf(fmt, ap);                                                     \
    va_end(ap);                                                                              \
    write(sev, s);                                                                           \
  }
STATHOST_LOGF(notef, Severity::Note)
STATHOST_LOGF(warningf, Severity::Warning)
STATHOST_LOGF(errorf, Severity::Error)
#undef STATHOST_LOGF

} // namespace stathost

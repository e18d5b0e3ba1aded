// The log: NOTE, WARNING and ERROR lines (and plain lines) written to a stream, usually standard
// error or the file of --log. Every line is also kept, with the catalogue set and number of the
// message that made it, so that tests can check what was issued.
//
//   log.note("...")  -> "NOTE: ..."       log.warning("...") -> "WARNING: ..."
//   log.error("...") -> "ERROR: ..."      log.line("...")    -> the text as it is
//
// A text of several lines is written with the later lines indented under the first one's text.
// Lines may be written from several threads.
#pragma once

#include <array>
#include <cstdarg>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace stathost {

enum class Severity { Plain, Note, Warning, Error };

// "NOTE", "WARNING", "ERROR", or "" for plain lines.
const char *severity_name(Severity s);

struct LogEntry {
  Severity severity;
  int set = -1;      // catalogue set and number, -1 when the line is not a catalogued message
  int number = -1;
  std::string text;  // without the severity prefix
};

class Log {
public:
  explicit Log(std::ostream *out);
  Log(const Log &) = delete;
  Log &operator=(const Log &) = delete;

  // Where the lines go from now on (null: nowhere, the lines are still kept).
  void set_stream(std::ostream *out) { out_ = out; }
  // Called with every line as it is written (the report shows the warnings and errors beside
  // the output); it runs under the log's lock, on the writer's thread, and must not write to
  // the log. One listener; null removes it.
  void set_listener(std::function<void(const LogEntry &)> fn) {
    std::lock_guard<std::mutex> lock(mu_);
    listener_ = std::move(fn);
  }

  void write(Severity s, std::string_view text, int set = -1, int number = -1);
  void note(std::string_view text) { write(Severity::Note, text); }
  void warning(std::string_view text) { write(Severity::Warning, text); }
  void error(std::string_view text) { write(Severity::Error, text); }
  void line(std::string_view text) { write(Severity::Plain, text); }

  // printf-style variants.
  void notef(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void warningf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void errorf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

  // True once a line could not be written in full to the stream (a full disk, a closed pipe).
  bool failed() const { return failed_; }

  // The lines kept (all of them unless keep_entries(false)).
  const std::vector<LogEntry> &entries() const { return entries_; }
  // With KEEP false, lines written from now on are not kept (a long run's log stays in its
  // file, not in memory); count() and issued() still see them.
  void keep_entries(bool keep) { keep_ = keep; }
  int count(Severity s) const;
  // Whether message NUMBER of catalogue SET has been written.
  bool issued(int set, int number) const;
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.clear();
    counts_ = {};
    issued_.clear();
  }

private:
  std::ostream *out_;
  bool failed_ = false;
  std::vector<LogEntry> entries_;
  bool keep_ = true;
  std::array<int, 8> counts_{};              // lines by severity
  std::set<std::pair<int, int>> issued_;     // catalogued messages written (set, number)
  std::function<void(const LogEntry &)> listener_;
  mutable std::mutex mu_;   // worker threads write through the kernel's log object
};

// TEXT with each NUL byte written as \0, so that a text passed to a message's %s conversion is
// not cut at it.
std::string visible_nul(std::string_view text);

// printf-style formatting into a std::string.
std::string vstrprintf(const char *fmt, va_list args);
std::string strprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace stathost

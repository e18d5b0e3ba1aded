// Severity switches and limits of the random-number library's messages.
#include "rng/zrngmessage.h"

using rnghost::Keyword;

namespace {

const Keyword severity_words[] = {
    {u"ERROR", 4}, {u"ERRORS", 4}, {u"WARN", 3}, {u"WARNING", 3}, {u"WARNINGS", 3},
    {u"NOTE", 2},  {u"NOTES", 2},  {u"YES", 2},  {u"INFO", 1},    {u"ALL", 0},
};
const Keyword message_words[] = {
    {u"NO", 9},       {u"NONE", 9},    {u"ERROR", 4}, {u"ERRORS", 4}, {u"WARN", 3},
    {u"WARNING", 3},  {u"WARNINGS", 3}, {u"NOTE", 2}, {u"NOTES", 2},  {u"YES", 2},
    {u"INFO", 1},     {u"ALL", 0},
};
constexpr int32_t nwords(const auto &a) { return static_cast<int32_t>(sizeof a / sizeof a[0]); }

} // namespace

int32_t zrngmsglevel(int32_t severity, void **log) {
  *log = rnghost::logobject();
  if (!*log) return -1;
  if (severity < 2)
    severity = rnghost::vxnrlook(u"OSENV.MYR_RNG_SEVERITY", 22, severity, severity_words,
                                 nwords(severity_words));
  int32_t threshold =
      rnghost::vxnrlook(u"OSENV.MYR_RNG_MESSAGES", 22, 4, message_words, nwords(message_words));
  if (severity < threshold) return -1;
  if (severity <= 2) {
    if (rnghost::vxnrlimit(u"OSENV.MYR_RNG_NOTE_LIMIT", 24, 100) < 0) return -1;
    return 2;
  }
  if (rnghost::vxnrlimit(u"OSENV.MYR_RNG_ERROR_LIMIT", 25, 100) < 0) return -1;
  return severity;
}

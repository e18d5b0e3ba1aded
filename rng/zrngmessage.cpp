// Severity switches and limits of the random-number library's messages.
#include "rng/zrngmessage.h"

// Keywords of the two switches (case-blind):
//   keyword              SEVERITY  MESSAGES
//   NO, NONE             -         9
//   ERROR(S)             4         4
//   WARN, WARNING(S)     3         3
//   NOTE(S), YES         2         2
//   INFO                 1         1
//   ALL                  0         0
//   (unset)              own       4
int32_t zrngmsglevel(int32_t severity, void **log) {
  using K = int64_t;
  *log = zklog();
  if (!*log) return -1;
  if (severity < 2)
    severity = vxnrlook(u"OSENV.MYR_RNG_SEVERITY", 22, severity, u"ERROR", K{4}, u"ERRORS", K{4},
                        u"WARN", K{3}, u"WARNING", K{3}, u"WARNINGS", K{3}, u"NOTE", K{2},
                        u"NOTES", K{2}, u"YES", K{2}, u"INFO", K{1}, u"ALL", K{0},
                        static_cast<const char16_t *>(nullptr));
  const int32_t threshold =
      vxnrlook(u"OSENV.MYR_RNG_MESSAGES", 22, 4, u"NO", K{9}, u"NONE", K{9}, u"ERROR", K{4},
               u"ERRORS", K{4}, u"WARN", K{3}, u"WARNING", K{3}, u"WARNINGS", K{3}, u"NOTE", K{2},
               u"NOTES", K{2}, u"YES", K{2}, u"INFO", K{1}, u"ALL", K{0},
               static_cast<const char16_t *>(nullptr));
  if (severity < threshold) return -1;
  if (severity <= 2) {
    if (vxnrlimit(u"OSENV.MYR_RNG_NOTE_LIMIT", 24, 100) < 0) return -1;
    return 2;
  }
  if (vxnrlimit(u"OSENV.MYR_RNG_ERROR_LIMIT", 25, 100) < 0) return -1;
  return severity;
}

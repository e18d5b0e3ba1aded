// zlogprintf, zlogstatus, zlogformat: forwarding lines and status texts to the log object.
#include <cstdarg>

#include "host/zkernel.h"
#include "host/zvxnr.h"

// Prints one line at LEVEL; non-zero when the line was not printed (no log object).
uint32_t zlogprintf(void *log, int level, const char16_t *fmt, int64_t zero, ...) {
  if (!log) return 1;
  va_list ap;
  va_start(ap, zero);
  uint32_t st = zobjslot<ZLogPrintFn>(log, ZLOG_PRINT)(log, level, fmt, zero, &ap);
  va_end(ap);
  return st;
}

// Prints the catalogued text of STATUS with its substitution arguments.
uint32_t zlogstatus(void *log, int level, uint32_t status, ...) {
  if (!log) return 1;
  va_list ap;
  va_start(ap, status);
  uint32_t st = zobjslot<ZLogStatusFn>(log, ZLOG_STATUS)(log, level, status, &ap);
  va_end(ap);
  return st;
}

// Formats into BUF (capacity in units, NUL-terminated), the length in units through LEN.
uint32_t zlogformat(void *log, const char16_t *fmt, int64_t zero, char16_t *buf, int64_t cap,
                    int64_t *len, ...) {
  if (!log) {
    if (buf && cap > 0) buf[0] = 0;
    if (len) *len = 0;
    return 1;
  }
  va_list ap;
  va_start(ap, len);
  uint32_t st = zobjslot<ZLogFormatFn>(log, ZLOG_FORMAT)(log, fmt, zero, buf, cap, len, &ap);
  va_end(ap);
  return st;
}

// Messages of the random-number library. Every message is a host status code (0x8c7fe8xx)
// issued with its arguments on the kernel object's log object; the host's catalogue holds the
// texts. Four registry switches decide what reaches the log:
//   OSENV.MYR_RNG_SEVERITY    raises trace messages (severity below 2) to the given severity
//   OSENV.MYR_RNG_MESSAGES    threshold: messages below it are dropped (default 4, errors only)
//   OSENV.MYR_RNG_NOTE_LIMIT  countdown shared by all messages of severity 2 or less
//   OSENV.MYR_RNG_ERROR_LIMIT countdown shared by all messages of severity 3 and 4
// Severities: 1 trace, 2 note, 3 warning, 4 error. No message ends a step.
#pragma once

#include <cstdint>

#include "host/zkernel.h"
#include "host/zvxnr.h"
#include "rng/zrnghost.h"

// The level at which a message of SEVERITY is to be issued after the switches and limits, or
// -1 when it is dropped; *LOG receives the log object.
int32_t zrngmsglevel(int32_t severity, void **log);

// zrngmessage: issues STATUS with its arguments (integers widened to 64 bits, doubles and names
// as they are). 0 when issued or dropped, else the failure status
// of the log method, which is reported once more at level 4.
template <class... A> int32_t zrngmessage(int32_t severity, uint32_t status, A... args) {
  void *log = nullptr;
  int32_t level = zrngmsglevel(severity, &log);
  if (level < 0) return 0;
  auto st = static_cast<int32_t>(zlogstatus(log, level, status, rnghost::argitem(args)...));
  if (st != 0) zlogstatus(log, 4, static_cast<uint32_t>(st));
  return st;
}

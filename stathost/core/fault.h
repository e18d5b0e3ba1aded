// Fault signals: SIGSEGV, SIGBUS, SIGILL and SIGABRT (and SIGFPE where the floating-point
// handler of fpe.cpp cannot resume) leave one line in the log and on standard error,
//
//   ERROR: Internal fault (signal 11) in the VELMORA step that begins at line 4.
//
// and the signal then takes the action it had before (by default the process ends by it, so the
// exit status is not zero; the report files keep their last complete version). A signal handler
// may call async-signal-safe functions only: the lines are formatted beforehand, when a step
// begins and ends, and the handler writes them with write(2).
//
// SIGTERM, SIGINT and SIGHUP (a closed terminal, a logged-out session; unless the run was started
// with them ignored) leave a line the same way,
//
//   ERROR: The run was stopped (signal 15) in the VELMORA step that begins at line 4.
//
// and the run then ends by the signal; the reports keep their last complete version, as they are
// only ever replaced whole.
#pragma once

namespace stathost {

class Catalogue;

// Installs the handlers (once per process). LOG_FD: the log file opened for appending, or -1 when
// the log is standard error.
void fault_install(const Catalogue &cat, int log_fd);

// The step that runs from now on (procedure PROC, beginning at LINE), or none (PROC null).
void fault_step(const Catalogue &cat, const char *proc, int line);

// Writes the line of signal SIG to the log and standard error, once per process. Async-signal-safe.
void fault_report(int sig);

// The log file opened for appending, or -1 when the log is standard error (fault_install sets it
// too): where fault_last_word writes, also before the handlers are installed.
void fault_log(int log_fd);

// Writes LINE (with its newline) to the log file, when the log is one, and to standard error,
// without taking memory: the last word of a run that cannot go on.
void fault_last_word(const char *line);

} // namespace stathost

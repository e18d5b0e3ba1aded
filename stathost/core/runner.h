// Running a program: global statements take effect in order, each step runs through the
// module's procedure entry. The step runner is the only place that catches the step end of
// vxStepEnd (StepEndException): it records the code and goes on with the next step.
#pragma once

#include <string>

#include "stathost/core/program.h"

namespace stathost {

class Host;

struct RunResult {
  int steps = 0;          // steps run or attempted
  int failed_steps = 0;   // steps that ended with a non-zero return code or could not run
  int worst = 0;          // largest return code of the steps
  int errors = 0;         // faults outside steps (program file, global statements)
};

// Applies one global statement; false (after an ERROR line) when it is faulty.
bool run_global(Host &h, const GlobalStatement &g);

// Runs one step; returns its return code. Procedures that the module does not provide, and
// steps cut short by a lexing fault, give an ERROR line and 1012... see runner.cpp.
int run_step(Host &h, const Step &step, int index);

// Reports a step whose text is incomplete (a lexing fault cut it short, or its last statement
// has no ';'): the statement not ended and the step not run. True when it was reported.
bool report_incomplete_step(Host &h, const Step &step);

// Runs every item of PROG: global statements take effect in order, lexing faults are reported
// where they cut the program short, and each step goes to RUN (run_step; --dump-statements
// gives its own), whose non-zero result counts the step as failed. Each item is read when the
// run reaches it and released when it has run (a Program's items are emptied as they run).
using StepRunner = int (*)(Host &h, const Step &step, int index);
RunResult run_program(Host &h, ProgramReader &prog, StepRunner run = &run_step);
RunResult run_program(Host &h, Program &prog, StepRunner run = &run_step);

// Exit status of stathost (see README): 0 every step ended with 0; 1 a step ended with a
// non-zero code, could not run, or a global statement was faulty; 2 the command line or the
// program file is faulty; 3 the module could not be loaded.
int exit_status(const RunResult &r);

enum : int { EXIT_OK = 0, EXIT_STEP = 1, EXIT_USAGE = 2, EXIT_MODULE = 3 };

} // namespace stathost

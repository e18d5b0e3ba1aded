// Runs a program's steps inside the test process on the real host (hosttest::ScratchLibrary with
// every area), the module linked in (mod_module), initialised by zmodinit and entered through
// zprocmain, so that a test can replace a host service for the length of a run.
#pragma once

#include <string>

#include "module/zentry.h"
#include "stathost/core/host.h"
#include "stathost/core/program.h"
#include "stathost/core/runner.h"
#include "tests/support/hostareas.h"

namespace hosttest {

class InProcessRun : public ScratchLibrary {
protected:
  // Library "work" (and "lib") is the scratch folder; FILL writes the data files.
  template <class F>
  void startrun(const std::string &prefix, F fill) {
    start(prefix, true, [&] {
      fill();
      host->config().libs = {{"work", dir.string()}, {"lib", dir.string()}};
      host->config().module_dir = VELMORA_BINARY_DIR "/lib";
      host->procedures() = {"VELMORA", "PROBIT"};
      host->config().listing = (dir / "listing.txt").string();
    });
    zmodinit();
  }
  // Runs the global statements and steps of TEXT; the return code of the last step.
  int run(const std::string &text) {
    prog = stathost::parse_program(text, "t.prg", host->procedures());
    int rc = -1;
    for (const auto &item : prog.items) {
      if (const auto *g = std::get_if<stathost::GlobalStatement>(&item)) {
        stathost::run_global(*host, *g);
        continue;
      }
      const stathost::Step &st = std::get<stathost::Step>(item);
      host->step() = stathost::StepState{&st, 1, 0, false};
      host->reset_step_pools();
      rc = 0;
      try {
        host->run_step_begin();
        rc = zprocmain();
      } catch (const stathost::StepEndException &e) {
        rc = e.code;
      }
      try {
        host->run_step_end(rc);
      } catch (const stathost::StepEndException &) {
      }
      host->step() = stathost::StepState{};
    }
    return rc;
  }
  stathost::Program prog;
};

}  // namespace hosttest

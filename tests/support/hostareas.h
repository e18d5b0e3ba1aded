// Tests on the real host with every area installed (test executables linked with the host's
// areas): a scratch library folder of the test's own, and look-ups in the host's log.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/zhostctx.h"
#include "stathost/core/host.h"
#include "tests/support/realhost.h"

namespace hosttest {

// True when LOG holds message NUMBER of set SET.
inline bool logged(const stathost::Log &log, int set, int number) {
  for (const auto &e : log.entries())
    if (e.set == set && e.number == number) return true;
  return false;
}

// The real host (RealHost, every area) whose library "lib" is an empty scratch folder named after
// PREFIX, the process and the test. The folder is removed at the end.
class ScratchLibrary : public ::testing::Test {
protected:
  // MESSAGES loads the host's message catalogue; FILL writes the test's data files and settles
  // the host's settings (the library's name among them) before the areas are installed.
  void start(const std::string &prefix, bool messages, const std::function<void()> &fill) {
    dir = std::filesystem::temp_directory_path() /
          (prefix + std::to_string(::getpid()) +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    real_.reset();   // a second start: the first host goes before the next is made
    const unsigned what = (messages ? RealHost::Catalogue : RealHost::Core) | RealHost::Areas;
    real_ = std::make_unique<RealHost>(log, what, [&](stathost::Host &h) {
      host = &h;
      h.config().libs = {{"lib", dir.string()}};
      fill();
    });
  }
  void TearDown() override {
    real_.reset();
    host = nullptr;
    std::filesystem::remove_all(dir);
  }
  bool logged(int set, int number) const { return hosttest::logged(log, set, number); }

  std::filesystem::path dir;
  stathost::Log log{nullptr};
  stathost::Host *host = nullptr;

private:
  std::unique_ptr<RealHost> real_;
};

}  // namespace hosttest

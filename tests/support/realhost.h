// The real host for a test: the host core (stathost::Host) with its log, installed as the
// module's host for the object's life (the host found installed is put back at the end); on
// request the host's message catalogue and every host area (stathost/areas.h: the test
// executable is linked with them, stathost_link_areas). SETTLE sets the host's settings before
// the areas are installed. Real hosts nest: the last made goes first.
//   hosttest::RealHost real;                         // core and catalogue
//   hosttest::RealHost real(RealHost::Areas, [](stathost::Host &h) { h.config().libs = ...; });
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/zhostctx.h"
#include "stathost/areas.h"
#include "stathost/core/host.h"

namespace hosttest {

class RealHost {
public:
  enum : unsigned { Core = 0, Catalogue = 1, Areas = 2 };
  using Settle = std::function<void(stathost::Host &)>;

  explicit RealHost(unsigned what = Catalogue, const Settle &settle = {})
      : RealHost(own_log_, what, settle) {}
  // The host writes to LOG, which outlives it.
  RealHost(stathost::Log &lg, unsigned what, const Settle &settle = {})
      : log(lg), host(lg), was_(zhostctx), wasmod_(zmodhandle) {
    if (what & Catalogue) host.messages().load_dir(VELMORA_SOURCE_DIR "/stathost/messages", catalogue_errors);
    if (settle) settle(host);
    if (what & Areas) stathost::install_areas(host);
    zhostinstall(host.ctx(), nullptr);
  }
  ~RealHost() { zhostinstall(was_, wasmod_); }
  RealHost(const RealHost &) = delete;
  RealHost &operator=(const RealHost &) = delete;

  // Fails the test when catalogue file FILE (e.g. "rng.msg") did not load cleanly.
  void expect_catalogue_loads(const std::string &file) const {
    for (const auto &e : catalogue_errors)
      if (e.find(file) != std::string::npos) ADD_FAILURE() << e;
  }
  // Texts of message NUMBER of set SET logged so far, in order.
  std::vector<std::string> texts(int set, int number) const {
    std::vector<std::string> r;
    for (const auto &e : log.entries())
      if (e.set == set && e.number == number) r.push_back(e.text);
    return r;
  }

private:
  stathost::Log own_log_{nullptr};   // the log when the test gives none; made before the host

public:
  stathost::Log &log;
  stathost::Host host;
  std::vector<std::string> catalogue_errors;

private:
  ZHostContext *was_;
  void *wasmod_;
};

}  // namespace hosttest

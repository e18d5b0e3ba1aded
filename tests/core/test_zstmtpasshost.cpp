// The statement pass on the real host: the host's parser reads the step with the module's
// grammar, the MODEL hook builds the effects, and the stand-in bridge module is loaded by name
// for a post-fitting statement or STORE, and not otherwise.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "bridge/zbridgerec.h"
#include "core/statements/zstmtpass.h"
#include "design/zmodeleff.h"
#include "host/zsvc_core.h"
#include "stathost/core/host.h"
#include "stathost/core/program.h"
#include "stathost/parse/grammars.h"
#include "tests/support/hostareas.h"

using namespace stathost;
namespace fs = std::filesystem;

namespace {

// Runs the statement pass over one parsed step on a real host, then checks the return code, the
// log and the record kept by the bridge module. Each test gets a fresh scratch library, and SetUp
// resets the module's record if an earlier test left the module loaded. The pass method publishes
// a parser area to the host and hands back the bridge context, after which the tests read the area
// or the record.
struct HostPass : hosttest::ScratchLibrary {
  Program prog;
  ZParserArea *area = nullptr;
  void SetUp() override {
    start("stmtpass_host", true, [this] {
      std::ofstream(dir / "d.csv") << "t,c,r,n,dose,x,a,b,s\n1,0,2,10,0.5,3,p,u,k\n2,1,5,10,1.5,4,q,v,m\n";
      host->config().libs = {{"work", dir.string()}};
      host->config().module_dir = VELMORA_BINARY_DIR "/lib";
    });
    if (auto control = record_control()) control(0, 0);
  }
  // The area goes last because the host's procedure record still points at it while the base class
  // shuts down.
  void TearDown() override {
    hosttest::ScratchLibrary::TearDown();
    std::free(area);
  }
  static ZBridgeControlFn record_control() {
    // RTLD_NOLOAD yields a handle only when the module is already in the process, so asking never
    // loads it and cannot spoil the tests that expect no load. The dlclose below gives back just
    // the reference taken here; the returned pointer relies on the module staying loaded through
    // another one.
    void *so = dlopen(VELMORA_BINARY_DIR "/lib/libmyrlmrbr.so", RTLD_NOW | RTLD_NOLOAD);
    if (!so) return nullptr;
    auto f = reinterpret_cast<ZBridgeControlFn>(dlsym(so, "myrlmrbr_control"));
    dlclose(so);
    return f;
  }
  static const ZBridgeRecord *record() {
    void *so = dlopen(VELMORA_BINARY_DIR "/lib/libmyrlmrbr.so", RTLD_NOW | RTLD_NOLOAD);
    if (!so) return nullptr;
    auto f = reinterpret_cast<ZBridgeRecordFn>(dlsym(so, "myrlmrbr_record"));
    dlclose(so);
    return f ? f() : nullptr;
  }
  // Runs the statement pass over the first step of TEXT as the statement set-up does; the
  // step's return code when the step ended, else -1.
  int pass(const std::string &text, ZBridgeContext **bridge) {
    // Kept in a member because the host's step holds a pointer into it after this method returns.
    prog = parse_program(text, "t.prg", {"VELMORA", "PROBIT"});
    const Step &st = std::get<Step>(prog.items[0]);
    host->step().step = &st;
    // A repeated call replaces the previous area; on the first call this frees null, which does
    // nothing.
    std::free(area);
    area = reinterpret_cast<ZParserArea *>(std::calloc(1, sizeof(ZParserArea)));
    host->proc_record()[ZPROCREC_PARSER] = reinterpret_cast<uint64_t>(area);
    zeffstmtinit(20, 1);
    ZStmtCallback setup[8]{};
    setup[1].a = &zstmterrchk;
    setup[1].b = &zstmtendhook;
    *bridge = nullptr;
    // Stays -1 unless the pass throws. A throw also skips the assignment to the caller's bridge
    // pointer, which therefore remains null.
    int rc = -1;
    try {
      *bridge = zstmtpass(nullptr, parse::builtin_grammar(st.procedure), setup, nullptr);
    } catch (...) {
      rc = host->step().return_code;
    }
    return rc;
  }
  bool logged(const std::string &part) const {
    for (const auto &e : log.entries())
      if (e.text.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST_F(HostPass, NoPostFittingStatementNoBridge) {
  ZBridgeContext *b = nullptr;
  EXPECT_EQ(pass("probit data=d; class a; model r/n = a dose; output out=o p=p; run;", &b), -1);
  EXPECT_EQ(b, nullptr);
  EXPECT_FALSE(logged("Post-fitting statements are not run"));
}

TEST_F(HostPass, TestStatementLoadsTheBridge) {
  ZBridgeContext *b = nullptr;
  ASSERT_EQ(pass("velmora data=d; class a b; model t = a b a*b x; test a a*b; run;", &b), -1);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->table, nullptr);
  EXPECT_TRUE(logged("Post-fitting statements are not run by this host"));
  const ZBridgeRecord *r = record();
  ASSERT_NE(r, nullptr);
  // One entry with no call of kind 1 means the module was loaded but its statements were not run.
  EXPECT_EQ(r->entries, 1);
  EXPECT_EQ(r->calls[1], 0);
}

TEST_F(HostPass, StoreRunsTheBridgeWithTheStatementTexts) {
  ZBridgeContext *b = nullptr;
  ASSERT_EQ(pass("probit data=d; model r/n = dose; store out=s; run;", &b), -1) << log.entries().back().text;
  ASSERT_NE(b, nullptr);
  const ZBridgeRecord *r = record();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->calls[1], 1);
  EXPECT_EQ(r->lastrequest, -1);
  EXPECT_NE(std::string(r->texts).find("store out=s;"), std::string::npos) << r->texts;
  // The recorded text is rebuilt from tokens, so the spacing differs from the source: "r/n = dose"
  // becomes "r / n=dose".
  EXPECT_NE(std::string(r->texts).find("model r / n=dose;"), std::string::npos) << r->texts;
}

TEST_F(HostPass, EffectErrorsEndTheStepAfterTheStatement) {
  ZBridgeContext *b = nullptr;
  // The variable b is a CLASS variable but not an effect of the model, so TEST cannot refer to it.
  EXPECT_EQ(pass("velmora data=d; class a b; model t = a; test b; run;", &b), 3000);
  EXPECT_EQ(b, nullptr);
  EXPECT_TRUE(host->step().ended);
}

TEST_F(HostPass, EffectsAndNamesOnTheHost) {
  ZBridgeContext *b = nullptr;
  ASSERT_EQ(pass("velmora data=d; class a b s; model t = r--dose a|b x*a s(a); run;", &b), -1);
  // Statement names are blank-padded, and comparing six characters includes the blank, so a longer
  // name starting with MODEL does not match.
  const ZStmtNode *model = area->head;
  while (model && std::strncmp(model->name, "MODEL ", 6) != 0) model = model->next;
  ASSERT_NE(model, nullptr);
  const ZStmtSlot *s = zstmtslot(model, 3);
  ASSERT_NE(s, nullptr);
  std::string names;
  for (int i = 0; i < s->value.list.count; ++i) {
    auto *e = static_cast<ZModelEffect *const *>(s->ptr)[i];
    names += (i ? " " : "") + std::string(e->name, e->namelen);
  }
  // The range r--dose follows the column order of d.csv, giving r n dose, and a|b expands to a b
  // a*b; with x*a and s(a) that makes eight effects.
  EXPECT_EQ(names, "r n dose a b a*b x*a s(a)");
}

} // namespace

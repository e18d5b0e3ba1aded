// The module's grammar descriptor builders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/grammar/zgrammar.h"
#include "host/zsvc_core.h"
#include "tests/support/testhost.h"

namespace {

TEST(Grammar, BuildersFillTheDescriptorFromTheTaskPool) {
  TestHost host;
  ZGrammar *s = zgrammarsurv();
  ZGrammar *p = zgrammarprobit();
  ASSERT_NE(s, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_NE(s, p);
  for (ZGrammar *g : {s, p}) {
    EXPECT_EQ(g->format, 1);
    EXPECT_EQ(g->startsym, g->ntermin + 1);
    EXPECT_EQ(g->costforbid, 127);
    EXPECT_EQ(g->repairbound, 63);
    EXPECT_EQ(g->nclasses, 19u);
    for (const void *t : g->table) EXPECT_NE(t, nullptr);
  }
  // The two grammars share the token classes but not their keywords.
  EXPECT_NE(s->ntermin, p->ntermin);
  // The tables are the module's constant data: two builds point at the same tables.
  ZGrammar *s2 = zgrammarsurv();
  EXPECT_EQ(std::memcmp(s, s2, sizeof(ZGrammar)), 0);
}

void *refuse(ZPool *, uint64_t, uint32_t) { return nullptr; }
void nofree(ZPool *, void *, int64_t, uint32_t) {}
int64_t reported = -1;
void no_memory(int64_t size) { reported = size; }

TEST(Grammar, RefusedMemoryEndsTheStepWith1016) {
  TestHost host;
  ZPool empty{&refuse, &nofree};
  host.set(vxNoMemoryReport_V, vxNoMemoryReport_S, reinterpret_cast<void *>(&no_memory));
  host.ctx()->slot[ZHC_TASKPOOL] = reinterpret_cast<uint64_t>(&empty);
  for (auto build : {&zgrammarsurv, &zgrammarprobit}) {
    reported = -1;
    try {
      build();
      ADD_FAILURE() << "the builder returned";
    } catch (const StepEnded &e) {
      EXPECT_EQ(e.code, 1016);
    }
    EXPECT_EQ(reported, int64_t(sizeof(ZGrammar)));  // the refused size is reported first
  }
}

} // namespace

// The CLASS options of PROBIT, read from statements parsed by the host's parser into the design's
// defaults and CLASS-variable records.
#include <gtest/gtest.h>

#include "core/setup/zprobitclass.h"
#include "design/zlevreq.h"
#include "tests/design/modelrig.h"

namespace {

const char *list_item(const ZStmtSlot *s, int32_t i, int32_t *len) {
  if (!s || i < 0 || i >= s->value.list.count) return nullptr;
  const ZStmtText *t = static_cast<ZStmtText *const *>(s->ptr)[i];
  *len = t->len;
  return t->text;
}

struct ClassRig : modelrig::Rig {
  ZClassVar cv[3]{};
  ZDesign d{};
  ClassRig(const std::string &classstmt) {
    host.set(vxListItemGet_V, vxListItemGet_S, reinterpret_cast<void *>(&list_item));
    parse("probit data=d; " + classstmt + " model r/n = dose; run;");
    // The model set-up's presets.
    d.flagsA = ZDES_CODED;
    d.nclass = 3;
    d.classvars = cv;
    d.deforder = 0;
    d.defparam = 0;
    d.defref = -2;
    d.defdescending = 0;
    d.fmtwidthsetting = -1;  // no TRUNCATE
    for (ZClassVar &v : cv) v.cprefix = v.lprefix = v.trunclen = 99;  // all must be written
  }
  bool run(ZClassOptOut *out = nullptr) {
    try {
      zclassopts(&d, out, 0);
      return true;
    } catch (const StepEnded &e) {
      ended = e.code;
      return false;
    }
  }
};

TEST(ProbitClass, NoOptions) {
  ClassRig r("class a b c;");
  ASSERT_TRUE(r.run());
  EXPECT_EQ(r.d.flagsA & ZDES_CODED, 0);
  EXPECT_EQ(r.d.defcprefix, -1);
  EXPECT_EQ(r.d.deflprefix, -1);
  for (const ZClassVar &v : r.cv) {
    EXPECT_EQ(v.order, 0u);
    EXPECT_EQ(v.reflevel, -2);
    EXPECT_EQ(v.missinglevel, 0);
    EXPECT_EQ(v.descending, 0);
    EXPECT_EQ(v.cprefix, -1);
    EXPECT_EQ(v.lprefix, -1);
    EXPECT_EQ(v.trunclen, -1);
  }
  EXPECT_EQ(r.messages(), "");
}

TEST(ProbitClass, GlobalGlmClearsTheCodedFlag) {
  ClassRig r("class a b c / param=glm;");
  ASSERT_TRUE(r.run());
  EXPECT_EQ(r.d.flagsA & ZDES_CODED, 0);
  for (const ZClassVar &v : r.cv) EXPECT_EQ(v.param, 0);
  EXPECT_EQ(r.messages(), "");
}

TEST(ProbitClass, OtherParameterisationsEndTheStep) {
  for (const char *stmt : {"class a b c / param=effect;", "class a (param=ref) b c;"}) {
    ClassRig r(stmt);
    EXPECT_FALSE(r.run()) << stmt;
    EXPECT_EQ(r.ended, 3000) << stmt;
    EXPECT_EQ(r.messages(), "325/1014") << stmt;
  }
}

TEST(ProbitClass, ParamConsistencyNotes) {
  {
    ClassRig r("class a (param=glm) b c;");
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.messages(), "325/1012");
    // GLM on one variable alone codes nothing: the design leaves coded mode.
    EXPECT_EQ(r.d.flagsA & ZDES_CODED, 0);
  }
  {
    ClassRig r("class a (param=glm) b c / param=glm;");
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.messages(), "325/1013");
  }
}

TEST(ProbitClass, OrderReferenceDescendingMissing) {
  ClassRig r("class a (ref='  lo' desc) b (order=freq missing) c / order=data ref=first;");
  ZClassOptOut out{1, 0, 0, 0};
  ASSERT_TRUE(r.run(&out)) << r.messages();
  EXPECT_EQ(r.cv[0].order, uint32_t('D'));
  EXPECT_EQ(r.cv[1].order, uint32_t('F'));
  EXPECT_EQ(r.cv[2].order, uint32_t('D'));
  EXPECT_EQ(r.cv[0].reflevel, -3);
  ASSERT_NE(r.cv[0].reftext, nullptr);
  EXPECT_EQ(std::string(r.cv[0].reftext, 2), "lo");
  EXPECT_EQ(r.cv[1].reflevel, -1);
  EXPECT_EQ(r.cv[2].reflevel, -1);
  EXPECT_EQ(r.cv[0].descending, 1);
  EXPECT_EQ(r.cv[1].descending, 0);
  EXPECT_EQ(r.cv[1].missinglevel, 1);
  EXPECT_EQ(r.cv[0].missinglevel, 0);
  // The out-block names the second variable: the first values that applied to it.
  EXPECT_EQ(out.order, uint32_t('D'));
  EXPECT_EQ(out.refcode, -1);
  EXPECT_EQ(out.descending, 0);
}

TEST(ProbitClass, GlobalDescendingAndMissing) {
  ClassRig r("class a b c / descending missing;");
  ASSERT_TRUE(r.run());
  for (const ZClassVar &v : r.cv) {
    EXPECT_EQ(v.descending, 1);
    EXPECT_EQ(v.missinglevel, 1);
  }
}

// Prefix counts: the last global value is the default of every variable; a value on
// a single variable overrides it there. The design's TRUNCATE length reaches every variable.
TEST(ProbitClass, PrefixCountsAndTruncation) {
  const struct {
    const char *stmt;
    int32_t truncate;            // the model set-up's preset
    int32_t defc, defl;          // design defaults
    int32_t c[3], l[3];          // per variable
  } cases[] = {
      {"class a b c / cprefix=1 lprefix=3;", 0, 1, 3, {1, 1, 1}, {3, 3, 3}},
      {"class a (cprefix=2) b c (lprefix=0);", 8, -1, -1, {2, -1, -1}, {-1, -1, 0}},
      {"class a b (cprefix=0 lprefix=4) c / cprefix=5 cprefix=2;", 12, 2, -1, {2, 0, 2}, {-1, 4, -1}},
  };
  for (const auto &c : cases) {
    ClassRig r(c.stmt);
    r.d.fmtwidthsetting = c.truncate;
    ASSERT_TRUE(r.run()) << c.stmt << ": " << r.messages();
    EXPECT_EQ(r.messages(), "") << c.stmt;
    EXPECT_EQ(r.d.defcprefix, c.defc) << c.stmt;
    EXPECT_EQ(r.d.deflprefix, c.defl) << c.stmt;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(r.cv[i].cprefix, c.c[i]) << c.stmt << " variable " << i;
      EXPECT_EQ(r.cv[i].lprefix, c.l[i]) << c.stmt << " variable " << i;
      EXPECT_EQ(r.cv[i].trunclen, c.truncate) << c.stmt << " variable " << i;
    }
  }
}

} // namespace

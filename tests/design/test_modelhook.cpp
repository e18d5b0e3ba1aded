// The MODEL/EFFECT hook driven by the host's statement parser: effect chains, statement lists
// and names for a table of specifications, and the messages of bad specifications.
#include <gtest/gtest.h>

#include "tests/design/modelrig.h"

using modelrig::Rig;

namespace {

// Wraps the effects text in a complete program. The CLASS list makes a, b, c and two names of 15
// characters classification variables, and any text in more must carry its own semicolons because
// it lands between the MODEL statement and run.
std::string prog(const std::string &effects, const std::string &more = "") {
  return "velmora data=d; class a b c klmnopqrstuvwxy pqrstuvwxyzabcd; model t = " + effects +
         ";" + more + " run;";
}

struct Case {
  const char *effects;
  const char *list;      // the MODEL statement's list
  // Written as set/number, with the argument in parentheses where the message has one, as in
  // 174/8(s1); an empty string means that nothing may be issued.
  const char *messages;  // messages issued
};

// The table fixes the expansion rules. A bar crosses its new term with the effects before it, @n
// drops products of more than n variables, and an effect already present is not added again, even
// when its variables come in another order. Numeric variables are named before CLASS variables, so
// a*x becomes x*a; x*x stays a product while a*a collapses to a.
TEST(ModelHook, SpecificationsYieldTheirEffects) {
  const Case cases[] = {
      {"a|b|c", "a b a*b c a*c b*c a*b*c", ""},
      {"a|b|c@2", "a b a*b c a*c b*c", ""},
      {"a|b|c@1", "a b c", ""},
      {"a|b|a", "a b a*b", ""},
      {"a|b a*b|c", "a b a*b c a*b*c", ""},
      {"b(a)", "b(a)", ""},
      {"a*b(c)", "a*b(c)", ""},
      {"a*b(c*a)", "a*b(a*c)", ""},
      {"x*a", "x*a", ""},
      {"a*x", "x*a", ""},
      {"b*a", "a*b", ""},
      {"a*b b*a", "a*b", ""},
      {"a b a", "a b", ""},
      {"x x*x", "x x*x", ""},
      {"a*a", "a", ""},
      {"a(b)|b", "a(b) b", ""},
      {"x1-x3", "x1 x2 x3", ""},
      {"x1-x3 a|b", "x1 x2 x3 a b a*b", ""},
      {"x--w", "x a b dose n r w", ""},
      {"x x1-x3 x", "x x1 x2 x3", ""},
      {"ab:", "ab abc", ""},
      {"a*b abc:", "a*b abc", ""},
      {"x@2", "x", "174/16"},
      {"klmnopqrstuvwxy*pqrstuvwxyzabcd", "klmnopqrs*pqrstuvwxy", ""},
      {"v1*v2*v3*v4*v5*v6*v7*v8*v9*v10*v11*v12*v13*v14*v15*v16*v17", "LONGNAME EFFECT", "174/10"},
  };
  for (const Case &c : cases) {
    // A fresh rig for each case, so that effects and variables registered by one specification
    // cannot turn up as duplicates in the next.
    Rig r;
    r.parse(prog(c.effects));
    EXPECT_EQ(r.ended, 0) << c.effects;
    EXPECT_EQ(r.area.status, 0) << c.effects << ": " << r.messages();
    EXPECT_EQ(r.list("MODEL", 3), c.list) << c.effects;
    // The chain is compared with the same text as the statement's list: both must hold the same
    // effects in the same order.
    EXPECT_EQ(r.chain(), c.list) << c.effects;
    EXPECT_EQ(r.messages(), c.messages) << c.effects;
  }
}

// The status is checked apart from the messages because one does not imply the other: qq: fails
// with 2000 and no message, while x1-x3 x--w is a valid row with status 0, showing that two ranges
// side by side are accepted where a range inside a bar or a product is not.
TEST(ModelHook, BadSpecificationsFailTheStatement) {
  const struct {
    const char *effects;
    const char *messages;
    int16_t status;
  } cases[] = {
      {"x1-x3|a", "174/4", 2000},
      {"x1-x3 x--w", "", 0},
      {"a(x)", "174/1", 2000},
      {"s1", "174/8(s1)", 2000},
      {"zz", "174/6(zz)", 2000},
      {"a|zz", "174/6(zz)", 2000},
      {"a*ab:", "174/93", 2000},
      {"a|ab:", "174/93", 2000},
      {"x1*a-x3", "174/7", 2000},
      {"qq:", "", 2000},
  };
  for (const auto &c : cases) {
    Rig r;
    r.parse(prog(c.effects));
    EXPECT_EQ(r.messages(), c.messages) << c.effects;
    EXPECT_EQ(r.area.status, c.status) << c.effects;
  }
}

TEST(ModelHook, CharacterVariableIsUnregistered) {
  // The registrations of the failed statement are undone.
  Rig r;
  // x is acceptable and comes first, so the empty list below shows that its registration is undone
  // too, not just that of s1.
  r.parse(prog("x s1"));
  EXPECT_EQ(r.messages(), "174/8(s1)");
  EXPECT_EQ(r.contvars(), "");
}

TEST(ModelHook, RangeEndpointsAreRegisteredOnceInOrder) {
  Rig r;
  // x3 is registered by its own mention, so the range adds only x1 and x2 behind it; the order is
  // that of first use, not of the range.
  r.parse(prog("x3 x1-x3"));
  EXPECT_EQ(r.area.status, 0) << r.messages();
  EXPECT_EQ(r.contvars(), "x3 x1 x2");
  EXPECT_EQ(r.list("MODEL", 3), "x3 x1 x2");
}

// The full name has 15 + 1 + 15 = 31 characters. It fits the limit of 40 given here, whereas the
// table above shows it cut to 9 + 1 + 10 = 20.
TEST(ModelHook, NameLengthLimitFollowsNamelen) {
  Rig r;
  r.parse(prog("klmnopqrstuvwxy*pqrstuvwxyzabcd"), 40);
  EXPECT_EQ(r.list("MODEL", 3), "klmnopqrstuvwxy*pqrstuvwxyzabcd");
}

TEST(ModelHook, MultibyteNamesAreCutOnCharacters) {
  Rig r;
  // 12 and 12 characters (20 and 24 bytes) with the limit 20: cut to 9 and 10 characters.
  const std::string e = "\xc3\xa9t\xc3\xa9\xc3\xa9t\xc3\xa9\xc3\xa9t\xc3\xa9\xc3\xa9t\xc3\xa9";
  const std::string aa = "\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0";
  r.parse("velmora data=d; class '" + e + "'n '" + aa + "'n; model t = '" + e + "'n*'" + aa + "'n; run;");
  if (r.area.status != 0) GTEST_SKIP() << "the host's lexer does not take these name literals: " << r.messages();
  std::string name = r.list("MODEL", 3);
  // 9 + 1 + 10 characters fill the limit of 20 exactly, although they take 36 bytes; a limit
  // counted in bytes would give a shorter name.
  EXPECT_EQ(name, "\xc3\xa9t\xc3\xa9\xc3\xa9t\xc3\xa9\xc3\xa9t\xc3\xa9*\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0\xc3\xa0");
}

TEST(ModelHook, HypothesisStatementsUseTheModelsEffects) {
  Rig r;
  r.parse(prog("a b a*b", " test a a*b a; estimate 'e' intercept 1;"));
  ASSERT_EQ(r.area.status, 0) << r.messages();
  EXPECT_EQ(r.list("TEST", 2), "a a*b a");
  const ZStmtSlot *m = zstmtslot(r.node("MODEL"), 3);
  const ZStmtSlot *t = zstmtslot(r.node("TEST"), 2);
  ASSERT_TRUE(m && t);
  auto *me = static_cast<ZModelEffect *const *>(m->ptr);
  auto *te = static_cast<ZModelEffect *const *>(t->ptr);
  // The entries must be the model's own effect objects, not equal copies. The model holds a, b,
  // a*b, so a*b is entry 2, and the repeated a points to entry 0 both times.
  EXPECT_EQ(te[0], me[0]);
  EXPECT_EQ(te[1], me[2]);
  EXPECT_EQ(te[2], me[0]);
  EXPECT_EQ(r.list("ESTIMATE", 6), "Intercept");
}

// Both variables are in the model, but their product is not, and that alone makes the TEST
// statement fail.
TEST(ModelHook, HypothesisEffectOutsideTheModelIsRejected) {
  Rig r;
  r.parse(prog("a b", " test a*b;"));
  EXPECT_EQ(r.messages(), "174/2(TEST)");
  EXPECT_EQ(r.area.status, 2000);
}

TEST(ModelHook, LsmeansRejectsContinuousVariablesUnlessAnEffectPlotCame) {
  {
    Rig r;
    r.parse(prog("a x", " lsmeans x;"));
    EXPECT_EQ(r.messages(), "174/3");
  }
  {
    Rig r;
    r.parse(prog("a x", " lsmeans a;"));
    EXPECT_EQ(r.messages(), "");
    EXPECT_EQ(r.list("LSMEANS", 6), "a");
  }
}

TEST(ModelHook, ProbitClassAfterModelFails) {
  Rig r;
  r.parse("probit data=d; class a; model r/n = a dose; class b; run;");
  EXPECT_EQ(r.messages(), "174/5(CLASS)");
  EXPECT_EQ(r.area.status, 2000);
}

TEST(ModelHook, ProbitVarStatementBuildsEffects) {
  Rig r;
  r.parse("probit data=d; class a; var a dose n r; run;");
  EXPECT_EQ(r.messages(), "");
  // n and r are named in the statement too but do not become effects.
  EXPECT_EQ(r.list("VAR", 3), "a dose");
}

// Seventeen bar terms make 2^17 - 1 effects: the duplicate search must stay fast (the chain is
// indexed), and the effects whose names stay too long for 20 characters (those of eleven or more
// variables, 21778) are named "LONGNAME EFFECT", with one warning that counts them.
TEST(ModelHook, LongBarSpecificationExpandsFully) {
  std::string spec;
  for (int i = 1; i <= 17; ++i) spec += (i > 1 ? "|v" : "v") + std::to_string(i);
  Rig r;
  r.parse(prog(spec));
  ASSERT_EQ(r.area.status, 0);
  ASSERT_EQ(modelrig::g_msgs.size(), 1u);
  EXPECT_EQ(modelrig::g_msgs[0].set, 174);
  // One effect with an overlong name gives 174/10 in the table above; here a single 174/98 stands
  // for them all and carries their number as its argument.
  EXPECT_EQ(modelrig::g_msgs[0].number, 98);
  // Even at one character per variable, eleven variables and ten asterisks need 21 characters,
  // while ten variables need only 19. The products of 11 to 17 out of 17 variables number 12376 +
  // 6188 + 2380 + 680 + 136 + 17 + 1 = 21778.
  EXPECT_EQ(modelrig::g_msgs[0].arg, "21778");
  const ZStmtSlot *m = zstmtslot(r.node("MODEL"), 3);
  ASSERT_NE(m, nullptr);
  // All 131071 effects are kept although 21778 of them share one name, so a duplicate search that
  // went by name would fail here.
  ASSERT_EQ(m->value.list.count, (1 << 17) - 1);
  const std::string list = r.list("MODEL", 3);
  EXPECT_EQ(list.substr(0, 30), "v1 v2 v1*v2 v3 v1*v3 v2*v3 v1*");
  EXPECT_EQ(list.substr(list.size() - 15), "LONGNAME EFFECT");
  EXPECT_EQ(r.chain(), list);
  // The effects are distinct: one more specification adds nothing.
  Rig t;
  t.parse(prog(spec + " " + spec + "@3"));
  ASSERT_EQ(t.area.status, 0);
  EXPECT_EQ(zstmtslot(t.node("MODEL"), 3)->value.list.count, (1 << 17) - 1);
}

// The chain search counts the effects it meets: the place of an equal effect, or one past the
// chain's end, and one more after appending.
TEST(ModelHook, ChainCountFollowsTheChain) {
  const struct {
    const char *effects;
    // Belongs to the last effect searched for, not to the whole statement: in a|b|c a*c the chain
    // starts a, b, a*b, c, a*c, so the final search stops at 5 although the chain holds seven
    // effects.
    double count;
  } cases[] = {{"a b c b", 2}, {"a b c a", 1}, {"a b c", 4}, {"a|b|c", 8}, {"a|b|c a*c", 5}};
  for (const auto &c : cases) {
    Rig r;
    r.parse(prog(c.effects));
    ASSERT_EQ(r.area.status, 0) << c.effects << ": " << r.messages();
    EXPECT_EQ(r.area.effctx->chaincount, c.count) << c.effects;
  }
}

} // namespace

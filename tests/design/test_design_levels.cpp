// Level collection, ordering and lookup against hand-worked cases: every ORDER rule ascending
// and descending with ties, formatted values that differ from the raw order or merge raw values,
// missing values, frequencies, reference levels, coding matrices and the binary search.
#include <gtest/gtest.h>

#include <sstream>

#include "design/levels/zlevel.h"
#include "design/levels/zlevorder.h"
#include "design/zdesignbuild.h"
#include "tests/design/designhost.h"
#include "tests/support/refdata.h"

using namespace dtest;

namespace {

// One CLASS variable G (character, or numeric with or without a format) and its observations.
struct Levels {
  Host h;
  ZDesign d{};
  std::vector<ZModelEffect> none;

  explicit Levels(Var g, int widthsetting = -1) {
    int ig = h.addvar(g);
    h.setlists({}, {ig});
    d.fmtwidthsetting = widthsetting;
    d.flagsA = ZDES_RAWNUM;
    EXPECT_EQ(zdesignbuild(&d, nullptr, 1, 2, h.model(none), 3, 0, 0), 0);
  }
  ZClassVar &cv() { return d.classvars[0]; }
  void add(const std::string &fmt, double raw, double f = 1.0) {
    Obs o;
    o.fmt = {fmt};
    o.num = {raw};
    o.f = f;
    h.obs.push_back(o);
  }
  void addc(const std::string &v, double f = 1.0) {
    Obs o;
    o.fmt = {v};
    o.chr = {v};
    o.f = f;
    h.obs.push_back(o);
  }
  // Runs the pass and builds the level table; returns the levels in order (trimmed).
  std::vector<std::string> run() {
    ZLevContext *ctx = zlevctxnew(nullptr, &d);
    // The context's pool goes when the step ends here too, as the host frees a step's pools.
    struct PoolEnd {
      ZLevContext *ctx;
      ~PoolEnd() { vxPoolDelete(ctx->pool); }
    } end{ctx};
    use_host_routines(ctx);
    zlevpass(nullptr, ctx, &d);
    char **lv = nullptr;
    int n = zlevtable(zmainpool(), ctx, &d, 0, &lv);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
      std::string s(lv[i], size_t(cv().fmtwidth));
      s.erase(s.find_last_not_of(' ') + 1);
      out.push_back(s);
    }
    return out;
  }
  std::vector<double> raws() {
    std::vector<double> r;
    auto *raw = static_cast<ZLevRaw *>(cv().rawvalues);
    for (int i = 0; i < cv().nlevels; ++i) r.push_back(raw[i].v.num);
    return r;
  }
};

using V = std::vector<std::string>;

}  // namespace

// Character data b a c a b c c: frequencies a 2, b 2, c 3; first occurrences b, a, c.
TEST(LevelOrder, EveryRuleOnCharacterData) {
  struct Case {
    char order;
    int desc;
    V want;
  } cases[] = {
      {'M', 0, {"a", "b", "c"}}, {'M', 1, {"c", "b", "a"}},  // formatted value
      {'I', 0, {"a", "b", "c"}}, {'I', 1, {"c", "b", "a"}},  // internal value
      {'D', 0, {"b", "a", "c"}}, {'D', 1, {"c", "a", "b"}},  // first occurrence
      {'F', 0, {"c", "a", "b"}}, {'F', 1, {"a", "b", "c"}},  // frequency; the tie a, b never exchanged
      {'X', 0, {"c", "a", "b"}}, {'X', 1, {"b", "a", "c"}},  // frequency, then formatted value
      {'Y', 0, {"c", "b", "a"}}, {'Y', 1, {"a", "b", "c"}},  // frequency, then first occurrence
      {'Z', 0, {"c", "a", "b"}}, {'Z', 1, {"b", "a", "c"}},  // frequency, then internal value
      {'U', 0, {"a", "b", "c"}},                             // none given: the design's default M
  };
  for (const Case &c : cases) {
    Levels l({"G", 2, 4, 0});
    for (const char *v : {"b", "a", "c", "a", "b", "c", "c"}) l.addc(v);
    l.cv().order = uint32_t(c.order);
    l.cv().descending = c.desc;
    l.cv().reflevel = -3;  // a text reference at the level that is last anyway keeps the order
    l.cv().reftext = c.want.back().c_str();
    EXPECT_EQ(l.run(), c.want) << c.order << " descending " << c.desc;
  }
}

TEST(LevelOrder, FrequencyTiesFollowTheShellSortGaps) {
  // a, b, c with counts 5, 5, 3: FREQ keeps a before b; descending gives c, a, b.
  for (int desc : {0, 1}) {
    Levels l({"G", 2, 1, 0});
    for (int i = 0; i < 5; ++i) l.addc("a"), l.addc("b");
    for (int i = 0; i < 3; ++i) l.addc("c");
    l.cv().order = 'F';
    l.cv().descending = desc;
    l.cv().reflevel = -3;
    l.cv().reftext = desc ? "b" : "c";
    EXPECT_EQ(l.run(), desc ? V({"c", "a", "b"}) : V({"a", "b", "c"}));
  }
}

TEST(LevelOrder, FormattedOrderOfNumbersWithAndWithoutFormat) {
  // Without a format ORDER=FORMATTED orders numbers by value and marks the variable reordered;
  // with one it keeps the byte order of the formatted texts.
  for (int fmt : {0, 6}) {
    Levels l({"X", 1, 8, fmt});
    for (double v : {10.0, -1.0, 2.0, 0.5, 2.0}) {
      std::ostringstream s;
      s << v;
      l.add(s.str(), v);
    }
    l.cv().order = 'M';
    l.cv().reflevel = -3;
    l.cv().reftext = fmt ? "2" : "10";
    EXPECT_EQ(l.run(), fmt ? V({"-1", "0.5", "10", "2"}) : V({"-1", "0.5", "2", "10"}));
    EXPECT_EQ(l.cv().reordered, fmt ? 0 : 1);
  }
}

TEST(LevelOrder, FormatsMergeRawValuesAndKeepTheSmallest) {
  // A format maps 1 and 2 to LOW, 3 to HIGH; a missing value formatted as LOW replaces the kept
  // raw value when missing values form levels, and ORDER=INTERNAL then puts LOW first.
  Levels l({"X", 1, 8, 4});
  l.add("LOW", 2);
  l.add("HIGH", 3);
  l.add("LOW", 1);
  l.cv().order = 'M';
  EXPECT_EQ(l.run(), V({"HIGH", "LOW"}));
  EXPECT_EQ(l.raws(), std::vector<double>({3, 1}));

  Levels m({"X", 1, 8, 4});
  m.add("HIGH", 3);
  m.add("LOW", 2);
  m.add("LOW", missing());
  m.cv().order = 'I';
  m.cv().missinglevel = 1;
  m.cv().reflevel = -3;
  m.cv().reftext = "HIGH";
  EXPECT_EQ(m.run(), V({"LOW", "HIGH"}));
  EXPECT_TRUE(zlevmissing(m.raws()[0]));
}

TEST(LevelOrder, MissingValues) {
  auto data = [](Levels &l) {
    l.add("3", 3);
    l.add(".", missing());
    l.add("1", 1);
    l.add(".", missing());
  };
  // Missing values exclude the observation by default.
  Levels a({"X", 1, 8, 0});
  data(a);
  a.cv().order = 'I';
  EXPECT_EQ(a.run(), V({"1", "3"}));
  // As a level, ORDER=INTERNAL puts it before every number, also when descending.
  Levels b({"X", 1, 8, 0});
  data(b);
  b.cv().order = 'I';
  b.cv().missinglevel = 1;
  b.cv().reflevel = -3;
  b.cv().reftext = "3";
  EXPECT_EQ(b.run(), V({".", "1", "3"}));
  Levels c({"X", 1, 8, 0});
  data(c);
  c.cv().order = 'I';
  c.cv().descending = 1;
  c.cv().missinglevel = 1;
  c.cv().reflevel = -3;
  c.cv().reftext = ".";
  EXPECT_EQ(c.run(), V({"3", "1", "."}));
  // Ignored missing values neither form a level nor exclude the observation.
  Levels e({"C", 2, 2, 0});
  e.addc("q");
  e.addc("");
  e.cv().missingignored = 1;
  EXPECT_EQ(e.run(), V({"q"}));
}

TEST(LevelOrder, FrequencyVariable) {
  // A level met only with frequency 0.5, missing or negative still exists (count 0); the integer
  // part counts otherwise.
  Levels l({"G", 2, 1, 0});
  int dummy = 0;
  l.d.freqslot = reinterpret_cast<ZValueSlot *>(&dummy);
  l.addc("a", 0.5);
  l.addc("b", 3.9);
  l.addc("c", 2.0);
  l.addc("d", missing());
  l.addc("e", -4);
  l.addc("c", 2.0);
  l.cv().order = 'F';
  l.cv().reflevel = -3;
  l.cv().reftext = "e";
  EXPECT_EQ(l.run(), V({"c", "b", "a", "d", "e"}));
}

TEST(LevelOrder, ReferenceLevels) {
  struct Case {
    int ref;
    const char *text;
    uint8_t flagsA;
    V want;
    int reflevel;
    int keeporder = 0;
  } cases[] = {
      {-1, nullptr, 0, {"b", "c", "a"}, 0},  // first: moved to the end, field keeps index 0
      {-2, nullptr, 0, {"a", "b", "c"}, 2},  // last
      {0, nullptr, 0, {"a", "b", "c"}, 2},   // not given: last
      {1, nullptr, 0, {"a", "c", "b"}, 1},   // an index
      {7, nullptr, 0, {"a", "b", "c"}, 2},   // out of range: last
      {-3, "b   ", 0, {"a", "c", "b"}, 1},   // text with trailing blanks
      {-1, nullptr, ZDES_CODED, {"a", "b", "c"}, 0},  // coded: never moved
      {-1, nullptr, 0, {"a", "b", "c"}, 0, 1},        // keep-order: the first level stays first
      {1, nullptr, 0, {"a", "b", "c"}, 1, 1},         // an index stays in place
      {-3, "a", 0, {"a", "b", "c"}, 0, 1},            // so does a text
  };
  for (const Case &c : cases) {
    Levels l({"G", 2, 1, 0});
    for (const char *v : {"c", "a", "b"}) l.addc(v);
    l.cv().order = 'M';
    l.cv().reflevel = c.ref;
    l.cv().reftext = c.text;
    l.d.flagsA |= c.flagsA;
    l.cv().keeporder = c.keeporder;
    EXPECT_EQ(l.run(), c.want) << c.ref << " keep-order " << c.keeporder;
    EXPECT_EQ(l.cv().reflevel, c.reflevel) << c.ref;
  }
}

TEST(LevelOrder, UnknownReferenceTextEndsTheStep) {
  Levels l({"GROUP", 2, 1, 0});
  for (const char *v : {"c", "a"}) l.addc(v);
  l.cv().reflevel = -3;
  l.cv().reftext = "zz";
  try {
    l.run();
    ADD_FAILURE() << "the step went on";
  } catch (const StepEnded &e) {
    EXPECT_EQ(e.code, 3000);
  }
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].set, 172);
  EXPECT_EQ(messages()[0].number, 394);
  EXPECT_EQ(messages()[0].name, "GROUP");
}

TEST(LevelOrder, LeadingBlanksAndKeepBlanks) {
  // Levels are keyed by the host's text, leading blank included, ordered by it, and held
  // left-aligned; a lookup aligns its probe the same way. With keep-blanks the text reference
  // "b" misses the level " b".
  Levels l({"G", 2, 3, 0});
  l.addc(" b");
  l.addc("a");
  l.cv().reflevel = -3;
  l.cv().reftext = "b";
  EXPECT_EQ(l.run(), V({"a", "b"}));
  char probe[3] = {' ', 'b', ' '};
  EXPECT_EQ(zlevelfind(nullptr, &l.cv(), probe), 1);

  Levels k({"G", 2, 3, 0});
  k.addc(" b");
  k.addc("a");
  k.cv().keepblanks = 1;
  k.cv().reflevel = -3;
  k.cv().reftext = "b";
  EXPECT_THROW(k.run(), StepEnded);
}

TEST(LevelLookup, BisectsAboveSixLevels) {
  for (int n : {1, 6, 7, 40}) {
    Levels l({"G", 2, 4, 0});
    std::vector<std::string> vals;
    for (int i = n - 1; i >= 0; --i) vals.push_back("v" + std::to_string(i));
    for (auto &v : vals) l.addc(v);
    l.cv().order = 'D';  // first occurrence: the level order differs from the sorted order
    l.cv().reflevel = -3;
    l.cv().reftext = "v0";
    auto levels = l.run();
    for (int i = 0; i < n; ++i) {
      std::string probe = levels[size_t(i)];
      probe.resize(4, ' ');
      EXPECT_EQ(zlevelfind(nullptr, &l.cv(), probe.data()), i) << n;
    }
    std::string absent = "zz  ";
    EXPECT_EQ(zlevelfind(nullptr, &l.cv(), absent.data()), -1);
    std::string low = "a   ";
    EXPECT_EQ(zlevelfind(nullptr, &l.cv(), low.data()), -1);
  }
}

TEST(LevelLookup, RightAlignedProbesAtAnyWidth) {
  // Formatted numbers come right-aligned: a probe's leading blanks (however many, on either
  // side of eight) move to its end in place before the search; an all-blank probe stays.
  for (int w : {3, 8, 9, 12, 17}) {
    Levels l({"G", 2, w, 0});
    l.addc("7");
    l.addc("12");
    l.cv().reflevel = -3;
    l.cv().reftext = "7";
    auto levels = l.run();
    for (int i = 0; i < 2; ++i) {
      std::string text = levels[size_t(i)].substr(0, levels[size_t(i)].find(' '));
      for (size_t lead = 0; lead + text.size() <= size_t(w); ++lead) {
        std::string probe = std::string(lead, ' ') + text;
        probe.resize(size_t(w), ' ');
        std::string aligned = text;
        aligned.resize(size_t(w), ' ');
        EXPECT_EQ(zlevelfind(nullptr, &l.cv(), probe.data()), i) << w << " '" << probe << "'";
        EXPECT_EQ(probe, aligned) << w;
      }
    }
    std::string blank(size_t(w), ' ');
    EXPECT_EQ(zlevelfind(nullptr, &l.cv(), blank.data()), -1);
    EXPECT_EQ(blank, std::string(size_t(w), ' '));
  }
}

TEST(LevelCoding, OrthogonalCodings) {
  // Every orthogonal coding C (n x n-1) has centred columns and C'C = n I.
  for (int code : {1, 3, 5, 8, 10}) {
    Levels l({"G", 2, 1, 0});
    for (const char *v : {"a", "b", "c", "d"}) l.addc(v);
    l.cv().param = code;
    l.run();
    const double *c = l.cv().coding;
    ASSERT_NE(c, nullptr) << code;
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int i = 0; i < 4; ++i) s += c[i * 3 + j];
      EXPECT_NEAR(s, 0.0, 1e-13) << code;
      for (int k = 0; k < 3; ++k) {
        double dot = 0;
        for (int i = 0; i < 4; ++i) dot += c[i * 3 + j] * c[i * 3 + k];
        EXPECT_NEAR(dot, j == k ? 4.0 : 0.0, 1e-12) << code;
      }
    }
  }
  // Codes without a matrix, and a single level.
  for (int code : {0, 2, 4, 7, 9}) {
    Levels l({"G", 2, 1, 0});
    l.addc("a");
    l.addc("b");
    l.cv().param = code;
    l.run();
    EXPECT_EQ(l.cv().coding, nullptr);
  }
  Levels one({"G", 2, 1, 0});
  one.addc("a");
  one.cv().param = 1;
  one.run();
  EXPECT_EQ(one.cv().coding, nullptr);
}

TEST(LevelCoding, PolynomialAgainstR) {
  // Scores 1, 2, 4, 7: R's contr.poly(4, scores = ...) times sqrt(4) (tools/reference/design_sscp.R).
  const std::vector<double> want = refdata::named("design/data/design_sscp.txt")["poly_1247"];
  ASSERT_EQ(want.size(), 12u);
  Levels l({"X", 1, 8, 0});
  for (double v : {7.0, 1.0, 4.0, 2.0}) l.add(std::to_string(int(v)), v);
  l.cv().param = 5;
  l.run();
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(l.cv().coding[i], want[size_t(i)], 1e-13) << i;
}

TEST(LevelCoding, OversizedMatrixEndsTheStep) {
  // 8 n (n - 1) bytes above 2147483647 (n = 16385) stop the step with 1012 after 172/405.
  Levels l({"G", 2, 6, 0});
  for (int i = 0; i < 16385; ++i) l.addc(std::to_string(100000 + i));
  l.cv().param = 1;
  EXPECT_THROW(l.run(), StepEnded);
  ASSERT_FALSE(messages().empty());
  EXPECT_EQ(messages().back().number, 405);
}

TEST(LevelRange, MidrangeAndHalfRange) {
  Host h;
  int ix = h.addvar({"x", 1, 8, 0}), iz = h.addvar({"z", 1, 8, 0}), iq = h.addvar({"q", 1, 8, 0});
  h.setlists({ix, iz, iq}, {});
  ZDesign d{};
  std::vector<ZModelEffect> none;
  d.flagsB = ZDES_PARTIAL;  // incomplete observations still count
  ASSERT_EQ(zdesignbuild(&d, nullptr, 1, 2, h.model(none), 3, 0, 0), 0);
  for (auto x : {std::vector<double>{3, 5, missing()}, {-1, 5, missing()}, {7, 5, missing()}}) {
    Obs o;
    o.x = x;
    h.obs.push_back(o);
  }
  ZLevContext *ctx = zlevctxnew(nullptr, &d);
  use_host_routines(ctx);
  zlevpass(nullptr, ctx, &d);
  double out[2];
  EXPECT_EQ(znumrange(nullptr, ctx, &d, 0, out), 2);
  EXPECT_EQ(out[0], 3.0);
  EXPECT_EQ(out[1], 4.0);
  EXPECT_EQ(znumrange(nullptr, ctx, &d, 1, out), 1);
  EXPECT_EQ(out[1], 0.0);
  EXPECT_EQ(znumrange(nullptr, ctx, &d, 2, out), 0);
  vxPoolDelete(ctx->pool);
}

TEST(LevelText, ChainLookup) {
  // Two blocks: texts 0-1 ("ab", "c") and 2 ("def").
  alignas(8) uint8_t b2[32] = {};
  alignas(8) uint8_t b1[32] = {};
  auto *c2 = reinterpret_cast<ZTextChain *>(b2);
  auto *c1 = reinterpret_cast<ZTextChain *>(b1);
  c1->next = c2;
  c1->last = 1;
  std::memcpy(c1->texts, "\2ab\1c", 5);
  c2->last = 2;
  std::memcpy(c2->texts, "\3def", 4);
  const uint8_t *t = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(zleveltextget(c1, 1, &t, &len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(t), len), "c");
  ASSERT_EQ(zleveltextget(c1, 2, &t, &len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(t), len), "def");
  EXPECT_EQ(zleveltextget(c1, 3, &t, &len), 1);
  EXPECT_EQ(zleveltextget(nullptr, 0, &t, &len), 1);
}

TEST(KeySort, SecondaryKeyKeepsItsOwnDirection) {
  // Records {count, double}: "-X" with "D": counts descending, equal counts by value ascending.
  struct R {
    int64_t n;
    double v;
  } r[] = {{2, 5.0}, {3, 1.0}, {2, -1.0}, {3, missing()}};
  int64_t comp[] = {0, 1, 2, 3};
  zkeysort(reinterpret_cast<uint8_t *>(r), 4, comp, "-X", "D", 16, 16);
  EXPECT_EQ(std::vector<int64_t>(comp, comp + 4), std::vector<int64_t>({3, 1, 2, 0}));
  EXPECT_EQ(r[2].v, -1.0);
}

TEST(LevelPass, TooLongValueReportedOncePerVariable) {
  // Own width 10 in a formatted width of 4: 172/14 once however many observations are read;
  // a variable with its own message uses that one instead.
  for (int own : {0, 1}) {
    Levels l({"LONGVAR", 2, 10, 0}, 4);
    if (own) l.cv().ovmsg[0] = 174, l.cv().ovmsg[1] = 50;
    l.h.th.set(vxDsNumGet_V, vxDsNumGet_S, reinterpret_cast<void *>(+[](ZDsReader *, int32_t, double *v) {
      *v = 1.0;
      return 0;
    }));
    ZLevContext *ctx = zlevctxnew(nullptr, &l.d);
    messages().clear();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(zlevctxfetch(ctx, &l.d), 1);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].set, own ? 174 : 172);
    EXPECT_EQ(messages()[0].number, own ? 50 : 14);
    EXPECT_EQ(messages()[0].name, "LONGVAR");
    EXPECT_EQ(l.cv().toolong, 1);
    vxPoolDelete(ctx->pool);
  }
}

TEST(LevelOrder, TreeModeWalksTheTreeInPlace) {
  // List mode 'T': the levels are read from the variable's tree by an in-order walk; the tree
  // stays whole. Frequencies a 1, b 3, c 2: ORDER=FREQ gives b, c, a.
  Levels l({"G", 2, 1, 0});
  for (const char *v : {"a", "b", "c", "b", "c", "b"}) l.addc(v);
  ZLevContext *ctx = zlevctxnew(nullptr, &l.d);
  use_host_routines(ctx);
  zlevpass(nullptr, ctx, &l.d);
  std::vector<ZLevRaw> raw(3);
  std::vector<std::string> texts;
  std::vector<char *> levels;
  auto *root = static_cast<ZTreeNode *>(ctx->roots[0]);
  for (ZTreeNode *n = ZTREORD(root); n; n = ZTREORD(root)) texts.emplace_back(reinterpret_cast<ZLevelNode *>(n)->key, 1);
  for (auto &t : texts) levels.push_back(t.data());
  l.cv().rawvalues = raw.data();
  l.cv().order = 'F';
  zlevorder(zmainpool(), ctx, &l.d, 0, levels.data(), 'T');
  EXPECT_EQ(std::string(levels[0], 1) + levels[1][0] + levels[2][0], "bca");
  EXPECT_EQ(root->balance == ZTREE_WALKING, false);
  vxPoolDelete(ctx->pool);
}

TEST(LevelCoding, KeptReferenceRowInPlace) {
  // Orthogonal reference coding: the reference row is the one at the reference level's place,
  // at the end when it moved there, first when the keep-order flag keeps it first. Its row of
  // the coding matrix is the same either way: C = centred rows times the Q factor.
  std::vector<double> ref[2];
  for (int keep : {0, 1}) {
    Levels l({"G", 2, 1, 0});
    for (const char *v : {"a", "b", "c"}) l.addc(v);
    l.cv().param = 3;
    l.cv().reflevel = -1;
    l.cv().keeporder = keep;
    EXPECT_EQ(l.run(), keep ? V({"a", "b", "c"}) : V({"b", "c", "a"}));
    const int row = keep ? 0 : 2;
    ref[keep].assign(l.cv().coding + row * 2, l.cv().coding + row * 2 + 2);
  }
  for (int j = 0; j < 2; ++j) EXPECT_NEAR(ref[0][size_t(j)], ref[1][size_t(j)], 1e-14);
}

TEST(LevelPass, DirectReadsOfFormattedAndCharacterValues) {
  // The context's own fetch reads every value from the host: the formatted texts (keyed as the
  // host wrote them, leading blank included), the raw numbers and character values, the
  // numeric design values and the frequency. Host variables: G (character, formatted to
  // upper-case text that sorts apart from the raw values), D (numeric, format 4.1), X, F.
  Host h;
  const int ig = h.addvar({"G", 2, 2, 2}), id = h.addvar({"D", 1, 8, 4}), ix = h.addvar({"X", 1, 8, 0}),
            iff = h.addvar({"F", 1, 8, 0});
  h.setlists({ix}, {ig, id});
  ZDesign d{};
  d.fmtwidthsetting = -1;
  std::vector<ZModelEffect> none;
  ASSERT_EQ(zdesignbuild(&d, nullptr, 1, 2, h.model(none), 3, 0, 0), 0);
  ZValueSlot freq{};
  freq.desc = h.descs[size_t(iff - 1)].get();
  freq.desc->varnum = iff;
  d.freqslot = &freq;
  struct Row {
    const char *g, *gfmt;
    double dose;
    const char *dfmt;
    double x, f;
  } rows[] = {
      {"b", "YY", 2.0, " 2.0", 1, 1},   {"a", "ZZ", 3.0, " 3.0", 5, 4},
      {"b", "YY", 1.04, " 1.0", 3, 1},  {"", "", 1.0, " 1.0", 100, 1},   // blank G: not counted
      {"c", "XX", missing(), "   .", 7, 1}, {"a", "ZZ", 0.96, " 1.0", 2, 1},
  };
  for (const Row &r : rows) {
    Obs o;
    o.vars = {{r.gfmt, 0, r.g}, {r.dfmt, r.dose, ""}, {"", r.x, ""}, {"", r.f, ""}};
    h.obs.push_back(o);
  }
  ZLevContext *ctx = zlevctxnew(nullptr, &d);
  use_host_routines(ctx, true);
  zlevpass(nullptr, ctx, &d);
  auto table = [&](int v, uint32_t order) {
    d.classvars[v].order = order;
    char **lv = nullptr;
    const int n = zlevtable(zmainpool(), ctx, &d, v, &lv);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.emplace_back(lv[i], size_t(d.classvars[v].fmtwidth));
    return out;
  };
  // By raw value a < b (formatted ZZ, YY); frequencies ZZ 5, YY 2.
  EXPECT_EQ(table(0, 'I'), V({"ZZ", "YY"}));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(static_cast<ZLevRaw *>(d.classvars[0].rawvalues)[0].v.bytes), 2), "a ");
  EXPECT_EQ(table(1, 'F'), V({"3.0 ", "1.0 ", "2.0 "}));  // 4, 2, 1
  auto *draw = static_cast<ZLevRaw *>(d.classvars[1].rawvalues);
  EXPECT_EQ(draw[1].v.num, 0.96);  // 1.04 and 0.96 share " 1.0": the smaller is kept
  char probe[4] = {' ', '2', '.', '0'};
  EXPECT_EQ(zlevelfind(nullptr, &d.classvars[1], probe), 2);
  double range[2];
  EXPECT_EQ(znumrange(nullptr, ctx, &d, 0, range), 2);
  EXPECT_EQ(range[0], 3.0);  // x of the four complete observations: 1 to 5
  EXPECT_EQ(range[1], 2.0);
  vxPoolDelete(ctx->pool);
}

// Option accessors and the procedure helpers: defaults of unset and out-of-range slots, the
// option-list sorts, catalogue texts in a 40-byte field, upper-casing and vector fill.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/statements/zstmtpass.h"
#include "core/statements/zoptget.h"
#include "host/zsvc_core.h"
#include "tests/support/testhost.h"

namespace {

// Checks small helpers one at a time on hand-built data. The accessor test runs each getter on
// statement nodes made in memory, while the sort and fill tests pass plain arrays. The text and
// name-case tests put their own callbacks into a TestHost first, because those helpers get their
// catalogue text or language-specific upper-casing through it. Node points its statement node at
// its own slot array, so a copy would still refer to the original's slots.
struct Node {
  ZStmtSlot slots[25]{};
  ZStmtNode node{};
  explicit Node(int nslots) {
    node.nslots = nslots;
    node.slots = slots;
  }
  // Writes the slot whatever nslots says, which lets a test fill a slot that the node does not
  // count; k must stay below 25.
  void set(int k, double v) {
    slots[k].set = ZSLOT_VALUE;
    slots[k].value.num = v;
  }
};

using Accessor = double (*)(const ZStmtNode *, int32_t, double);

TEST(OptionAccessors, DefaultsAndGivenValues) {
  const struct {
    Accessor fn;
    int slot;
    double dflt;   // returned when the slot is not given (-7 stands for the caller's default)
  } cases[] = {
      {zoptmaxiter, 8, 50.0},   {zoptconverge, 7, 1e-8},  {zoptconvg, 18, 1e-4},
      {zoptsingular, 9, 1e-12}, {zoptintercept, 11, -7},  {zoptscale, 10, -7},
      {zoptshape1, 12, -7},     {zoptslot13, 13, -7},     {zoptalpha, 5, 0.05},
      {zoptslot21, 21, -7},     {zoptslot8, 8, 0.1},
  };
  // The caller's default passed is -7 throughout, so a row expecting another number shows that the
  // accessor ignores it. Slot 8 appears twice, with 50 and 0.1: the default belongs to the
  // accessor, not to the slot.
  for (const auto &c : cases) {
    Node unset(24);
    EXPECT_EQ(c.fn(&unset.node, c.slot, -7), c.dflt) << c.slot;
    Node given(24);
    given.set(c.slot, 0.25);
    EXPECT_EQ(c.fn(&given.node, c.slot, -7), 0.25) << c.slot;
    // A slot beyond the node's slot count is not given, whatever its bytes hold.
    Node beyond(c.slot - 1);
    beyond.set(c.slot, 0.25);
    EXPECT_EQ(c.fn(&beyond.node, c.slot, -7), c.dflt) << c.slot;
  }
  EXPECT_EQ(zoptmaxiter(nullptr, 8, 0), 50.0);
}

// Nothing is reordered: a value stays only if it exceeds the last one kept. In 0.5 0.5 0.9 0.2 the
// second 0.5 and the 0.2 are dropped.
TEST(ProcHelpers, UniqueSortKeepsStrictlyIncreasingValues) {
  const struct {
    std::vector<double> in, kept;
  } cases[] = {
      {{0.5, 0.5, 0.9, 0.2}, {0.5, 0.9}},
      {{0.1, 0.2, 0.3}, {0.1, 0.2, 0.3}},
      {{0.7}, {0.7}},
      {{3, 2, 1}, {3}},
  };
  for (const auto &c : cases) {
    std::vector<double> a = c.in;
    int32_t n = zuniqsortd(a.data(), static_cast<int32_t>(a.size()));
    ASSERT_EQ(n, static_cast<int32_t>(c.kept.size()));
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(a[i], c.kept[i]);
  }
  // Empty input still gives a count of 1, so the result alone does not prove that an element
  // exists.
  EXPECT_EQ(zuniqsortd(nullptr, 0), 1);
}

TEST(ProcHelpers, ShellSortOrdersAscending) {
  std::vector<double> a{3, 1, 2};
  zshellsortd(a.data(), 3);
  EXPECT_EQ(a, (std::vector<double>{1, 2, 3}));
  std::vector<double> b{9, -1, 4, 4, 0, 7, -3, 2, 8, 1, 5};
  std::vector<double> s = b;
  std::sort(s.begin(), s.end());
  zshellsortd(b.data(), static_cast<int32_t>(b.size()));
  EXPECT_EQ(b, s);
  double one = 5;
  zshellsortd(&one, 1);
  EXPECT_EQ(one, 5);
}

const char *g_text = nullptr;
// Answers from g_text, which must be set before the call; null means no such text, reported as
// return code 1.
int text_get(int set, int number, const char **text, int64_t *len) {
  EXPECT_EQ(set, 325);
  *text = g_text;
  *len = g_text ? static_cast<int64_t>(std::strlen(g_text)) : 0;
  return g_text ? 0 : 1;
}

TEST(ProcHelpers, MessageTextFillsTheFortyByteField) {
  TestHost h;
  h.set(vxMessageTextGet_V, vxMessageTextGet_S, reinterpret_cast<void *>(&text_get));
  const struct {
    const char *text;
    int32_t len;
  } cases[] = {{"Twelve chars", 12}, {"", 0}, {nullptr, 0},
               {"A text that is a good deal longer than forty bytes", 40}};
  for (const auto &c : cases) {
    g_text = c.text;
    char out[41];
    // Sentinel just past the field: the 50-character case must be cut at 40 without touching it.
    out[40] = '#';
    int32_t len = -1;
    zmsgtextget(7, out, &len);
    EXPECT_EQ(len, c.len);
    EXPECT_EQ(out[40], '#');  // nothing beyond the field
    if (c.text) {
      EXPECT_EQ(std::string(out, c.len), std::string(c.text, c.len));
    }
    for (int i = c.len; i < 40; ++i) EXPECT_EQ(out[i], ' ');
  }
}

// Needs n of at least 1, since the first byte is overwritten unconditionally.
void upcase_nls(char *t, int64_t n) {
  for (int64_t i = 0; i < n; ++i) t[i] = (t[i] >= 'a' && t[i] <= 'z') ? t[i] - 32 : t[i];
  t[0] = '!';  // marks the national-language path
}

TEST(ProcHelpers, NameCaseUsesTheTableOrTheLanguageObject) {
  TestHost h;
  uint8_t table[256];
  for (int c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(std::toupper(c));
  uint64_t nls[8]{};
  h.ctx()->slot[ZHC_UPCASE] = reinterpret_cast<uint64_t>(table);
  h.ctx()->slot[ZHC_NLS] = reinterpret_cast<uint64_t>(nls);
  h.set(vxTextUpcase_V, vxTextUpcase_S, reinterpret_cast<void *>(&upcase_nls));
  char dist[13] = "weibull     ";
  zdistnamecase(dist);
  EXPECT_STREQ(dist, "WEIBULL     ");
  // Until this field is nonzero the byte table does the work; from here the callback does, hence
  // the leading '!'.
  nls[ZNLS_FIELD_MBCS] = 1;  // active
  char eff[11] = "intercept ";
  zeffnamecase(eff);
  EXPECT_STREQ(eff, "!NTERCEPT ");
}

TEST(ProcHelpers, FillWritesExactlyNValues) {
  for (int n : {0, 1, 3, 8, 17, 33}) {
    for (int off : {0, 1}) {  // aligned and unaligned starts
      // The longest fill ends before index 35, so untouched 7.0 values remain on both sides to
      // expose a stray write.
      std::vector<double> v(40, 7.0);
      zfilld(-1.0, v.data() + 1 + off, n);
      for (int i = 0; i < 40; ++i) {
        bool inside = i >= 1 + off && i < 1 + off + n;
        EXPECT_EQ(v[i], inside ? -1.0 : 7.0) << n << " " << off << " " << i;
      }
    }
  }
  // A negative count must write nothing.
  double x = 3;
  zfilld(1, &x, -2);
  EXPECT_EQ(x, 3);
}

} // namespace

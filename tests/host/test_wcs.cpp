// UTF-16 text and case mapping.
#include <gtest/gtest.h>

#include <string>

#include "host/zcasetab.h"
#include "host/zwcs.h"
#include "tests/support/testhost.h"

// Checks the UTF-16 helpers from the bottom up: the case tables one unit at a time, then mapping
// whole buffers in place, the two comparisons that ignore case, and the length, fill and skip
// routines. Results are compared exactly, and several cases pin where the tables differ from
// current Unicode.
TEST(Wcs, CaseTablesGiveTheTellingRows) {
  struct Row { char16_t u, lower, upper; };
  // Three equal columns pin a unit that must stay as it is both ways: 0x212A, the Kelvin sign,
  // must not become k.
  const Row rows[] = {
      {0x0041, 0x0061, 0x0041}, {0x00C0, 0x00E0, 0x00C0}, {0x00FF, 0x00FF, 0x0178},
      {0x00DF, 0x00DF, 0x00DF}, {0x00B5, 0x00B5, 0x00B5}, {0x0130, 0x0130, 0x0130},
      {0x0131, 0x0131, 0x0131}, {0x017F, 0x017F, 0x0053}, {0x01C5, 0x01C6, 0x01C4},
      {0x03A3, 0x03C3, 0x03A3}, {0x03C2, 0x03C2, 0x03C2}, {0x0410, 0x0430, 0x0410},
      {0x10A0, 0x10D0, 0x10A0}, {0x1E9E, 0x1E9E, 0x1E9E}, {0x1FBC, 0x1FB3, 0x1FBC},
      {0x2126, 0x2126, 0x2126}, {0x212A, 0x212A, 0x212A}, {0x212B, 0x212B, 0x212B},
      {0x2160, 0x2170, 0x2160}, {0x24B6, 0x24D0, 0x24B6}, {0xFF21, 0xFF41, 0xFF21},
      {0x0181, 0x0253, 0x0181}, {0x0253, 0x0253, 0x0181},    // through the exception lists
      {0x1FF9, 0x1F79, 0x1FF9}, {0x1F79, 0x1F79, 0x1FF9},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(zwcunitlower(r.u), r.lower) << std::hex << int(r.u);
    EXPECT_EQ(zwcunitupper(r.u), r.upper) << std::hex << int(r.u);
  }
  // Each exception pair of the one list is reversed in the other, except long s.
  for (const uint16_t *p = zcaselowerexc; p[0]; p += 2) {
    bool found = false;
    // Only the lower list drives the search, so 0x017F, which goes up to 0x0053 without being its
    // lower form, needs no partner.
    for (const uint16_t *q = zcaseupperexc; q[0]; q += 2) found |= q[0] == p[1] && q[1] == p[0];
    EXPECT_TRUE(found) << std::hex << p[0];
  }
  EXPECT_EQ(zcaseupperexc[0], 0x017F);
  EXPECT_EQ(zcaselowerexc[0], 0x0181);
  int blocks = 0;
  for (int b = 0; b < 512; ++b) blocks += zcaseblk[b] >= 0;
  EXPECT_EQ(blocks, 19);
}

TEST(Wcs, InPlaceMappingAndWideTables) {
  TestHost host;   // no kernel object: every unit goes through the tables
  std::u16string s = u"abc\u017F\u03C3";
  zwcsupper(s.data(), s.size());
  EXPECT_EQ(s, u"ABCS\u03A3");
  // This does not undo the step before: long s went up to a plain S and comes down as a plain s.
  zwcslower(s.data(), s.size());
  EXPECT_EQ(s, u"abcs\u03C3");
  std::u16string g = u"\u10A0";
  zwcslowerx(g.data(), 1);
  EXPECT_EQ(g[0], 0x2D00);   // the wide tables follow current Unicode
  std::u16string x = u"a\u0250";
  zwcsupperx(x.data(), 2);
  EXPECT_EQ(x, u"A\u2C6F");
  std::u16string l = u"\u0130";
  zwcslower(l.data(), 1);
  EXPECT_EQ(l[0], 0x0130);
}

TEST(Wcs, EqualityIgnoringCase) {
  EXPECT_EQ(zwcsieq(u"\u03A3", 1, u"\u03C3", 1), 1);
  // Final sigma is its own upper case in the tables, so it does not match capital sigma.
  EXPECT_EQ(zwcsieq(u"\u03C2", 1, u"\u03A3", 1), 0);
  EXPECT_EQ(zwcsieq(u"abc", 3, u"ABC ", 4), 0);
  EXPECT_EQ(zwcsieq(u"abc", 3, u"ABC", 3), 1);
  EXPECT_EQ(zwcsieq(nullptr, 0, nullptr, 0), 1);
}

TEST(Wcs, FieldCompareIgnoringCase) {
  // A want of 2 or -2 means a difference beyond case, 1 or -1 a difference in case alone. The
  // shorter side counts as blank-padded: ab against abc sets a blank against c and gives -2.
  struct Case { const char16_t *a; int al; const char16_t *b; int bl; int want; };
  const Case cases[] = {
      {u"abc", 3, u"ABC", 3, 1},  {u"abc", 3, u"ABD", 3, -2}, {u"ab", 2, u"AB ", 3, 1},
      {u"AB", 2, u"ab", 2, -1},   {u"ab", 2, u"ab", 2, 0},    {u"ab", 2, u"abc", 3, -2},
      {u"abc", 3, u"ab", 2, 2},   {u"", 0, u"  ", 2, 0},      {u"", 0, u"x", 1, -2},
      {u"b", 1, u"A", 1, 2},
  };
  for (const auto &c : cases)
    EXPECT_EQ(zwcsfldcmpci(c.a, c.al, c.b, c.bl), c.want);
}

TEST(Wcs, LengthsFillAndSkip) {
  EXPECT_EQ(zwcstrimlen(u"   ", 3), 0u);
  EXPECT_EQ(zwcstrimlen(u"a b  ", 5), 3u);
  EXPECT_EQ(zwcslen0(u"abcd"), 4u);
  EXPECT_EQ(zwcslen0(nullptr), 0u);
  char16_t buf[5];
  zwcsfill(buf, u'x', 4);
  buf[4] = 0;
  EXPECT_EQ(std::u16string(buf), u"xxxx");
  char16_t copy[5];
  // The terminator must be copied too, because copy starts uninitialised and the string below
  // reads up to a zero.
  zwcscopy0(buf, copy);
  EXPECT_EQ(std::u16string(copy), u"xxxx");
  EXPECT_EQ(zwcsallis(u'x', buf, 4), 1);
  EXPECT_EQ(zwcsallis(u'y', buf, 0), 1);
  EXPECT_EQ(zwcsskip(u"aab", 3, u'a'), 2);
  EXPECT_EQ(zwcsskip(u"aa", 2, u'a'), -1);
  EXPECT_EQ(zwcsskip(nullptr, 2, u'a'), -1);
  EXPECT_EQ(zwcscmp3(u"ab", u"ac", 2), -1);
}

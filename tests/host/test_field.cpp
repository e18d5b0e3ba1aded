// Blank-padded fields and byte strings.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "host/zfield.h"
#include "tests/support/testhost.h"

namespace {

// Takes exactly n bytes and needs no NUL at the end, so a blank-padded field can be compared with
// a literal, trailing blanks included.
std::string S(const char *p, size_t n) { return std::string(p, n); }

// Sets the sign and every exponent bit, then stores the complement of the code in bits 40 to 47:
// '.' is 0x2E, its complement 0xD1, giving 0xFFFFD10000000000. The result is a NaN, so it has to
// be ordered by its bits; a plain < or == on it is false.
double missing(char code) {
  uint64_t bits = 0xFFFF000000000000ull | (uint64_t(uint8_t(~uint8_t(code))) << 40);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

} // namespace

TEST(Field, CompareExtendsTheShorterFieldWithBlanks) {
  // The expected value is exact, not just a sign: its size is the 1-based place of the first
  // difference after blank extension. "AB" against "AB C" differs at byte 4, where blank is below
  // 'C', hence -4.
  struct Case { const char *a; int al; const char *b; int bl; int want; };
  const Case cases[] = {
      {"AB", 2, "AB  ", 4, 0},
      {"AB", 2, "AB C", 4, -4},
      {"AB\x01", 3, "AB", 2, -3},     // a byte below blank makes the longer field the smaller
      {"AB", 2, "AB\x01", 3, 3},
      {"ABZ", 3, "AB", 2, 3},
      {"ABC", 3, "ABD", 3, -3},
      {"\xff", 1, "a", 1, 1},         // unsigned bytes
      {nullptr, 5, "  ", 2, 0},       // a null field counts as length 0
      {"", 0, "x", 1, -1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(zfldcmp(c.a, c.al, c.b, c.bl), c.want) << (c.a ? c.a : "(null)") << " vs " << c.b;
}

TEST(Field, CaseBlindCompareUsesTheHostUpperCaseTable) {
  TestHost host;
  uint8_t up[256];
  for (int c = 0; c < 256; ++c) up[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
  // The slot keeps only the table's address as an integer, so the array must stay alive until the
  // last compare.
  host.ctx()->slot[ZHC_UPCASE] = reinterpret_cast<uint64_t>(up);
  EXPECT_EQ(zfldcmpci("abc", 3, "ABD", 3, 0), -3);
  EXPECT_EQ(zfldcmpci("abc", 3, "ABC  ", 5, 0), 0);
  EXPECT_EQ(zfldcmpci("abc", 3, "ABCd", 4, 0), -4);
  EXPECT_EQ(zfldcmpci("abc\x01", 4, "ABC", 3, 0), -4);
}

namespace {
int nls_calls = 0;
// 77 can't come from a byte compare of two one-byte fields, which would give -1 here, so seeing it
// proves that the result was passed through unchanged.
int nls_compare(const uint8_t *, int64_t, const uint8_t *, int64_t, int64_t) { ++nls_calls; return 77; }
}

TEST(Field, CaseBlindCompareGoesToTheHostForMultiByteText) {
  TestHost host;
  // The context slot leads to the nls array, and one of its entries leads to this block, whose
  // byte 72 is the only one set. The compare follows these stored addresses, so both arrays must
  // outlive the call.
  uint8_t sub[128] = {};
  sub[72] = 1;
  uint64_t nls[8] = {};
  nls[ZNLS_FIELD_MBCS] = reinterpret_cast<uint64_t>(sub);
  host.ctx()->slot[ZHC_NLS] = reinterpret_cast<uint64_t>(nls);
  host.set(4, 65, reinterpret_cast<void *>(&nls_compare));
  // The counter is shared by the whole file, so it is cleared here to keep the count right when
  // the test is repeated in one process.
  nls_calls = 0;
  EXPECT_EQ(zfldcmpci("a", 1, "b", 1, 0), 77);
  EXPECT_EQ(nls_calls, 1);
}

TEST(Field, KeyCompareOrdersMissingValuesBeforeNumbers) {
  struct Rec { double x; };
  auto cmp = [](double a, double b) {
    Rec ra{a}, rb{b};
    return zkeycmp(&ra, &rb, -1, 0);
  };
  EXPECT_EQ(cmp(missing('.'), -1e308), -1);
  EXPECT_EQ(cmp(-1e308, missing('.')), 1);
  // Missing values sort by their code character, '-' (0x2D) before '.' (0x2E), although the stored
  // complements run the other way, 0xD2 and 0xD1.
  EXPECT_EQ(cmp(missing('-'), missing('.')), -1);
  EXPECT_EQ(cmp(missing('.'), missing('A')), -1);
  EXPECT_EQ(cmp(missing('Z'), missing('_')), -1);
  EXPECT_EQ(cmp(missing('B'), missing('B')), 0);
  EXPECT_EQ(cmp(2.5, 2.5), 0);
  EXPECT_EQ(cmp(3.0, 2.5), 1);
  // code '>' counts as a number for x, but any all-ones exponent in y sorts below x
  EXPECT_EQ(cmp(missing('>'), missing('.')), 1);
  EXPECT_EQ(cmp(1.0, std::numeric_limits<double>::infinity()), 1);

  // The third argument picks the kind of key: -1 above for a double, 0 for an int32_t, a positive
  // number for that many characters. The pad makes the integer start at a nonzero offset. With 4
  // characters 'd' against 'e' decides; with 3 the keys are equal.
  struct K { char pad[3]; int32_t i; char s[4]; };
  K a{{}, -5, {'a', 'b', 'c', 'd'}}, b{{}, 7, {'a', 'b', 'c', 'e'}};
  EXPECT_EQ(zkeycmp(&a, &b, 0, offsetof(K, i)), -1);
  EXPECT_EQ(zkeycmp(&a, &b, 4, offsetof(K, s)), -1);
  EXPECT_EQ(zkeycmp(&a, &b, 3, offsetof(K, s)), 0);
}

TEST(Field, IntegerRightJustified) {
  // The sign takes a place too: -12 fits in 3 bytes, -123 needs 4 and turns the whole field into
  // stars.
  struct Case { int64_t v; int len; const char *want; uint32_t rc; };
  const Case cases[] = {
      {123, 3, "123", 0},
      {-12, 3, "-12", 0},
      {-123, 3, "***", ZST_FIELD_NARROW},
      {7, 3, "  7", 0},
      {1234, 3, "***", ZST_FIELD_NARROW},
      {0, 1, "0", 0},
      {-2147483648LL, 11, "-2147483648", 0},
      {0x100000005LL, 2, " 5", 0},            // the low 32 bits
  };
  for (const auto &c : cases) {
    char f[16];
    // The filler shows whether the byte just after the field was touched.
    std::memset(f, '#', sizeof f);
    EXPECT_EQ(zitoafld(c.v, f, c.len), c.rc) << c.v;
    EXPECT_EQ(S(f, c.len), c.want) << c.v;
    EXPECT_EQ(f[c.len], '#');
  }
  // With no room at all, not even a star may be written; only the return code tells.
  char f0 = '#';
  EXPECT_EQ(zitoafld(5, &f0, 0), ZST_FIELD_NARROW);
  EXPECT_EQ(f0, '#');
}

TEST(Field, AlignInPlace) {
  struct Case { uint32_t code; const char *want; uint32_t start; };
  const Case cases[] = {{'C', "  ab   ", 2}, {'R', "     ab", 5}, {'l', "ab     ", 0}, {'x', "  ab   ", 2}};
  for (const auto &c : cases) {
    char f[8] = "  ab   ";
    // 99 is no valid answer for either output, so a value left unset would show.
    uint32_t t = 99, s = 99;
    zfldalign(f, 7, c.code, &t, &s);
    EXPECT_EQ(S(f, 7), c.want) << char(c.code);
    EXPECT_EQ(t, 2u);
    EXPECT_EQ(s, c.start);
  }
  // The 'C' row above starts out centred already; here the text really has to move.
  char odd[7] = "a     ";
  uint32_t t, s;
  zfldalign(odd, 6, 'c', &t, &s);   // 5 spare blanks: 2 left, 3 right
  EXPECT_EQ(S(odd, 6), "  a   ");
  EXPECT_EQ(s, 2u);
  char blank[5] = "    ";
  zfldalign(blank, 4, 'R', &t, &s);
  EXPECT_EQ(t, 0u);
  EXPECT_EQ(s, 0u);
  // Blanks inside the text count and stay: "a b  c" is 6 long.
  char inner[9] = " a b  c ";
  EXPECT_EQ(zfldalignlen(inner, 8, 'L'), 6u);
  EXPECT_EQ(S(inner, 8), "a b  c  ");
}

TEST(Field, CopyIntoFields) {
  char f[6];
  std::memset(f, '#', 6);
  zfldcopy("abcdefgh", 8, f, 5);
  EXPECT_EQ(S(f, 6), "abcde#");
  zfldcopy("ab", 2, f, 5);
  EXPECT_EQ(S(f, 5), "ab   ");
  zfldcopy("zz", 0, f, 5);
  EXPECT_EQ(S(f, 5), "     ");
  // The text must be moved before the padding is written, since the blanks land on bytes 5 and 6
  // and byte 5 holds the 'f' still to be copied.
  char o[8] = "abcdefg";
  zfldcopy(o + 1, 5, o, 7);   // overlapping
  EXPECT_EQ(S(o, 7), "bcdef  ");

  char t[8];
  std::memset(t, '#', 8);
  // A negative length is the complement of the longest text allowed, with a NUL put after it: ~3
  // copies "hel" and ends it at t[3]. A positive length pads with blanks and adds no NUL. Both
  // return the bytes of text copied, without padding.
  EXPECT_EQ(zstrtofld("hello", 5, t, ~3), 3);
  EXPECT_EQ(std::string(t), "hel");
  EXPECT_EQ(t[4], '#');
  EXPECT_EQ(zstrtofld(nullptr, 5, t, ~3), 0);
  EXPECT_EQ(t[0], '\0');
  EXPECT_EQ(zstrtofld(nullptr, 5, t, 4), 0);
  EXPECT_EQ(S(t, 4), "    ");
  EXPECT_EQ(zstrtofld("xy", 2, t, 4), 2);
  EXPECT_EQ(S(t, 4), "xy  ");
}

TEST(Field, LengthsAndSearches) {
  EXPECT_EQ(ztrimlen("ab  ", 4), 2u);
  EXPECT_EQ(ztrimlen("    ", 4), 0u);
  EXPECT_EQ(ztrimlen(nullptr, 4), 0u);
  // Fields of every length up to 40 with the last text byte (a blank-like tab, NUL or letter) at
  // every place: the blanks are passed eight at a time, and no byte before the field is read.
  for (uint64_t len = 0; len <= 40; ++len)
    for (uint64_t at = 0; at <= len; ++at)
      for (char c : {'x', '\t', '\0'}) {
        // When at equals len no byte is changed, which covers the all-blank field.
        std::string f(len, ' ');
        if (at < len) f[at] = c;
        EXPECT_EQ(ztrimlen(f.data(), len), at < len ? at + 1 : 0)
            << len << " " << at << " " << int(c);
      }
  EXPECT_EQ(zstrlen0(nullptr), 0u);
  EXPECT_EQ(zstrlen0("abc"), 3u);
  // Cuts between UTF-8 characters: back to the start of the character the limit splits (é two
  // bytes, € three, 𝄞 four); a text that fits, and bytes that are no UTF-8, as they are.
  const struct {
    const char *text;
    uint64_t limit, want;
  } cuts[] = {{"ab\xc3\xa9", 3, 2},    {"ab\xc3\xa9", 4, 4},        {"ab\xc3\xa9", 9, 4},
              {"a\xe2\x82\xac", 3, 1}, {"a\xf0\x9d\x84\x9e", 4, 1}, {"a\xf0\x9d\x84\x9e", 1, 1},
              {"\xc3\xa9", 1, 0},      {"ab\x80\x80\x80\x80", 5, 5}};
  for (const auto &c : cuts)
    EXPECT_EQ(zutf8cut(c.text, std::strlen(c.text), c.limit), c.want) << c.text << " " << c.limit;

  // Gives the index of the first byte outside the set, or -1 when there is none, as for an empty
  // text.
  EXPECT_EQ(zmemspn("12.5E", 5, "1234567890.-+E", 14), -1);
  EXPECT_EQ(zmemspn("12a", 3, "1234567890.-+E", 14), 2);
  EXPECT_EQ(zmemspn("12a", 3, "", 0), 0);
  EXPECT_EQ(zmemspn("12a", 0, "1", 1), -1);

  EXPECT_EQ(zmemfind("abcabc", 6, "ca", 2), 2);
  EXPECT_EQ(zmemfind("abc", 3, "abcd", 4), -1);
  // A length of -1 is not an empty needle, which would be found at 0 as in the next two lines.
  EXPECT_EQ(zmemfind("abc", 3, "bc", -1), 1);
  EXPECT_EQ(zmemfind("abc", 3, "", 0), 0);
  EXPECT_EQ(zmemfind("abc", 3, nullptr, 2), 0);
  EXPECT_EQ(zmemfind("", 0, "a", 1), -1);
  EXPECT_EQ(zmemfind("aab", 3, "ab", 2), 1);

  EXPECT_EQ(zmemchri("abc", 3, 'c'), 2u);
  // The result is unsigned, so "not found" is the largest uint32_t.
  EXPECT_EQ(zmemchri("abc", 3, 'z'), uint32_t(-1));
  EXPECT_EQ(zmemchri(nullptr, 3, 'a'), uint32_t(-1));
  EXPECT_EQ(zmemindex("abc", 0, 'a'), -1);
  EXPECT_EQ(zmemskip("aab", 3, 'a'), 2);
  EXPECT_EQ(zmemskip("aaa", 3, 'a'), -1);
}

TEST(Field, FillTestAndTranslate) {
  EXPECT_EQ(zmemallis(' ', "   ", 3), 1);
  EXPECT_EQ(zmemallis(' ', " x ", 3), 0);
  EXPECT_EQ(zmemallis(' ', "x", 0), 1);
  // Every length up to 24 with one other byte at every place (the bytes are compared eight at a
  // time), for a byte above 127 too.
  for (int byte : {0x20, 0xFF})
    for (int64_t len = 1; len <= 24; ++len)
      for (int64_t at = 0; at <= len; ++at) {
        std::string b(static_cast<size_t>(len), static_cast<char>(byte));
        if (at < len) b[static_cast<size_t>(at)] = 'x';
        EXPECT_EQ(zmemallis(byte, b.data(), len), at < len ? 0 : 1)
            << byte << " " << len << " " << at;
        EXPECT_EQ(zmemallis0(byte, b.data(), uint64_t(len)), at < len ? 0 : 1)
            << byte << " " << len << " " << at;
      }
  EXPECT_EQ(zmemallis(' ', "x", -2), 1);
  char b[] = "a.b.c";
  zmemrepl(b, 5, '-', '.');
  EXPECT_EQ(std::string(b), "a-b-c");
  char x[] = "abcabc";
  // The new bytes come before the old ones in the arguments. 'a' stands at places 0 and 2 of "aba"
  // and becomes 'X', not 'Z'; 'c' is not listed and stays.
  zmemxlat(x, 6, "XYZ", "aba", 3);   // first occurrence of 'a' wins
  EXPECT_EQ(std::string(x), "XYcXYc");
  char u[] = "aZ1";
  zasciiupper(u, 3);
  EXPECT_EQ(std::string(u), "AZ1");
  zasciilower(u, 3);
  EXPECT_EQ(std::string(u), "az1");
  // Only the sign comes back, unlike the field compare, which would give -2 here.
  EXPECT_EQ(zmemcmp3("ab", "ac", 2), -1);
  EXPECT_EQ(zmemcmp3("\xff", "a", 1), 1);
}

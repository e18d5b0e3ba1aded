// Method selection by name (8-bit and UTF-16), by OSENV.MYR_RNG_METHOD, and its fallbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rng/zrngselect.h"
#include "tests/rng/rngfake.h"

namespace {

// Passes method names to zrngmethodselect and checks two results together: the returned status and
// the name in the descriptor it fills. The helpers pick and pickw refill the shared descriptor d
// before each call and hand over 8-bit or UTF-16 text. The registry switch and the rdrand flag of
// the fake steer the selection, so a test sets them before it picks. A refused name still leaves a
// filled descriptor, MTHYBRID, so only the status tells a fallback from a real choice.
class SelectTest : public ::testing::Test {
protected:
  RngFake fake;
  ZRngDescriptor d;
  uint32_t pick(const char *name, int32_t length = -1) {
    // The 0x5A fill wipes the previous selection, so a name left over from an earlier pick cannot
    // satisfy the next check.
    std::memset(&d, 0x5A, sizeof d);
    return zrngmethodselect(name, length, &d, 0);
  }
  uint32_t pickw(const std::u16string &name) {
    std::memset(&d, 0x5A, sizeof d);
    // The last argument, 1 here and 0 in pick, tells the selection that the text is UTF-16.
    return zrngmethodselect(name.c_str(), -1, &d, 1);
  }
};

} // namespace

TEST_F(SelectTest, EveryAcceptedName) {
  // Every accepted name selects its method (MT2002 and MT32 the descriptor MT32).
  struct Case {
    const char *name;
    const char *selected;
    // A blank name expects 0 because it counts as no name given, not as a wrong one.
    uint32_t status;
  } cases[] = {
      {"MT", "MT64", 0},          {"MT1998", "MT1998", 0},    {"MT2002", "MT32", 0},
      {"MT32", "MT32", 0},        {"MT64", "MT64", 0},        {"MTHYBRID", "MTHYBRID", 0},
      {"FRY2X32", "FRY2X32", 0},  {"FRY2X64", "FRY2X64", 0},  {"FRY4X64", "FRY4X64", 0},
      {"MH3", "MH3", 0},          {"PCG", "PCG64I", 0},       {"PCG32I", "PCG32I", 0},
      {"PCG64I", "PCG64I", 0},    {"RLEHMER", "RLEHMER", 0},  {"SUBKEY32", "SUBKEY32", 0},
      {"SUBKEY64", "SUBKEY64", 0}, {"TF", "FRY4X64", 0},      {"TF2", "FRY2X64", 0},
      {"TF4", "FRY4X64", 0},      {"THREEFRY", "FRY4X64", 0}, {"THREEFRY2X32", "FRY2X32", 0},
      {"THREEFRY2X64", "FRY2X64", 0}, {"THREEFRY4X64", "FRY4X64", 0}, {"XOR64", "XOR64", 0},
      {"XOR128", "XOR128", 0},    {"XOR1024", "XOR1024", 0},  {"XOR4096", "XOR4096", 0},
      {"XORGENS", "XORGENS", 0},  {"xorgens", "XORGENS", 0},  {" tf2 ", "FRY2X64", 0},
      // Spelling: case-blind, blanks around the name dropped, whole name compared.
      {"  mthybrid  ", "MTHYBRID", 0},          {"Mt1998", "MT1998", 0},
      {"MERSENNE", "MTHYBRID", ZRNG_BADMETHOD}, {"MT6", "MTHYBRID", ZRNG_BADMETHOD},
      {"1XOR64", "MTHYBRID", ZRNG_BADMETHOD},   {"ABCDEFGHIJKLMNOP", "MTHYBRID", ZRNG_BADMETHOD},
      {"MTHYBRIDMTHYBRID", "MTHYBRID", ZRNG_BADMETHOD}, {"MT 64", "MTHYBRID", ZRNG_BADMETHOD},
      {"   ", "MTHYBRID", 0},                   {"", "MTHYBRID", 0},
  };
  // For example, " tf2 " is trimmed and matched as TF2, giving FRY2X64 with status 0, while "MT
  // 64" keeps its inner blank and gives MTHYBRID with ZRNG_BADMETHOD.
  for (const Case &c : cases) {
    EXPECT_EQ(pick(c.name), c.status) << c.name;
    EXPECT_STREQ(d.name, c.selected) << c.name;
  }
  EXPECT_EQ(zrngmethodselect(nullptr, -1, &d, 0), 0u);
  EXPECT_STREQ(d.name, "MTHYBRID");
  // An explicit length cuts the name.
  EXPECT_EQ(pick("MT64XYZ", 4), 0u);
  EXPECT_STREQ(d.name, "MT64");
  // A null descriptor: nothing done.
  EXPECT_EQ(zrngmethodselect("MT64", -1, nullptr, 0), 0u);
}

TEST_F(SelectTest, WideNames) {
  EXPECT_EQ(pickw(u" mt64 "), 0u);
  EXPECT_STREQ(d.name, "MT64");
  EXPECT_EQ(pickw(u"MT2002"), 0u);
  EXPECT_STREQ(d.name, "MT32");
  EXPECT_EQ(pickw(u"0123456789ABCDEF"), ZRNG_BADMETHOD);
  EXPECT_STREQ(d.name, "MTHYBRID");
}

TEST_F(SelectTest, HardwareNames) {
  for (const char *name : {"RDRAND", "HARD", "HARDWARE", "TRNG", "rdrand"}) {
    // Reset in each round, because the previous round may have left the flag true.
    fake.rdrand = false;
    // The name is known but its method unavailable, hence a status other than ZRNG_BADMETHOD.
    EXPECT_EQ(pick(name), ZRNG_NORDRAND) << name;
    EXPECT_STREQ(d.name, "MTHYBRID");
    if (!__builtin_cpu_supports("rdrnd")) continue;
    fake.rdrand = true;
    EXPECT_EQ(pick(name), 0u) << name;
    EXPECT_STREQ(d.name, "RDRAND");
    EXPECT_STREQ(d.desc, "Intel RDRAND");
    EXPECT_EQ(d.flags, 0x3801u);
    EXPECT_EQ(d.outbits, 0u);
  }
}

TEST_F(SelectTest, OnlyRdrandNeedsTheInstruction) {
  // RLEHMER and XORGENS have key size 0 like RDRAND, but never fall back.
  fake.rdrand = false;
  for (const char *name : {"RLEHMER", "XORGENS"}) {
    EXPECT_EQ(pick(name), 0u) << name;
    EXPECT_STREQ(d.name, name);
    EXPECT_EQ(d.keybytes, 0u);
  }
}

TEST_F(SelectTest, EnvironmentSwitch) {
  fake.set(u"OSENV.MYR_RNG_METHOD", std::u16string(u"MT1998"));
  EXPECT_EQ(pick(nullptr), 0u);
  EXPECT_STREQ(d.name, "MT1998");
  EXPECT_EQ(pick("  "), 0u);
  EXPECT_STREQ(d.name, "MT1998");
  // A name given wins over the switch.
  EXPECT_EQ(pick("MT64"), 0u);
  EXPECT_STREQ(d.name, "MT64");
  // The switch's value is used as it is, blanks included; at most 14 characters are read.
  fake.set(u"OSENV.MYR_RNG_METHOD", std::u16string(u"MT64 "));
  // Unlike a name passed by the caller, the trailing blank is not dropped here, so nothing
  // matches.
  EXPECT_EQ(pick(nullptr), ZRNG_BADMETHOD);
  fake.set(u"OSENV.MYR_RNG_METHOD", std::u16string(u"XOR128"));
  EXPECT_EQ(pick(nullptr), 0u);
  EXPECT_STREQ(d.name, "XOR128");
  fake.set(u"OSENV.MYR_RNG_METHOD", std::u16string(u"pcg"));
  // Case is still ignored for the switch.
  EXPECT_EQ(pick(nullptr), 0u);
  EXPECT_STREQ(d.name, "PCG64I");
  fake.set(u"OSENV.MYR_RNG_METHOD", std::u16string(u"XOR65"));
  EXPECT_EQ(pick(nullptr), ZRNG_BADMETHOD);
  EXPECT_STREQ(d.name, "MTHYBRID");
  fake.set(u"OSENV.MYR_RNG_METHOD", std::u16string(u"MTHYBRIDMTHYBRID"));
  // Cut to 14 characters this reads MTHYBRIDMTHYBR, which is no method name either.
  EXPECT_EQ(pick(nullptr), ZRNG_BADMETHOD);
  fake.registry.clear();
  // Same descriptor as before the clearing, but status 0: without name and switch, MTHYBRID is the
  // regular default.
  EXPECT_EQ(pick(nullptr), 0u);
  EXPECT_STREQ(d.name, "MTHYBRID");
}

TEST_F(SelectTest, TextConversion) {
  // Zero-filled, so the text compared below ends after its four characters in any case.
  char16_t out[8] = {};
  EXPECT_EQ(zstrtowcs("mt64", out, 8), 4);
  EXPECT_EQ(std::u16string(out), u"mt64");
  // The limit of 3 cuts the six characters, and the result counts those converted.
  EXPECT_EQ(zstrtowcs("abcdef", out, 3), 3);
}

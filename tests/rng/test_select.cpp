// Method selection by name (8-bit and UTF-16), by OSENV.MYR_RNG_METHOD, and its fallbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rng/zrngselect.h"
#include "tests/rng/rngfake.h"

namespace {

class SelectTest : public ::testing::Test {
protected:
  RngFake fake;
  ZRngDescriptor d;
  uint32_t pick(const char *name, int32_t length = -1) {
    std::memset(&d, 0x5A, sizeof d);
    return zrngmethodselect(name, length, &d, 0);
  }
  uint32_t pickw(const std::u16string &name) {
    std::memset(&d, 0x5A, sizeof d);
    return zrngmethodselect(name.c_str(), -1, &d, 1);
  }
};

} // namespace

TEST_F(SelectTest, EveryAcceptedName) {
  // Methods this library builds select themselves; the generators it does not build fall back
  // to MTHYBRID with the status of an unrecognised name.
  struct Case {
    const char *name;
    const char *selected;
    uint32_t status;
  } cases[] = {
      {"MT", "MT64", 0},          {"MT1998", "MT1998", 0},    {"MT2002", "MT32", 0},
      {"MT32", "MT32", 0},        {"MT64", "MT64", 0},        {"MTHYBRID", "MTHYBRID", 0},
      {"FRY2X32", "MTHYBRID", ZRNG_BADMETHOD},  {"FRY2X64", "MTHYBRID", ZRNG_BADMETHOD},
      {"FRY4X64", "MTHYBRID", ZRNG_BADMETHOD},  {"MH3", "MTHYBRID", ZRNG_BADMETHOD},
      {"PCG", "MTHYBRID", ZRNG_BADMETHOD},      {"PCG32I", "MTHYBRID", ZRNG_BADMETHOD},
      {"PCG64I", "MTHYBRID", ZRNG_BADMETHOD},   {"RLEHMER", "MTHYBRID", ZRNG_BADMETHOD},
      {"SUBKEY32", "MTHYBRID", ZRNG_BADMETHOD}, {"SUBKEY64", "MTHYBRID", ZRNG_BADMETHOD},
      {"TF", "MTHYBRID", ZRNG_BADMETHOD},       {"TF2", "MTHYBRID", ZRNG_BADMETHOD},
      {"TF4", "MTHYBRID", ZRNG_BADMETHOD},      {"THREEFRY", "MTHYBRID", ZRNG_BADMETHOD},
      {"THREEFRY2X32", "MTHYBRID", ZRNG_BADMETHOD}, {"THREEFRY2X64", "MTHYBRID", ZRNG_BADMETHOD},
      {"THREEFRY4X64", "MTHYBRID", ZRNG_BADMETHOD}, {"XOR64", "MTHYBRID", ZRNG_BADMETHOD},
      {"XOR128", "MTHYBRID", ZRNG_BADMETHOD},   {"XOR1024", "MTHYBRID", ZRNG_BADMETHOD},
      {"XOR4096", "MTHYBRID", ZRNG_BADMETHOD},  {"XORGENS", "MTHYBRID", ZRNG_BADMETHOD},
      // Spelling: case-blind, blanks around the name dropped, whole name compared.
      {"  mthybrid  ", "MTHYBRID", 0},          {"Mt1998", "MT1998", 0},
      {"MERSENNE", "MTHYBRID", ZRNG_BADMETHOD}, {"MT6", "MTHYBRID", ZRNG_BADMETHOD},
      {"1XOR64", "MTHYBRID", ZRNG_BADMETHOD},   {"ABCDEFGHIJKLMNOP", "MTHYBRID", ZRNG_BADMETHOD},
      {"MTHYBRIDMTHYBRID", "MTHYBRID", ZRNG_BADMETHOD}, {"MT 64", "MTHYBRID", ZRNG_BADMETHOD},
      {"   ", "MTHYBRID", 0},                   {"", "MTHYBRID", 0},
  };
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
    fake.rdrand = false;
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
  EXPECT_EQ(pick(nullptr), ZRNG_BADMETHOD);
  fake.set(u"OSENV.MYR_RNG_METHOD", std::u16string(u"XOR128"));
  EXPECT_EQ(pick(nullptr), ZRNG_BADMETHOD);   // a generator this library does not build
  EXPECT_STREQ(d.name, "MTHYBRID");
  fake.set(u"OSENV.MYR_RNG_METHOD", std::u16string(u"MTHYBRIDMTHYBRID"));
  EXPECT_EQ(pick(nullptr), ZRNG_BADMETHOD);
  fake.registry.clear();
  EXPECT_EQ(pick(nullptr), 0u);
  EXPECT_STREQ(d.name, "MTHYBRID");
}

TEST_F(SelectTest, TextConversion) {
  char16_t out[8] = {};
  EXPECT_EQ(zstrtowcs("mt64", out, 8), 4);
  EXPECT_EQ(std::u16string(out), u"mt64");
  EXPECT_EQ(zstrtowcs("abcdef", out, 3), 3);
}

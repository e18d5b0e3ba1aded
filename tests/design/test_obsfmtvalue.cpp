// zfmtvalue: formatted values of the level collection's formatter records, with and without
// conversion between the session encoding and the format's (UTF-16 here).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/zfmt.h"

namespace {

bool g_utf16 = false;  // the format writes UTF-16 units when true
bool g_empty = false;  // the format produces no text
bool g_overlong = false;  // the format reports more text than its buffer holds

// A stand-in format: numbers as "%g", character values as given, padded to the width.
int64_t fake_format(ZFmtItem *it, int64_t) {
  std::string t;
  if (g_empty) {
    it->outlen = 0;
    return 0;
  }
  if (g_overlong) {
    it->outlen = it->capacity + 1;
    return 0;
  }
  if (it->valuelen == 8 && it->decimals != 99) {
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", int(it->decimals), *static_cast<const double *>(it->value));
    t = b;
  } else {
    const auto *v = static_cast<const uint8_t *>(it->value);
    // Input converted to UTF-16: take every second byte.
    for (uint32_t i = 0; i < it->valuelen; ++i) t.push_back(char(it->inconv == 2 ? v[2 * i] : v[i]));
    t.resize(it->width, ' ');
  }
  auto *o = static_cast<uint8_t *>(it->output);
  for (size_t i = 0; i < t.size(); ++i) {
    if (g_utf16) o[2 * i] = uint8_t(t[i]), o[2 * i + 1] = 0;
    else o[i] = uint8_t(t[i]);
  }
  it->outlen = uint32_t(t.size());
  return 0;
}

uint32_t g_conv_status = 0;
// Transcoders: slot 4 converts UTF-16 <-> bytes by the direction of the transcoder.
uint32_t to_bytes(uint64_t *, const void *src, uint64_t n, void *dst, uint64_t cap, uint64_t *len, int64_t) {
  const auto *s = static_cast<const uint8_t *>(src);
  auto *d = static_cast<uint8_t *>(dst);
  uint64_t k = 0;
  for (; k < n / 2 && k < cap; ++k) d[k] = s[2 * k];
  *len = k;
  return g_conv_status;
}
uint32_t to_utf16(uint64_t *, const void *src, uint64_t n, void *dst, uint64_t cap, uint64_t *len, int64_t) {
  const auto *s = static_cast<const uint8_t *>(src);
  auto *d = static_cast<uint8_t *>(dst);
  uint64_t k = 0;
  for (; k < n && 2 * k + 1 < cap; ++k) d[2 * k] = s[k], d[2 * k + 1] = 0;
  *len = 2 * k;
  return 0;
}
uint64_t g_out_trans[8] = {0, 0, 0, 0, reinterpret_cast<uint64_t>(&to_bytes)};
uint64_t g_in_trans[8] = {0, 0, 0, 0, reinterpret_cast<uint64_t>(&to_utf16)};
int g_made = 0;
bool g_refuse = false;
uint64_t *new_out(uint64_t *, uint32_t, int64_t, int64_t) { return ++g_made, g_refuse ? nullptr : g_out_trans; }
uint64_t *new_in(uint64_t *, uint32_t, int64_t, int64_t) { return ++g_made, g_refuse ? nullptr : g_in_trans; }

struct Fmt : ::testing::Test {
  uint64_t nls[32] = {};
  ZFmtVarInfo vars[2] = {{1, 8, 5, 2}, {2, 6, 6, 0}};  // x numeric (display 8, natural 5), c char
  ZFmtShared shared{20, 2, 12, 0, vars, nls};
  ZFmtItem items[2] = {};
  ZFmtItem *itemp[2] = {&items[0], &items[1]};
  uint8_t out[32] = {}, work[64] = {}, trans[64] = {};
  ZFmtRecord rec{};
  void SetUp() override {
    g_utf16 = g_empty = g_refuse = g_overlong = false;
    g_conv_status = 0;
    g_made = 0;
    nls[ZNLS_TRANS_IN] = reinterpret_cast<uint64_t>(&new_in);
    nls[ZNLS_TRANS_OUT] = reinterpret_cast<uint64_t>(&new_out);
    for (auto &i : items) i.format = &fake_format;
    rec.outtext = out;
    rec.work = work;
    rec.transbuf = trans;
    rec.items = itemp;
    rec.shared = &shared;
  }
  std::string text() const { return std::string(reinterpret_cast<const char *>(out), rec.outlen); }
};

}  // namespace

TEST_F(Fmt, StatusesWithoutTableOrIndex) {
  rec.outlen = 77;
  for (int idx : {-1, 2}) EXPECT_EQ(zfmtvalue(&rec, idx), 2);
  EXPECT_EQ(rec.outlen, 77u);
  rec.shared = nullptr;
  EXPECT_EQ(zfmtvalue(&rec, 0), 1);
  EXPECT_EQ(rec.outlen, 77u);
}

TEST_F(Fmt, NumbersPlainAndConverted) {
  rec.number = 3.14159;
  ASSERT_EQ(zfmtvalue(&rec, 0), 0);
  EXPECT_EQ(text(), "3.14");
  EXPECT_EQ(items[0].width, 8u);  // display width without conversion
  // With output conversion: natural width, then right-aligned in the display width.
  items[0].outconv = 2;
  g_utf16 = true;
  rec.number = 12.5;
  ASSERT_EQ(zfmtvalue(&rec, 0), 0);
  EXPECT_EQ(items[0].width, 5u);
  EXPECT_EQ(text(), "   12.50");
  EXPECT_EQ(rec.outlen, 8u);
  EXPECT_EQ(g_made, 1);  // the transcoder is made once and kept
  ASSERT_EQ(zfmtvalue(&rec, 0), 0);
  EXPECT_EQ(g_made, 1);
  g_conv_status = 0x803fe807u;  // also "done"
  EXPECT_EQ(zfmtvalue(&rec, 0), 0);
  g_conv_status = 0x80000001u;
  EXPECT_EQ(zfmtvalue(&rec, 0), 4);
  EXPECT_EQ(rec.outlen, 0u);
}

TEST_F(Fmt, CharacterValuesAndFailures) {
  const char *v = "ab";
  rec.raw = reinterpret_cast<const uint8_t *>(v);
  rec.rawlen = 2;
  ASSERT_EQ(zfmtvalue(&rec, 1), 0);
  EXPECT_EQ(text(), "ab    ");
  items[1].inconv = items[1].outconv = 2;
  g_utf16 = true;
  ASSERT_EQ(zfmtvalue(&rec, 1), 0);
  EXPECT_EQ(items[1].valuelen, 2u);  // half the converted byte count
  EXPECT_EQ(text(), "ab    ");
  g_empty = true;
  EXPECT_EQ(zfmtvalue(&rec, 1), 3);
  EXPECT_EQ(rec.outlen, 0u);
  // A transcoder that cannot be made.
  rec.intrans = rec.outtrans = nullptr;
  g_empty = false;
  g_refuse = true;
  EXPECT_EQ(zfmtvalue(&rec, 1), 1);
}

TEST_F(Fmt, MoreTextThanTheBufferIsAFailure) {
  const char *v = "ab";
  rec.raw = reinterpret_cast<const uint8_t *>(v);
  rec.rawlen = 2;
  g_overlong = true;
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(zfmtvalue(&rec, 0), 3);
  EXPECT_EQ(zfmtvalue(&rec, 1), 3);
  EXPECT_EQ(rec.outlen, 0u);
  EXPECT_EQ(out[sizeof out - 1], '#');  // nothing copied
}

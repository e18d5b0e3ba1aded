// The host services of the effect machinery, as the real host answers them: effect names are
// measured and cut in characters of the session's UTF-8 encoding, name tokens are normalised,
// and parsed text lists give their items.
#include <gtest/gtest.h>

#include <cstring>

#include "design/zmodeleff.h"
#include "host/zsvc_core.h"
#include "host/zsvc_parse.h"
#include "stathost/core/host.h"
#include "tests/support/realhost.h"

using namespace stathost;

namespace {

// The host is a reference into real, so real must stay declared first: members are initialised in
// the order of their declaration. The fixture has the same name as the host class, hence the
// qualified type.
struct RealHost : ::testing::Test {
  hosttest::RealHost real{hosttest::RealHost::Areas};
  Host &host = real.host;
};

// The token only points at the text, which must outlive it; the string literals used here do.
ZToken tok(const char *text) {
  ZToken t{};
  t.kind = ZTK_NAMEX;
  t.len = static_cast<uint16_t>(std::strlen(text));
  t.text = text;
  return t;
}

TEST_F(RealHost, SessionEncodingIsUtf8) { EXPECT_EQ(zencmaxbytes(), 4); }

TEST_F(RealHost, NameTokensAreNormalised) {
  // A name literal loses its quotes and its n suffix, in either case, and the result is the length
  // of what remains. The last text has 36 characters: 32 of them and the terminator fill the
  // buffer of 33, and the result is -1 instead of a length.
  const struct {
    const char *text;
    int len;
    const char *name;
  } cases[] = {{"dose", 4, "dose"},
               {"'my var'n", 6, "my var"},
               {"\"x\"N", 1, "x"},
               {"abcdefghijklmnopqrstuvwxyz0123456789", -1, "abcdefghijklmnopqrstuvwxyz012345"}};
  for (const auto &c : cases) {
    ZToken t = tok(c.text);
    char buf[33];
    EXPECT_EQ(vxNameNormalize(&t, buf, 33, 102), c.len) << c.text;
    EXPECT_STREQ(buf, c.name);
  }
}

TEST_F(RealHost, CharactersOfTheSessionEncoding) {
  ZTextObj *obj = nullptr;
  ASSERT_EQ(vxNlsConvert(nullptr, 20, 0, &obj), 0);
  const char *s = "\xc3\xa9t\xc3\xa9\xe2\x82\xac";  // 4 characters, 8 bytes
  int64_t n = 0;
  EXPECT_EQ(vxTextCharCount(obj, s, 8, &n, 0, 0), 0);
  EXPECT_EQ(n, 4);
  ZTextDesc d{s, 8, 8, {0, 0}};
  // Byte lengths of the first k characters, which take 2, 1, 2 and 3 bytes. Asking for five
  // characters of a text that has four gives its whole 8 bytes.
  const int64_t bytes[] = {0, 2, 3, 5, 8, 8};
  for (int k = 0; k <= 5; ++k) EXPECT_EQ(vxTextCharBytes(obj, &d, k, 0), bytes[k]) << k;
  vxTextObjRelease(obj);
}

TEST_F(RealHost, TextListItems) {
  // The characters follow the header in the same block, which is therefore allocated with the
  // text's length added; the test frees the blocks itself at the end.
  auto text = [](const char *s) {
    auto *t = static_cast<ZStmtText *>(std::calloc(1, sizeof(ZStmtText) + std::strlen(s)));
    t->len = static_cast<uint16_t>(std::strlen(s));
    std::memcpy(t->text, s, t->len);
    return t;
  };
  ZStmtText *items[2] = {text("lo"), text("high")};
  ZStmtSlot slot{};
  slot.set = ZSLOT_LIST;
  slot.value.list.count = 2;
  slot.ptr = items;
  int32_t len = 0;
  const char *item = vxListItemGet(&slot, 1, &len);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(std::string(item, len), "high");
  // Indexes run from 0, so 2 is one past the end; it and a negative index give null.
  EXPECT_EQ(vxListItemGet(&slot, 2, &len), nullptr);
  EXPECT_EQ(vxListItemGet(&slot, -1, &len), nullptr);
  for (auto *t : items) std::free(t);
}

} // namespace

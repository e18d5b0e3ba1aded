// The module entry, its image-information block and descriptor, and module loading.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>

#include "stathost/core/host.h"
#include "tests/support/realhost.h"
#include "stathost/core/module.h"

using namespace stathost;

namespace {

// The good and the faulty builds share one file name, so a case chooses its module by the
// directory macro it passes.
std::string lib(const char *dir) { return std::string(dir) + "/libmyrvelmo.so"; }

// Members are initialized in the order they are declared, so real must stay above host, which is a
// reference into it. Swapping the two would bind host to an object not yet constructed.
struct Loaded {
  hosttest::RealHost real{hosttest::RealHost::Core};
  Host &host = real.host;
};

} // namespace

// The block is read at fixed byte offsets with memcpy, not through ZImageInfo's fields. A change
// to the struct that both the module and the host pick up would still fail here.
TEST(ModuleEntry, ImageBlockAndDescriptorByteForByte) {
  Loaded l;
  std::string err;
  auto m = Module::load(l.host, lib(FAKEMOD_DIR), "myrvelmo", err);
  ASSERT_TRUE(m) << err;
  auto *b = reinterpret_cast<const unsigned char *>(m->image());
  // The marker is 22 characters followed by two zero bytes, 24 in all. memcmp is needed because a
  // string comparison would stop at the first zero.
  EXPECT_EQ(std::memcmp(b, "MYR_Image_Information=\0\0", 24), 0);
  uint32_t w;
  std::memcpy(&w, b + 0x18, 4);
  EXPECT_EQ(w, 0xB0BDEBEDu);
  std::memcpy(&w, b + 0x1C, 4);
  EXPECT_EQ(w, 8u);
  EXPECT_EQ(std::memcmp(b + 0x68, "001\0\0\0\0\0", 8), 0);
  // Eleven characters with blanks at 3 and 6 is the shape of __DATE__, "Mmm dd yyyy". The date
  // itself changes with each build, so only its shape can be checked.
  const char *date = reinterpret_cast<const char *>(b + 0x3A);
  EXPECT_EQ(std::strlen(date), 11u);
  EXPECT_EQ(date[3], ' ');
  EXPECT_EQ(date[6], ' ');
  const void *list;
  std::memcpy(&list, b + 0x58, 8);
  EXPECT_EQ(list, static_cast<const void *>(b + 0x70));   // the list follows the block
  auto *entries = static_cast<const uint64_t *>(list);
  // The list is one descriptor address and then a zero that ends it.
  EXPECT_NE(entries[0], 0u);
  EXPECT_EQ(entries[1], 0u);
  auto *d = reinterpret_cast<const unsigned char *>(entries[0]);
  EXPECT_EQ(std::memcmp(d + 0x0C, "myrvelmo", 8), 0);
  uint16_t h[2];
  std::memcpy(h, d, 4);
  EXPECT_EQ(h[0], 0);
  EXPECT_EQ(h[1], 0xFFFF);
  // These four words start right after the 8-byte entry address at 0x18, hence offset 0x20.
  uint32_t words[4];
  std::memcpy(words, d + 0x20, 16);
  EXPECT_EQ(words[0], 3u);
  EXPECT_EQ(words[1], 9683u);
  EXPECT_EQ(words[2], 1151246u);
  EXPECT_EQ(words[3], 15u);
  uint64_t entry;
  std::memcpy(&entry, d + 0x18, 8);
  EXPECT_EQ(entry, reinterpret_cast<uint64_t>(m->entry()));
  EXPECT_NE(entry, 0u);
  const char *notice;
  std::memcpy(&notice, b + 0x60, 8);
  EXPECT_GT(std::strlen(notice), 0u);
}

TEST(ModuleEntry, VersionRecordIsExactly208Bytes) {
  Loaded l;
  std::string err;
  auto m = Module::load(l.host, lib(FAKEMOD_DIR), "myrvelmo", err);
  ASSERT_TRUE(m) << err;
  auto ver = reinterpret_cast<ZVerFn>(dlsym(m->handle(), "vxvercn1"));
  unsigned char buf[300];
  // The fill byte shows how far the call writes: bytes 208 to 299 must still hold 0xAB afterwards,
  // and at least one of the first 208 must have changed.
  std::memset(buf, 0xAB, sizeof buf);
  ver(buf);
  for (size_t i = 208; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0xAB) << i;
  EXPECT_NE(std::memcmp(buf, std::string(208, '\xAB').data(), 208), 0);
}

TEST(ModuleEntry, SecondMcnMainReplacesTheContextAndReturnsTheSameBlock) {
  Loaded a, b;
  std::string err;
  auto m = Module::load(a.host, lib(FAKEMOD_DIR), "myrvelmo", err);
  ASSERT_TRUE(m) << err;
  // The export is called directly with the second host's context, on a library that Module::load
  // has already entered with the first. The block's address must not depend on which context was
  // given.
  auto mcn = reinterpret_cast<ZMcnMainFn>(dlsym(m->handle(), "mcn_main"));
  const ZImageInfo *again = mcn(b.host.ctx(), m->handle());
  EXPECT_EQ(again, m->image());
}

TEST(ModuleLoad, FaultyModulesAreRefusedWithAReason) {
  Loaded l;
  struct Case { std::string path; const char *why; };
  const Case cases[] = {
      {lib(BADMOD_MAGIC_DIR), "magic number is 0xB0BDEBEE"},
      {lib(BADMOD_NOEXPORT_DIR), "does not export vxvercn1"},
      {"/nonexistent/libmyrvelmo.so", "cannot be opened"},
  };
  // A refusal must give both its cause and the path, so that a user with several module
  // directories can tell which file was at fault.
  for (const auto &c : cases) {
    std::string err;
    EXPECT_FALSE(Module::load(l.host, c.path, "myrvelmo", err));
    EXPECT_NE(err.find(c.why), std::string::npos) << err;
    EXPECT_NE(err.find(c.path), std::string::npos) << err;
  }
  std::string err;
  // The library is good but is asked for under another name. The message gives the name found in
  // the module, not just the one requested.
  EXPECT_FALSE(Module::load(l.host, lib(FAKEMOD_DIR), "myrlmrbr", err));
  EXPECT_NE(err.find("names the module 'myrvelmo'"), std::string::npos) << err;
}

TEST(ModuleLoad, ImageBlockChecks) {
  // Static storage lets the captureless lambdas below use desc, and keeps its address valid in
  // every block they fill. The plus sign turns the entry lambda into a plain function pointer.
  static ZModuleDescriptor desc = {0, 0xFFFF, 0x400, 0x400, {'m', 'y', 'r', 'v', 'e', 'l', 'm', 'o'},
                                   {0, 0, 0, 0}, +[]() { return 0; }, 3, 9683, 1151246, 15};
  // The block is returned by value, so the descriptors pointer is left to the caller: set here, it
  // could point into a local that is gone.
  auto good = [] {
    ZImageBlock b{};
    std::memcpy(b.info.marker, "MYR_Image_Information=", 22);
    b.info.magic = ZIMAGE_MAGIC;
    b.info.eight = 8;
    std::strcpy(b.info.release, "1.0");
    std::memcpy(b.info.version, "001", 4);
    b.list[0] = &desc;
    return b;
  };
  struct Case { void (*spoil)(ZImageBlock &); const char *why; };
  // Each case spoils one field of a good block, so the text found can only come from that field's
  // check. The first spoils nothing and must pass.
  const Case cases[] = {
      {[](ZImageBlock &) {}, ""},
      {[](ZImageBlock &b) { b.info.marker[0] = 'X'; }, "marker"},
      {[](ZImageBlock &b) { b.info.zero1[1] = 1; }, "two zero bytes"},
      {[](ZImageBlock &b) { b.info.eight = 9; }, "layout word"},
      {[](ZImageBlock &b) { std::memset(b.info.release, 'x', 6); }, "release text"},
      {[](ZImageBlock &b) { b.info.version[2] = '2'; }, "version"},
      {[](ZImageBlock &b) { b.list[0] = nullptr; }, "no module descriptor"},
      {[](ZImageBlock &b) { b.list[1] = &desc; }, "more than one"},
  };
  for (const auto &c : cases) {
    ZImageBlock b = good();
    b.info.descriptors = nullptr;
    c.spoil(b);
    // Set after spoiling, so that it points to this copy's own list, with whatever the case did to
    // list[0] or list[1].
    b.info.descriptors = b.list;
    std::string why = validate_image(&b.info, "myrvelmo");
    // An empty text from validate_image means the block is accepted. This case needs an exact
    // comparison, since find("") succeeds in any string.
    if (!*c.why) {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
  EXPECT_NE(validate_image(nullptr, "myrvelmo"), "");
  // Copies are altered, not desc itself, because desc is static and shared by the blocks that
  // good() makes.
  ZModuleDescriptor noentry = desc;
  noentry.entry = nullptr;
  ZImageBlock b = good();
  b.list[0] = &noentry;
  b.info.descriptors = b.list;
  EXPECT_NE(validate_image(&b.info, "myrvelmo").find("no procedure entry"), std::string::npos);
  ZModuleDescriptor odd = desc;
  odd.word_b = 1;
  b.list[0] = &odd;
  EXPECT_NE(validate_image(&b.info, "myrvelmo").find("fixed fields"), std::string::npos);
}

// Device descriptions in the device catalogs (zgdevcatalog, zgdevlookup) and the host task-list
// walk (zhostlistwalk), on the test host with a small table of catalog entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "host/zsvc_core.h"
#include "host/zsvc_gfx.h"
#include "host/zsvc_parse.h"
#include "plots/device/zgdev.h"
#include "tests/support/fakes.h"
#include "tests/support/testhost.h"

namespace {

// Runs the device lookups and the host task-list walk against fake host services. The fakes answer
// from g_entries, a table the catalog tests fill, and note in globals which libraries were walked
// and how many entries are open. The fixture installs the fakes and clears the globals before a
// test body runs, so a test fills the table, makes its call and then reads the globals. Memory
// comes from a CountPool, whose set of live blocks and count of frees show what was given back.
struct Entry {
  std::string lib, catalog, name, type, tag;
  std::vector<uint8_t> data;
};
std::vector<Entry> g_entries;
std::vector<std::string> g_walked;   // libraries whose catalog was walked, in order
// g_open rises on open and falls on release, so 0 after a call means the two balanced. g_next
// counts listing calls; a count that stands still shows that no catalog was listed.
int g_open = 0, g_next = 0;

// Gives exactly 8 characters, blank-filled or cut, because the fakes receive names as 8 bytes
// without a terminator: "DEV" becomes "DEV" and five blanks.
std::string pad8(const std::string &s) { return (s + "        ").substr(0, 8); }

int32_t entrynext(const char *lib, const char *cat, ZEntryInfo *info) {
  g_next++;
  const std::string l(lib, 8), c(cat, 8);
  // Position 0 marks the start of a walk, so a library is noted once however many entries it
  // lists.
  if (info->position == 0) g_walked.push_back(l);
  uint64_t k = 0;
  for (const Entry &e : g_entries) {
    if (pad8(e.lib) != l || pad8(e.catalog) != c) continue;
    // k counts matching entries only. At position 1 the first match is passed over (0 < 1), the
    // second is returned (1 < 1 fails) and position becomes 2.
    if (k++ < info->position) continue;
    std::memcpy(info->name, pad8(e.name).data(), 8);
    std::memcpy(info->type, pad8(e.type).data(), 8);
    info->position++;
    return 0;
  }
  return 1;
}
// The handle points into g_entries, so the table must not change while an entry is open.
int32_t entryopen(const char *lib, const char *cat, const char *name, const char *type, void **h) {
  for (Entry &e : g_entries)
    if (pad8(e.lib) == std::string(lib, 8) && pad8(e.catalog) == std::string(cat, 8) &&
        pad8(e.name) == std::string(name, 8) && pad8(e.type) == std::string(type, 8)) {
      *h = &e;
      g_open++;
      return 0;
    }
  return 1;
}
int32_t entryattr(void *h, ZEntryAttr *a) {
  const Entry *e = static_cast<Entry *>(h);
  a->length = e->data.size();
  std::memcpy(a->tag, pad8(e->tag).data(), 8);
  return 0;
}
int32_t entryread(void *h, void *buf, int64_t len, int64_t *got) {
  const Entry *e = static_cast<Entry *>(h);
  *got = std::min<int64_t>(len, int64_t(e->data.size()));
  // No more than the entry holds is copied: a 2-byte entry read with room for 4 sets *got to 2 and
  // leaves the rest of the buffer as it was.
  std::memcpy(buf, e->data.data(), size_t(*got));
  return 0;
}
void entryrelease(void *) { g_open--; }
void upcase(char *t, int64_t n) {
  for (int64_t i = 0; i < n; i++) t[i] = char(std::toupper(static_cast<unsigned char>(t[i])));
}

// A pool from the heap that counts what it frees.
struct CountPool {
  // Must stay the first member: cpalloc and cpfree cast the ZPool pointer back to the CountPool
  // around it.
  ZPool pool;
  std::set<void *> live;
  int frees = 0;
};
void *cpalloc(ZPool *p, uint64_t size, uint32_t) {
  // Zeroed memory matters to the task-list test, which leaves the last block's next pointer unset
  // and relies on it being null.
  void *b = std::calloc(1, size);
  reinterpret_cast<CountPool *>(p)->live.insert(b);
  return b;
}
void cpfree(ZPool *p, void *b, int64_t, uint32_t) {
  auto *cp = reinterpret_cast<CountPool *>(p);
  // erase gives 1 for a live block and 0 for one already freed or never handed out here.
  EXPECT_EQ(cp->live.erase(b), 1u) << "a block freed twice or not from this pool";
  cp->frees++;
  std::free(b);
}

int g_section = -1;
void *proccurrent() { return &g_section; }
void sectionbegin(void *, int32_t section, int32_t) { g_section = section; }

std::vector<uint8_t> word(uint32_t v, char first = 0) {
  std::vector<uint8_t> d(4);
  std::memcpy(d.data(), &v, 4);
  if (first) d[0] = uint8_t(first);
  return d;
}

class DevCatalog : public ::testing::Test {
protected:
  TestHost th;
  CountPool cp{{&cpalloc, &cpfree}, {}, 0};
  void SetUp() override {
    th.set(vxEntryNext_V, vxEntryNext_S, reinterpret_cast<void *>(&entrynext));
    th.set(vxEntryOpen_V, vxEntryOpen_S, reinterpret_cast<void *>(&entryopen));
    th.set(vxEntryAttrGet_V, vxEntryAttrGet_S, reinterpret_cast<void *>(&entryattr));
    th.set(vxEntryRead_V, vxEntryRead_S, reinterpret_cast<void *>(&entryread));
    th.set(vxEntryRelease_V, vxEntryRelease_S, reinterpret_cast<void *>(&entryrelease));
    th.set(vxTextUpcase_V, vxTextUpcase_S, reinterpret_cast<void *>(&upcase));
    fakes::install_messages(th);
    fakes::install_no_memory(th);
    th.set(vxProcCurrentGet_V, vxProcCurrentGet_S, reinterpret_cast<void *>(&proccurrent));
    th.set(vxStmtSectionBegin_V, vxStmtSectionBegin_S, reinterpret_cast<void *>(&sectionbegin));
    g_entries.clear();
    g_walked.clear();
    fakes::reset();
    g_open = g_next = 0;
  }
  void TearDown() override {
    // Blocks still live are freed after the test body has made its own checks on them.
    for (void *b : cp.live) std::free(b);
  }
};

// The expected search order. Names are compared at 8 characters, hence the trailing blank in the
// last one.
const std::vector<std::string> kAllLibs = {"GDEVICE0", "GDEVICE1", "GDEVICE2", "GDEVICE3",
                                           "GDEVICE4", "GDEVICE5", "GDEVICE6", "GDEVICE7",
                                           "GDEVICE8", "GDEVICE9", "MYRHELP "};

// The walked count shows where the search stops: a hit in GDEVICE3 ends it after 4 libraries, a
// miss goes through all 11. The entry too short for a word yields 0 yet still ends the search,
// after 1.
TEST_F(DevCatalog, WalkOrderAndTheEntryRead) {
  struct Case {
    const char *what;
    std::vector<Entry> entries;
    std::string name;
    uint32_t want;
    size_t walked;   // libraries walked
  } cases[] = {
      {"GDEVICE3 before GDEVICE7 and the help library",
       {{"MYRHELP", "DEVICES", "PLOTTER", "DEV", "", word(9)},
        {"GDEVICE7", "DEVICES", "PLOTTER", "DEV", "", word(7)},
        {"GDEVICE3", "DEVICES", "PLOTTER", "DEV", "", word(3)}},
       "PLOTTER", 3, 4},
      {"only the help library", {{"MYRHELP", "DEVICES", "PLOTTER", "DEV", "", word(9)}}, "PLOTTER", 9, 11},
      {"cut at a NUL, trailing blanks dropped",
       {{"GDEVICE0", "DEVICES", "PLOT", "DEV", "", word(5)}}, std::string("PLOT  \0XY", 9), 5, 1},
      {"another type or catalog is not a device",
       {{"GDEVICE0", "DEVICES", "PLOTTER", "FONT", "", word(1)},
        {"GDEVICE1", "OTHER", "PLOTTER", "DEV", "", word(2)}},
       "PLOTTER", 0, 11},
      {"an entry too short to hold a word", {{"GDEVICE0", "DEVICES", "PLOTTER", "DEV", "", {1, 2}}}, "PLOTTER", 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_entries = c.entries;
    g_walked.clear();
    // The length is passed apart from the text, so the name with a NUL inside arrives with all 9
    // characters.
    EXPECT_EQ(zgdevcatalog(c.name.data(), int32_t(c.name.size())), c.want);
    ASSERT_EQ(g_walked.size(), c.walked);
    for (size_t k = 0; k < c.walked; k++) EXPECT_EQ(g_walked[k], kAllLibs[k]);
    EXPECT_EQ(g_open, 0) << "every opened entry is released";
  }
}

TEST_F(DevCatalog, LookupCachesByUpperCasedName) {
  std::vector<uint8_t> desc(40, 'd');
  desc[0] = 'X';
  std::vector<uint8_t> old(40, 'o');
  old[0] = 'X';
  // The version6 entry sits in an earlier library, so a search by name alone would stop at it; the
  // fill letters 'o' and 'd' tell which one was read.
  g_entries = {{"GDEVICE0", "DEVICES", "PLOTTER", "DEV", "version6", old},
               {"GDEVICE2", "DEVICES", "PLOTTER", "DEV", "version7", desc}};
  ZGfxDevCache cache{nullptr, &cp.pool};
  ZGfxDevDesc *d = nullptr;
  ASSERT_EQ(zgdevlookup(&cache, "plotter", 7, &d), 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::string(d->name, 8), "PLOTTER ");
  EXPECT_EQ(d->format, 'X');
  EXPECT_EQ(d->data[0], 'd') << "the description tagged version7 is read, not the older one";
  EXPECT_EQ(g_open, 0);
  // The second look-up is answered from the cache.
  const int nexts = g_next;
  ZGfxDevDesc *again = nullptr;
  // Upper case and a trailing blank must lead to the same cache key as "plotter" with length 7.
  ASSERT_EQ(zgdevlookup(&cache, "PLOTTER ", 8, &again), 0);
  EXPECT_EQ(again, d);
  EXPECT_EQ(g_next, nexts);
  // Not found anywhere.
  EXPECT_EQ(zgdevlookup(&cache, "NONE", 4, &again), 1);
  // again still held the cached description, so null here shows that a miss resets the output.
  EXPECT_EQ(again, nullptr);
  EXPECT_TRUE(fakes::messages().empty());
}

TEST_F(DevCatalog, BadFormatByteIs214_14) {
  std::vector<uint8_t> desc(40, 'd');
  desc[0] = 'Y';
  g_entries = {{"GDEVICE5", "DEVICES", "PLOTTER", "DEV", "version7", desc}};
  ZGfxDevCache cache{nullptr, &cp.pool};
  ZGfxDevDesc *d = nullptr;
  EXPECT_EQ(zgdevlookup(&cache, "PLOTTER", 7, &d), 14);
  EXPECT_EQ(d, nullptr);
  ASSERT_EQ(fakes::messages().size(), 1u);
  EXPECT_EQ(fakes::pairs()[0], std::make_pair(214, 14));
  EXPECT_EQ(cache.head, nullptr) << "a refused description is not cached";
  EXPECT_TRUE(cp.live.empty());
  EXPECT_EQ(g_open, 0);
}

TEST_F(DevCatalog, TaskListWalkFreesEveryBuffer) {
  auto block = [&](uint32_t places) {
    // A 16-byte head and 16 bytes a place: 7 places take 128 bytes.
    auto *b = static_cast<ZHostListBlock *>(cpalloc(&cp.pool, 16 + 16 * uint64_t(places), 0));
    b->count = places;
    return b;
  };
  auto buffer = [&] { return cpalloc(&cp.pool, 24, 0); };
  ZHostListBlock *b1 = block(7), *b2 = block(2);
  b1->next = b2;
  // F, D (two places: the second holds a stray pointer that is not a buffer), V, M (two), Z
  // without a buffer; then G and an unknown kind.
  int stray = 0;
  b1->places[0] = {'F', {}, buffer()};
  b1->places[1] = {'D', {}, nullptr};
  // Marked 'F', a kind whose buffer is freed, so a walk that took this second place of 'D' as an
  // item would hand stray to cpfree and fail there.
  b1->places[2] = {'F', {}, &stray};
  b1->places[3] = {'V', {}, buffer()};
  b1->places[4] = {'M', {}, nullptr};
  b1->places[5] = {'G', {}, &stray};
  b1->places[6] = {'Z', {}, nullptr};
  b2->places[0] = {'G', {}, buffer()};
  b2->places[1] = {'Q', {}, &stray};
  ZHostList list{b1, &cp.pool};
  // Set away from 24, so the value checked below can only come from this walk.
  g_section = -1;
  zhostlistwalk(&list);
  EXPECT_EQ(g_section, 24);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_TRUE(cp.live.empty()) << cp.live.size() << " blocks not freed";
  EXPECT_EQ(cp.frees, 5);   // three buffers and two blocks
  // An empty list only begins the section.
  zhostlistwalk(&list);
  EXPECT_EQ(cp.frees, 5);
}

}  // namespace

// The message catalogue and the log; the host's folder scans short of memory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>

#include "stathost/core/files.h"
#include "stathost/core/messages.h"
#include "stathost/core/wformat.h"
#include "tests/support/allocfail.h"

using namespace stathost;

TEST(Catalogue, ReadsGoodLinesAndReportsFaults) {
  Catalogue c;
  std::vector<std::string> errs;
  const char *text =
      "# comment\n"
      "\n"
      "7\t1\tN\tPlain note.\n"
      "7\t2\tW\tVariable %.*s has %d levels; alpha is %g.\\nSecond line.\n"
      "7\t3\tE\tWord %s.\r\n"
      "7\t1\tE\tduplicate\n"
      "7\tx\tE\tbad number\n"
      "7\t4\tQ\tbad severity\n"
      "7\t5\tE\tdangerous %n\n"
      "7\t6 no tabs\n"
      "7\t7\tE\tUTF-16 %.*S outside the toolkit statuses\n"
      "9\t7\tE\tUTF-16 %.*S in a toolkit status\n";
  EXPECT_FALSE(c.load_text(text, "t.msg", errs));
  EXPECT_EQ(c.size(), 4u);
  ASSERT_EQ(errs.size(), 6u);
  EXPECT_EQ(errs[0].rfind("t.msg:6: message 7/1 is already given at t.msg:3", 0), 0u) << errs[0];
  EXPECT_EQ(errs[1].rfind("t.msg:7:", 0), 0u);
  EXPECT_EQ(errs[4].rfind("t.msg:10:", 0), 0u);
  EXPECT_EQ(errs[5].rfind("t.msg:11:", 0), 0u);
  const Message *m = c.find(7, 2);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->severity, Severity::Warning);
  EXPECT_EQ(c.format(7, 2, 3, "AGEX", 4, 0.05), "Variable AGE has 4 levels; alpha is 0.05.\nSecond line.");
  EXPECT_EQ(c.format(7, 3, "CLASS"), "Word CLASS.");
  EXPECT_EQ(c.format(8, 9), "Message 8/9 is not in the message catalogue.");
  EXPECT_EQ(c.find(7, 3)->severity, Severity::Error);
}

// R marks a note that the reports show beside the warnings and errors: a NOTE, as N is.
TEST(Catalogue, ReportedNotesAreMarkedWhereTheyAreWritten) {
  Catalogue c;
  std::vector<std::string> errs;
  EXPECT_TRUE(
      c.load_text("7\t1\tR\tShown in the reports.\n7\t2\tN\tIn the log only.\n", "t.msg", errs));
  ASSERT_NE(c.find(7, 1), nullptr);
  EXPECT_EQ(c.find(7, 1)->severity, Severity::Note);
  EXPECT_TRUE(c.reported(7, 1));
  EXPECT_EQ(c.find(7, 2)->severity, Severity::Note);
  EXPECT_FALSE(c.reported(7, 2));
  EXPECT_FALSE(c.reported(7, 3));  // not in the catalogue
}

TEST(Catalogue, ConversionsAllowed) {
  struct Case { const char *f; bool ok; };
  const Case cases[] = {{"%d %i %u %x %5.2f %-8s %.*s %lld %g %%", true}, {"%S", true},
                        {"%n", false}, {"%", false}, {"%y", false}, {"100%", false}, {"%.*S", true}};
  for (const auto &c : cases) EXPECT_EQ(Catalogue::format_ok(c.f), c.ok) << c.f;
}

TEST(Catalogue, ShippedFilesLoadWithoutFaults) {
  Catalogue c;
  std::vector<std::string> errs;
  EXPECT_TRUE(c.load_dir(VELMORA_SOURCE_DIR "/stathost/messages", errs));
  for (const auto &e : errs) ADD_FAILURE() << e;
  EXPECT_NE(c.find(1, 10), nullptr);
  std::vector<std::string> none;
  EXPECT_FALSE(Catalogue().load_dir("/nonexistent/messages", none));
  EXPECT_EQ(none.size(), 1u);
}

TEST(Log, SeverityPrefixesAndContinuationLines) {
  std::ostringstream out;
  Log log(&out);
  log.note("first");
  log.warning("two\nlines");
  log.errorf("code %d", 1016);
  log.line("plain");
  log.write(Severity::Note, "catalogued", 7, 1);
  EXPECT_EQ(out.str(), "NOTE: first\nWARNING: two\n         lines\nERROR: code 1016\nplain\n"
                       "NOTE: catalogued\n");
  EXPECT_EQ(log.count(Severity::Note), 2);
  EXPECT_EQ(log.entries()[4].set, 7);
  EXPECT_EQ(log.entries()[2].text, "code 1016");
}

// A log that does not keep its lines (a long run writing to its log file) still counts them and
// knows which catalogued messages were written.
TEST(Log, CountsWithoutKeepingLines) {
  std::ostringstream out;
  Log log(&out);
  log.keep_entries(false);
  for (int i = 0; i < 1000; ++i) log.write(Severity::Error, "again", 3, 209);
  log.note("done");
  EXPECT_TRUE(log.entries().empty());
  EXPECT_EQ(log.count(Severity::Error), 1000);
  EXPECT_EQ(log.count(Severity::Note), 1);
  EXPECT_TRUE(log.issued(3, 209));
  EXPECT_FALSE(log.issued(1, 29));
  EXPECT_EQ(out.str().size(), 1000 * std::string("ERROR: again\n").size() + std::string("NOTE: done\n").size());
  log.clear();
  EXPECT_EQ(log.count(Severity::Error), 0);
  EXPECT_FALSE(log.issued(3, 209));
}

// A catalogue text whose conversions do not take its message's arguments (a %s where numbers
// are passed would crash the host) is a fault: the built-in text is used instead.
TEST(Catalogue, TextsMustTakeTheBuiltInArguments) {
  struct Case {
    const char *line;      // a text for message 1/10 (built in: "... %lld bytes ...") or 1/2
    bool ok;
    const char *expected;  // the text formatted with the built-in arguments
  } cases[] = {
      {"1\t10\tE\tNo memory for %lld bytes.", true, "No memory for 42 bytes."},
      {"1\t10\tE\tNo memory for %s bytes.", false, "Out of memory: a request for 42 bytes cannot be met."},
      {"1\t10\tE\tNo memory for %d bytes.", false, "Out of memory: a request for 42 bytes cannot be met."},
      {"1\t10\tE\tNo memory for %lld bytes in %s.", false, "Out of memory: a request for 42 bytes cannot be met."},
      {"1\t10\tE\tNo memory.", false, "Out of memory: a request for 42 bytes cannot be met."},
  };
  for (const auto &c : cases) {
    Catalogue cat;
    std::vector<std::string> errs;
    EXPECT_EQ(cat.load_text(c.line, "t.msg", errs), c.ok) << c.line;
    if (!c.ok) {
      ASSERT_EQ(errs.size(), 1u) << c.line;
      EXPECT_NE(errs[0].find("does not take the arguments of its built-in text"), std::string::npos) << errs[0];
    }
    EXPECT_EQ(cat.format(1, 10, 42LL), c.expected) << c.line;
  }
  EXPECT_EQ(Catalogue::arguments("%s %.*s %-5d %lld %zu %g %Lg %p %% %*d %S"), "sisiLLdDpiiw");
}

// A text substituted into a message is quoted whole up to 512 bytes; a longer one keeps its
// first 256 and last 160 bytes around the count of those left out, the cuts moved to the
// nearest whole UTF-8 character (inward at the head, outward at the tail).
TEST(Catalogue, LongTextsAreQuotedCut) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes: 256 falls inside the 86th
  auto times = [](const std::string &s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string text, quoted;
  } cases[] = {
      {std::string(512, 'a'), std::string(512, 'a')},
      {std::string(513, 'a'),
       std::string(256, 'a') + "...(97 bytes not shown)..." + std::string(160, 'a')},
      {"<" + std::string(1 << 20, 'b') + ">", "<" + std::string(255, 'b') +
                                                  "...(1048162 bytes not shown)..." +
                                                  std::string(159, 'b') + ">"},
      // 85 characters (255 bytes) at the head; 160 bytes at the tail start inside a character:
      // 53 whole ones (159 bytes) are kept.
      {times(euro, 400), times(euro, 85) + "...(786 bytes not shown)..." + times(euro, 53)},
  };
  for (const auto &c : cases) EXPECT_EQ(quote_cut(c.text), c.quoted) << c.text.size();

  // Every text argument of a catalogued message is cut so; the other conversions are printf's.
  Catalogue cat;
  std::vector<std::string> errs;
  ASSERT_TRUE(cat.load_text("7\t1\tE\t[%s] [%.*s] [%-6s|%6.2s] %d %5.3f %lld %c %x %% [%.3s] %g\n",
                            "t.msg", errs));
  const std::string long_text(2000, 'z');
  EXPECT_EQ(cat.format(7, 1, long_text.c_str(), 600, long_text.c_str(), "ab", "xyz", -7, 3.14159,
                       1LL << 40, 'q', 255, static_cast<const char *>(nullptr), 1e-20),
            "[" + quote_cut(long_text) + "] [" + quote_cut(long_text.substr(0, 600)) +
                "] [ab    |    xy] -7 3.142 1099511627776 q ff % [] 1e-20");
}

// The toolkit's log formats (UTF-16 or narrow): UTF-16 text for %s and %S, narrow text for %hs,
// a length and a text for %.*S, padded by a width; the numeric conversions as printf's; a
// conversion that it does not render, or that the format ends inside, stands as written.
namespace {
std::u16string wide(const char16_t *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::u16string s = wformat(fmt, &ap);
  va_end(ap);
  return s;
}
std::u16string narrow(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::u16string s = wformat(fmt, &ap);
  va_end(ap);
  return s;
}
}  // namespace

TEST(WideFormat, ConversionsOfTheToolkitsLogFormats) {
  EXPECT_EQ(wide(u"[%s] [%S] [%hs] [%.*S] [%5S|%-5S] [%.2hs]", u"ab", u"\u00e9t\u00e9", "nar", 2,
                 u"xyz", u"r", u"l", "cut"),
            u"[ab] [\u00e9t\u00e9] [nar] [xy] [    r|l    ] [cu]");
  EXPECT_EQ(wide(u"%d %i %ld %lld %u %x %X %o %5.2f %g %e %c %% %5d|%-5d|%05d %*d", -3, 4,
                 1LL << 40, -(1LL << 41), 7u, 255u, 255u, 8u, 3.14159, 1e-20, 2.5, int('q'), 42, 42,
                 42, 4, 7),
            u"-3 4 1099511627776 -2199023255552 7 ff FF 10  3.14 1e-20 2.500000e+00 q %    42|42   "
            u"|00042    7");
  EXPECT_EQ(wide(u"%S and %s", static_cast<const char16_t *>(nullptr),
                 static_cast<const char16_t *>(nullptr)),
            u"(null) and (null)");
  EXPECT_EQ(wide(u"%y stays, %Lf too, and the end %5"), u"%y stays, %Lf too, and the end %5");
  EXPECT_EQ(narrow("status %d of %hs", 9, "zpudi"), u"status 9 of zpudi");
}

// The host's folder scans (the catalogue's, the removal of stale temporaries) short of memory at
// any of their allocations: std::bad_alloc for the caller to report, never an abort; with memory
// they read the folder whole.
TEST(FolderScans, AWantOfMemoryIsAnExceptionNotAnAbort) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("folderscans-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (int i = 0; i < 40; ++i)
    std::ofstream(dir / ("a-file-with-a-name-past-the-short-string-" + std::to_string(i) + ".msg"))
        << "1\t" << 900 + i << "\tN\tText " << i << ".\n";
  const struct {
    const char *what;
    std::function<bool()> scan;  // whether the scan read what it should
  } scans[] = {
      {"catalogue",
       [&] {
         Catalogue c;
         std::vector<std::string> errs;
         return c.load_dir(dir, errs) && c.find(1, 939) != nullptr;
       }},
      {"stale temporaries", [&] { return stathost::remove_stale_temporaries(dir), true; }},
      {"stale temporaries of a file",
       [&] { return stathost::remove_stale_temporaries_of((dir / "out.lst").string()), true; }},
  };
  for (const auto &s : scans) {
    SCOPED_TRACE(s.what);
    for (size_t k = 1;; ++k) {
      allocfail::FailingAllocation fail(k);
      bool read = false;
      try {
        read = s.scan();
      } catch (const std::bad_alloc &) {}
      if (!fail.failed()) {
        EXPECT_TRUE(read) << k;
        break;
      }
    }
  }
  std::filesystem::remove_all(dir);
}

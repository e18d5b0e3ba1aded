// Output data sets: atomic CSV writing, metadata and failure cases; round trip through the
// reader (special missing values included).
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "stathost/core/files.h"
#include "stathost/data/csv.h"
#include "stathost/data/library.h"
#include "stathost/data/missing.h"
#include "stathost/data/outds.h"
#include "tests/support/files.h"

using namespace stathost::data;
namespace fs = std::filesystem;

namespace {
struct TempDir {
  fs::path dir;
  TempDir() {
    dir = fs::temp_directory_path() / ("data_outds" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~TempDir() { fs::remove_all(dir); }
};

// Writes OUT.EST: one row x = X, the variable labelled LABEL ("": no metadata file needed).
void write_est(const Libraries &libs, const std::string &label, double x) {
  OutputDataSet o(libs, "out.est");
  size_t ix = o.define(Variable{"x", true, 8, label, {}});
  o.set_number(ix, x);
  o.emit_row();
  o.commit();
}

// write_est in a child process killed between the renames: the description replaced, the data
// not yet, the journal left. False when the child did not stop there.
bool killed_between_renames(const Libraries &libs, const std::string &label, double x) {
  pid_t pid = ::fork();
  if (pid == 0) {
    stathost::replace_together_between_renames = [] { ::_exit(0); };
    try {
      write_est(libs, label, x);
    } catch (...) {}
    ::_exit(1);
  }
  int status = -1;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The hidden files of DIR: journals, temporaries, backups and locks left.
std::string hidden_files(const fs::path &dir) {
  std::string names;
  for (auto &e : fs::directory_iterator(dir))
    if (e.path().filename().string()[0] == '.') names += " " + e.path().filename().string();
  return names;
}

// The label and value of x that OUT.EST reads as, or the error.
std::string read_est(const Libraries &libs) {
  try {
    DataSet d = libs.open("out.est");
    if (d.nobs != 1) return "rows: " + std::to_string(d.nobs);
    std::ostringstream out;
    out << d.vars[0].label << " " << d.number(0, 0);
    return out.str();
  } catch (const DataError &e) {
    return e.reason();
  }
}
}  // namespace

TEST(OutputDataSet, WritesAtomicallyAndRoundTrips) {
  TempDir t;
  Libraries libs;
  libs.bind("out", t.dir);
  {
    OutputDataSet o(libs, "out.Est");
    Variable x{"x", true, 8, "The x", *Format::parse("8.3")};
    Variable s{"s", false, 4, "", {}};
    size_t ix = o.define(x), is = o.define(s);
    EXPECT_THROW(o.define(Variable{"X", true, 8, "", {}}), DataError);
    o.set_number(ix, 0.1);
    o.set_text(is, "a,b\"cdef");  // cut to the length 4
    o.emit_row();
    o.set_number(ix, missing_value('R'));
    o.set_text(is, ".");
    o.emit_row();
    o.emit_row();
    o.set_text(is, "abc\xc3\xa9");  // cut to 4 before the two-byte letter, not inside it
    o.emit_row();
    o.commit();
  }
  EXPECT_EQ(slurp(t.dir / "est.csv"), "x,s\n0.1,\"a,b\"\"\"\n.R,\".\"\n,\n,abc\n");
  DataSet back = libs.open("OUT.EST");
  ASSERT_EQ(back.nobs, 4u);
  EXPECT_EQ(back.number(0, 0), 0.1);
  EXPECT_EQ(missing_code(back.number(1, 0)), 'R');
  EXPECT_EQ(back.text(0, 1), "a,b\"");
  EXPECT_EQ(back.text(1, 1), ".");
  EXPECT_EQ(back.vars[0].label, "The x");
  EXPECT_EQ(back.vars[0].format.name(), "8.3");
  EXPECT_EQ(back.vars[1].length, 4u);
  // Nothing else is left in the directory.
  int files = 0;
  for (auto &e : fs::directory_iterator(t.dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 2);
}

// A missing value is written as an empty field, which R's read.csv and pandas read as missing
// with their defaults; the special missing values keep their codes; the reader reads both
// back. Under VALIDVARNAME=ANY a name with a comma is quoted in the header and the metadata.
TEST(OutputDataSet, MissingValuesAndNamesAsOtherToolsReadThem) {
  TempDir t;
  Libraries libs;
  libs.bind("out", t.dir);
  libs.set_name_rule(NameRule::Any);
  {
    OutputDataSet o(libs, "out.post");
    size_t a = o.define(Variable{"a", true, 8, "", {}});
    size_t b = o.define(Variable{"b,c", true, 8, "B and C", {}});
    const double values[][2] = {{1.5, missing_value()}, {missing_value('A'), missing_value('_')},
                                {missing_value(), -2}};
    for (const auto &v : values) {
      o.set_number(a, v[0]);
      o.set_number(b, v[1]);
      o.emit_row();
    }
    o.commit();
  }
  EXPECT_EQ(slurp(t.dir / "post.csv"), "a,\"b,c\"\n1.5,\n.A,._\n,-2\n");
  EXPECT_NE(slurp(t.dir / "post.meta.csv").find("\"b,c\",num,8,B and C,"), std::string::npos);
  DataSet back = libs.open("out.post");
  ASSERT_EQ(back.vars.size(), 2u);
  EXPECT_EQ(back.vars[1].name, "b,c");
  EXPECT_EQ(back.vars[1].label, "B and C");
  const char codes[][2] = {{0, '.'}, {'A', '_'}, {'.', 0}};
  for (size_t r = 0; r < 3; ++r)
    for (size_t j = 0; j < 2; ++j)
      if (codes[r][j]) {
        EXPECT_EQ(missing_code(back.number(r, j)), codes[r][j]) << r << j;
      }
  EXPECT_EQ(back.number(0, 0), 1.5);
  EXPECT_EQ(back.number(2, 1), -2.0);
  // Under V7 the library refuses such a name in an output data set.
  libs.set_name_rule(NameRule::V7);
  OutputDataSet v7(libs, "out.v7");
  EXPECT_THROW(v7.define(Variable{"b,c", true, 8, "", {}}), DataError);
}

TEST(OutputDataSet, DiscardedStepLeavesTheOldFile) {
  TempDir t;
  Libraries libs;
  libs.bind("o", t.dir);
  std::ofstream(t.dir / "keep.csv") << "a\n1\n";
  {
    OutputDataSet o(libs, "o.keep");
    o.define(Variable{"b", true, 8, "", {}});
    o.emit_row();
    o.discard();
  }
  {
    OutputDataSet o(libs, "o.keep");  // dropped without commit: a failed step
    o.define(Variable{"b", true, 8, "", {}});
    o.emit_row();
  }
  EXPECT_EQ(slurp(t.dir / "keep.csv"), "a\n1\n");
}

TEST(OutputDataSet, BadNamesAndUnwritableDirectory) {
  TempDir t;
  Libraries libs;
  libs.bind("o", t.dir);
  for (const char *bad : {"o.../x", "o.a/b", "../etc.passwd", "o.", "toolonglib.x", "o.1abc", "nolib.x"})
    EXPECT_THROW(OutputDataSet(libs, bad), DataError) << bad;
  EXPECT_THROW(libs.bind("bad/name", t.dir), DataError);
  EXPECT_THROW(libs.bind("x", t.dir / "missing"), DataError);
  if (::geteuid() != 0) {
    fs::create_directories(t.dir / "ro");
    ::chmod((t.dir / "ro").c_str(), 0555);
    libs.bind("ro", t.dir / "ro");
    EXPECT_THROW(OutputDataSet(libs, "ro.x"), DataError);
  }
  // A rename target that cannot be replaced: nothing is left behind.
  fs::create_directories(t.dir / "dir.csv");
  OutputDataSet o(libs, "o.dir");
  o.define(Variable{"a", true, 8, "", {}});
  EXPECT_THROW(o.commit(), DataError);
  int files = 0;
  for (auto &e : fs::directory_iterator(t.dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 0);
}

TEST(Libraries, ResolvesNamesCaseBlind) {
  TempDir t;
  std::ofstream(t.dir / "Mixed.csv") << "a\n1\n";
  Libraries libs;
  libs.bind("d", t.dir);
  EXPECT_EQ(libs.open("D.MIXED").nobs, 1u);
  EXPECT_EQ(libs.open("d.mixed").libname, "D");
  try {
    libs.open("d.none");
    FAIL();
  } catch (const DataError &e) {
    EXPECT_NE(e.reason().find("data set D.none does not exist: library D is bound to " + t.dir.string() +
                              ", which holds no file none.csv"),
              std::string::npos)
        << e.what();
  }
  EXPECT_THROW(libs.open("q.x"), DataError);
}

// The data file and its metadata file are replaced together or not at all: with a folder in
// the place of either, the old pair stays as it was and no temporary is left. A temporary that
// a killed writer left (its process gone) is removed when the library is next written; one of
// a running writer is kept.
TEST(OutputDataSet, ReplacesDataAndMetadataTogether) {
  TempDir t;
  Libraries libs;
  libs.bind("out", t.dir);
  auto write = [&](const std::string &label) {
    OutputDataSet o(libs, "out.est");
    size_t ix = o.define(Variable{"x", true, 8, label, {}});
    o.set_number(ix, 2.5);
    o.emit_row();
    o.commit();
  };
  const std::string old_csv = "x\n1\n", old_meta = "name,type,length,label,format\nx,num,8,Old,\n";
  struct Case {
    const char *in_the_way;  // a folder made at this name
    const char *label;       // the new data set's label ("" : no metadata file needed)
  } cases[] = {{"est.meta.csv", "New"}, {"est.meta.csv", ""}, {"est.csv", "New"}};
  for (const auto &c : cases) {
    fs::remove_all(t.dir);
    fs::create_directories(t.dir);
    std::ofstream(t.dir / "est.csv") << old_csv;
    std::ofstream(t.dir / "est.meta.csv") << old_meta;
    fs::path way = t.dir / c.in_the_way;
    fs::path moved = t.dir / "aside";
    fs::rename(way, moved);
    fs::create_directories(way / "sub");
    EXPECT_THROW(write(c.label), DataError) << c.in_the_way << " " << c.label;
    fs::remove_all(way);
    fs::rename(moved, way);
    EXPECT_EQ(slurp(t.dir / "est.csv"), old_csv) << c.in_the_way << " " << c.label;
    EXPECT_EQ(slurp(t.dir / "est.meta.csv"), old_meta) << c.in_the_way << " " << c.label;
    size_t files = 0;
    for (auto &e : fs::directory_iterator(t.dir)) files += e.path().filename().string()[0] == '.';
    EXPECT_EQ(files, 0u) << "temporaries left";
  }
  // Leftovers are judged by their lock alone: a temporary and a backup whose lock is free go,
  // whatever process made them (one beyond pid_max, this one); one held by its writer stays
  // (this process's own, held through another descriptor, as another run's would be).
  using stathost::HiddenKind;
  const std::string gone[] = {
      stathost::hidden_name(HiddenKind::Temporary, "est.csv", 999999999, "Ab12Cd"),
      stathost::hidden_name(HiddenKind::Temporary, "est.csv", ::getpid(), "Zz99Yy"),
      stathost::hidden_name(HiddenKind::Backup, "est.meta.csv", ::getpid(), "0042")};
  for (const auto &n : gone) std::ofstream(t.dir / n) << "x\n";
  stathost::HeldFile held;
  ASSERT_EQ(stathost::new_temporary((t.dir / "est.csv").string(), held), "");
  write("New");
  for (const auto &n : gone) EXPECT_FALSE(fs::exists(t.dir / n)) << n;
  EXPECT_TRUE(fs::exists(held.path()));
  EXPECT_EQ(slurp(t.dir / "est.csv"), "x\n2.5\n");
  EXPECT_NE(slurp(t.dir / "est.meta.csv").find("New"), std::string::npos);
}

// A writer killed between the renames of the pair (the description replaced, the data not yet)
// leaves a journal; the next reader or writer of the library completes the change, so that the
// data and its description always belong together. A rename that fails puts the old pair back.
TEST(OutputDataSet, KillBetweenRenamesIsCompletedLater) {
  TempDir t;
  Libraries libs;
  libs.bind("out", t.dir);
  auto write = [&](const std::string &label, double x) { write_est(libs, label, x); };
  const std::string old_csv = "x\n1\n", old_meta = "name,type,length,label,format\nx,num,8,Old,\n";
  struct Case {
    const char *label;     // the new description's label ("": the old description is removed)
    bool next_is_write;    // the next use of the library writes (else it reads)
    bool earlier_journal;  // the journal as an earlier version wrote it (identities without device)
  } cases[] = {
      {"New", false, false}, {"", false, false}, {"New", true, false}, {"New", false, true}};
  for (const auto &c : cases) {
    fs::remove_all(t.dir);
    fs::create_directories(t.dir);
    std::ofstream(t.dir / "est.csv") << old_csv;
    std::ofstream(t.dir / "est.meta.csv") << old_meta;
    ASSERT_TRUE(killed_between_renames(libs, c.label, 2.5))
        << "the writer did not stop between the renames";
    if (c.earlier_journal)
      for (auto &e : fs::directory_iterator(t.dir)) {
        const auto h = stathost::parse_hidden(e.path().filename().string());
        if (!h || h->kind != stathost::HiddenKind::Journal) continue;
        const std::string text = slurp(e.path());
        const std::string earlier =
            std::regex_replace(text, std::regex("\\b\\d+,(\\d+,\\d+,-?\\d+)"), "$1");
        ASSERT_NE(earlier, text);
        std::ofstream(e.path(), std::ios::trunc) << earlier;
      }
    EXPECT_EQ(slurp(t.dir / "est.csv"), old_csv) << "the data file was replaced before the description";
    if (c.next_is_write) {
      write("Later", 3.5);
      EXPECT_EQ(slurp(t.dir / "est.csv"), "x\n3.5\n");
      EXPECT_NE(slurp(t.dir / "est.meta.csv").find("Later"), std::string::npos);
    } else {
      DataSet back = libs.open("out.est");
      ASSERT_EQ(back.nobs, 1u) << c.label;
      EXPECT_EQ(back.number(0, 0), 2.5) << c.label;
      EXPECT_EQ(back.vars[0].label, c.label);
      EXPECT_EQ(fs::exists(t.dir / "est.meta.csv"), *c.label != '\0');
    }
    EXPECT_EQ(hidden_files(t.dir), "")
        << "journal, temporaries or backups left (" << c.label << ")";
  }

  // The data file's rename fails (a folder took its place): the old description comes back.
  fs::remove_all(t.dir);
  fs::create_directories(t.dir);
  std::ofstream(t.dir / "est.csv") << old_csv;
  std::ofstream(t.dir / "est.meta.csv") << old_meta;
  static fs::path dir;
  dir = t.dir;
  stathost::replace_together_between_renames = [] {
    fs::rename(dir / "est.csv", dir / "aside");
    fs::create_directories(dir / "est.csv" / "sub");
  };
  EXPECT_THROW(write("New", 2.5), DataError);
  stathost::replace_together_between_renames = nullptr;
  EXPECT_EQ(slurp(t.dir / "est.meta.csv"), old_meta);
  fs::remove_all(t.dir / "est.csv");
  fs::rename(t.dir / "aside", t.dir / "est.csv");
  EXPECT_EQ(slurp(t.dir / "est.csv"), old_csv);
  EXPECT_EQ(hidden_files(t.dir), "");
}

// A writer held between its renames (as on a slow file system) holds the pair: a second writer
// of it waits and then replaces the whole pair, a reader waits and reads the first writer's
// whole pair; never the description of one and the data of another.
TEST(OutputDataSet, ReplacingAndReadingExcludeEachOther) {
  TempDir t;
  Libraries libs;
  libs.bind("out", t.dir);
  static int held[2], go[2], events[2];
  for (bool second_writes : {true, false}) {
    write_est(libs, "Old", 1);
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(events), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      stathost::replace_together_between_renames = [] {
        char c = 'h';
        if (::write(held[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(2);
      };
      try {
        write_est(libs, "First", 2);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(held[0], &c, 1), 1) << "the first writer did not reach its renames";
    // The second writer or reader runs on a thread; the parent learns that it waits, or that it
    // ended without waiting.
    stathost::file_group_lock_waiting = [] {
      char w = 'w';
      (void)!::write(events[1], &w, 1);
    };
    std::string second;
    std::thread other([&] {
      if (second_writes) {
        try {
          write_est(libs, "Second", 3);
        } catch (const DataError &e) {
          second = e.reason();
        }
      } else {
        second = read_est(libs);
      }
      char d = 'd';
      (void)!::write(events[1], &d, 1);
    });
    ASSERT_EQ(::read(events[0], &c, 1), 1);
    EXPECT_EQ(c, 'w') << (second_writes ? "the second writer" : "the reader") << " did not wait";
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    other.join();
    stathost::file_group_lock_waiting = nullptr;
    for (int fd : {held[0], held[1], go[0], go[1], events[0], events[1]}) ::close(fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (second_writes) {
      EXPECT_EQ(second, "");
      EXPECT_EQ(read_est(libs), "Second 3") << "the pair left is not the second writer's";
    } else {
      EXPECT_EQ(second, "First 2") << "the reader did not read the first writer's whole pair";
      EXPECT_EQ(read_est(libs), "First 2");
    }
    EXPECT_EQ(hidden_files(t.dir), "");
  }
}

// The journal of a writer killed between its renames is judged by the files' lock, not by the
// process id in its name (one that another process has, as a writer's in a container may): it
// is completed by the next reader. A journal that no longer describes the files is not
// carried out: beside a newer pair it is removed; when its new data file is gone, the old pair
// comes back from the backup.
TEST(OutputDataSet, InterruptedReplacementIsJudgedByItsLock) {
  TempDir t;
  Libraries libs;
  libs.bind("out", t.dir);
  auto kind = [](const fs::path &p) {
    const auto h = stathost::parse_hidden(p.filename().string());
    return h ? std::optional<stathost::HiddenKind>(h->kind) : std::nullopt;
  };
  auto journal = [&] {
    for (auto &e : fs::directory_iterator(t.dir))
      if (kind(e.path()) == stathost::HiddenKind::Journal) return e.path();
    return fs::path();
  };
  enum Then { PidAlive, NewerPair, DataTemporaryGone };
  struct Case {
    Then then;
    const char *reads;  // what OUT.EST reads as after
  } cases[] = {{PidAlive, "New 2"}, {NewerPair, "Newer 3"}, {DataTemporaryGone, "Old 1"}};
  for (const auto &c : cases) {
    fs::remove_all(t.dir);
    fs::create_directories(t.dir);
    write_est(libs, "Old", 1);
    ASSERT_TRUE(killed_between_renames(libs, "New", 2));
    fs::path j = journal();
    ASSERT_FALSE(j.empty());
    switch (c.then) {
    case PidAlive:  // the journal named after a process that runs: this one
      fs::rename(j, t.dir / stathost::hidden_name(stathost::HiddenKind::Journal, "est.meta.csv",
                                                  ::getpid()));
      break;
    case NewerPair: {
      // The journal, its data temporary and backup kept aside (the same files) while the
      // replacement is completed and a newer pair written, then put back.
      fs::create_directories(t.dir / "aside");
      std::vector<std::string> kept;
      for (auto &e : fs::directory_iterator(t.dir))
        if (kind(e.path()) && kind(e.path()) != stathost::HiddenKind::Lock) {
          kept.push_back(e.path().filename().string());
          fs::create_hard_link(e.path(), t.dir / "aside" / kept.back());
        }
      ASSERT_EQ(read_est(libs), "New 2");
      write_est(libs, "Newer", 3);
      for (const auto &n : kept) fs::rename(t.dir / "aside" / n, t.dir / n);
      fs::remove(t.dir / "aside");
      break;
    }
    case DataTemporaryGone:
      for (auto &e : fs::directory_iterator(t.dir)) {
        const auto h = stathost::parse_hidden(e.path().filename().string());
        if (h && h->of("est.csv") && h->kind != stathost::HiddenKind::Lock) fs::remove(e.path());
      }
      break;
    }
    EXPECT_EQ(read_est(libs), c.reads) << int(c.then);
    EXPECT_EQ(hidden_files(t.dir), "") << int(c.then);
  }
}

// A replacement left half done that the reader cannot complete (it cannot write the library) is
// named in the message, never read as the data of one pair with the description of another.
TEST(OutputDataSet, UncompletableReplacementIsNamed) {
  TempDir t;
  Libraries libs;
  libs.bind("out", t.dir);
  write_est(libs, "Old", 1);
  ASSERT_TRUE(killed_between_renames(libs, "New", 2));
  fs::permissions(t.dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  for (auto &e : fs::directory_iterator(t.dir))
    fs::permissions(e.path(), fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::add);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Root writes every folder: the reader takes the ids of nobody, or the folder is made
    // read-only.
    bool dropped = ::geteuid() == 0 ? ::setgid(65534) == 0 && ::setuid(65534) == 0
                                    : ::chmod(t.dir.c_str(), 0555) == 0;
    std::string got = dropped ? read_est(libs) : "the right to write could not be dropped";
    (void)!::write(out[1], got.data(), got.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  ::close(out[0]);
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::chmod(t.dir.c_str(), 0755);
  EXPECT_NE(got.find("data set OUT.est cannot be read: the replacement of est.meta.csv and est.csv "
                     "that a writer which stopped left half done cannot be completed: the file "
                     "cannot be replaced: Permission denied"),
            std::string::npos)
      << got;
  EXPECT_EQ(read_est(libs), "New 2") << "once the library can be written";
  EXPECT_EQ(hidden_files(t.dir), "");
}

// On a file system without locks (flock fails with ENOLCK, as on NFS without its lock daemon)
// data sets are written, replaced and read as elsewhere, and nothing is left behind: no lock
// file, no temporary.
TEST(OutputDataSet, WithoutLocksNothingIsLeftBehind) {
  TempDir t;
  Libraries libs;
  libs.bind("out", t.dir);
  stathost::file_lock_call = [](int, int) {
    errno = ENOLCK;
    return -1;
  };
  write_est(libs, "First", 1);
  EXPECT_EQ(read_est(libs), "First 1");
  write_est(libs, "Second", 2);  // replaces the data and its description together
  EXPECT_EQ(read_est(libs), "Second 2");
  write_est(libs, "", 3);  // and removes the description
  EXPECT_EQ(read_est(libs), " 3");
  stathost::file_lock_call = &::flock;
  EXPECT_EQ(hidden_files(t.dir), "");
  EXPECT_FALSE(fs::exists(t.dir / "est.meta.csv"));
}

// Each kind of hidden file is named by one maker and told by one parser: what the maker names,
// the parser gives back (a name too long for the folder cut short, at a character), and names
// of no kind (a user's hidden file) are none.
TEST(HiddenFiles, MadeAndToldByOnePair) {
  using stathost::HiddenKind;
  const std::string longest(300, 'n'), accented = std::string(250, 'a') + "\xC3\xA9\xC3\xA9.csv";
  struct Case {
    HiddenKind kind;
    std::string name;
    long pid;
    const char *tail;
    const char *made;  // "" : not checked (a long name)
  } cases[] = {
      {HiddenKind::Temporary, "est.csv", 4242, "Ab12Cd", ".est.csv.4242.Ab12Cd"},
      {HiddenKind::Backup, "est.meta.csv", 7, "0001", ".est.meta.csv.7.bk0001"},
      {HiddenKind::Journal, "est.meta.csv", 123456, "", ".est.meta.csv.123456.replacing"},
      {HiddenKind::Lock, "est.csv", 0, "", ".est.csv.lock"},
      {HiddenKind::Temporary, longest, 99, "zzzzzz", ""},
      {HiddenKind::Journal, accented, 4194304, "", ""},
      {HiddenKind::Lock, longest, 0, "", ""},
  };
  for (const auto &c : cases) {
    const std::string made = stathost::hidden_name(c.kind, c.name, c.pid, c.tail);
    if (*c.made) {
      EXPECT_EQ(made, c.made);
    }
    EXPECT_LE(made.size(), size_t(NAME_MAX)) << made;
    const auto told = stathost::parse_hidden(made);
    ASSERT_TRUE(told) << made;
    EXPECT_EQ(int(told->kind), int(c.kind)) << made;
    EXPECT_EQ(told->pid, c.pid) << made;
    EXPECT_TRUE(told->of(c.name)) << made;
    EXPECT_FALSE(told->of("other.csv")) << made;
    EXPECT_TRUE(told->name.size() == c.name.size() ||
                (uint8_t(c.name[told->name.size()]) & 0xC0) != 0x80)
        << made;
  }
  for (const char *n : {"est.csv", ".bashrc", ".est.csv.12.abc", ".est.csv.x1.Ab12Cd",
                        ".est.csv.12.Ab-2Cd", "..", ".x.replacing", ".lock"})
    EXPECT_FALSE(stathost::parse_hidden(n)) << n;
}

// Every text value comes back as the same text: one that the reader would take as a missing
// value or a number ("NA", ".", ".A", "001", "1e5", "-0", leading blanks, a number beyond the
// range of doubles) is written quoted, and a character column that holds nothing else (or
// nothing at all) keeps its type in the metadata file.
TEST(OutputDataSet, TextValuesReadBackAsTheSameText) {
  TempDir t;
  Libraries libs;
  libs.bind("out", t.dir);
  const std::vector<std::string> looks = {"NA", ".",  ".A",  "._",    "001", "1e5",
                                          "-0", " 5", " NA", "1e400", "",    "+4"};
  struct Column {
    const char *name;
    std::vector<std::string> values;
  } columns[] = {
      {"mixed", looks},  // beside text below
      {"numbers", looks},
      {"blank", std::vector<std::string>(looks.size())},
  };
  columns[0].values.back() = "x";
  {
    OutputDataSet o(libs, "out.text");
    for (const auto &c : columns) o.define(Variable{c.name, false, 8, "", {}});
    for (size_t r = 0; r < looks.size(); ++r) {
      for (size_t j = 0; j < std::size(columns); ++j) o.set_text(j, columns[j].values[r]);
      o.emit_row();
    }
    o.commit();
  }
  const std::string csv = slurp(t.dir / "text.csv");
  EXPECT_NE(csv.find("\"NA\",\"NA\","), std::string::npos) << csv;
  EXPECT_NE(csv.find("\"001\",\"001\","), std::string::npos) << csv;
  const DataSet back = libs.open("out.text");
  ASSERT_EQ(back.nobs, looks.size());
  for (size_t j = 0; j < std::size(columns); ++j) {
    EXPECT_FALSE(back.vars[j].numeric) << columns[j].name;
    for (size_t r = 0; r < looks.size(); ++r)
      EXPECT_EQ(back.text(r, j), columns[j].values[r]) << columns[j].name << " row " << r << "\n"
                                                       << csv;
  }
}

// A data set read whole is kept and taken again, without its files being read, only while under
// its read lock its data file and its metadata file (or the want of one) have the identity and
// the status-change time they had and the name rule is the same: a pair replaced by a writer, a
// data file rewritten in place (a new time, or its time put back), a metadata file that appears
// under any case of its name or goes, and a new name rule each read the files again. A file
// changed within the kept age (shortened here from its second), or larger than the files kept,
// is read each time. What is read is always what the files hold now.
TEST(KeptDataSets, TakenAgainOnlyWhileTheFilesAreUnchanged) {
  TempDir t;
  Libraries libs;
  libs.bind("out", t.dir);
  constexpr auto kAge = std::chrono::milliseconds(50);
  libs.set_kept_age_ns(std::chrono::nanoseconds(kAge).count());
  const fs::path data = t.dir / "est.csv";
  // A file's modification time set back, and its status-change time (which no call sets back)
  // left to lie the kept age back.
  auto settle = [&](const fs::path &p, int hours = 1) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(hours));
    std::this_thread::sleep_for(kAge + std::chrono::milliseconds(10));
  };
  write_est(libs, "", 1);
  EXPECT_EQ(read_est(libs), " 1");
  EXPECT_EQ(libs.kept(), 0u) << "a file written within the last second is not kept";
  settle(data);
  EXPECT_EQ(read_est(libs), " 1");
  EXPECT_EQ(libs.kept(), 1u);
  EXPECT_EQ(read_est(libs), " 1");
  struct Change {
    const char *what;
    std::function<void()> make;
    const char *reads;
  } changes[] = {
      {"the pair replaced by a writer",
       [&] {
         write_est(libs, "First", 2);
         settle(data);
         settle(t.dir / "est.meta.csv");
       },
       "First 2"},
      {"the metadata file rewritten in place",
       [&] {
         std::ofstream(t.dir / "est.meta.csv") << "name,label\nx,Other\n";
         settle(t.dir / "est.meta.csv", 2);
       },
       "Other 2"},
      {"the data file rewritten in place, of its size",
       [&] {
         std::ofstream(data) << "x\n7\n";
         settle(data, 2);
       },
       "Other 7"},
      {"the metadata file gone", [&] { fs::remove(t.dir / "est.meta.csv"); }, " 7"},
      {"a metadata file in upper case",
       [&] {
         std::ofstream(t.dir / "EST.META.CSV") << "name,label\nx,Upper\n";
         settle(t.dir / "EST.META.CSV");
       },
       "Upper 7"},
  };
  for (const Change &c : changes) {
    SCOPED_TRACE(c.what);
    c.make();
    EXPECT_EQ(read_est(libs), c.reads);
    EXPECT_EQ(libs.kept(), 1u);
    EXPECT_EQ(read_est(libs), c.reads);
  }
  // A data file whose bytes change while its identity stays (its size, and its time put back)
  // is read again: its status-change time moved.
  const auto time = fs::last_write_time(data);
  std::ofstream(data) << "x\n8\n";
  fs::last_write_time(data, time);
  EXPECT_EQ(read_est(libs), "Upper 8");
  // Another name rule reads the file again: its names are taken by the rule.
  std::ofstream(data) << "x,\"a.b\"\n3,4\n";
  settle(data, 3);
  EXPECT_THROW(libs.open("out.est"), DataError);
  libs.set_name_rule(NameRule::Any);
  EXPECT_EQ(libs.open("out.est").vars[1].name, "a.b");
  libs.set_name_rule(NameRule::V7);
  EXPECT_THROW(libs.open("out.est"), DataError);
  // A file larger than those kept is read each time.
  {
    std::ofstream big(t.dir / "big.csv");
    big << "x\n";
    for (uint64_t n = 2; n <= Libraries::kKeptFileBytes; n += 8) big << "1234567\n";
  }
  settle(t.dir / "big.csv");
  const size_t kept = libs.kept();
  EXPECT_GT(libs.open("out.big").nobs, Libraries::kKeptFileBytes / 8 - 1);
  EXPECT_EQ(libs.kept(), kept);
  EXPECT_EQ(hidden_files(t.dir), "");
}

// A writer at work holds its files' lock before it renames anything: a reader that keeps the data
// set waits for it all the same, as one that reads the files does, and then reads the pair.
TEST(KeptDataSets, ReaderStillWaitsForAWriterAtWork) {
  TempDir t;
  Libraries libs;
  libs.bind("out", t.dir);
  libs.set_kept_age_ns(0);  // kept however new
  write_est(libs, "Old", 1);
  ASSERT_EQ(read_est(libs), "Old 1");
  ASSERT_EQ(libs.kept(), 1u);
  stathost::FileGroupLock writer;
  ASSERT_EQ(writer.acquire((t.dir / "est.csv").string(), true), 0);
  ASSERT_TRUE(writer.held());
  static std::atomic<bool> waited;
  waited = false;
  stathost::file_group_lock_waiting = [] { waited = true; };
  std::string got;
  std::thread reader([&] { got = read_est(libs); });
  for (int i = 0; i < 5000 && !waited; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(waited) << "the reader did not wait for the writer";
  writer.release();
  reader.join();
  stathost::file_group_lock_waiting = nullptr;
  EXPECT_EQ(got, "Old 1");
  EXPECT_EQ(libs.kept(), 1u);
  EXPECT_EQ(hidden_files(t.dir), "");
}

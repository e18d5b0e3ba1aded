// BY groups: sorted check, DESCENDING, NOTSORTED, restarts.
#include <gtest/gtest.h>

#include "stathost/data/bygroups.h"
#include "stathost/data/csv.h"

using namespace stathost::data;

namespace {
// Groups as "first-end" pairs, and the observations of each group read twice (restart).
std::vector<std::string> groups(ByReader &r) {
  std::vector<std::string> out;
  while (r.next_group()) {
    std::string s = r.by_line() + ":";
    while (r.next_obs()) s += std::to_string(r.current());
    r.restart_group();
    std::string again;
    while (r.next_obs()) again += std::to_string(r.current());
    EXPECT_EQ(s.substr(s.find(':') + 1), again);
    out.push_back(s);
  }
  return out;
}
}  // namespace

TEST(ByGroups, AscendingWithMissingFirst) {
  DataSet ds = parse_csv("g,h,x\n.,b,1\n1,a,2\n1,a,3\n1,b,4\n2,a,5\n", "t.csv");
  ByReader r(ds, {{"g"}, {"H"}});
  EXPECT_EQ(groups(r), (std::vector<std::string>{"g=. h=b:0", "g=1 h=a:12", "g=1 h=b:3", "g=2 h=a:4"}));
  r.restart();
  ASSERT_TRUE(r.next_group());
  EXPECT_EQ(r.group_number(), 1u);
}

TEST(ByGroups, OutOfOrderNamesTheObservation) {
  DataSet ds = parse_csv("g,x\n1,1\n2,2\n1,3\n", "t.csv");
  ds.libname = "WORK";
  ds.member = "T";
  ByReader r(ds, {{"g"}});
  ASSERT_TRUE(r.next_group());
  ASSERT_TRUE(r.next_group());
  try {
    r.next_group();
    FAIL();
  } catch (const DataError &e) {
    EXPECT_EQ(
        e.reason(),
        "data set WORK.T is not sorted in ascending sequence: observation 3 has g=1 after g=2 "
        "at observation 2. Sort its rows in the order of BY g, or write \"BY g NOTSORTED;\" to "
        "take "
        "each run of equal values as a group");
  }
  // The way to mend it lists the BY variables as the statement gives them.
  ByReader d(ds, {{"g", true}, {"x"}});
  ASSERT_TRUE(d.next_group());
  try {
    d.next_group();
    FAIL();
  } catch (const DataError &e) {
    EXPECT_NE(e.reason().find(
                  "not sorted in the BY order asked: observation 2 has g=2 x=2 after g=1 x=1 at "
                  "observation 1. Sort its rows in the order of BY DESCENDING g x, or write \"BY "
                  "DESCENDING g x NOTSORTED;\""),
              std::string::npos)
        << e.reason();
  }
}

TEST(ByGroups, DescendingAndNotSorted) {
  DataSet ds = parse_csv("g,s\n3,b\n3,a\n1,z\n", "t.csv");
  ByReader d(ds, {{"g", true}, {"s", true}});
  EXPECT_EQ(groups(d), (std::vector<std::string>{"g=3 s=b:0", "g=3 s=a:1", "g=1 s=z:2"}));
  DataSet u = parse_csv("g\n2\n2\n1\n2\n", "t.csv");
  ByReader ns(u, {{"g"}}, true);
  EXPECT_EQ(groups(ns), (std::vector<std::string>{"g=2:01", "g=1:2", "g=2:3"}));
  ByReader sorted(u, {{"g"}});
  sorted.next_group();
  EXPECT_THROW(sorted.next_group(), DataError);
}

TEST(ByGroups, NoByVariablesIsOneGroupAndUnknownVariableFails) {
  DataSet ds = parse_csv("x\n1\n2\n", "t.csv");
  ByReader r(ds);
  EXPECT_EQ(groups(r), (std::vector<std::string>{":01"}));
  EXPECT_THROW(ByReader(ds, {{"nope"}}), DataError);
  DataSet empty = parse_csv("x\n", "t.csv");
  ByReader e(empty);
  EXPECT_FALSE(e.next_group());
}

// A character BY value is taken without its leading blanks, as a level is: " a" and "a" are one
// group under "g=a", in the order asked and with NOTSORTED alike; the sorted check compares
// those values, so blanks that sort " b" before "a" leave the data out of order.
TEST(ByGroups, LeadingBlanksAreNotPartOfAValue) {
  struct Case {
    const char *csv;
    std::vector<ByVariable> by;
    bool notsorted;
    std::vector<std::string> want;
  } cases[] = {
      {"g,x\n a,1\n a,2\na,3\nb,4\n  b,5\n", {{"g"}}, false, {"g=a:012", "g=b:34"}},
      {"g,x\na,1\n a,2\na,3\n b,4\n", {{"g"}}, false, {"g=a:012", "g=b:3"}},
      {"g,x\n b,1\nb,2\n  a,3\na,4\n", {{"g", true}}, false, {"g=b:01", "g=a:23"}},
      {"g,h\n a,1\na,2\na,3\n", {{"g"}, {"h"}}, false, {"g=a h=1:0", "g=a h=2:1", "g=a h=3:2"}},
      {"g,x\n b,1\na,2\nb,3\n b,4\n", {{"g"}}, true, {"g=b:0", "g=a:1", "g=b:23"}},
  };
  for (const Case &c : cases) {
    DataSet ds = parse_csv(c.csv, "t.csv");
    ByReader r(ds, c.by, c.notsorted);
    EXPECT_EQ(groups(r), c.want) << c.csv;
  }
  DataSet ds = parse_csv("g,x\n b,1\na,2\n", "t.csv");
  ds.libname = "WORK";
  ds.member = "T";
  ByReader r(ds, {{"g"}});
  ASSERT_TRUE(r.next_group());
  try {
    r.next_group();
    FAIL();
  } catch (const DataError &e) {
    EXPECT_NE(e.reason().find("observation 2 has g=a after g=b at observation 1"),
              std::string::npos)
        << e.reason();
  }
}

// CSV reading: type inference, missing values, quoting, metadata and malformed files.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "stathost/core/nomemory.h"
#include "stathost/data/csv.h"
#include "stathost/data/missing.h"
#include "tests/support/sanitizers.h"

using namespace stathost::data;

TEST(Csv, TypesQuotesAndLineEndings) {
  DataSet ds = parse_csv("id,name,x\r\n1,\"Smith, J\",2.5\r\n2,\"say \"\"hi\"\"\",.\n3,\"two\nlines\", -1e3 \n",
                         "t.csv");
  ASSERT_EQ(ds.nobs, 3u);
  ASSERT_EQ(ds.vars.size(), 3u);
  EXPECT_TRUE(ds.vars[0].numeric);
  EXPECT_FALSE(ds.vars[1].numeric);
  EXPECT_TRUE(ds.vars[2].numeric);
  EXPECT_EQ(ds.text(0, 1), "Smith, J");
  EXPECT_EQ(ds.text(1, 1), "say \"hi\"");
  EXPECT_EQ(ds.text(2, 1), "two\nlines");
  EXPECT_EQ(ds.vars[1].length, 9u);
  EXPECT_EQ(ds.number(0, 2), 2.5);
  EXPECT_TRUE(is_missing(ds.number(1, 2)));
  EXPECT_EQ(ds.number(2, 2), -1000.0);
}

TEST(Csv, ColumnWithOneTextCellIsCharacter) {
  DataSet ds = parse_csv("a,b\n1,2\n3,x\n.,\n", "t.csv");
  EXPECT_TRUE(ds.vars[0].numeric);
  ASSERT_FALSE(ds.vars[1].numeric);
  EXPECT_EQ(ds.text(0, 1), "2");
  EXPECT_EQ(ds.text(1, 1), "x");
  EXPECT_EQ(ds.text(2, 1), "");
  EXPECT_TRUE(is_missing(ds.number(2, 0)));
}

TEST(Csv, SpecialMissingValues) {
  DataSet ds = parse_csv("v\n.A\n._\n.z\n.\n\n7\n", "t.csv");
  ASSERT_TRUE(ds.vars[0].numeric);
  ASSERT_EQ(ds.nobs, 6u);  // the empty line before 7 is a missing value of the one column
  EXPECT_EQ(missing_code(ds.number(0, 0)), 'A');
  EXPECT_EQ(missing_code(ds.number(1, 0)), '_');
  EXPECT_EQ(missing_code(ds.number(2, 0)), 'Z');
  EXPECT_EQ(missing_code(ds.number(3, 0)), '.');
  EXPECT_EQ(std::bit_cast<uint64_t>(ds.number(3, 0)), kMissingBits);
  EXPECT_TRUE(is_missing(ds.number(4, 0)));
  EXPECT_EQ(ds.number(5, 0), 7.0);
}

TEST(Csv, NumbersThatAreNot) {
  // inf, nan, hexadecimal, two signs and trailing text make a column character.
  for (const char *cell : {"inf", "nan", "0x10", "+-1", "1.5x", "..", ".AB", "na", "NA1", "N A", "NAN"}) {
    DataSet ds = parse_csv(std::string("v\n1\n") + cell + "\n", "t.csv");
    EXPECT_FALSE(ds.vars[0].numeric) << cell;
  }
  for (const char *cell : {"+4", ".5", "-.5", "1.", "1E5", " 3 "}) {
    DataSet ds = parse_csv(std::string("v\n") + cell + "\n", "t.csv");
    EXPECT_TRUE(ds.vars[0].numeric) << cell;
  }
}

// Data written by R (NA) and pandas (an empty field): in a column that is otherwise numeric
// these are missing values, quoted or not, with blanks around; in a character column an unquoted
// NA (R writes text quoted, a missing value as a bare NA) is missing, a quoted "NA" the text NA.
// A column turned character keeps its first cell that is not a number, with its line.
TEST(Csv, MissingValuesAsRAndPandasWriteThem) {
  DataSet ds = parse_csv("age,ecog,sex,site,arm\n"
                         "74,1,1,NA,\"NA\"\n"
                         "68,NA,1,5,NA\n"
                         "56, NA ,\"NA\",\"n/a\",\"a\"\n"
                         ",\"NA\",2,7, NA \n",
                         "lung.csv");
  ASSERT_EQ(ds.nobs, 4u);
  struct Case {
    size_t var;
    std::array<double, 4> values;   // NaN: missing
  } cases[] = {
      {0, {74, 68, 56, NAN}},
      {1, {1, NAN, NAN, NAN}},
      {2, {1, 1, NAN, 2}},
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(ds.vars[c.var].numeric) << ds.vars[c.var].name;
    EXPECT_EQ(ds.first_text[c.var].line, 0);
    for (size_t r = 0; r < 4; ++r)
      if (std::isnan(c.values[r]))
        EXPECT_EQ(std::bit_cast<uint64_t>(ds.number(r, c.var)), kMissingBits) << ds.vars[c.var].name << r;
      else
        EXPECT_EQ(ds.number(r, c.var), c.values[r]) << ds.vars[c.var].name << r;
  }
  ASSERT_FALSE(ds.vars[3].numeric);
  EXPECT_EQ(ds.text(0, 3), "");
  EXPECT_EQ(ds.text(2, 3), "n/a");
  EXPECT_EQ(ds.first_text[3].cell, "n/a");
  EXPECT_EQ(ds.first_text[3].line, 4);
  ASSERT_FALSE(ds.vars[4].numeric);
  EXPECT_EQ(ds.text(0, 4), "NA");
  EXPECT_EQ(ds.text(1, 4), "");
  EXPECT_EQ(ds.text(2, 4), "a");
  EXPECT_EQ(ds.text(3, 4), "");
  EXPECT_EQ(ds.vars[4].length, 2u);
  // A column declared character in the metadata was not turned character by a cell.
  DataSet m = parse_csv("id\n1\nx\n", "m.csv", "name,type\nid,char\n", "m.meta.csv");
  EXPECT_EQ(m.first_text[0].line, 0);
}

// A tab is a blank wherever the reader cuts blanks: around a number, ".", NA and a header name,
// and at either end of a text cell, which it turns into a blank: a cell of tabs is blank (a
// missing value) as a cell of blanks is, and a tab before a level is a blank before it. A tab
// inside the text stays. A one-column header that ends in a tab is one name, as one that ends in
// a blank is; a tab between two names is a separator, which is refused with its remedy.
TEST(Csv, TabsAreBlanksAtTheEndsOfACell) {
  DataSet ds = parse_csv("g,x\t,y\n\t,\t1\t, \n   ,2,\t.\t\n\ta\t,\tNA,a\tb\n", "t.csv");
  ASSERT_EQ(ds.vars.size(), 3u);
  EXPECT_EQ(ds.vars[1].name, "x");
  ASSERT_TRUE(ds.vars[1].numeric);
  EXPECT_EQ(ds.number(0, 1), 1.0);
  EXPECT_TRUE(is_missing(ds.number(2, 1)));
  ASSERT_FALSE(ds.vars[0].numeric);
  // The blank cells of g, made of a tab and of blanks, are alike: blank.
  EXPECT_EQ(ds.text(0, 0), " ");
  EXPECT_EQ(ds.text(1, 0), "   ");
  EXPECT_EQ(ds.text(2, 0), " a ");
  ASSERT_FALSE(ds.vars[2].numeric);
  EXPECT_EQ(ds.text(1, 2), "");
  EXPECT_EQ(ds.text(2, 2), "a\tb");
  struct Case {
    const char *text;
    bool refused;
  } cases[] = {
      {"dose\t\n1\n2\n", false},
      {"dose \n1\n2\n", false},
      {"\tdose\n1\n2\n", false},
      {"\"dose\"\t\n1\n", false},
      {"dose\tresp\n1\tno\n", true},
      {"dose \t resp\n1\tno\n", true},
      {"\"dose\"\t\"resp\"\n1\t\"no\"\n", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    try {
      const DataSet one = parse_csv(c.text, "one.csv");
      EXPECT_FALSE(c.refused);
      ASSERT_EQ(one.vars.size(), 1u);
      EXPECT_EQ(one.vars[0].name, "dose");
      EXPECT_TRUE(one.vars[0].numeric);
    } catch (const DataError &e) {
      EXPECT_TRUE(c.refused) << e.what();
      EXPECT_NE(e.reason().find("the file is separated by tabs"), std::string::npos) << e.what();
    }
  }
}

// Text that is not UTF-8 (a file written in Latin-1) is kept as written, each value apart, and
// the data set records the first line that holds it and its variable (the header: none); a
// UTF-8 file records none. The line is where the byte lies, inside a quoted value of two lines
// too.
TEST(Csv, TheFirstLineThatIsNotUtf8IsRecorded) {
  struct Case {
    const char *text;
    long line;
    const char *variable;
  } cases[] = {
      {"x,g\n1,gr\xc3\xbcn\n2,gr\xc3\xb6n\n3,\xe2\x82\xac\n", 0, ""},
      {"x,g\n1,a\n2,gr\xfcn\n3,gr\xf6n\n", 3, "g"},
      {"x,g,h\n1,a,b\n2,\"x\ny\xe9\",c\n3,d,gr\xfcn\n", 4, "g"},
      {"x,g\n1,\xc3\n", 2, "g"},              // a sequence cut short
      {"x,g\n1,\xc0\xaf\n", 2, "g"},          // an overlong form
      {"x,g\n1,\xed\xa0\x80\n", 2, "g"},      // a surrogate
      {"x,g\n1,\xf4\x90\x80\x80\n", 2, "g"},  // beyond U+10FFFF
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const DataSet ds = parse_csv(c.text, "t.csv");
    EXPECT_EQ(ds.not_utf8.line, c.line);
    EXPECT_EQ(ds.not_utf8.variable, c.variable);
  }
  const DataSet latin = parse_csv("x,g\n1,gr\xfcn\n2,gr\xf6n\n", "t.csv");
  EXPECT_EQ(latin.text(0, 1), "gr\xfcn");
  EXPECT_EQ(latin.text(1, 1), "gr\xf6n");
  const DataSet header = parse_csv("x,gr\xf6\xdf"
                                   "e\n1,2\n",
                                   "t.csv", {}, {}, 0, NameRule::Any);
  EXPECT_EQ(header.not_utf8.line, 1);
  EXPECT_EQ(header.not_utf8.variable, "");
}

// Header names under the name rules (the VALIDVARNAME option): V7 refuses ph.ecog and says how
// to take it; ANY takes every name of 1 to 32 bytes without control characters; UPCASE takes
// V7 names in upper case.
TEST(Csv, NameRules) {
  struct Case {
    const char *header;
    NameRule rule;
    const char *name;     // the first column's name as taken, or null: refused
    const char *reason;   // refused: part of the reason
  } cases[] = {
      {"ph.ecog,x", NameRule::V7, nullptr,
       "or take names as they stand with the system option VALIDVARNAME=ANY"},
      {"ph.ecog,x", NameRule::Upcase, nullptr, "VALIDVARNAME=ANY"},
      {"ph.ecog,x", NameRule::Any, "ph.ecog", nullptr},
      {"\"dose (mg)\",x", NameRule::Any, "dose (mg)", nullptr},
      {"1st,x", NameRule::Any, "1st", nullptr},
      {"Ph_Ecog,x", NameRule::Upcase, "PH_ECOG", nullptr},
      {"Ph_Ecog,x", NameRule::V7, "Ph_Ecog", nullptr},
      {"abcdefghijabcdefghijabcdefghij.bc,x", NameRule::Any, nullptr, "1 to 32 bytes"},
      {"abcdefghijabcdefghijabcdefghijabc,x", NameRule::V7, nullptr, "does not begin with a digit"},
      {"\"a\tb\",x", NameRule::Any, nullptr, "without control characters"},
      {"a.b,A.B", NameRule::Any, nullptr, "variable names a.b and A.B differ only in case"},
  };
  for (const auto &c : cases) {
    const std::string text = std::string(c.header) + "\n1,2\n";
    try {
      DataSet ds = parse_csv(text, "n.csv", {}, {}, 0, c.rule);
      ASSERT_NE(c.name, nullptr) << "accepted: " << c.header;
      EXPECT_EQ(ds.vars[0].name, c.name);
      EXPECT_EQ(ds.number(0, 0), 1.0);
    } catch (const DataError &e) {
      ASSERT_EQ(c.name, nullptr) << e.what();
      EXPECT_EQ(e.line(), 1);
      EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
    }
  }
  // The metadata file names such a variable as the header does.
  DataSet ds = parse_csv("ph.ecog\n1\n", "l.csv", "name,label\nph.ecog,ECOG score\n", "l.meta.csv", 0,
                         NameRule::Any);
  EXPECT_EQ(ds.vars[0].label, "ECOG score");
  EXPECT_EQ(describe_csv("ph.ecog\n1\n", "l.csv", {}, {}, NameRule::Any).vars[0].name, "ph.ecog");
}

TEST(Csv, MalformedFiles) {
  struct Case {
    const char *text;
    long line;
    const char *reason;
  } cases[] = {
      {"", 0, "the file is empty"},
      {"\r\n\n", 0, "the file is empty"},
      {"a,,c\n1,2,3\n", 1, "column 2 has no name"},
      {"a,1b\n1,2\n", 1, "'1b' is not a valid variable name"},
      {"a,b c\n1,2\n", 1, "'b c' is not a valid variable name"},
      {"abcdefghijabcdefghijabcdefghijabc\n1\n", 1, "not a valid variable name"},
      {"a,A\n1,2\n", 1, "variable names a and A differ only in case"},
      {"a,b,a\n1,2,3\n", 1, "variable name a appears twice"},
      {"a,b\n1,2\n3,\"x\n4,5\n", 3, "a quoted field is not terminated"},
      {"a,b\n1,2\n3\n", 3, "the row has 1 fields where the header has 2"},
      {"a,b\n1,2\n3,4,5\n", 3, "the row has more than 2 fields"},
      {"a,b\n1,\"x\"y\n", 2, "unexpected text after a closing quote"},
      {"a,b\n\"p\nq\",2\n3,4,5\n", 4, "more than 2 fields"},
  };
  for (const auto &c : cases) {
    try {
      parse_csv(c.text, "bad.csv");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const DataError &e) {
      EXPECT_EQ(e.file(), "bad.csv");
      EXPECT_EQ(e.line(), c.line) << c.text;
      EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
    }
  }
}

// A metadata file as written by hand or by a spreadsheet (with a UTF-8 byte-order mark).
TEST(Csv, Metadata) {
  for (std::string bom : {"", "\xEF\xBB\xBF"}) {
    DataSet ds = parse_csv("id,grp,w\n1,a,0.5\n2,bb,1\n", "d.csv",
                           bom + "name,type,length,label,format\n"
                                 "id,char,4,Identifier,$3.\n"
                                 "W,,,\"Weight, kg\",8.2\n",
                           "d.meta.csv");
    ASSERT_FALSE(ds.vars[0].numeric) << bom.size();
    EXPECT_EQ(ds.vars[0].length, 4u);
    EXPECT_EQ(ds.text(1, 0), "2");
    EXPECT_EQ(ds.vars[0].label, "Identifier");
    EXPECT_EQ(ds.vars[2].label, "Weight, kg");
    EXPECT_EQ(ds.formatted(0, 2), "    0.50");
    EXPECT_EQ(ds.formatted(0, 0), "1  ");
  }
}

TEST(Csv, MetadataContradictingTheData) {
  // A label of 130 two-byte characters: 260 bytes, past the 256 a label may hold.
  std::string longlabel = "name,label\nw,";
  for (int i = 0; i < 130; ++i) longlabel += "\xC3\xA9";
  longlabel += "\n";
  struct Case {
    const char *meta;
    const char *file;
    long line;
    const char *reason;
  } cases[] = {
      {"name,type\ngrp,num\n", "d.csv", 3, "declared numeric in d.meta.csv but holds 'bb'"},
      {"name,length\ngrp,1\n", "d.csv", 3, "more than its declared length 1"},
      {"name,format\nw,$5.\n", "d.meta.csv", 2, "does not suit numeric variable w"},
      {"name,format\ngrp,8.2\n", "d.meta.csv", 2, "does not suit character variable grp"},
      {"name,format\nw,DATE9.\n", "d.meta.csv", 2, "is not a known format"},
      {"name,type\nzz,num\n", "d.meta.csv", 2, "variable ZZ is not a column of d.csv"},
      {"name,type\nw,real\n", "d.meta.csv", 2, "neither num nor char"},
      {"name,colour\nw,red\n", "d.meta.csv", 1, "unknown metadata column 'colour'"},
      {"name,type\nw,num\nW,num\n", "d.meta.csv", 3, "described twice"},
      {longlabel.c_str(), "d.meta.csv", 2, "the label is longer than 256 bytes"},
  };
  for (const auto &c : cases) {
    try {
      parse_csv("id,grp,w\n1,1,0.5\n2,bb,1\n", "d.csv", c.meta, "d.meta.csv");
      ADD_FAILURE() << "accepted: " << c.meta;
    } catch (const DataError &e) {
      EXPECT_EQ(e.file(), c.file) << c.meta;
      EXPECT_EQ(e.line(), c.line) << c.meta;
      EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST(Csv, UnreadableFile) {
  try {
    read_csv("/nonexistent/dir/x.csv");
    FAIL();
  } catch (const DataError &e) {
    EXPECT_EQ(e.reason(), "the file cannot be read");
  }
}

TEST(Csv, NumbersReadExactly) {
  // The fast path for short decimals must agree with a correctly rounded conversion.
  std::vector<std::string> cells{"0.1", "-0.3", "9007199254740993", "9007199254740992.5",
                                 "123456789012345678901", "0.000000000000000000000001",
                                 "1.7976931348623157", "2.2250738585072014", "4.35", "-0",
                                 // around eight and nineteen digits
                                 "12345678", "1234567.8", "-12345678.12345678", "0000000000000000001",
                                 "00000000000000000001", "0.000000000000000001", "123456789012345678.9",
                                 "9007199254740992", "9007199254740993.0", "99999999.99999999",
                                 "18446744073709551617", "1844674407370955161.7"};
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::string s = std::to_string(x % 100000000000ull);
    size_t point = x % (s.size() + 1);
    if (point < s.size()) s.insert(point, ".");
    if (x & 1) s.insert(0, "-");
    cells.push_back(s);
  }
  for (const auto &c : cells) {
    double v;
    ASSERT_TRUE(parse_number_cell(c, v)) << c;
    EXPECT_EQ(std::bit_cast<uint64_t>(v), std::bit_cast<uint64_t>(std::strtod(c.c_str(), nullptr))) << c;
  }
}

TEST(Csv, ArbitraryBytesNeverCrash) {
  // Short texts over the bytes that steer the reader: each is read or rejected with a
  // DataError whose line lies within the text; a data set read has consistent columns.
  const char alphabet[] = {',', '"', '\r', '\n', '.', 'A', 'a', '1', ' ', '-', 'e', '_', '+'};
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 30000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::string t = (x & 1) ? "a,b\n" : "";
    size_t n = x % 24;
    for (size_t k = 0; k < n; ++k) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      t.push_back(alphabet[x % sizeof alphabet]);
    }
    try {
      DataSet ds = parse_csv(t, "f.csv");
      for (size_t j = 0; j < ds.vars.size(); ++j)
        ASSERT_EQ(ds.vars[j].numeric ? ds.num[j].size() : ds.chr[j].size(), ds.nobs) << t;
    } catch (const DataError &e) {
      // Lines end with LF, CRLF or a lone CR.
      long lines = 1;
      for (size_t k = 0; k < t.size(); ++k)
        lines += t[k] == '\n' || (t[k] == '\r' && (k + 1 == t.size() || t[k + 1] != '\n'));
      EXPECT_LE(e.line(), lines) << t;
    }
  }
}

// Faults found by a hostile-input probe: each text is read (with the shape given) or refused
// with the line and reason given.
TEST(Csv, HostileInputs) {
  std::string wide;  // 70,000 columns, then 600,000 line ends: the rows cannot be sized from them
  for (int j = 0; j < 70000; ++j) wide += (j ? ",c" : "c") + std::to_string(j);
  wide += std::string(600000, '\n');
  std::string many;  // 100,000 distinct names, then one of them again in another case
  for (int j = 0; j < 100000; ++j) many += "v" + std::to_string(j) + ",";
  many += "V99999\n";
  std::string huge = "a,b\n1,x\n2," + std::string(32768, 'y') + "\n";
  struct Case {
    std::string text;
    long rows;    // rows read, or -1: refused
    long line;    // refused: the line named
    const char *reason;
  } cases[] = {
      {"a,b\n,", 1, 0, ""},  // a last record ending with ','
      {"a,b\n1,2\n,", 2, 0, ""},
      {"a,b\r1,2\r3,4\r", 2, 0, ""},  // CR-only line ends
      {"a,b\r1,2\r3", -1, 3, "the row has 1 fields"},
      {wide, -1, 2, "the row has 1 fields where the header has 70000"},
      {many, -1, 1, "variable names v99999 and V99999 differ only in case"},
      {huge, -1, 3, "a value of b is longer than 32767 bytes"},
      {"v\n1\n1e400\n", -1, 3, "the value '1e400' of v is beyond the range of numbers"},
      {"v\n-1e400\n2\n", -1, 2, "the value '-1e400' of v"},
      {"v\n\" 1e999 \"\n", -1, 2, "the value '1e999' of v"},
      {"v\n1e400\nabc\n", 2, 0, ""},  // a character column holds it as text
  };
  for (const auto &c : cases) {
    std::string label = c.text.substr(0, 40);
    try {
      DataSet ds = parse_csv(c.text, "h.csv");
      EXPECT_EQ(long(ds.nobs), c.rows) << label;
      EXPECT_EQ(ds.vars.size(), 2u - (c.text[0] == 'v')) << label;
    } catch (const DataError &e) {
      EXPECT_EQ(c.rows, -1) << label << ": " << e.what();
      EXPECT_EQ(e.line(), c.line) << label << ": " << e.what();
      EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST(Csv, UnderflowReadsAsTheNumberItRoundsTo) {
  for (const char *cell : {"1e-400", "2.4e-324", "5e-324", "1e-310", "-2.5e-320", "1e-308"}) {
    DataSet ds = parse_csv(std::string("v\n") + cell + "\n", "t.csv");
    ASSERT_TRUE(ds.vars[0].numeric) << cell;
    EXPECT_EQ(std::bit_cast<uint64_t>(ds.number(0, 0)), std::bit_cast<uint64_t>(std::strtod(cell, nullptr)))
        << cell;
  }
}

TEST(Csv, ColumnsGrowWithTheRowsRead) {
  // Past the first allocation and its doublings, with a column that turns character midway.
  std::string t = "n,m,s\n";
  for (int r = 0; r < 5000; ++r)
    t += std::to_string(r) + "," + (r == 2500 ? std::string("x") : std::to_string(r * 0.5)) + "," +
         std::to_string(-r) + "\n";
  DataSet ds = parse_csv(t, "g.csv");
  ASSERT_EQ(ds.nobs, 5000u);
  ASSERT_TRUE(ds.vars[0].numeric && ds.vars[2].numeric && !ds.vars[1].numeric);
  for (size_t r = 0; r < ds.nobs; ++r) {
    ASSERT_EQ(ds.number(r, 0), double(r));
    ASSERT_EQ(ds.number(r, 2), -double(r));
  }
  EXPECT_EQ(ds.text(2500, 1), "x");
  EXPECT_EQ(ds.text(4999, 1), "2499.500000");
  // Long rows first, short ones after: the size guessed from the first rows is too small.
  std::string u = "a,b\n";
  for (int r = 0; r < 6000; ++r) u += r < 200 ? std::to_string(r) + "." + std::string(40, '1') + ",1\n" : "7,8\n";
  DataSet v = parse_csv(u, "u.csv");
  ASSERT_EQ(v.nobs, 6000u);
  EXPECT_EQ(v.number(5999, 0), 7.0);
  EXPECT_EQ(v.number(199, 1), 1.0);
  DataSet d = describe_csv(t, "g.csv");
  EXPECT_EQ(d.nobs, ds.nobs);
  EXPECT_EQ(d.vars[1].length, ds.vars[1].length);
  EXPECT_TRUE(d.num[0].empty() && d.chr[1].empty());
}

// Files: only regular files are read (a FIFO would block for ever), and the metadata file of
// MEMBER.CSV is found case-blind.
TEST(Csv, FilesOnDisk) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("csv_files_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "MEMBER.CSV") << "id,w\n1,2\n";
  std::ofstream(dir / "MEMBER.meta.csv") << "name,label\nw,Weight\n";
  DataSet ds = read_csv((dir / "MEMBER.CSV").string());
  EXPECT_EQ(ds.vars[1].label, "Weight");
  ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0600), 0);
  std::ofstream(dir / "side.csv") << "id\n1\n";
  ASSERT_EQ(::mkfifo((dir / "side.meta.csv").c_str(), 0600), 0);
  struct Case {
    const char *file, *named, *reason;
  } cases[] = {
      {"pipe.csv", "pipe.csv", "the file is not a regular file"},
      {"side.csv", "side.meta.csv", "the metadata file is not a regular file"},
  };
  for (const auto &c : cases) {
    try {
      read_csv((dir / c.file).string());
      ADD_FAILURE() << c.file;
    } catch (const DataError &e) {
      EXPECT_EQ(fs::path(e.file()).filename(), c.named);
      EXPECT_EQ(e.reason(), c.reason);
    }
  }
  fs::remove_all(dir);
}

// A NUL byte of a value quoted in an error is shown as \0: a message's %s would end at it.
TEST(Csv, NulInAQuotedValueIsShown) {
  try {
    parse_csv(std::string("v\n1\na\0b\n", 9), "t.csv", "name,type\nv,num\n", "t.meta.csv");
    FAIL();
  } catch (const DataError &e) {
    EXPECT_NE(std::string(e.what()).find("holds 'a\\0b'"), std::string::npos) << e.what();
    EXPECT_EQ(std::strlen(e.what()), std::string(e.what()).size());
  }
}

// Bodies of several megabytes are read on several threads when they are plain numbers: the
// values must be the serial reader's bits, whatever the line ends, and every text that is not
// plain (a character cell, a field short, an overflow, empty lines) must read or fail exactly as
// on one thread.
TEST(Csv, LargeBodiesReadAsOnOneThread) {
  const char *cells[] = {"0.1",   "-0.3",  " 7 ",    ".",      ".A",     "1e-400", "2.4e-324", "5e-324",
                         "-0",    "1E5",   "+4",     "-.5",    "1.",     "123456789012345678901",
                         "4.35",  "",      "._",     "1e300",  "0.000001", "9007199254740993",
                         "12345678", "-1234567.12345678", "0000000000000000001", "00000000000000000001",
                         "18446744073709551617", "NA", " NA "};
  const char *ends[] = {"\n", "\r\n", "\r"};
  const size_t ncell = sizeof cells / sizeof *cells;
  const size_t rows = 300000;  // about 9 MB
  std::string body;
  std::vector<std::array<size_t, 3>> pick(rows);
  uint64_t x = 0x2545F4914F6CDD1Dull;
  for (size_t r = 0; r < rows; ++r) {
    for (size_t j = 0; j < 3; ++j) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      pick[r][j] = x % ncell;
      if (j) body += ',';
      body += cells[pick[r][j]];
    }
    body += r + 1 == rows ? "" : ends[x % 3];
  }
  auto check_values = [&](const DataSet &ds, size_t nrows) {
    ASSERT_EQ(ds.nobs, nrows);
    for (size_t r = 0; r < nrows; ++r)
      for (size_t j = 0; j < 3; ++j) {
        double want;
        ASSERT_TRUE(parse_number_cell(cells[pick[r][j]], want));
        ASSERT_EQ(std::bit_cast<uint64_t>(ds.number(r, j)), std::bit_cast<uint64_t>(want))
            << "row " << r << " column " << j << " '" << cells[pick[r][j]] << "'";
      }
  };
  const std::string head = "a,b,c\n";
  for (const char *tail : {"", "\n", "\r\n", "\r", "\n\n", "\r\n\r\n"}) {
    DataSet ds = parse_csv(head + body + tail, "big.csv");
    check_values(ds, rows);
  }
  // One thread (the serial reader) and three give the same columns, bit for bit.
  {
    DataSet one = parse_csv(head + body, "big.csv", {}, {}, 1), three = parse_csv(head + body, "big.csv", {}, {}, 3);
    ASSERT_EQ(one.nobs, rows);
    ASSERT_EQ(three.nobs, rows);
    for (size_t j = 0; j < 3; ++j)
      EXPECT_EQ(std::memcmp(one.num[j].data(), three.num[j].data(), rows * sizeof(double)), 0) << j;
  }
  // A character cell in the last row: column b is character, a and c stay numbers.
  {
    DataSet ds = parse_csv(head + body + "\n1,x,2\n", "big.csv");
    ASSERT_EQ(ds.nobs, rows + 1);
    ASSERT_TRUE(ds.vars[0].numeric && !ds.vars[1].numeric && ds.vars[2].numeric);
    EXPECT_EQ(ds.text(rows, 1), "x");
    EXPECT_EQ(ds.text(0, 1), cells[pick[0][1]] == std::string(".") ? "" : std::string(cells[pick[0][1]]));
    EXPECT_EQ(ds.number(rows, 2), 2.0);
  }
  // Faults after the body: the serial reader's line and reason. Lines of the body: its record
  // ends plus one.
  long lines = 1;
  for (size_t k = 0; k < body.size(); ++k)
    lines += body[k] == '\n' || (body[k] == '\r' && (k + 1 == body.size() || body[k + 1] != '\n'));
  struct Case {
    const char *tail;
    long line;
    const char *reason;
  } faults[] = {
      {"\n1,2\n", lines + 2, "the row has 2 fields where the header has 3"},
      {"\n1,2,3,4\n", lines + 2, "the row has more than 3 fields"},
      {"\n\n1,2,3\n", lines + 2, "the row has 1 fields"},
      {"\n1,1e400,3\n", lines + 2, "the value '1e400' of b is beyond the range of numbers"},
  };
  for (const auto &c : faults) {
    try {
      parse_csv(head + body + c.tail, "big.csv");
      ADD_FAILURE() << "accepted: " << c.tail;
    } catch (const DataError &e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
    }
  }
  // A quoted cell anywhere: read as one thread reads it.
  DataSet q = parse_csv(head + "\"1\",2,3\n" + body, "big.csv");
  ASSERT_EQ(q.nobs, rows + 1);
  EXPECT_EQ(q.number(0, 0), 1.0);
  for (size_t j = 0; j < 3; ++j) {
    double want;
    ASSERT_TRUE(parse_number_cell(cells[pick[rows - 1][j]], want));
    EXPECT_EQ(std::bit_cast<uint64_t>(q.number(rows, j)), std::bit_cast<uint64_t>(want));
  }
}

namespace {

// What reading the file PATH that holds TEXT on THREADS threads makes of it, against the serial
// reader on TEXT alone (a block of exactly its size, so that the sanitizers see a read past its
// end): "" when both give the same data set bit for bit, or the same error; else the first
// difference.
std::string read_differs(const std::string &path, const std::string &text, unsigned threads) {
  const std::unique_ptr<char[]> exact(new char[text.size()]);
  std::memcpy(exact.get(), text.data(), text.size());
  std::optional<DataSet> want, got;
  std::string want_error, got_error;
  try {
    want = parse_csv(std::string_view(exact.get(), text.size()), path, {}, {}, 1);
  } catch (const DataError &e) {
    want_error = std::to_string(e.line()) + ": " + e.reason();
  }
  try {
    got = read_csv(path, threads);
  } catch (const DataError &e) {
    got_error = std::to_string(e.line()) + ": " + e.reason();
  }
  if (got_error != want_error)
    return "error '" + got_error + "' where the text gives '" + want_error + "'";
  if (!want) return {};
  if (got->nobs != want->nobs)
    return std::to_string(got->nobs) + " rows for " + std::to_string(want->nobs);
  if (got->vars.size() != want->vars.size()) return "another number of columns";
  for (size_t j = 0; j < want->vars.size(); ++j) {
    const std::string col = "column " + std::to_string(j) + ": ";
    if (got->vars[j].name != want->vars[j].name || got->vars[j].numeric != want->vars[j].numeric ||
        got->vars[j].length != want->vars[j].length)
      return col + "another name, type or length";
    if (want->vars[j].numeric
            ? std::memcmp(got->num[j].data(), want->num[j].data(), want->nobs * sizeof(double)) != 0
            : got->chr[j] != want->chr[j])
      return col + "other values";
  }
  return {};
}

}  // namespace

// Faults of the system's reads, for the reader of large files: PREAD_FAULT 1 returns a part of
// each read and interrupts every third call; 2 ends the file at PREAD_END. Every other read of
// the tests goes straight to the system.
namespace {
std::atomic<int> pread_fault{0};
std::atomic<long> pread_calls{0};
off_t pread_end = 0;
}  // namespace

extern "C" ssize_t pread(int fd, void *buf, size_t n, off_t at) {
  switch (pread_fault.load()) {
  case 1:
    if (pread_calls.fetch_add(1) % 3 == 0) {
      errno = EINTR;
      return -1;
    }
    n = std::min<size_t>(n, 4093);
    break;
  case 2:
    if (at >= pread_end) return 0;
    n = std::min<size_t>(n, size_t(pread_end - at));
    break;
  }
  return ssize_t(::syscall(SYS_pread64, fd, buf, n, at));
}

// A file of several megabytes is read on several threads, each counting the records of the
// chunks it reads, and a body of numbers is read again piece by piece: the data set (or the
// error) must be the serial reader's, wherever the chunks' ends fall (in a number, between a CR
// and its LF, in a quoted header), whatever the line ends, whatever the body holds (a quote or a
// text cell: then it is read on one thread), and whatever the system's reads return.
TEST(Csv, LargeFilesReadAsOnOneThread) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("csv_large_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "big.csv").string();
  auto write = [&](const std::string &text) { std::ofstream(path, std::ios::binary) << text; };
  // Read on THREADS threads, it is what the serial reader makes of TEXT.
  auto check = [&](const std::string &text, unsigned threads, const std::string &what) {
    write(text);
    ASSERT_EQ(read_differs(path, text, threads), "") << what;
  };
  // Records of 12 bytes ended by CRLF, behind headers padded by 0 to 11 blanks: on 2 and on 8
  // threads (chunks of other sizes) some chunk ends on every byte of a record, between its CR
  // and its LF among them.
  std::string crlf;
  for (size_t r = 0; r < 440000; ++r) crlf += r % 2 ? "1.5,-2.25,3\r\n" : "7,0.125,-4.\r\n";
  for (unsigned threads : {2u, 8u})
    for (size_t pad = 0; pad < 12; ++pad)
      check("a,b,c" + std::string(pad, ' ') + "\r\n" + crlf, threads,
            "CRLF, " + std::to_string(threads) + " threads, header padded by " + std::to_string(pad));
  // Records of every kind of cell and length, ended at random by LF, CRLF or a lone CR.
  const char *cells[] = {"0.1", "-0.3", " 7 ", ".", ".A", "1e-400", "-0", "1E5", "+4", "-.5", "1.",
                         "123456789012345678901", "", "NA", "9007199254740993", "-1234567.12345678"};
  const char *ends[] = {"\n", "\r\n", "\r"};
  std::string mixed, lone_cr;
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t r = 0; r < 400000; ++r) {
    std::string rec;
    for (size_t j = 0; j < 3; ++j) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      rec += (j ? "," : "") + std::string(cells[x % std::size(cells)]);
    }
    mixed += rec + ends[x % 3];
    lone_cr += rec + "\r";
  }
  const std::string head = "a,b,c\n";
  struct Case {
    const char *what;
    std::string text;
  } cases[] = {
      {"mixed line ends", head + mixed},
      {"no record end after the last record", head + mixed + "1,2,3"},
      {"empty lines at the end", head + mixed + "\n\r\n"},
      {"lone CRs only", "a,b,c\r" + lone_cr},
      {"quoted names", "\"a\",\"b\",\"c\"\n" + mixed},
      {"a quote in the last record", head + mixed + "1,\"2\",3\n"},
      {"a quote in the first record", head + "1,\"2\",3\n" + mixed},
      {"a text cell in the middle", head + mixed.substr(0, mixed.size() / 2) + "\n1,x,2\n" +
                                        mixed.substr(mixed.size() / 2)},
      {"a record short in the middle", head + mixed.substr(0, mixed.size() / 2) + "\n1,2\n" +
                                           mixed.substr(mixed.size() / 2)},
      {"an overflow in the last record", head + mixed + "1,2,1e400\n"},
      {"an unterminated quote", head + mixed + "1,\"2,3\n"},
  };
  for (const auto &c : cases)
    for (unsigned threads : {3u, 8u}) check(c.text, threads, std::string(c.what) + ", " + std::to_string(threads));
  // Reads that return a part, or are interrupted: the same values.
  pread_fault = 1;
  check(head + mixed, 8, "short and interrupted reads");
  // A file that ends before its size (cut while it is read): a clear error, and nothing read.
  write(head + mixed);
  pread_end = off_t(mixed.size() / 2);
  pread_fault = 2;
  try {
    read_csv(path, 8);
    ADD_FAILURE() << "a file cut short read";
  } catch (const DataError &e) {
    EXPECT_EQ(e.line(), 0);
    EXPECT_EQ(e.reason(), "the file cannot be read");
  }
  pread_fault = 0;
  fs::remove_all(dir);
}

// Mappings of files refused with the error MMAP_FAULT (0: none), for the reader's path of files
// that cannot be mapped; every other mapping goes to the system (through the sanitizers' own
// hook of it, when there is one).
namespace {
std::atomic<int> mmap_fault{0};
}  // namespace

extern "C" void *mmap(void *at, size_t n, int prot, int flags, int fd, off_t offset) {
  if (fd >= 0 && !(flags & MAP_ANONYMOUS) && mmap_fault.load()) {
    errno = mmap_fault.load();
    return MAP_FAILED;
  }
  using Mmap = void *(*)(void *, size_t, int, int, int, off_t);
  static const Mmap next = reinterpret_cast<Mmap>(::dlsym(RTLD_NEXT, "mmap"));
  return next(at, n, prot, flags, fd, offset);
}

// A file is mapped, not copied, and read from the mapping or (a large body of numbers) read
// again piece by piece into reused blocks; a file that cannot be mapped is read into memory.
// Each way must give what the serial reader makes of the file's bytes, bit for bit, with the
// same errors, at every kind of end of the text: without a record end, a quoted field cut by
// the end, an end exactly on a page (nothing readable after it), CRLF and lone CR line ends.
TEST(Csv, MappedFilesReadAsTheirText) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("csv_mapped_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "m.csv").string();
  // TEXT and rows ROW up to SIZE bytes exactly: the last record is LAST behind a first field
  // of digits that fills the size.
  auto sized = [](std::string text, size_t size, const std::string &row, const std::string &last) {
    while (text.size() + row.size() + last.size() + 8 < size) text += row;
    return text + std::string(size - text.size() - last.size(), '7') + last;
  };
  std::string big_rows;  // records of several lengths and line ends, about 8 MB
  for (size_t r = 0; r < 600000; ++r)
    big_rows += std::to_string(r) + "," + std::to_string(r % 977) + ".25," + (r % 3 ? "-1.5" : "") +
                (r % 5 ? "\n" : "\r\n");
  // Records longer than a reading block (a few megabytes each: blanks around the numbers).
  std::string wide = "a,b,c\n";
  for (int r = 0; r < 3; ++r)
    for (int j = 0; j < 3; ++j)
      wide += std::string(1 << 20, ' ') + std::to_string(r + j) + (j < 2 ? "," : "\n");
  const size_t page = size_t(::sysconf(_SC_PAGESIZE)), huge = size_t(2) << 20;
  struct Case {
    const char *what;
    std::string text;
  } cases[] = {
      {"no record end at the end", "a,b\n1,2\n3,4"},
      {"CRLF", "a,b\r\n1,2\r\n3,\r\n"},
      {"lone CRs, one at the end", "a,b\r1,2\r3,4\r"},
      {"quoted fields with line ends", "a,b\n\"x\ny\",2\n\"p\"\"q\",\"3\"\n"},
      {"empty cells", "a,b,c\n1,,3\n,,\n,2,\n"},
      {"NA and quoted NA", "a,b,c\nNA,\"NA\",1\n2,x,NA\n"},
      {"a quoted field cut by the end", "a,b\n1,2\n3,\"4"},
      {"a page, ending in a number", sized("a,b\n", page, "12,34\n", ",5")},
      {"a page, ending in a record end", sized("a,b\n", page, "12,34\n", ",5\n")},
      {"two pages, ending in a CR", sized("a,b\r\n", 2 * page, "1.5,2\r\n", ",5\r")},
      {"a page, ending in a quoted field cut short", sized("a,b\n", page, "1,2\n", ",\"x")},
      {"a page, ending in a blank", sized("a,b\n", page, "1,2\n", ",5 ")},
      {"large, four huge pages, ending in a number",
       sized("x,y,z\n", 4 * huge, "1,2.5,3\n", ",1,2")},
      {"large, mixed records", "x,y,z\n" + big_rows},
      {"large, a text cell at the end", "x,y,z\n" + big_rows + "1,2,t"},
      {"large, records longer than a block", wide},
  };
  for (int fault : {0, ENODEV}) {
    mmap_fault = fault;
    for (const auto &c : cases) {
      std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
      for (unsigned threads : {1u, 8u}) {
        const std::string diff = read_differs(path, c.text, threads);
        EXPECT_EQ(diff, "") << c.what << ", " << threads << " threads"
                            << (fault ? ", not mapped" : "");
      }
    }
  }
  mmap_fault = 0;
  fs::remove_all(dir);
}

// A file that cannot be mapped, nor read into memory, for want of address space is out of memory
// of its size, as any other request the memory cannot meet (a process of its own under a limit
// of its address space, a file of a gigabyte that takes no room: a hole).
TEST(Csv, FileBeyondTheAddressSpaceIsOutOfMemory) {
  SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("csv_space_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "huge.csv").string();
  std::ofstream(path) << "a\n1\n";
  fs::resize_file(path, size_t(1) << 30);
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    ::alarm(30);
    const rlimit as{limit, limit};
    std::string said = "no limit";
    if (::setrlimit(RLIMIT_AS, &as) == 0) try {
        read_csv(path, 1);
        said = "read";
      } catch (const DataError &e) {
        said = e.reason();
      } catch (const stathost::OutOfMemory &e) {
        said = "out of memory: " + std::to_string(e.bytes);
      }
    ssize_t n = ::write(out[1], said.data(), said.size());
    ::_exit(n < 0);
  }
  ::close(out[1]);
  std::string said;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(said, "out of memory: " + std::to_string(size_t(1) << 30));
  fs::remove_all(dir);
}

// A file changed between the reading of its size (and the count of its records) and its parse:
// cut short in place, or another version copied over it (cut, then written). Read from its
// mapping (one thread, or a text column on several), read again piece by piece (a large body of
// numbers on several threads), and its metadata file so changed: each is an error naming the
// file changed, never a fault of the process, and the file read again as it stands is read.
namespace {
struct Change {
  std::string path;           // the file changed
  std::optional<size_t> cut;  // cut to this size
  std::string copy;           // then written with this text
};
Change g_change;
void change_file(const std::string &) {
  if (g_change.cut) std::filesystem::resize_file(g_change.path, *g_change.cut);
  if (!g_change.copy.empty())
    std::ofstream(g_change.path, std::ios::binary | std::ios::app) << g_change.copy;
}
}  // namespace

TEST(Csv, FileChangedWhileReadIsNamed) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("csv_changed_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "d.csv").string(), meta = (dir / "d.meta.csv").string();
  std::string numbers = "a,b\n", text = "a,s\n", large = "a,b,c\n";
  for (int r = 0; r < 20000; ++r)
    numbers += std::to_string(r) + "," + std::to_string(r % 7) + ".5\n";
  for (int r = 0; r < 400000; ++r)
    text += std::to_string(r) + ",level" + std::to_string(r % 9) + "\n";
  for (int r = 0; r < 400000; ++r)
    large += std::to_string(r) + ",1.25," + std::to_string(r % 13) + "\n";
  const std::string described = "name,label\na,The a\n";
  struct Case {
    const char *what;
    const std::string &data;
    unsigned threads;
    bool metadata;  // the metadata file is the one changed
    std::optional<size_t> cut;
    std::string copy;
  } cases[] = {
      {"numbers on one thread, cut to nothing", numbers, 1, false, 0, ""},
      {"numbers on one thread, cut in half", numbers, 1, false, numbers.size() / 2, ""},
      {"numbers on one thread, a new version copied over", numbers, 1, false, 0, "a,b\n1,2\n"},
      {"a text column on 8 threads, cut in half", text, 8, false, text.size() / 2, ""},
      {"a text column on 8 threads, a longer version copied over", text, 8, false, 0, text + text},
      {"a large body on 8 threads, cut in half", large, 8, false, large.size() / 2, ""},
      {"a large body on one thread, cut to a page", large, 1, false, 4096, ""},
      {"the metadata file cut to nothing", numbers, 1, true, 0, ""},
  };
  read_csv_between_count_and_parse = &change_file;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.data;
    std::ofstream(meta, std::ios::binary | std::ios::trunc) << described;
    g_change = {c.metadata ? meta : path, c.cut, c.copy};
    try {
      read_csv(path, c.threads);
      ADD_FAILURE() << "read";
    } catch (const DataError &e) {
      EXPECT_EQ(e.file(), c.metadata ? meta : path);
      EXPECT_EQ(e.reason(), std::string(c.metadata ? "the metadata file" : "the file") +
                                " was changed while it was read (cut short, or another version "
                                "copied over it); run the step again");
    }
  }
  read_csv_between_count_and_parse = nullptr;
  // Read again as it now stands: the version copied over.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "a,b\n1,2\n";
  EXPECT_EQ(read_csv(path, 1).nobs, 1u);
  fs::remove_all(dir);
}

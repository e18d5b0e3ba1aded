// Printed values and the template catalogue.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>

#include "stathost/output/catalogue.h"
#include "stathost/core/numformats.h"
#include "stathost/output/format.h"
#include "stathost/output/layout.h"
#include "tests/support/format_cases.h"

using namespace stathost::output;

namespace {

double bits(uint64_t b) { return std::bit_cast<double>(b); }

TEST(Format, NumbersByFormat) {
  struct Case {
    double v;
    const char *format, *want;
  } cases[] = {
      {1.2e-57, "PVALUE6.4", "<.0001"},
      {0.0001, "PVALUE6.4", "0.0001"},
      {0.00009999, "PVALUE6.4", "<.0001"},
      {0.08873, "PVALUE6.4", "0.0887"},
      {1.0, "PVALUE6.4", "1.0000"},
      {0.004, "PVALUE5.2", "<.01"},
      {4.0123456, "D10.4", "4.0123"},
      {-0.51234, "", "-0.5123"},
      {0.00004321, "D10.4", "0.00004321"},  // would show as 0.0000: BEST10.
      {0.0, "D10.4", "0.0000"},
      {123456789.0, "D10.4", "123456789"},  // too wide with decimals
      {253.9, "F10.2", "253.90"},
      {2.5, "INT", "2"},
      {1.0 / 3.0, "BEST8", "0.333333"},
      {-42.123456789, "BEST12", "-42.12345679"},
      {1e-300, "BEST8", "1E-300"},
  };
  for (const Case &c : cases) EXPECT_EQ(format_number(c.v, c.format), c.want) << c.v << " " << c.format;
}

// A column of numbers in a D format that holds a number too small for its decimals prints every
// number in one form, the exponent form, with the digits that tell its numbers apart (a
// covariance column printed 2.5010241E-5 beside -0.0001); without one, each number prints in
// the D format (a number too wide for the decimals in its best form, as before). Table columns
// (laid out whole or, past the rows laid out at once, row by row) and matrix columns alike.
TEST(Format, ADColumnPrintsInOneForm) {
  const double miss = bits(0xFFFFD10000000000ull);
  struct Case {
    std::vector<double> values;
    std::vector<std::string> cells;
  } cases[] = {
      {{0.1646, -0.0219, -2.855589e-5, 0.0},
       {" 1.64600E-01", "-2.19000E-02", "-2.85559E-05", " 0.00000E+00"}},
      {{0.1646, -0.00012, 0.0, miss}, {"0.1646", "-0.0001", "0.0000", "."}},
      {{1.5, 123456789.0}, {"1.5000", "123456789"}},
      {{3.2180816e-5}, {" 3.21808E-05"}},
      {{8e-6, 7.999999e-6, 0.5}, {" 8.000000E-06", " 7.999999E-06", " 5.000000E-01"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cells[0]);
    for (const size_t extra : {size_t(0), TableLayout::kLaidOutRows}) {
      Table t;
      t.path = "Test.DColumn";
      Column col;
      col.name = "V";
      t.columns.push_back(col);
      for (double v : c.values) t.rows.push_back({Value::number(v)});
      for (size_t r = 0; r < extra; ++r) t.rows.push_back({Value::number(0.5)});
      const TableLayout L = layout_table(t, Catalogue::builtin());
      std::vector<std::string> buf;
      for (size_t r = 0; r < c.values.size(); ++r) EXPECT_EQ(L.row(r, buf)[0], c.cells[r]) << r;
    }
    Matrix m;
    m.rows = int(c.values.size());
    m.cols = 2;
    for (double v : c.values) m.data.insert(m.data.end(), {v, 0.25});
    const std::vector<NumberFormat> f = matrix_column_formats(m, parse_format("D12.4"));
    ASSERT_EQ(f.size(), 2u);
    std::string text;
    for (size_t r = 0; r < c.values.size(); ++r) {
      format_number(c.values[r], f[0], text);
      EXPECT_EQ(text, c.cells[r]) << r;
    }
    format_number(0.25, f[1], text);
    EXPECT_EQ(text, "0.2500");
  }
}

// The shared table of numeric formats, as printed values (unpadded).
TEST(Format, SharedTable) {
  for (const format_cases::Case &c : format_cases::kCases) {
    std::string name;
    switch (c.kind) {
    case 'B': name = "BEST" + std::to_string(c.w); break;
    case 'F': name = "F" + std::to_string(c.w) + "." + std::to_string(c.d); break;
    case 'P': name = "PVALUE" + std::to_string(c.w) + "." + std::to_string(c.d); break;
    case 'E': name = "E" + std::to_string(c.w) + "."; break;
    default: continue;
    }
    EXPECT_EQ(format_number(c.v, name), c.text) << c.v << " " << name;
  }
}

// The listing's own fixed notation writes the digits of the host's (printf's) for every number
// and count of decimals: magnitudes from the smallest to beyond 2^53, halves that round to even,
// carries into the integer part and negative values that show as zero.
TEST(Format, FixedNotationAsTheHostWritesIt) {
  std::vector<double> values = {0.125, 0.375, 2.5, 3.5, -2.5, 0.5, 1.5, 0.05, -0.00004, 9.99995,
                                99.999949999, 0.9999999999999999, 4503599627370495.5,
                                9007199254740991.0, 9007199254740992.0, 1e300, 5e-324, -0.0,
                                0.0, 1e-5, 123456.78125, -7.0000000000000009};
  std::mt19937_64 rng(45);
  for (int i = 0; i < 20000; ++i) {
    // Random bits with exponents from 2^-80 to 2^60, and numbers of few binary places (ties).
    const uint64_t b = (rng() & 0x800FFFFFFFFFFFFFull) | (uint64_t(943 + rng() % 140) << 52);
    values.push_back(bits(b));
    values.push_back(double(int64_t(rng() % 2000001) - 1000000) / double(uint64_t(1) << (rng() % 12)));
  }
  for (double v : values)
    for (int d = 0; d <= 20; ++d) {
      const std::string name = "F30." + std::to_string(d);
      ASSERT_EQ(format_number(v, name), stathost::fixed_text(v, d)) << std::hexfloat << v << " " << name;
    }
}

// BESTw. is the host's best form in every width, for whole numbers (written in full where they
// fit) as for the rest: zero, signs, magnitudes up to and past 10^15, and too wide for w.
TEST(Format, BestFormAsTheHostWritesIt) {
  std::vector<double> values = {0.0,
                                -0.0,
                                1,
                                -1,
                                7,
                                10,
                                99,
                                -100,
                                123456789012,
                                999999999999999,
                                1e15,
                                -1e15,
                                1e16,
                                4503599627370496.0,
                                0.5,
                                -271.0871006,
                                1e-7};
  std::mt19937_64 rng(46);
  for (int i = 0; i < 2000; ++i) {
    const double whole =
        double(int64_t(rng() % 2000000001) - 1000000000) * double(uint64_t(1) << (rng() % 20));
    values.push_back(whole);
    values.push_back(whole + 0.25);
  }
  for (double v : values)
    for (int w = 1; w <= 16; ++w) {
      std::string want = stathost::best_text(v, w);
      if (want.empty()) want.assign(size_t(w), '*');
      ASSERT_EQ(format_number(v, "BEST" + std::to_string(w)), want) << v << " BEST" << w;
    }
}

TEST(Format, MissingValuesByCode) {
  struct Case {
    uint64_t b;
    const char *want;
  } cases[] = {
      {0xFFFFD10000000000ull, "."},  // ordinary
      {0xFFFFD20000000000ull, ""},   // not applicable
      {0xFFFFBE0000000000ull, "A"},  // .A
      {0xFFFFA50000000000ull, "Z"},  // .Z
      {0xFFFFA00000000000ull, "_"},  // ._
      {0x7FF8000000000000ull, "."},  // a NaN of another origin
      {0x7FF0000000000000ull, "Infty"},
  };
  for (const Case &c : cases) {
    EXPECT_STREQ(missing_text(bits(c.b)), c.want) << std::hex << c.b;
    EXPECT_EQ(format_number(bits(c.b), "PVALUE6.4"), c.want);
  }
  EXPECT_EQ(missing_text(1.0), nullptr);
}

TEST(Format, ColumnFormatsFromTypeDecimalsAndWidth) {
  Column c;
  c.type = 5;
  EXPECT_EQ(column_format(c, nullptr), "D12.4");
  c.decimals = 2, c.width = 8;
  EXPECT_EQ(column_format(c, nullptr), "F8.2");
  c.decimals = 99;
  EXPECT_EQ(column_format(c, nullptr), "BEST8");
  c.type = 3;
  EXPECT_EQ(column_format(c, nullptr), "INT");
  ColumnSpec spec;
  spec.format = "PVALUE6.4";
  EXPECT_EQ(column_format(c, &spec), "PVALUE6.4");
}

// Text as every report shows it: UTF-8 as it is; bytes that begin no valid sequence (Latin-1,
// a cut or overlong sequence, a surrogate, beyond U+10FFFF, the non-characters U+FFFE/U+FFFF)
// one U+FFFD per maximal part; control bytes visible, NUL as the log shows it.
TEST(Format, ReportText) {
  using namespace std::string_literals;
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text, tab\tand\nnewline", "plain text, tab\tand\nnewline"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"caf\xE9", "caf" + R},
      {"caf\xE9s", "caf" + R + "s"},
      {"x\xE2\x82", "x" + R},
      {"x\xE2\x82y", "x" + R + "y"},
      {"\xC0\xAF", R + R},
      {"\xED\xA0\x80", R + R + R},
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", R + R},
      {"\x80", R},
      {"a\0b"s, "a\\0b"},
      {"\x01\x1F\x7F\r", "\\x01\\x1F\\x7F\\x0D"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(stathost::output::report_text(c.in), c.out) << c.in;
    EXPECT_EQ(stathost::output::report_text_plain(c.in), c.in == c.out) << c.in;
    EXPECT_EQ(stathost::output::report_text(c.out), c.out) << "twice: " << c.in;
  }
}

TEST(Catalogue, BuiltInHasEveryTemplateTheModuleNames) {
  const Catalogue &cat = Catalogue::builtin();
  for (const char *path :
       {"Stat.Velmora.ModelInfo", "Stat.Velmora.ModelInfoLabel", "Stat.Velmora.NObs",
        "Stat.Velmora.Classlevels", "Stat.Velmora.Parminfo", "stat.velmora.ResponseProfiles",
        "stat.velmora.LastGrad", "stat.velmora.LastHess", "Stat.Velmora.FitStatistics",
        "Stat.Velmora.FitStatisticsUL", "Stat.Velmora.ConvergenceStatus",
        "stat.velmora.parameterestimates", "stat.velmora.lagrange", "stat.velmora.CovB",
        "stat.velmora.CorrB", "Stat.Velmora.Type3Analysis", "stat.probit.musigma",
        "Stat.Probit.CovTolerance", "Stat.Probit.ProbitAnalysis", "stat.probit.goodfit",
        "Stat.Probit.Heterogeneity", "Stat.Probit.ResponseLevels", "stat.velmora.IterHistory",
        "stat.velmora.PostIterHistory", "stat.velmora.ProbabilityEstimates",
        "stat.velmora.Turnbull", "stat.velmora.IterEM", "stat.velmora.TConvergenceStatus",
        "stat.velmora.Phantom", "Stat.Velmora.PosteriorSample", "Stat.Velmora.IndepUniformPrior",
        "Stat.Velmora.IndepNormalPrior", "Stat.Velmora.IndepNormalPriorCond",
        "Stat.Velmora.NormalPrior", "Stat.Velmora.NormalPriorCond",
        "Stat.Velmora.OtherParameterPrior", "Stat.Velmora.InitialValues",
        "Stat.Velmora.BayesFitStatistics", "Stat.Velmora.PostSummaries",
        "Stat.Velmora.PostIntervals", "Stat.Velmora.PostCov", "Stat.Velmora.PostCorr",
        "Stat.Velmora.Gelman", "Stat.Velmora.Geweke", "Stat.Velmora.Raftery",
        "Stat.Velmora.Heidelberger", "Stat.Velmora.AutoCorr", "Stat.Velmora.ESS",
        "Stat.Velmora.MCSE", "Stat.Velmora.Graphics.SqrProbabilityPlotPerRotate",
        "Stat.Probit.Graphics.CDFPlot", "Stat.Velmora.Graphics.TraceAutocorrDensity"})
    EXPECT_NE(cat.find(path), nullptr) << path;
  // Paths are matched exactly, case included.
  EXPECT_EQ(cat.find("stat.velmora.ParameterEstimates"), nullptr);
  EXPECT_EQ(cat.find("Stat.Velmora.PosteriorSample")->link, "name");
  EXPECT_EQ(cat.find("stat.velmora.Phantom")->link, "out");
}

TEST(Catalogue, FaultsNameTheLine) {
  Catalogue c;
  std::vector<std::string> errors;
  EXPECT_FALSE(c.load_text("# comment\n"
                           "col X\n"
                           "template A.B table\n"
                           "  col X format=Q7\n"
                           "  col Y header=\"unterminated\n"
                           "template A.B table\n"
                           "template C.D picture\n"
                           "  span X\n",
                           "t.cat", errors));
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "t.cat:2: 'col' outside a template", "t.cat:4: unknown format 'Q7'",
                        "t.cat:5: unterminated quoted text", "t.cat:6: template 'A.B' given twice",
                        "t.cat:7: unknown template kind 'picture'",
                        "t.cat:8: 'span' outside a template"}));
  // The good lines are kept.
  ASSERT_NE(c.find("A.B"), nullptr);
}

TEST(Catalogue, ColumnsMatchByNameBeforeTemplateColumn) {
  Catalogue c;
  std::vector<std::string> errors;
  ASSERT_TRUE(c.load_text("template T table\n  col @Col format=F8.2\n  col Intercept hide\n"
                          "  span Lower \"{alpha}% Limits\"\n",
                          "t", errors));
  const TemplateSpec *t = c.find("T");
  EXPECT_TRUE(t->column("Intercept", "Col")->hide);
  EXPECT_EQ(t->column("x1", "Col")->format, "F8.2");
  EXPECT_EQ(t->column("x1", ""), nullptr);
  EXPECT_EQ(t->span("Lower")->text, "{alpha}% Limits");
}

}  // namespace

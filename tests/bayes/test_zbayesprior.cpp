// The normal-prior data set's rows: forms, the symmetry check of covariance rows, rows named by
// _NAME_ in any order, and every inconsistency's message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bayes/zbayes.h"
#include "numeric/zmissing.h"

namespace {

// Feeds small tables of prior rows to zbayespriorrows and checks its return code, the converted
// values and the indexes it reports with a fault. Each case is a list of Row values; read turns
// them into the library's row layout, makes the call for three fixed coefficients and copies back
// the outputs that the caller asked for. The first test covers accepted forms and error codes, the
// second the numbers produced, the third which row and column a covariance fault names.
struct Row {
  std::string type, name;
  std::vector<double> v;
};

const double M = ZMISSING;

// Runs one call and returns its code. The outputs are copied whatever that code is, so fault cases
// can still inspect bad and badrow. The converted rows only borrow pointers into rows, which must
// therefore stay alive and unchanged until the call returns.
int read(const std::vector<Row> &rows, bool named, std::vector<double> *mean = nullptr,
         std::vector<double> *prec = nullptr, std::vector<double> *cov = nullptr,
         int *bad = nullptr, int *badrow = nullptr) {
  const char *names[] = {"Intercept", "age", "sex"};
  const int32_t lens[] = {9, 3, 3};
  std::vector<ZBayesPriorRow> r(rows.size());
  for (size_t i = 0; i < rows.size(); i++) {
    // The type field is blank-padded to 8 bytes with no terminator. Longer names are cut, so
    // "PRECISION" arrives as "PRECISIO", while "VAR" is followed by five blanks.
    std::memset(r[i].type, ' ', 8);
    std::memcpy(r[i].type, rows[i].type.data(), std::min<size_t>(8, rows[i].type.size()));
    // A null name makes the rows count by position; otherwise the name decides which coefficient a
    // COV row belongs to.
    r[i].name = named ? rows[i].name.c_str() : nullptr;
    r[i].namelen = int32_t(rows[i].name.size());
    r[i].values = rows[i].v.data();
  }
  // Six elements hold the packed lower triangle of a 3 by 3 matrix: element (i, j) with j <= i
  // sits at i(i+1)/2 + j.
  std::vector<double> m(3), p(3), c(6);
  // No valid index is -1, so a value left unset cannot pass for coefficient or row 0.
  int b = -1, br = -1;
  int rc = zbayespriorrows(r.data(), int(r.size()), 3, names, lens, "111", m.data(), p.data(),
                           c.data(), &b, &br);
  if (mean) *mean = m;
  if (prec) *prec = p;
  if (cov) *cov = c;
  if (bad) *bad = b;
  if (badrow) *badrow = br;
  return rc;
}

}  // namespace

TEST(BayesPriorRows, FormsAndMessages) {
  // Positive wants are the accepted form, negative ones the error code. Type names and coefficient
  // names match in either case ("cov", "AGE").
  struct Case { const char *what; std::vector<Row> rows; bool named; int want; } cases[] = {
      {"precisions", {{"PRECISION", "", {1, 2, 3}}}, false, ZBP_INDEP},
      {"variances and a mean", {{"var", "", {1, 2, 4}}, {"Mean", "", {0, 1, 2}}}, false, ZBP_INDEPMEAN},
      {"covariance rows in order", {{"COV", "", {1, 0, 0}}, {"COV", "", {0, 2, 0}}, {"cov", "", {0, 0, 3}}}, false, ZBP_COV},
      {"a fourth COV row is ignored",
       {{"COV", "", {1, 0, 0}}, {"COV", "", {0, 2, 0}}, {"COV", "", {0, 0, 3}}, {"COV", "", {9, 9, 9}}}, false, ZBP_COV},
      {"named rows in any order with a mean",
       {{"COV", "sex", {0, 0, 3}}, {"COV", "Intercept", {1, 0, 0}}, {"COV", "AGE", {0, 2, 0}}, {"MEAN", "", {1, 1, 1}}},
       true, ZBP_COVMEAN},
      {"a mean only", {{"MEAN", "", {0, 0, 0}}}, false, -756},
      {"a missing mean", {{"PRECISION", "", {1, 1, 1}}, {"MEAN", "", {0, M, 0}}}, false, -755},
      {"a missing precision", {{"PRECISION", "", {1, M, 1}}}, false, -757},
      {"a zero precision", {{"PRECISION", "", {1, 0, 1}}}, false, -758},
      {"a missing variance", {{"VAR", "", {1, M, 1}}}, false, -759},
      {"a negative variance", {{"VAR", "", {1, -1, 1}}}, false, -760},
      {"a missing covariance", {{"COV", "", {1, 0, 0}}, {"COV", "", {0, 2, 0}}}, false, -762},
      {"precisions and variances", {{"VAR", "", {1, 1, 1}}, {"PRECISION", "", {1, 1, 1}}}, false, -763},
      {"covariances and precisions", {{"COV", "", {1, 0, 0}}, {"PRECISION", "", {1, 1, 1}}}, false, -764},
      {"covariances and variances", {{"COV", "", {1, 0, 0}}, {"VAR", "", {1, 1, 1}}}, false, -765},
      {"all three", {{"COV", "", {1, 0, 0}}, {"VAR", "", {1, 1, 1}}, {"PRECISION", "", {1, 1, 1}}}, false, -766},
      {"not symmetric", {{"COV", "", {4, 1, 0}}, {"COV", "", {1.01, 9, 0}}, {"COV", "", {0, 0, 1}}}, false, -753},
      {"a covariance before its variance", {{"COV", "", {M, 1, 0}}, {"COV", "", {1, 9, 0}}}, false, -752},
  };
  for (const Case &c : cases) EXPECT_EQ(read(c.rows, c.named), c.want) << c.what;
}

TEST(BayesPriorRows, ValuesAndTolerance) {
  std::vector<double> mean, prec, cov;
  // A mirror element within 1e-4 sd_i sd_j is accepted and the later value kept.
  ASSERT_EQ(read({{"COV", "", {4, 1, 0}}, {"COV", "", {1.0005, 9, 0}}, {"COV", "", {0, 0, 1}}}, false,
                 &mean, &prec, &cov),
            ZBP_COV);
  // Variances 4 and 9 give a tolerance of 1e-4 * 2 * 3 = 0.0006, so the difference of 0.0005
  // passes; 1.01 against 1 in the test above does not.
  EXPECT_EQ(cov[1], 1.0005);
  EXPECT_EQ(cov[2], 9);
  EXPECT_EQ(mean, (std::vector<double>{0, 0, 0}));
  // Variances become precisions; a tiny variance the largest precision.
  ASSERT_EQ(read({{"VAR", "", {4, 1e-200, 0.5}}}, false, &mean, &prec), ZBP_INDEP);
  EXPECT_EQ(prec[0], 0.25);
  // The reciprocal of 1e-200 would be 1e200, so this expects the cap instead.
  EXPECT_EQ(prec[1], 1.3407807929942596e+154);
  EXPECT_EQ(prec[2], 2);
  // Later PRECISION rows replace earlier ones.
  ASSERT_EQ(read({{"PRECISION", "", {1, 1, 1}}, {"PRECISION", "", {5, 6, 7}}}, false, &mean, &prec), ZBP_INDEP);
  EXPECT_EQ(prec, (std::vector<double>{5, 6, 7}));
}

// The coefficients that messages 752 and 753 name: the column and the COV row being read (by
// position without _NAME_, by _NAME_ in any order with it); for 752 the coefficient whose
// variance is missing, whichever of the two rows lacks it.
TEST(BayesPriorRows, FaultsNameTheirRowAndColumn) {
  struct Case {
    const char *what;
    std::vector<Row> rows;
    bool named;
    // Both indexes count from 0. In the by-name case, row "age" has 0.7 under sex where row "sex"
    // had 0.5 under age, giving column 2 and row 1. The fault is reported even when a third COV
    // row is absent.
    int want, bad, badrow;
  } cases[] = {
      {"mirror differs, rows by position",
       {{"COV", "", {4, 1, 0}}, {"COV", "", {2, 9, 0}}},
       false,
       -753,
       0,
       1},
      {"mirror differs, rows by name",
       {{"COV", "sex", {0, 0.5, 1}}, {"COV", "age", {0, 9, 0.7}}, {"COV", "Intercept", {1, 0, 0}}},
       true,
       -753,
       2,
       1},
      {"the later row lacks its variance",
       {{"COV", "", {4, 1, 0}}, {"COV", "", {1, M, 0}}},
       false,
       -752,
       1,
       1},
      {"the earlier row lacks its variance",
       {{"COV", "", {M, 1, 0}}, {"COV", "", {1, 9, 0}}},
       false,
       -752,
       0,
       1},
  };
  for (const Case &c : cases) {
    int bad = -1, badrow = -1;
    EXPECT_EQ(read(c.rows, c.named, nullptr, nullptr, nullptr, &bad, &badrow), c.want) << c.what;
    EXPECT_EQ(bad, c.bad) << c.what;
    EXPECT_EQ(badrow, c.badrow) << c.what;
  }
}

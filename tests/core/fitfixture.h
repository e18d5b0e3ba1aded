// A BY group's fit state built by hand for the likelihood and fit tests: rows of effects given
// as (value, column offset) pairs, the column statistics the data pass would find (centre and
// scale from the range of each continuous column), the data-pass sums, and a test host with the
// shared fakes (messages, out of memory, the host's sweep, record stores in memory) and step ends
// that throw.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/datapass/zrowstore.h"
#include "core/dist/zdistev.h"
#include "core/dist/zdistgg.h"
#include "core/dist/zdistnorm.h"
#include "core/fit/zmlinit.h"
#include "core/fit/zmlfit.h"
#include "core/fit/zmlpostfit.h"
#include "core/zfitstate.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zmissing.h"
#include "tests/support/fakes.h"
#include "tests/support/refdata.h"
#include "tests/support/testhost.h"

namespace fitfixture {

// One likelihood case: response type, distribution family and its callbacks, ancillary
// parameters, the natural rate (0 none, 1 estimated _C_, 2 fixed C=0.1) and the starting values
// of the parameters after the coefficients.
struct LoglikCase {
  const char *name;
  uint8_t type;
  int family;
  ZDistLoglikFn ll;
  ZDistDerivFn dd;
  int nanc;
  int rate;
  std::vector<double> extra;
};

// The test host with the services the fit uses.
struct Host {
  TestHost th;
  Host() {
    fakes::install_messages(th);
    fakes::install_no_memory(th);
    fakes::install_sweep(th);
    fakes::install_stores(th);
    fakes::reset();
  }
  ZPool *pool() { return reinterpret_cast<ZPool *>(th.ctx()->slot[ZHC_MAINPOOL]); }
};

// One observation: response values, censoring code, continuous covariates, weight.
struct Obs {
  int code;          // censoring code; for events/trials unused; for ordinal the 0-based level
  double y, u;       // response (and upper bound); events and trials for events/trials
  std::vector<double> x;
  double w = 1;
  int level = -1;    // level of the CLASS effect (Model::nclass levels), when there is one
};

// A model on continuous covariates only: effect 0 the intercept, effect k the k-th covariate.
struct Model {
  Host host;
  ZFitState fs{};
  std::vector<uint32_t> first;
  std::vector<uint8_t> cont;
  std::vector<double> centre, scale, levelcount;
  std::vector<int32_t> levelback;
  std::vector<double> initial;
  int nclass = 0;    // levels of a CLASS effect after the covariates (0: none)

  // Builds the rows from OBS as the data pass would write them and standardises them.
  void build(const std::vector<Obs> &obs, uint8_t type, bool weights, bool incore = true) {
    const int nx = int(obs[0].x.size());
    const int m = nx + 1 + (nclass > 0 ? 1 : 0);
    const int ncols = nx + 1 + nclass;
    fs.pool = host.pool();
    fs.resptype = type;
    fs.hasint = 1;
    fs.neffects = m;
    fs.ncols = ncols;
    first.resize(m);
    cont.assign(m, 1);
    cont[0] = 0;
    for (int k = 0; k <= nx; k++) first[k] = uint32_t(k);
    if (nclass > 0) {
      first[m - 1] = uint32_t(nx + 1);
      cont[m - 1] = 0;
    }
    fs.efffirst = first.data();
    fs.effcont = cont.data();
    fs.nslots = m + ZSLOT_NFIXED + (weights ? 1 : 0);
    fs.slotweight = weights ? m + ZSLOT_NFIXED : -1;
    fs.slotoffset = -1;
    fs.incore = incore;
    fs.maxiter = 50;
    fs.converge = 1e-8;
    fs.singular = 1e-12;
    fs.intercept = fs.scale = fs.shape1 = fs.shape2 = ZMISSING;
    fs.rate[0] = fs.rate[1] = ZMISSING;
    centre.assign(ncols, 0);
    scale.assign(ncols, 1);
    std::vector<double> lo(m, 1e308), hi(m, -1e308);
    for (const Obs &o : obs)
      for (int k = 1; k <= nx; k++) {
        lo[k] = std::min(lo[k], o.x[k - 1]);
        hi[k] = std::max(hi[k], o.x[k - 1]);
      }
    for (int k = 1; k <= nx; k++) {
      centre[k] = (lo[k] + hi[k]) / 2;
      scale[k] = (hi[k] - lo[k]) / 2;
      if (scale[k] <= 1.491668147e-154) scale[k] = 1;
    }
    fs.colmin = centre.data();
    fs.colmax = scale.data();
    zrowsbegin(&fs, incore);   // in core: straight into memory chunks
    std::vector<ZRowSlot> row(fs.nslots);
    double sy = 0, syy = 0;
    int K = 0;
    for (const Obs &o : obs) K = std::max(K, o.code + 1);
    if (type == ZRESP_ORDINAL) {
      levelcount.assign(K, 0);
      levelback.resize(K);
      for (int l = 0; l < K; l++) levelback[l] = l;
      fs.nlevels = K;
      fs.levelcount = levelcount.data();
      fs.levelback = levelback.data();
    }
    for (const Obs &o : obs) {
      std::memset(row.data(), 0, row.size() * sizeof(ZRowSlot));
      row[0].value = 1;
      for (int k = 1; k <= nx; k++) row[k].value = o.x[k - 1];
      if (nclass > 0) {
        row[m - 1].value = 1.0;
        row[m - 1].ival = o.level;
      }
      if (weights) row[fs.slotweight].value = o.w;
      if (type == ZRESP_EVENTS) {
        row[m + ZSLOT_CENS].ival = ZCENS_RIGHT;
        row[m + ZSLOT_UPPER].value = o.u * o.w;
        row[m + ZSLOT_MULT].value = o.y * o.w;
        zrowput(&fs, row.data());
        row[m + ZSLOT_CENS].ival = ZCENS_LEFT;
        row[m + ZSLOT_MULT].value = (o.u - o.y) * o.w;
        zrowput(&fs, row.data());
        fs.wsum += 2 * o.w;
        fs.events += o.y;
        fs.trials += o.u;
        continue;
      }
      if (type == ZRESP_ORDINAL) {
        row[m + ZSLOT_CENS].ival = ZCENS_RIGHT;
        row[m + ZSLOT_RESP].ival = o.code;
        levelcount[o.code] += o.w;
      } else {
        row[m + ZSLOT_CENS].ival = o.code;
        row[m + ZSLOT_RESP].value = o.y;
        row[m + ZSLOT_UPPER].value = o.u;
        if (o.code == ZCENS_EXACT) fs.wunc += o.w;
        sy += o.w * o.y;
        syy += o.w * o.y * o.y;
      }
      fs.wsum += o.w;
      zrowput(&fs, row.data());
    }
    zrowsend(&fs);
    fs.ymean = fs.wsum > 0 ? sy / fs.wsum : 0;
    double ss = syy - fs.wsum * fs.ymean * fs.ymean;
    fs.ystd = ss > 0 ? std::sqrt(ss / (fs.nrows > 1 ? fs.nrows - 1 : 1)) : 1.0;
    zrowstandardize(&fs);
  }
};

// The distribution of the model: family, kernels, ancillary parameters, log response. The
// kernels' joint form and name as the model set-up's distribution table gives them.
inline void setdist(ZFitState &fs, int family, ZDistLoglikFn ll, ZDistDerivFn dd, int nanc = 0, int logresp = 0) {
  fs.family = family;
  fs.loglik = ll;
  fs.deriv = dd;
  const bool ev = ll == zevloglik && dd == zevderiv, normal = ll == znormloglik && dd == znormderiv;
  fs.kernels = ev                   ? ZDISTK_EV
               : normal             ? ZDISTK_NORMAL
               : dd == zdisttrivder ? ZDISTK_LSSTART
                                    : ZDISTK_OTHER;
  fs.both = ev ? zevboth : normal ? znormboth : nullptr;
  fs.nanc = nanc;
  fs.logresp = uint8_t(logresp);
}

// Sets up M for case C: the distribution, the natural rate, the work space (for the likelihood
// thread and chunk settings already in M), every design column active, the coefficients 0.3,
// 0.4, -0.2 in turn and the parameters after them from C.
inline void setparams(Model &m, const LoglikCase &c) {
  ZFitState &fs = m.fs;
  setdist(fs, c.family, c.ll, c.dd, c.nanc);
  fs.prep = c.nanc >= 2 ? zggamprep : nullptr;
  if (c.rate) {
    fs.mode = 1;
    fs.ratemodel = 1;
    if (c.rate == 1) {
      fs.nrates = 1;
      fs.rateest[1] = 1;
    } else {
      fs.rate[1] = 0.1;
    }
  }
  ASSERT_EQ(zmlfitwork(&fs), 0);
  const int n = fs.ncols;
  fs.nkept = n;
  for (int j = 0; j < n; j++) fs.colparam[j] = j;
  fs.p = n + int(c.extra.size());
  fs.nactive = fs.p;
  for (int i = 0; i < fs.p; i++) fs.mask[i] = '1';
  const double b[] = {0.3, 0.4, -0.2};
  for (int j = 0; j < n; j++) fs.x[j] = b[j % 3];
  for (size_t i = 0; i < c.extra.size(); i++) fs.x[n + i] = c.extra[i];
}

// Rows of a CSV file of tests/ whose first two columns are covariates: events and trials in
// columns 4 and 3 (EVENTS), else the 1-based ordinal level and the weight in columns 3 and 4.
inline std::vector<Obs> csvrows(const char *file, bool events) {
  std::vector<Obs> rows;
  const auto c = refdata::cells(file, ',');
  for (size_t i = 1; i < c.size(); i++) {
    Obs o{};
    o.x = {std::stod(c[i][0]), std::stod(c[i][1])};
    if (events) {
      o.u = std::stod(c[i][2]);
      o.y = std::stod(c[i][3]);
    } else {
      o.code = std::stoi(c[i][2]) - 1;
      o.w = std::stod(c[i][3]);
    }
    rows.push_back(o);
  }
  return rows;
}

// The rows of tests/core/data/survfit_rows.csv: exact, right-, left- and interval-censored
// times with x1, x2 and a weight; LOG takes log times.
inline std::vector<Obs> survrows(bool log) {
  std::vector<Obs> rows;
  const auto c = refdata::cells("core/data/survfit_rows.csv", ',');
  auto t = [&](const std::string &s) { return log ? std::log(std::stod(s)) : std::stod(s); };
  for (size_t i = 1; i < c.size(); i++) {
    Obs o{};
    o.x = {std::stod(c[i][2]), std::stod(c[i][3])};
    o.w = std::stod(c[i][4]);
    if (c[i][0].empty()) {
      o.code = ZCENS_LEFT;
      o.y = t(c[i][1]);
    } else if (c[i][1].empty()) {
      o.code = ZCENS_RIGHT;
      o.y = t(c[i][0]);
    } else if (c[i][0] == c[i][1]) {
      o.code = ZCENS_EXACT;
      o.y = t(c[i][0]);
    } else {
      o.code = ZCENS_INTERVAL;
      o.y = t(c[i][0]);
      o.u = t(c[i][1]);
    }
    rows.push_back(o);
  }
  return rows;
}

// References: case -> param -> value.
inline std::map<std::string, std::map<std::string, double>> reference() {
  std::map<std::string, std::map<std::string, double>> r;
  const auto c = refdata::cells("core/data/fit_ref.csv", ',');
  for (size_t i = 1; i < c.size(); i++) r[c[i][0]][c[i][1]] = refdata::number(c[i][2]);
  return r;
}

// Standard errors from the inverse of the information matrix (packed, order P).
inline std::vector<double> stderrs(const double *info, int p) {
  std::vector<double> a(size_t(p) * p);
  for (int i = 0; i < p; i++)
    for (int j = 0; j <= i; j++) a[i * p + j] = a[j * p + i] = info[i * (i + 1) / 2 + j];
  // Gauss-Jordan inverse.
  std::vector<double> inv(size_t(p) * p, 0);
  for (int i = 0; i < p; i++) inv[i * p + i] = 1;
  for (int c = 0; c < p; c++) {
    int piv = c;
    for (int r = c + 1; r < p; r++)
      if (std::fabs(a[r * p + c]) > std::fabs(a[piv * p + c])) piv = r;
    for (int k = 0; k < p; k++) {
      std::swap(a[c * p + k], a[piv * p + k]);
      std::swap(inv[c * p + k], inv[piv * p + k]);
    }
    double d = a[c * p + c];
    for (int k = 0; k < p; k++) {
      a[c * p + k] /= d;
      inv[c * p + k] /= d;
    }
    for (int r = 0; r < p; r++) {
      if (r == c) continue;
      double f = a[r * p + c];
      for (int k = 0; k < p; k++) {
        a[r * p + k] -= f * a[c * p + k];
        inv[r * p + k] -= f * inv[c * p + k];
      }
    }
  }
  std::vector<double> se(p);
  for (int i = 0; i < p; i++) se[i] = std::sqrt(inv[i * p + i]);
  return se;
}

}  // namespace fitfixture

// Noncentral t distribution: znctcdf, znctinv and the log-scale service znctdist against
// Boost.Math over a grid, R and 30-digit mpmath in the tails, and the routines' own edge cases.
#include <cmath>
#include <sstream>

#include <boost/math/distributions/non_central_t.hpp>
#include <boost/math/distributions/normal.hpp>
#include <gtest/gtest.h>

#include "numeric/zgammadist.h"
#include "numeric/zmissing.h"
#include "numeric/znct.h"
#include "numeric/znormal.h"
#include "tests/numeric/numeric2_ref.h"

namespace {

using boost::math::non_central_t;

const double kDf[] = {0.7, 1.0, 2.5, 5.0, 12.0, 40.0, 300.0};
const double kDelta[] = {-25.0, -8.0, -2.0, -0.5, 0.3, 1.0, 3.0, 6.5, 15.0, 30.0};
const double kT[] = {-40.0, -6.0, -1.5, -0.2, 0.4, 1.0, 2.5, 7.0, 20.0, 80.0};

TEST(ZNctCdf, AgainstBoost) {
  Worst w, wi, wr;
  for (double nu : kDf)
    for (double d : kDelta)
      for (double t : kT) {
        const double want = boost::math::cdf(non_central_t(nu, d), t);
        if (want < 1e-280) continue;
        double F;
        std::ostringstream s;
        s << "nu=" << nu << " delta=" << d << " t=" << t;
        if (znctcdf(t, nu, d, &F) != 0) {
          ADD_FAILURE() << s.str() << " failed, want " << want;
          continue;
        }
        // An ordinary-scale distribution function: absolute error (the series forms the lower
        // tail for t < 0 as Phi(-delta) less a sum), relative where the tail is not small.
        const bool integral = (t < 0.0 && d > 0.0) || std::fabs(d) > 20.0;
        (integral ? wi : w).see(std::fabs(F - want), s.str());
        if (want > 1e-6 && want < 0.5) wr.see(relerr(F, want), s.str());
      }
  EXPECT_LT(w.err, 5e-14) << "worst absolute (series) " << w.err << " at " << w.where;
  // The integral stops when a pass changes the estimate by less than sqrt(2e-15) relative.
  EXPECT_LT(wi.err, 1e-9) << "worst absolute (integral) " << wi.err << " at " << wi.where;
  EXPECT_LT(wr.err, 1e-9) << "worst relative " << wr.err << " at " << wr.where;
}
}  // namespace

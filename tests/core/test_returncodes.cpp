// The return code a step ends with, for every code a program or its data can reach: one whole
// run of stathost per row, with the code and the message that says why. A user's mistake, in the
// program or in the data, ends with 1008, 2000 or 3000 (the README's table), never with the code
// of an internal error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/hostrun.h"

namespace fs = std::filesystem;

namespace {

// The data sets the rows read, written into the scratch folder.
void writedata(const fs::path &dir) {
  // A right-censored response, a covariate, a CLASS variable whose rows are not sorted, a text
  // variable, events/trials, a variable always missing.
  std::ofstream(dir / "d.csv")
      << "t,c,x,g,s,r,n,m\n"
         "3,1,0.5,a,yes,1,10,\n5,0,0.7,b,no,3,10,\n7,1,0.1,c,yes,5,10,\n"
         "8,1,0.9,a,no,6,10,\n9,0,0.3,b,yes,2,10,\n11,1,0.2,c,no,8,10,\n"
         "12,1,0.8,a,yes,7,10,\n14,0,0.4,b,no,4,10,\n15,1,0.6,c,yes,9,10,\n";
  // One event among five observations: a posterior with a long tail.
  std::ofstream(dir / "few.csv") << "t,s\n5,1\n8,0\n12,0\n3,0\n20,0\n";
  // Two subjects, one event: under a gamma prior on the Weibull shape its full conditional has
  // no envelope the sampler can draw from.
  std::ofstream(dir / "two.csv") << "t,s\n2,1\n3,0\n";
  // Events/trials in two BY groups, the first without events.
  std::ofstream(dir / "ev.csv") << "grp,dose,r,n\n1,1,0,10\n1,2,0,10\n1,3,0,10\n"
                                   "2,1,2,10\n2,2,5,10\n2,3,8,10\n";
  // INEST= data sets: without the scale (and shape), without the shape, with levels other than
  // the data's, without a PARMS row, with a missing cut point of the ordinal response g.
  std::ofstream(dir / "noscale.csv") << "_TYPE_,Intercept,x\nPARMS,2,0.1\n";
  std::ofstream(dir / "scaleonly.csv") << "_TYPE_,Intercept,x,_SCALE_\nPARMS,2,0.1,1\n";
  std::ofstream(dir / "levels.csv") << "_TYPE_,Intercept,x,ga,gz,_SCALE_\nPARMS,2,0.1,0.2,0,1\n";
  std::ofstream(dir / "norow.csv") << "_TYPE_,Intercept,x,_SCALE_\nCOV,2,0.1,1\n";
  std::ofstream(dir / "cuts.csv") << "_TYPE_,Intercept,x,Intercept2\nPARMS,0.1,0.2,.\n";
  // INITIAL= data sets of BAYES: the scale under another name, a start far beyond the posterior,
  // a scale that is not positive; and a normal prior without the coefficient of x.
  std::ofstream(dir / "init1.csv") << "Intercept,x,Scale\n2,0.1,1\n";
  std::ofstream(dir / "init2.csv") << "Intercept,x,_Scale_\n2,1000000,1\n";
  std::ofstream(dir / "init3.csv") << "Intercept,x,_Scale_\n2,0.1,-1\n";
  std::ofstream(dir / "prior.csv") << "_TYPE_,Intercept\nMEAN,0\nVAR,100\n";
  // A CLASS variable with more levels than the fit's memory can hold.
  std::ofstream big(dir / "big.csv");
  big << "t,c,g\n";
  for (int i = 0; i < 23500; i++) big << 1 + i % 17 << ',' << i % 2 << ",L" << i << '\n';
  // Weights 0 in the first of two BY groups (w), in both (z); a file with a header only.
  std::ofstream(dir / "zw.csv") << "g,t,c,x,w,z\n1,3,1,0.5,0,0\n1,5,0,0.7,0,0\n1,7,1,0.1,0,0\n"
                                   "2,8,1,0.9,1,0\n2,9,0,0.3,2,0\n2,11,1,0.2,1,0\n2,12,1,0.8,1,0\n";
  std::ofstream(dir / "header.csv") << "t,c,x\n";
  // A folder where an output data set's file would go.
  fs::create_directory(dir / "taken.csv");
}

struct Case {
  const char *program;
  int rc;               // the step's return code
  const char *message;  // a text of the log that says why
};

const Case kCases[] = {
    {"velmora data=d; model t*c(0) = x; run;", 0, "ended normally"},
    // A parameter held constant needs no column of INEST=.
    {"velmora data=d inest=noscale; model t*c(0) = x / dist=exponential; run;", 0,
     "ended normally"},
    {"velmora data=d inest=noscale; model t*c(0) = x / noscale; run;", 0, "ended normally"},
    {"velmora data=d inest=scaleonly; model t*c(0) = x / dist=gamma noshape1; run;", 0,
     "ended normally"},
    // 1: a BY group's fit fails, the others are fitted.
    {"probit data=ev; by grp; model r/n = dose; run;", 1,
     "WARNING: The BY group has no events, or only events: the model cannot be estimated."},
    // 1: a BY group none of whose observations can be used is skipped.
    {"velmora data=zw; by g; weight w; model t*c(0) = x; run;", 1,
     "WARNING: No observation of the BY group can be used; the group is skipped."},
    // 1: the sampler cannot draw from a full conditional: the group's Bayesian analysis stops.
    {"velmora data=two; model t*s(0) = / dist=weibull; bayes seed=1 weibullshapeprior=gamma; run;",
     1,
     "ERROR: The adaptive rejection sampler cannot draw from the full conditional distribution of "
     "WEIBULLSHAPE: near 0 its posterior is the whole tail of its prior"},
    // 4: finished, with a warning that results may not be what they seem.
    {"velmora data=few; model t*s(0) = / dist=weibull; bayes seed=3 nbi=100 nmc=1000; run;", 4,
     "WARNING: The posterior of Intercept has mass beyond the widest sampling range"},
    // 1008: data that cannot be used.
    {"velmora data=d; model t*c(0) = m; run;", 1008,
     "ERROR: The input data set has no usable observation"},
    {"velmora data=header; model t*c(0) = x; run;", 1008,
     "ERROR: The input data set has no usable observation"},
    // Without BY groups, observations none of which can be used are as none at all.
    {"velmora data=zw; weight z; model t*c(0) = x; run;", 1008,
     "ERROR: No observation of the input data set can be used; the model is not fitted."},
    {"velmora data=d; by g; model t*c(0) = x; run;", 1008, "Sort its rows in the order of BY g"},
    {"velmora data=d inest=noscale; model t*c(0) = x; run;", 1008,
     "ERROR: The INEST= data set has no variable _SCALE_."},
    {"velmora data=d inest=scaleonly; model t*c(0) = x / dist=gamma; run;", 1008,
     "ERROR: The INEST= data set has no variable _SHAPE1_."},
    {"probit data=d optc inest=noscale; model r/n = x; run;", 1008,
     "ERROR: The INEST= data set has no variable _C_."},
    {"velmora data=d inest=levels; class g; model t*c(0) = x g; run;", 1008,
     "ERROR: The INEST= data set has no variable gb, the column of the CLASS level g b: it was "
     "written for data whose CLASS levels differ from these."},
    {"velmora data=d inest=norow; model t*c(0) = x; run;", 1008,
     "ERROR: The INEST= data set has no row of starting values (_TYPE_=PARMS)."},
    {"probit data=d inest=cuts; class g; model g = x; run;", 1008,
     "ERROR: The INEST= data set has a missing value for the cut point Intercept2."},
    {"velmora data=d; model t*c(0) = x; bayes seed=1 nbi=10 nmc=20 initial=init1; run;", 1008,
     "ERROR: Variable _Scale_ is not in the INITIAL= data set."},
    {"velmora data=d; model t*c(0) = x; bayes seed=1 nbi=10 nmc=20 initial=init2; run;", 1008,
     "lies too far outside its sampling range."},
    {"velmora data=d; model t*c(0) = x; bayes seed=1 nbi=10 nmc=20 initial=init3; run;", 1008,
     "ERROR: The INITIAL= value of the scale must be positive."},
    {"velmora data=d; model t*c(0) = x; bayes seed=1 nbi=10 nmc=20 "
     "coeffprior=normal(input=prior); run;",
     1008, "ERROR: Variable x is not in the prior data set"},
    {"velmora data=d outest=taken; model t*c(0) = x; run;", 1008, "taken"},
    // 1016: out of memory.
    {"velmora data=big; class g; model t*c(0) = g; run;", 1016,
     "ERROR: Out of memory: a request for"},
    // 2000: the statements or their values, found as the step runs.
    {"velmora data=d; run;", 2000, "ERROR: The step has no MODEL statement."},
    {"velmora data=d; model r/n = x / dist=gamma; run;", 2000,
     "ERROR: The generalized gamma distribution cannot be used with an events/trials or "
     "multi-level response."},
    {"probit data=d ln; class g; model r/n = g; run;", 2000,
     "ERROR: LN or LOG10 needs a dose variable"},
    {"probit data=d; model s(event='maybe') = x; run;", 2000,
     "ERROR: EVENT='maybe' names no level of the response s"},
    {"velmora data=d; model t*s(0) = x; run;", 2000, "ERROR: Variable s is a character variable"},
    {"velmora data=d; model t*c(0) = x; bayes nmc=0; run;", 2000,
     "ERROR: NMC= must be at least 1."},
    {"velmora data=d; model t*c(0) = x; bayes seed=1 nbi=10 nmc=50 "
     "diagnostics=geweke(frac1=0.7 frac2=0.5); run;",
     2000,
     "ERROR: The Geweke fractions 0.7 and 0.5 must add up to less than 1 (defaults 0.1 and 0.5)."},
    {"velmora data=d; model t*c(0) = x; bayes seed=1 nbi=10 nmc=50 diagnostics=raftery(r=0); "
     "run;",
     2000, "ERROR: The Raftery-Lewis accuracy 0 must be positive."},
    // 3000: the statements, as they are read.
    {"velmora data=d; model t*c(0) = x / dist=; run;", 3000, "ERROR: Syntax error"},
    {"probit data=d; class g (ref='zz'); model r/n = g x; run;", 3000,
     "ERROR: The reference level given for CLASS variable g matches none of its levels."},
    {"probit data=d; class g / param=effect; model r/n = g; run;", 3000,
     "ERROR: Only PARAM=GLM is supported"},
    {"velmora data=nolib.d; model t*c(0) = x; run;", 3000, "library NOLIB is not assigned"},
    {"velmora data=d outest=o; model t*c(0) = x; output out=work.O p=p; run;", 3000,
     "ERROR: Output data set work.O was not written: another output data set of the step has "
     "this name; give each its own"},
    {"velmora; model t*c(0) = x; run;", 3000,
     "ERROR: Statement VELMORA: There is no data set to read: give DATA= on the procedure "
     "statement (no earlier step of the run has written a data set that could stand in for it)."},
    // An option's value outside the range its statement gives it, and a character variable
    // named as a continuous effect, are refused as the statement is read (a value the step
    // checks, and a character response, end with 2000 above).
    {"velmora data=d; model t*c(0) = x / alpha=2; run;", 3000,
     "ERROR: Statement MODEL: the value 2 is out of range: it must be between 0 and 1."},
    {"velmora data=d; model t*c(0) = s; run;", 3000,
     "ERROR: Variable s is a character variable and cannot be a continuous effect."},
};

TEST(ReturnCodes, EachCodeAUserCanReach) {
  hostrun::Scratch s("return-codes");
  writedata(s.dir());
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.program);
    const hostrun::Result r = s.run(c.program);
    // The step's last line: a note, a warning for 4, an error for any other code.
    const std::string kind = c.rc == 0 ? "NOTE: " : c.rc == 4 ? "WARNING: " : "ERROR: ";
    const std::string tail = c.rc == 0   ? "ended normally."
                             : c.rc == 4 ? "ended with return code 4: it finished, with warnings."
                                         : "ended with return code " + std::to_string(c.rc) + ".";
    const size_t at = r.log.find(tail);
    ASSERT_NE(at, std::string::npos) << r.log;
    const size_t line = r.log.rfind('\n', at);
    EXPECT_EQ(r.log.compare(line == std::string::npos ? 0 : line + 1, kind.size(), kind), 0)
        << r.log;
    EXPECT_NE(r.log.find(c.message), std::string::npos) << c.message << "\n" << r.log;
    EXPECT_EQ(r.status, c.rc == 0 ? 0 : 1) << r.log;
  }
}

}  // namespace

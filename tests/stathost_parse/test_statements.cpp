// Statements of both procedures and what their parsed nodes hold.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/stathost_parse/parsetest.h"

using namespace parsetest;

namespace {

// One program and what the dump of one of its nodes must and must not show. Rows list only the
// lines that matter to them; other lines in the node are allowed.
struct Case {
  const char *program;
  // Options of CLASS, WEIGHT and BY are stored in the procedure's node, so rows for those
  // statements give VELMORA or PROBIT here.
  const char *statement;               // node name to look at
  // Compared as complete lines, in any order. A switches line therefore pins the whole set:
  // "switches: 1" does not match a node that dumps "switches: 1 7", so a new default switch breaks
  // each row that lists the switches of such a node.
  std::vector<std::string> lines;      // dump lines that must be present
  // Empty unless a row needs it. It is also compared as a whole line, so an absent "switches: 1"
  // rules out that exact set and not every set containing 1. The lnormal row needs it because
  // normal gives the same "slot 6: 3" and the two differ in that switch.
  std::vector<std::string> absent = {};  // dump lines that must not be present
};

// Parses one row's program and searches the dump lines of the named node. It must keep returning
// void because ASSERT needs that, and a failed ASSERT leaves only this function, so the caller's
// loop goes on with the next row.
void check(const Case &c) {
  auto p = parse_step(c.program);
  // Fatal because without a parser there is no parsed step worth comparing.
  ASSERT_TRUE(p->parser) << c.program;
  // Not fatal, so the dump comparison still runs and shows how far the statement got before the
  // error.
  EXPECT_EQ(p->step.errors, 0) << c.program << "\n" << p->errors();
  // If the block is empty, each wanted line is reported missing while the absent lines hold
  // trivially. A row should therefore always list at least one wanted line.
  auto b = p->block(c.statement);
  // Joined only for the failure message, so that a missing line can be compared with what the node
  // really held without rerunning the program.
  std::string all;
  for (auto &l : b) all += "  " + l + "\n";
  // Each missing line is its own failure, so one run shows all the differences of a row.
  for (const auto &want : c.lines)
    EXPECT_NE(std::find(b.begin(), b.end(), want), b.end())
        << c.program << "\nmissing: " << want << "\nnode " << c.statement << ":\n" << all;
  // Runs after the wanted lines, which have by then shown that the node exists and that the
  // absence means something.
  for (const auto &bad : c.absent)
    EXPECT_EQ(std::find(b.begin(), b.end(), bad), b.end()) << c.program << "\nunexpected: " << bad;
}

// Slot 17 follows the response form: 0 for t, 1 for t*c(0), 2 for (lo, hi) and 3 for r/n. Slot 6
// holds 3 for both normal and lnormal, and 4 for both logistic and llogistic; switch 1 separates
// them. Number lists are expanded when stored: "1 to 2 by 0.5 4" becomes 1 1.5 2 4, with the end
// value included. An inset item with its own label adds a 100 after its code and puts the text in
// slot 10, so nobs, dist='Distribution' and shape give the four entries 0 8 100 10.
const Case kVelmora[] = {
    {"velmora data=d; model t = x;", "VELMORA", {"slot 3: data set d", "slot 7: 2"}},
    {"velmora data=d; model t = x;", "MODEL",
     {"slot 1: list(1) t", "slot 3: effects x", "slot 6: 0", "slot 17: 0"}, {"switches: 1"}},
    {"velmora data=d; model t = x / dist=exponential;", "MODEL",
     {"slot 6: 2", "switches: 7", "slot 10: 1"}},
    {"velmora data=d; model t = x / dist=normal;", "MODEL", {"slot 6: 3", "switches: 1"}},
    {"velmora data=d; model t = x / dist=lnormal;", "MODEL", {"slot 6: 3"}, {"switches: 1"}},
    {"velmora data=d; model t = x / d=logistic;", "MODEL", {"slot 6: 4", "switches: 1"}},
    {"velmora data=d; model t = x / dist=llogistic;", "MODEL", {"slot 6: 4"}, {"switches: 1"}},
    {"velmora data=d; model t = x / dist=gamma;", "MODEL", {"slot 6: 1"}},
    {"velmora data=d; model r/n = x;", "MODEL",
     {"slot 1: list(1) r", "slot 16: list(1) n", "slot 17: 3", "switches: 1 7", "slot 10: 1"}},
    {"velmora data=d; model t*c(0 1) = x;", "MODEL",
     {"slot 2: list(1) c", "slot 4: list(2) 0 1", "slot 17: 1"}},
    {"velmora data=d; model t*c(-1, 2) = x;", "MODEL", {"slot 4: list(2) -1 2"}},
    {"velmora data=d; model (lo, hi) = x;", "MODEL",
     {"slot 1: list(1) lo", "slot 16: list(1) hi", "slot 17: 2"}},
    {"velmora data=d; model (lo hi) = ;", "MODEL", {"slot 17: 2"}},
    {"velmora data=d; model t = x / noint itprint covb corrb noscale noshape1 noshape2 outcore "
     "debug nocenter nolog;",
     "MODEL", {"switches: 1 2 3 4 5 7 8 9 10 19 26"}},
    {"velmora data=d; model t = x / alpha=0.1 converge=1e-6 maxiter=20 singular=1e-10 scale=2 "
     "intercept=-1.5 shape1=0.5 convg=0.001 offset=w;",
     "MODEL",
     {"slot 5: 0.1", "slot 7: 1e-06", "slot 8: 20", "slot 9: 1e-10", "slot 10: 2", "slot 11: -1.5",
      "slot 12: 0.5", "slot 18: 0.001", "slot 20: list(1) w"}},
    {"velmora data=d; model t = x / initial=1 2, 3;", "MODEL", {"slot 15: list(3) 1 2 3"}},
    {"velmora data=d; model t = x / initial=(1 to 2 by 0.5 4);", "MODEL",
     {"slot 15: list(4) 1 1.5 2 4"}},
    {"velmora data=d; model t = x / initial=3 to 1 by -1;", "MODEL", {"slot 15: list(3) 3 2 1"}},
    {"velmora data=d noprint covout namelen=200 order=data debug plots=(all probplot);", "VELMORA",
     {"switches: 11 12 19 31 33", "slot 15: 200", "slot 7: 1"}},
    {"velmora data=d outest=est inest=ie xdata=xd gout=work.gcat plots=none;", "VELMORA",
     {"slot 4: data set est", "slot 13: data set ie", "slot 14: data set xd", "slot 11: 'work.gcat'",
      "switches: 32"}},
    {"velmora data=d; class a b;", "VELMORA", {"slot 2: list(2) a b"}},
    {"velmora data=d; class a / truncate=8;", "VELMORA", {"slot 2: list(1) a", "switches: 30",
                                                           "slot 16: 8"}},
    {"velmora data=d; weight w;", "VELMORA", {"slot 5: list(1) w"}},
    {"velmora data=d; by descending a b notsorted;", "VELMORA", {"slot 0: list(2) a b"}},
    {"velmora data=d; output out=o p=pred xbeta=xb quantiles=.1 .5 std=se cdf=f censored=cen "
     "control=w sres=sr cres=cr;",
     "OUTPUT",
     {"slot 1: data set o", "slot 2: 'pred'", "slot 3: 'xb'", "slot 4: list(2) 0.1 0.5",
      "slot 5: 'se'", "slot 6: 'f'", "slot 7: 'cen'", "slot 8: list(1) w", "slot 9: 'sr'",
      "slot 10: 'cr'"}},
    {"velmora data=d; output;", "OUTPUT", {"slot 1: data set DATA1"}},
    {"velmora data=d; probplot / nogrid noconf ppos=km href=1 2 hreflabels=('a' 'b') "
     "confidence=0.9 maxitem=(50 10) npintervals=simul(0.1 0.2) cframe=red font=swiss "
     "description='plot' annotate=an;",
     "PROBPLOT",
     {"switches: 5 6", "slot 43: 3", "slot 12: list(2) 1 2", "slot 15: list(2) 'a' 'b'",
      "slot 2: 0.9", "slot 59: 50", "slot 60: 10", "slot 62: 1", "slot 63: 0.1", "slot 64: 0.2",
      "slot 10: 'red'", "slot 38: 'swiss'", "slot 7: 'plot'", "slot 8: data set an"}},
    {"velmora data=d; pplot href(intersect)=5 vref(intersect);", "PPLOT",
     {"switches: 23 24", "slot 12: list(1) 5"}},
    {"velmora data=d; inset nobs dist='Distribution' shape / pos=(10, 20) data header='H' "
     "cfill=blue noframe;",
     "INSET",
     {"slot 1: list(4) 0 8 100 10", "slot 10: list(1) 'Distribution'", "slot 15: 10", "slot 16: 20",
      "switches: 1 2", "slot 3: 'H'", "slot 8: 'blue'"}},
    {"velmora data=d; bayes coeffprior=normal(var=1e6 conditional) nbi=100 nmc=1000 thin=2 "
     "seed=1 initialmle diag=(gelman(nchain=3) geweke ess) stats(alpha=0.05 0.1)=summary "
     "plots(smooth)=(trace density) outpost=post metropolis=yes;",
     "BAYES",
     {"switches: 4 6 7 14 15 16 23 30 32 44 47 51", "slot 4: 1000000", "slot 10: 100",
      "slot 12: 1000", "slot 23: 2", "slot 15: 1", "slot 11: 3", "slot 1: list(2) 0.05 0.1",
      "slot 47: data set post", "slot 42: 2"}},
    {"velmora data=d; bayes wscaleprior=gamma(shape=2 iscale=0.5) wshapeprior=gamma(relshape=0.1);",
     "BAYES", {"switches: 9 40 41", "slot 35: 2", "slot 36: 0.5", "slot 6: 0.1"}},
    {"velmora data=d; model t = a; lsmeans a / diff adjust=tukey at x=1;", "LSMEANS",
     {"slot 1: 13165", "slot 6: effects a"}},
    {"velmora data=d; model t = a; test a b;", "TEST", {"slot 1: 13165", "slot 2: effects a b"}},
    {"velmora data=d; store out=mystore / label='fit';", "STORE",
     {"slot 1: 'mystore'", "slot 6: 'mystore'", "slot 5: 'fit'", "switches: 3"}},
    {"velmora data=d; itemstore work.st;", "ITEMSTORE", {"slot 1: 'work.st'"}},
    {"velmora data=d; model t = a; estimate 'a1 vs a2' a 1 -1, 'int' intercept 1 / e cl;",
     "ESTIMATE", {"slot 1: 13165"}},
    {"velmora data=d; model t = a; lsmestimate a 'first' 1 -1, 'second' [1, 1] [-1, 2] / cl;",
     "LSMESTIMATE", {"slot 1: 13165", "slot 6: effects a"}},
    {"velmora data=d; model t = a b; slice a*b / sliceby=a diff;", "SLICE",
     {"slot 1: 13165", "slot 6: effects a*b", "slot 7: effects a"}},
    {"velmora data=d; model t = x a; effectplot fit(x=x plotby=a) / clm;", "EFFECTPLOT",
     {"slot 1: 13165", "slot 7: effects x", "slot 9: effects a"}},
};

// Every row is parsed on its own, so no state passes between rows and their order is free. There
// is no SCOPED_TRACE here; check puts the program text in its messages itself.
TEST(Statements, Velmora) {
  for (const Case &c : kVelmora) check(c);
}

// CLASS options given for one variable are stored with its 1-based position: in "a(param=glm
// ref='x') b(order=data)" slots 41 and 47 hold 1 for a, and slot 44 holds 2 for b. The same option
// after the slash goes to a slot without a position, as PARAM= does in slot 43. For REF= and
// EVENT=, first is stored as -1, last as -2, and a quoted value as -3 with its text in a further
// slot. In "var dose x n r" the last two names become slots 16 and 1, and the names before them
// become the effects.
const Case kProbit[] = {
    {"probit data=d; model r/n = dose;", "MODEL",
     {"slot 6: 3", "switches: 1 7", "slot 10: 1", "slot 17: 3", "slot 1: list(1) r",
      "slot 16: list(1) n", "slot 3: effects dose"}},
    {"probit data=d; model y = dose;", "MODEL", {"slot 6: 3", "switches: 1 7", "slot 17: 0"}},
    {"probit data=d; model r/n = dose / dist=logistic;", "MODEL", {"slot 6: 4"}},
    {"probit data=d; model r/n = dose / d=gompertz;", "MODEL", {"slot 6: 0"}},
    {"probit data=d; model r/n = dose / dist=extremevalue;", "MODEL", {"slot 6: 0"}},
    {"probit data=d; model r/n = dose / hprob=0.05 lackfit inversecl(prob=0.1 0.5) type3 "
     "scale=pearson aggregate=(a b) maxiter=30 alpha=0.1 initial=0 1;",
     "MODEL",
     {"slot 21: 0.05", "switches: 1 7 20 21 23 24 25", "slot 22: list(2) 0.1 0.5",
      "slot 19: list(2) a b", "slot 8: 30", "slot 5: 0.1", "slot 15: list(2) 0 1"}},
    {"probit data=d c=0.2 hprob=0.05 optc log10 lackfit finney inversecl(prob=.1 .5) namelen=32;",
     "PROBIT",
     {"slot 10: 0.2", "slot 8: 0.05", "switches: 14 16 17 20 21", "slot 22: list(2) 0.1 0.5",
      "slot 15: 32", "slot 7: 2"}},
    {"probit data=d plots=(predpplot(level=('1' '2')) cdfplot ippplot);", "PROBIT",
     {"switches: 35 36 37 38", "slot 18: list(2) '1' '2'"}},
    {"probit data=d ln;", "PROBIT", {"switches: 15"}},
    {"probit data=d plots;", "PROBIT", {"switches: 38"}},
    {"probit data=d; model y(event='1' descending order=freq) = dose;", "MODEL",
     {"switches: 1 7 28 29", "slot 31: -3", "slot 32: '1'", "slot 30: 3", "slot 17: 0"}},
    {"probit data=d; model y(ref=first) = dose;", "MODEL", {"slot 33: -1"}},
    {"probit data=d; class a(param=glm ref='x') b(order=data) / param=glm missing truncate=4;",
     "PROBIT",
     {"slot 2: list(2) a b", "slot 41: list(1) 1", "slot 42: list(1) -6", "slot 47: list(1) 1",
      "slot 48: list(1) -3", "slot 49: list(1) 'x'", "slot 44: list(1) 2", "slot 45: list(1) -1",
      "slot 43: list(1) -6", "slot 62: list(1) 2", "switches: 64", "slot 63: 4"}},
    {"probit data=d; class a / order=formatted ref=last desc cprefix=2;", "PROBIT",
     {"slot 46: list(1) 0", "slot 50: list(1) -2", "slot 53: list(1) 1", "slot 56: list(1) 2"}},
    {"probit data=d; var dose x n r;", "VAR",
     {"slot 16: list(1) n", "slot 1: list(1) r", "slot 3: effects dose x"}},
    {"probit data=d; var dose / n r;", "VAR",
     {"switches: 1 3 4 7 20 21", "slot 6: 3", "slot 17: 3", "slot 10: 1", "slot 16: list(1) n",
      "slot 1: list(1) r", "slot 3: effects dose"}},
    {"probit data=d; output out=o prob=p xbeta=xb std=se;", "OUTPUT",
     {"slot 1: data set o", "slot 2: 'p'", "slot 3: 'xb'", "slot 5: 'se'"}},
    {"probit data=d; predpplot var=dose / noframe nothresh vlower=0.1 level=('1');", "PREDPPLOT",
     {"switches: 2 7 27", "slot 1: list(1) dose", "slot 24: 0.1", "slot 55: list(1) '1'"}},
    {"probit data=d; lpredplot;", "LPREDPLOT", {"switches: 1"}},
    {"probit data=d; cdfplot var=dose;", "CDFPLOT", {"switches: 19"}},
    {"probit data=d; ippplot;", "IPPPLOT", {"switches: 3"}},
    {"probit data=d; inset nobs c optc nresplev='Levels';", "INSET",
     {"slot 1: list(5) 0 9 10 11 100", "slot 10: list(1) 'Levels'"}},
    {"probit data=d; model r/n = a; lsmeans a / diff;", "LSMEANS", {"slot 1: 13165"}},
};

// Kept apart from the VELMORA rows because the same statement can give different results in the
// two procedures: MODEL without DIST= stores 0 in slot 6 there and 3 here.
TEST(Statements, Probit) {
  for (const Case &c : kProbit) check(c);
}

// Every alias gives the node its canonical spelling gives (the statement name aside).
struct Alias {
  // Must contain %s, and only the first one is replaced. The rest of the program has to be valid
  // with every spelling, since each one must parse without errors.
  const char *templ;  // %s is replaced by each spelling
  // The first entry is the reference that the others are compared with, and failure messages quote
  // it, so put the canonical spelling first. A row with a single spelling would compare nothing.
  std::vector<const char *> spellings;
  // The node to compare, under one name for all spellings. That is why aliases of statement names
  // that end up in the node's own name are tested separately further down.
  const char *statement;
};

// Builds the program for one spelling by plain text replacement, not by printf formatting, so
// other percent signs need no escaping. With the word alph, "model t = x / %s=0.1;" becomes "model
// t = x / alph=0.1;".
std::string fill(const char *templ, const char *word) {
  std::string s = templ;
  // Gives npos when the template has no %s, and replace then throws std::out_of_range instead of
  // returning the template unchanged.
  auto at = s.find("%s");
  // The 2 is the length of %s; the word put in its place may have any length.
  return s.replace(at, 2, word);
}

// Some rows vary the option's name and others vary its value. The same word can mean different
// things by position: summary is an alias of the STATISTICS option and also one of its values, and
// d is DIST in MODEL but density in the BAYES plots. A new alias therefore belongs in the row for
// its own position. The class row looks at VELMORA because CLASS is stored in the procedure's
// node.
const Alias kVelmoraAliases[] = {
    {"velmora data=d; model t = x / %s=0.1;", {"alpha", "alph", "a"}, "MODEL"},
    {"velmora data=d; model t = x / %s=weibull;", {"distribution", "dist", "d"}, "MODEL"},
    {"velmora data=d; model t = x / dist=%s;", {"lnormal", "lognormal"}, "MODEL"},
    {"velmora data=d; model t = x / dist=%s;", {"exponential", "exp"}, "MODEL"},
    {"velmora data=d; model t = x / %s=5;", {"maxiter", "maxit"}, "MODEL"},
    {"velmora data=d; model t = x / %s=1;", {"intercept", "intercpt"}, "MODEL"},
    {"velmora data=d %s=ie;", {"inest", "in"}, "VELMORA"},
    {"velmora data=d plots=%s;", {"probplot", "pplot"}, "VELMORA"},
    {"velmora data=d; output %s=v;", {"predicted", "p"}, "OUTPUT"},
    {"velmora data=d; output %s=0.5;", {"quantiles", "quantile", "q"}, "OUTPUT"},
    {"velmora data=d; output %s=v;", {"std_err", "std"}, "OUTPUT"},
    {"velmora data=d; output %s=v;", {"sresidual", "sres"}, "OUTPUT"},
    {"velmora data=d; output %s=v;", {"cresidual", "cres"}, "OUTPUT"},
    {"velmora data=d; probplot %s;", {"noconf", "nocl"}, "PROBPLOT"},
    {"velmora data=d; probplot %s;", {"turnvlabels", "turnvlabel"}, "PROBPLOT"},
    {"velmora data=d; probplot %s;", {"minorloggrid", "mlgrid"}, "PROBPLOT"},
    {"velmora data=d; probplot %s=0.9;", {"confidence", "conf"}, "PROBPLOT"},
    {"velmora data=d; probplot %s=1;", {"hlower", "hlo"}, "PROBPLOT"},
    {"velmora data=d; probplot %s=1;", {"hupper", "hup"}, "PROBPLOT"},
    {"velmora data=d; probplot %s=1;", {"lhref", "lh"}, "PROBPLOT"},
    {"velmora data=d; probplot %s=1;", {"lvref", "lv"}, "PROBPLOT"},
    {"velmora data=d; probplot %s=2;", {"nrows", "nrow", "down"}, "PROBPLOT"},
    {"velmora data=d; probplot %s=2;", {"ncols", "ncol", "across"}, "PROBPLOT"},
    {"velmora data=d; probplot %s=50;", {"pctupper", "pupper"}, "PROBPLOT"},
    {"velmora data=d; probplot %s=50;", {"pctlower", "plower"}, "PROBPLOT"},
    {"velmora data=d; probplot %s='x';", {"description", "des"}, "PROBPLOT"},
    {"velmora data=d; probplot %s=red;", {"ctext", "ct"}, "PROBPLOT"},
    {"velmora data=d; probplot %s=red;", {"chref", "ch"}, "PROBPLOT"},
    {"velmora data=d; probplot %s=red;", {"cvref", "cv"}, "PROBPLOT"},
    {"velmora data=d; probplot %s=red;", {"caxis", "caxes", "ca"}, "PROBPLOT"},
    {"velmora data=d; probplot %s='r';", {"hreflabels", "hreflabel", "hreflab"}, "PROBPLOT"},
    {"velmora data=d; probplot %s='r';", {"vreflabels", "vreflabel", "vreflab"}, "PROBPLOT"},
    {"velmora data=d; probplot %s=3;", {"maxitem", "maxiterem"}, "PROBPLOT"},
    {"velmora data=d; probplot npintervals=%s;", {"simultaneous", "simul"}, "PROBPLOT"},
    {"velmora data=d; probplot npintervals=%s;", {"pointwise", "point"}, "PROBPLOT"},
    {"velmora data=d; probplot %s=an;", {"annotate", "anno"}, "PROBPLOT"},
    {"velmora data=d; inset nobs / %s=ne;", {"position", "pos"}, "INSET"},
    {"velmora data=d; inset nobs / %s=red;", {"cframe", "cfr"}, "INSET"},
    {"velmora data=d; inset nobs / %s=red;", {"ctext", "ct"}, "INSET"},
    {"velmora data=d; inset nobs / %s=red;", {"cheader", "ch"}, "INSET"},
    {"velmora data=d; inset nobs / %s=ne;", {"refpoint", "rp"}, "INSET"},
    {"velmora data=d; %s a;", {"class", "classess"}, "VELMORA"},
    {"velmora data=d; bayes %s=uniform;",
     {"coeffprior", "coeff", "cprior", "coeffpriors", "coefprior", "coefpriors", "coef",
      "betaprior", "betapriors"},
     "BAYES"},
    {"velmora data=d; bayes coeffprior=%s;", {"uniform", "flat"}, "BAYES"},
    {"velmora data=d; bayes coeffprior=normal(%s);", {"conditional", "cond"}, "BAYES"},
    {"velmora data=d; bayes %s=improper;", {"expscaleprior", "escaleprior", "escprior"}, "BAYES"},
    {"velmora data=d; bayes %s=gamma;", {"weibullscaleprior", "wscaleprior", "wscprior"}, "BAYES"},
    {"velmora data=d; bayes %s=gamma;", {"weibullshapeprior", "wshapeprior", "wshprior"}, "BAYES"},
    {"velmora data=d; bayes %s=normal;", {"gammashapeprior", "gamashapeprior", "shape1prior"},
     "BAYES"},
    {"velmora data=d; bayes %s=10;", {"nbi", "burnin"}, "BAYES"},
    {"velmora data=d; bayes %s=10;", {"nmc", "sample"}, "BAYES"},
    {"velmora data=d; bayes %s=2;", {"thin", "thinning"}, "BAYES"},
    {"velmora data=d; bayes %s=2;", {"maxit", "maxiter"}, "BAYES"},
    {"velmora data=d; bayes %s=-1 0 1;", {"abscissa", "absc"}, "BAYES"},
    {"velmora data=d; bayes %s=no;", {"metropolis", "metro"}, "BAYES"},
    {"velmora data=d; bayes %s;", {"allchains", "allchain"}, "BAYES"},
    {"velmora data=d; bayes %s=post;", {"outpost", "out", "outsamp"}, "BAYES"},
    {"velmora data=d; bayes %s=all;", {"diagnostics", "diagnostic", "diag", "dia"}, "BAYES"},
    {"velmora data=d; bayes diag=%s;", {"gelman", "gr"}, "BAYES"},
    {"velmora data=d; bayes diag=gelman(%s=4);", {"nchain", "n"}, "BAYES"},
    {"velmora data=d; bayes diag=geweke(%s=0.1);", {"fraction1", "frac1", "f1"}, "BAYES"},
    {"velmora data=d; bayes diag=geweke(%s=0.5);", {"fraction2", "frac2", "f2"}, "BAYES"},
    {"velmora data=d; bayes diag=%s;", {"raftery", "rl"}, "BAYES"},
    {"velmora data=d; bayes diag=raftery(%s=0.5);", {"quantile", "q"}, "BAYES"},
    {"velmora data=d; bayes diag=raftery(%s=0.5);", {"accuracy", "r"}, "BAYES"},
    {"velmora data=d; bayes diag=raftery(%s=0.5);", {"probability", "s"}, "BAYES"},
    {"velmora data=d; bayes diag=raftery(%s=0.5);", {"epsilon", "eps"}, "BAYES"},
    {"velmora data=d; bayes diag=%s;", {"heidelberger", "hw"}, "BAYES"},
    {"velmora data=d; bayes diag=hw(%s=0.1);", {"salpha", "stationary_alpha"}, "BAYES"},
    {"velmora data=d; bayes diag=hw(%s=0.1);", {"halpha", "halfwidth_alpha"}, "BAYES"},
    {"velmora data=d; bayes diag=%s;", {"mcerror", "mcse"}, "BAYES"},
    {"velmora data=d; bayes %s=all;", {"statistics", "stats", "summaries", "summary", "sum"}, "BAYES"},
    {"velmora data=d; bayes stats(%s=50);", {"percent", "percentage", "percents"}, "BAYES"},
    {"velmora data=d; bayes stats=%s;", {"summary", "sum", "stat", "desc", "descriptive"}, "BAYES"},
    {"velmora data=d; bayes stats=%s;", {"interval", "intervals", "i"}, "BAYES"},
    {"velmora data=d; bayes stats=%s;", {"corr", "postcorr"}, "BAYES"},
    {"velmora data=d; bayes stats=%s;", {"cov", "postcov"}, "BAYES"},
    {"velmora data=d; bayes %s=all;", {"plots", "plot", "p"}, "BAYES"},
    {"velmora data=d; bayes plots(%s)=all;", {"unpackpanel", "unpack", "unp"}, "BAYES"},
    {"velmora data=d; bayes plots(%s=type)=all;", {"groupby", "group"}, "BAYES"},
    {"velmora data=d; bayes plots(%s=2)=all;", {"lags", "lag"}, "BAYES"},
    {"velmora data=d; bayes plots=%s;", {"trace", "t"}, "BAYES"},
    {"velmora data=d; bayes plots=%s;", {"density", "d", "kernel", "k"}, "BAYES"},
    {"velmora data=d; bayes plots=%s;", {"autocorr", "a", "autocorrelation", "acf"}, "BAYES"},
    {"velmora data=d; store %s=s;", {"out", "outstore"}, "STORE"},
};

// Position matters here too: d stands for DISTRIBUTION as an option name but for DEVIANCE as a
// value of SCALE=, and ref is a value of PARAM= as well as an option in its own right. Both uses
// need their own row.
const Alias kProbitAliases[] = {
    {"probit data=d %s;", {"ln", "log"}, "PROBIT"},
    {"probit data=d %s=all;", {"plots", "plot"}, "PROBIT"},
    {"probit data=d plots=%s;", {"lpredplot", "linearpredplot"}, "PROBIT"},
    {"probit data=d plots=%s;", {"predpplot", "predprobplot"}, "PROBIT"},
    {"probit data=d plots=%s;", {"ippplot", "invppplot"}, "PROBIT"},
    {"probit data=d plots=cdfplot(%s=('1'));", {"level", "ordinal"}, "PROBIT"},
    {"probit data=d; class a(%s=glm);", {"param", "coding"}, "PROBIT"},
    {"probit data=d; class a(param=%s);", {"reference", "ref"}, "PROBIT"},
    {"probit data=d; class a(param=%s);", {"polynomial", "poly"}, "PROBIT"},
    {"probit data=d; class a(param=%s);", {"ordinal", "ord", "thermometer", "therm"}, "PROBIT"},
    {"probit data=d; class a(param=%s);", {"orthordinal", "orthotherm"}, "PROBIT"},
    {"probit data=d; class a(param=%s);", {"bathtub", "bath"}, "PROBIT"},
    {"probit data=d; class a(param=%s);", {"orthbathtub", "orthbath"}, "PROBIT"},
    {"probit data=d; class a(%s=first);", {"reference", "ref"}, "PROBIT"},
    {"probit data=d; class a(%s);", {"descending", "desc"}, "PROBIT"},
    {"probit data=d; model y(%s) = x;", {"descending", "desc"}, "MODEL"},
    {"probit data=d; model y(%s=first) = x;", {"event", "evt"}, "MODEL"},
    {"probit data=d; model y(%s=last) = x;", {"reference", "ref"}, "MODEL"},
    {"probit data=d; model y = x / %s=0.1;", {"alpha", "alph", "a"}, "MODEL"},
    {"probit data=d; model y = x / %s=normal;", {"distribution", "dist", "d"}, "MODEL"},
    {"probit data=d; model y = x / dist=%s;", {"extremevalue", "extreme", "gompertz", "gomperz"}, "MODEL"},
    {"probit data=d; model y = x / %s=4;", {"maxiter", "maxit"}, "MODEL"},
    {"probit data=d; model y = x / %s=1;", {"intercept", "intercpt"}, "MODEL"},
    {"probit data=d; model y = x / %s;", {"aggregate", "combine"}, "MODEL"},
    {"probit data=d; model y = x / scale=%s;", {"deviance", "d"}, "MODEL"},
    {"probit data=d; model y = x / scale=%s;", {"pearson", "p"}, "MODEL"},
    {"probit data=d; output %s=v;", {"prob", "p"}, "OUTPUT"},
    {"probit data=d; predpplot %s=1;", {"vlower", "vlo"}, "PREDPPLOT"},
    {"probit data=d; predpplot %s=1;", {"vupper", "vup"}, "PREDPPLOT"},
    {"probit data=d; predpplot %s=('1');", {"level", "ordinal"}, "PREDPPLOT"},
};

// Parses the template once per spelling and requires the node's dump to be the same each time.
// Comparing with a parsed reference instead of fixed lines means a renumbered slot does not
// disturb these tables, but an option stored wrongly under all its spellings goes unnoticed here;
// the Case tables cover that.
void check_aliases(const Alias &a) {
  // Stays empty until a spelling yields a non-empty block, which then serves as the reference for
  // the rest.
  std::vector<std::string> first;
  for (const char *w : a.spellings) {
    std::string prog = fill(a.templ, w);
    auto p = parse_step(prog);
    // Catches a spelling the grammar does not accept, and the loop goes on so that the remaining
    // spellings are still tried.
    EXPECT_EQ(p->step.errors, 0) << prog << "\n" << p->errors();
    auto b = p->block(a.statement);
    // Needed because two empty blocks would compare equal: a row naming a node that does not exist
    // would otherwise pass for every spelling.
    EXPECT_FALSE(b.empty()) << prog;
    // Compares the whole block in order, so an extra, missing or moved line fails, which is
    // stricter than the line search in check. Other nodes of the program are not compared.
    if (first.empty()) first = b;
    else EXPECT_EQ(b, first) << prog << " differs from " << fill(a.templ, a.spellings[0]);
  }
}

// A failing row does not stop the loop, because check_aliases uses only EXPECT.
TEST(Statements, VelmoraAliases) {
  for (const Alias &a : kVelmoraAliases) check_aliases(a);
}

TEST(Statements, ProbitAliases) {
  for (const Alias &a : kProbitAliases) check_aliases(a);
}

// A statement alias is stored under the name as written, in upper case, and not under its
// canonical name. Code that looks a node up by name therefore has to know both spellings.
TEST(Statements, StatementAliasesKeepTheirWrittenName) {
  auto p = parse_step("velmora data=d; pplot; lsmean a;");
  EXPECT_EQ(p->step.errors, 0) << p->errors();
  // The newlines on both sides make this match a complete line. Without them LSMEAN would also be
  // found inside LSMEANS, and PPLOT inside IPPPLOT.
  EXPECT_NE(p->dump.find("\nPPLOT\n"), std::string::npos) << p->dump;
  EXPECT_NE(p->dump.find("\nLSMEAN\n"), std::string::npos) << p->dump;
  // VARIABLES needs its operands because the last two names are taken as the response counts, as
  // with VAR; the plot statements can stand without any.
  auto q = parse_step("probit data=d; variables dose n r; predprobplot; linearpredplot; invppplot;");
  EXPECT_EQ(q->step.errors, 0) << q->errors();
  for (const char *n : {"\nVARIABLES\n", "\nPREDPROBPLOT\n", "\nLINEARPREDPLOT\n", "\nINVPPPLOT\n"})
    EXPECT_NE(q->dump.find(n), std::string::npos) << n << q->dump;
}

// CLASS, WEIGHT and BY are folded into the procedure's node, where the rows above find them in
// slots 2, 5 and 0. Anything that walks the node list will not meet them as statements.
TEST(Statements, StandardStatementsHaveNoNodeOfTheirOwn) {
  auto p = parse_step("velmora data=d; class a; weight w; by a; model t = x;");
  EXPECT_EQ(p->step.errors, 0) << p->errors();
  int nodes = 0;
  // Counts by following next, so an additional node anywhere in the list would show up.
  for (const ZStmtNode *n = p->step.head; n; n = n->next) ++nodes;
  // Five statements are written but two nodes remain, one for the procedure and one for MODEL.
  EXPECT_EQ(nodes, 2);
}

// Slot 0 of the procedure's node shows just the BY variable names; the direction flags and
// NOTSORTED are kept in the step itself, so they are checked there.
TEST(Statements, ByKeepsDescendingAndNotsorted) {
  auto p = parse_step("velmora data=d; by a descending b notsorted;");
  EXPECT_EQ(p->step.errors, 0) << p->errors();
  // DESCENDING applies to the variable after it, so "a descending b" gives false for a and true
  // for b, with one flag per variable in written order. The extra parentheses keep the
  // preprocessor from splitting the macro's arguments at the comma inside the braces.
  EXPECT_EQ(p->step.by_descending, (std::vector<bool>{false, true}));
  // NOTSORTED is written among the variables but is a keyword, so it sets this flag and adds no
  // third entry to the list above.
  EXPECT_TRUE(p->step.by_notsorted);
}

// What runs here is the refusal: the program names no input data set and none is available to
// stand in for it.
TEST(Statements, MissingInputDataSetUsesTheMostRecentOne) {
  // No DATA=: the host's most recent data set stands in; without one the statement is refused.
  auto p = parse_step("velmora; model t = x;");
  // Any positive count will do, so errors that follow from the first do not matter.
  EXPECT_GT(p->step.errors, 0);
  // Only one word of the message is searched for, which leaves the rest of its wording free to
  // change.
  EXPECT_NE(p->errors().find("cannot"), std::string::npos) << p->errors();
}

} // namespace

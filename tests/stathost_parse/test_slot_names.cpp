// The named switch and slot numbers (zgnames.h, generated from the grammars) against the
// keywords that fill them: each option written in a statement sets the switch or fills the slot
// that its name stands for, so that a grammar edit which hangs a name on another option's number
// fails here. The readers that still take a number of their own (the host's BY list, the effect
// hook's variable list) are pinned to the names at compile time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/stathost_parse/parsetest.h"
#include "zgnames.h"

using namespace parsetest;

namespace {

// The host's BY reader (stathost/parse/area.cpp) and the effect hook (design/) read these by
// number.
static_assert(ZC_PROC_BY == 0 && ZC_PROC_NUMVARS == 1);
// The plot readers take CLABBOX= where they take CCENSOR=.
static_assert(ZP_PLOT_CLABBOX == ZV_PLOT_CCENSOR);

// One expected number in a node. The kind has to travel with the number, because switches and
// slots are numbered separately: a MODEL node can have switch 1 set and also hold a list in slot
// 1, so 1 alone would not say which to look up.
struct Named {
  // Used only in the failure message; the lookup goes by number. The string is typed by hand next
  // to the constant in each row, so a renamed constant needs both changed.
  const char *name;
  // True sends the number to zstmtswitch, false to zstmtslot.
  bool isswitch;
  int number;
};
// Use sw for switch constants and sl for slot constants. The flag set here is the only record of
// the kind once both sorts sit in one vector as plain ints.
Named sw(const char *name, ZSwitchNo k) { return {name, true, k}; }
Named sl(const char *name, ZSlotNo k) { return {name, false, k}; }

// One program and the names to be found in one of its nodes. CLASS, WEIGHT and BY get no node of
// their own, so a row that tests their options looks at the procedure's node, as the row with
// "class a / truncate=5" does by naming VELMORA.
struct Case {
  const char *program;
  // Compared exactly with the stored node name, so it must be in upper case even though the
  // program is written in lower case.
  const char *statement;  // the node to look at
  // Not a full inventory of the node: further switches or slots may be set without failing the
  // row. A name may also stand for something filled by default, such as ZC_MODEL_DIST in a PROBIT
  // row that writes no DIST= option.
  std::vector<Named> names;
};

// Returns the first node with this name in list order, or null when there is none or the list is
// empty. If a program repeated a statement, only the first of its nodes would be looked at.
const ZStmtNode *node(const ZStmtNode *head, const std::string &name) {
  for (const ZStmtNode *n = head; n; n = n->next) {
    // The name is a fixed-width field padded with blanks, so the string is built from the field's
    // size instead of relying on a terminating zero.
    std::string s(n->name, sizeof n->name);
    // Cuts the padding off: for MODEL followed by blanks, find gives 5 and substr keeps five
    // characters. When a name fills the whole field, find gives npos and substr keeps all of it.
    if (s.substr(0, s.find(' ')) == name) return n;
  }
  return nullptr;
}

// A Case per node kind and grammar; ZC_ names in both grammars.
const Case kCases[] = {
    {"velmora data=d noprint namelen=30 outest=e;",
     "VELMORA",
     {sw("ZC_PROC_NOPRINT", ZC_PROC_NOPRINT), sl("ZC_PROC_NAMELEN", ZC_PROC_NAMELEN),
      sl("ZC_PROC_OUTEST", ZC_PROC_OUTEST), sl("ZC_PROC_DATA", ZC_PROC_DATA)}},
    {"velmora data=d plots=(probplot); class a / truncate=5; weight w; by a;",
     "VELMORA",
     {sw("ZV_PROC_PLOTS_PROBPLOT", ZV_PROC_PLOTS_PROBPLOT),
      sw("ZV_PROC_CLASS_TRUNCATE", ZV_PROC_CLASS_TRUNCATE),
      sl("ZV_PROC_CLASS_TRUNCATE_LEN", ZV_PROC_CLASS_TRUNCATE_LEN),
      sl("ZC_PROC_CLASS", ZC_PROC_CLASS), sl("ZC_PROC_WEIGHT", ZC_PROC_WEIGHT),
      sl("ZC_PROC_BY", ZC_PROC_BY)}},
    {"velmora data=d; model t*c(0) = x / noint noshape1 nocenter alpha=0.1 convg=0.001 offset=w "
     "maxiter=9;",
     "MODEL",
     {sw("ZC_MODEL_NOINT", ZC_MODEL_NOINT), sw("ZV_MODEL_NOSHAPE1", ZV_MODEL_NOSHAPE1),
      sw("ZV_MODEL_NOCENTER", ZV_MODEL_NOCENTER), sl("ZC_MODEL_ALPHA", ZC_MODEL_ALPHA),
      sl("ZV_MODEL_CONVG", ZV_MODEL_CONVG), sl("ZV_MODEL_OFFSET", ZV_MODEL_OFFSET),
      sl("ZC_MODEL_MAXITER", ZC_MODEL_MAXITER), sl("ZC_MODEL_RESPONSE", ZC_MODEL_RESPONSE),
      sl("ZV_MODEL_CENSOR", ZV_MODEL_CENSOR), sl("ZV_MODEL_CENSOR_VALUES", ZV_MODEL_CENSOR_VALUES),
      sl("ZC_MODEL_EFFECTS", ZC_MODEL_EFFECTS)}},
    {"velmora data=d; output out=o quantiles=0.5 cdf=f control=w sres=s;",
     "OUTPUT",
     {sl("ZC_OUTPUT_OUT", ZC_OUTPUT_OUT), sl("ZV_OUTPUT_QUANTILES", ZV_OUTPUT_QUANTILES),
      sl("ZV_OUTPUT_CDF", ZV_OUTPUT_CDF), sl("ZV_OUTPUT_CONTROL", ZV_OUTPUT_CONTROL),
      sl("ZV_OUTPUT_SRESIDUAL", ZV_OUTPUT_SRESIDUAL)}},
    {"velmora data=d; probplot / nogrid rotate href(intersect)=5 lhref=2 pctlist=10 50 ccensor=red "
     "maxitem=(5 6);",
     "PROBPLOT",
     {sw("ZC_PLOT_NOGRID", ZC_PLOT_NOGRID), sw("ZV_PLOT_ROTATE", ZV_PLOT_ROTATE),
      sw("ZC_PLOT_HREF_INTERSECT", ZC_PLOT_HREF_INTERSECT), sl("ZC_PLOT_HREF", ZC_PLOT_HREF),
      sl("ZC_PLOT_LHREF", ZC_PLOT_LHREF), sl("ZC_PLOT_PCTLIST", ZC_PLOT_PCTLIST),
      sl("ZV_PLOT_CCENSOR", ZV_PLOT_CCENSOR), sl("ZV_PLOT_MAXITEM", ZV_PLOT_MAXITEM),
      sl("ZV_PLOT_MAXITEM2", ZV_PLOT_MAXITEM2)}},
    {"velmora data=d; inset nobs / pos=(10, 20) data header='H' noframe;",
     "INSET",
     {sl("ZC_INSET_ITEMS", ZC_INSET_ITEMS), sl("ZC_INSET_POSITION_X", ZC_INSET_POSITION_X),
      sl("ZC_INSET_POSITION_Y", ZC_INSET_POSITION_Y), sw("ZC_INSET_DATA", ZC_INSET_DATA),
      sl("ZC_INSET_HEADER", ZC_INSET_HEADER), sw("ZC_INSET_NOFRAME", ZC_INSET_NOFRAME)}},
    {"velmora data=d; bayes coeffprior=normal(var=5) nbi=10 nmc=100 seed=1 outpost=p "
     "diag=(gelman(nchain=3)) plots(lags=5)=trace wshapeprior=gamma(relshape=0.1);",
     "BAYES",
     {sw("ZV_BAYES_COEFF_NORMAL", ZV_BAYES_COEFF_NORMAL), sw("ZV_BAYES_VAR", ZV_BAYES_VAR),
      sl("ZV_BAYES_VAR_VALUE", ZV_BAYES_VAR_VALUE), sl("ZV_BAYES_NBI", ZV_BAYES_NBI),
      sl("ZV_BAYES_NMC", ZV_BAYES_NMC), sl("ZV_BAYES_SEED", ZV_BAYES_SEED),
      sl("ZV_BAYES_OUTPOST", ZV_BAYES_OUTPOST), sw("ZV_BAYES_GELMAN", ZV_BAYES_GELMAN),
      sl("ZV_BAYES_GELMAN_NCHAIN", ZV_BAYES_GELMAN_NCHAIN),
      sl("ZV_BAYES_PLOTS_LAGS", ZV_BAYES_PLOTS_LAGS),
      sw("ZV_BAYES_PLOTS_TRACE", ZV_BAYES_PLOTS_TRACE),
      sw("ZV_BAYES_WSHAPE_GAMMA", ZV_BAYES_WSHAPE_GAMMA),
      sw("ZV_BAYES_WSHAPE_RELSHAPE", ZV_BAYES_WSHAPE_RELSHAPE),
      sl("ZV_BAYES_WSHAPE_RELSHAPE_VALUE", ZV_BAYES_WSHAPE_RELSHAPE_VALUE)}},
    {"velmora data=d; model t = a; slice a / sliceby=a;",
     "SLICE",
     {sl("ZC_POSTFIT_BRIDGE", ZC_POSTFIT_BRIDGE), sl("ZC_POSTFIT_EFFECTS", ZC_POSTFIT_EFFECTS),
      sl("ZC_POSTFIT_SLICEBY", ZC_POSTFIT_SLICEBY)}},
    {"velmora data=d; store out=s / label='fit';",
     "STORE",
     {sl("ZC_STORE_OUT", ZC_STORE_OUT), sw("ZC_STORE_LABEL", ZC_STORE_LABEL),
      sl("ZC_STORE_LABEL_TEXT", ZC_STORE_LABEL_TEXT)}},
    {"probit data=d noprint hprob=0.2 c=0.1 optc log10 inversecl(prob=0.5) "
     "plots=(cdfplot(level=('1')));",
     "PROBIT",
     {sw("ZC_PROC_NOPRINT", ZC_PROC_NOPRINT), sl("ZP_PROC_HPROB", ZP_PROC_HPROB),
      sl("ZP_PROC_C", ZP_PROC_C), sw("ZP_PROC_OPTC", ZP_PROC_OPTC),
      sw("ZP_PROC_LOG10", ZP_PROC_LOG10), sw("ZP_PROC_INVERSECL", ZP_PROC_INVERSECL),
      sl("ZP_PROC_INVERSECL_PROB", ZP_PROC_INVERSECL_PROB),
      sw("ZP_PROC_PLOTS_CDFPLOT", ZP_PROC_PLOTS_CDFPLOT),
      sl("ZP_PROC_PLOTS_CDFPLOT_LEVEL", ZP_PROC_PLOTS_CDFPLOT_LEVEL)}},
    {"probit data=d; class a(ref='x') / truncate=4 missing;",
     "PROBIT",
     {sl("ZC_PROC_CLASS", ZC_PROC_CLASS), sl("ZP_PROC_CLASS_REF_AT", ZP_PROC_CLASS_REF_AT),
      sl("ZP_PROC_CLASS_REF_VAR", ZP_PROC_CLASS_REF_VAR),
      sl("ZP_PROC_CLASS_REF_TEXT", ZP_PROC_CLASS_REF_TEXT),
      sw("ZP_PROC_CLASS_TRUNCATE", ZP_PROC_CLASS_TRUNCATE),
      sl("ZP_PROC_CLASS_TRUNCATE_LEN", ZP_PROC_CLASS_TRUNCATE_LEN),
      sl("ZP_PROC_CLASS_MISSING", ZP_PROC_CLASS_MISSING)}},
    {"probit data=d; model y(event='1' descending) = dose / lackfit hprob=0.3 aggregate=(a) "
     "alpha=0.1;",
     "MODEL",
     {sl("ZP_MODEL_RESP_EVENT", ZP_MODEL_RESP_EVENT),
      sl("ZP_MODEL_RESP_EVENT_TEXT", ZP_MODEL_RESP_EVENT_TEXT),
      sw("ZP_MODEL_RESP_DESCENDING", ZP_MODEL_RESP_DESCENDING),
      sw("ZP_MODEL_LACKFIT", ZP_MODEL_LACKFIT), sl("ZP_MODEL_HPROB", ZP_MODEL_HPROB),
      sl("ZP_MODEL_AGGREGATE_VARS", ZP_MODEL_AGGREGATE_VARS), sl("ZC_MODEL_ALPHA", ZC_MODEL_ALPHA),
      sl("ZC_MODEL_DIST", ZC_MODEL_DIST)}},
    {"probit data=d; model r/n = dose;",
     "MODEL",
     {sl("ZC_MODEL_RESPONSE", ZC_MODEL_RESPONSE), sl("ZC_MODEL_RESPONSE2", ZC_MODEL_RESPONSE2),
      sl("ZC_MODEL_RESPFORM", ZC_MODEL_RESPFORM), sw("ZC_MODEL_NOSCALE", ZC_MODEL_NOSCALE),
      sl("ZC_MODEL_SCALE", ZC_MODEL_SCALE)}},
    {"probit data=d; output out=o prob=p std=s;",
     "OUTPUT",
     {sl("ZC_OUTPUT_OUT", ZC_OUTPUT_OUT), sl("ZC_OUTPUT_PREDICTED", ZC_OUTPUT_PREDICTED),
      sl("ZC_OUTPUT_STD", ZC_OUTPUT_STD)}},
    {"probit data=d; predpplot var=dose / clabbox=red nothresh nogrid;",
     "PREDPPLOT",
     {sw("ZP_PLOT_PREDPPLOT", ZP_PLOT_PREDPPLOT), sl("ZP_PLOT_VAR", ZP_PLOT_VAR),
      sl("ZP_PLOT_CLABBOX", ZP_PLOT_CLABBOX), sw("ZP_PLOT_NOTHRESH", ZP_PLOT_NOTHRESH),
      sw("ZC_PLOT_NOGRID", ZC_PLOT_NOGRID)}},
    {"probit data=d; cdfplot;", "CDFPLOT", {sw("ZP_PLOT_CDFPLOT", ZP_PLOT_CDFPLOT)}},
};

// Checks only that each switch is set and each slot is filled, not what a slot holds; the values
// are pinned by the dump lines in test_statements.cpp.
TEST(SlotNames, EachNameIsWhereItsOptionGoes) {
  for (const Case &c : kCases) {
    // Adds the program text to any failure in this pass, since the messages further down give only
    // the constant, its number and the dump.
    SCOPED_TRACE(c.program);
    // The node examined below is reached through p, so p has to stay in scope until the last
    // lookup of the pass.
    auto p = parse_step(c.program);
    // A statement with errors may leave options unstored, which would make the lookups
    // meaningless. ASSERT leaves the whole test here, so the rows after a failing one are not run.
    ASSERT_EQ(p->step.errors, 0) << p->errors();
    const ZStmtNode *n = node(p->step.head, c.statement);
    // Stops before the lookups are handed a null node, for example when the statement name in the
    // row is misspelt.
    ASSERT_NE(n, nullptr) << c.statement;
    // The checks inside are EXPECTs, so one run reports every misplaced name of the node, which
    // helps when a grammar edit shifts several numbers at once.
    for (const Named &k : c.names) {
      if (k.isswitch)
        EXPECT_TRUE(zstmtswitch(n, k.number)) << k.name << " = " << k.number << " is not set\n"
                                              << p->dump;
      else
        EXPECT_NE(zstmtslot(n, k.number), nullptr)
            << k.name << " = " << k.number << " is not filled\n"
            << p->dump;
    }
  }
}

}  // namespace

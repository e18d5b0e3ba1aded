// The procedure run on the real host, up to the BY groups: statement set-up, context, BAYES
// options and model set-up of both procedures. The run goes through the module's routine table
// with its BY-group, OUTPUT and plot entries replaced by recorders, so that a run's context and
// its calls can be looked at; the Bayesian set-up and the OUTEST= definition of the model set-up
// do nothing here (the Bayesian and output tests run them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/dist/zdistev.h"
#include "core/dist/zdistgg.h"
#include "core/dist/zdistlogis.h"
#include "core/dist/zdistnorm.h"
#include "core/zprocctx.h"
#include "core/zroutines.h"
#include "design/zdesign.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "host/zsvc_output.h"
#include "host/zsvc_parse.h"
#include "design/zmodeleff.h"
#include "host/zsvc_gfx.h"
#include "module/zentry.h"
#include "stathost/core/host.h"
#include "stathost/core/program.h"
#include "stathost/core/runner.h"
#include "stathost/output/area.h"
#include "tests/support/hostareas.h"

using namespace stathost;

namespace {

// What the recorders saw of the last run.
struct Seen {
  int groups = 0;
  int bygrouprc = 0;              // what the BY-group recorder answers
  std::vector<int> bygrouprcs;    // ... group by group, when given
  ZProcContext ctx{};             // the context at the first BY group
  ZBayesOptions bayes{};
  std::vector<int> calls;         // -1 an OUTPUT statement, else the plot kind (100 a plot statement)
  std::string distname;
  std::string modelname;          // the MODEL statement's name (statements die with the step)
  int ncolumns = 0, nclassvars = 0, neffects = 0;
  uint8_t designflags = 0;
  uint32_t threaded = 0;
  std::vector<double> quantiles;  // QUANTILES= of the first OUTPUT statement after the set-up
  std::vector<int> lags;
  std::vector<double> percents, alphas;
  uint8_t debugsyn = 0, debugsem = 0;
  std::vector<int> responses;     // variable numbers of the request's response records
  int weightvar = 0;              // of its frequency (WEIGHT) record
  ZRespOptions respopts{};
  std::string eventtext, reftext;
  std::vector<int> nlevels;       // level counts of the first design's CLASS variables
  std::vector<int> nlevels2;      // of the second design's
  int reflevel2 = 0;              // reference of the second design's first variable
  std::string reftext2;
  std::string label2;             // label of the second design's first variable
};
Seen seen;

int recordgroup(ZProcContext *ctx, ZStmtNode *model) {
  if (seen.groups++ == 0) {
    seen.ctx = *ctx;
    seen.distname.assign(ctx->dist.name, 12);
    if (ctx->modelstmt) seen.modelname.assign(ctx->modelstmt->name, 8);
    if (ctx->bayes) {
      seen.bayes = *ctx->bayes;
      seen.lags.assign(ctx->bayes->lags, ctx->bayes->lags + ctx->bayes->nlags);
      seen.percents.assign(ctx->bayes->percents, ctx->bayes->percents + ctx->bayes->npercent);
      seen.alphas.assign(ctx->bayes->alphas, ctx->bayes->alphas + ctx->bayes->nalpha);
    }
    if (ctx->design) {
      seen.ncolumns = ctx->design->ncolumns;
      for (int32_t i = 0; i < ctx->design->nclass; ++i) seen.nlevels.push_back(ctx->design->classvars[i].nlevels);
    }
    if (ctx->design2) {
      for (int32_t i = 0; i < ctx->design2->nclass; ++i) seen.nlevels2.push_back(ctx->design2->classvars[i].nlevels);
      if (ctx->design2->nclass) {
        // The reference level as its text: the levelization moves it to the end.
        const ZClassVar &cv = ctx->design2->classvars[0];
        seen.reflevel2 = cv.reflevel;
        seen.label2 = cv.label ? std::string(cv.label, static_cast<size_t>(cv.labellen)) : "";
        if (cv.nlevels > 0 && cv.levels)
          seen.reftext2.assign(cv.levels[cv.nlevels - 1], static_cast<size_t>(cv.fmtwidth));
      }
    }
    if (ctx->design) {
      seen.neffects = ctx->design->neffects;
      seen.nclassvars = ctx->design->nclass;
      seen.designflags = ctx->design->flagsA;
    }
    if (ctx->respopts) {
      seen.respopts = *ctx->respopts;
      if (ctx->respopts->eventtext) seen.eventtext.assign(ctx->respopts->eventtext, 8);
      if (ctx->respopts->reftext) seen.reftext.assign(ctx->respopts->reftext, 8);
    }
    if (ctx->request) {
      seen.threaded = ctx->request->threaded;
      for (uint32_t i = 0; i < ctx->request->nresponses; ++i)
        seen.responses.push_back(ctx->request->responses[i].desc ? ctx->request->responses[i].desc->varnum : -1);
      if (ctx->weightrec && ctx->weightrec->desc) seen.weightvar = ctx->weightrec->desc->varnum;
    }
    if (ZParserArea *pa = zparsectx()) {
      seen.debugsyn = pa->debugsyn;
      seen.debugsem = pa->trace;
    }
    for (ZStmtNode *n = model->next; n; n = n->next)
      if (n->name[0] == 'O' && n->nslots >= 4) {
        const ZStmtSlot &s = n->slots[4];
        const auto *v = static_cast<const double *>(s.ptr);
        seen.quantiles.assign(v, v + s.value.list.count);
        break;
      }
  }
  const size_t g = static_cast<size_t>(seen.groups - 1);
  return g < seen.bygrouprcs.size() ? seen.bygrouprcs[g] : seen.bygrouprc;
}

int recordoutput(ZProcContext *ctx, ZStmtNode *) {
  ++ctx->outputindex;
  seen.calls.push_back(-1);
  return 0;
}

int recordplot(ZProcContext *ctx, ZStmtNode *plot) {
  seen.calls.push_back(plot ? 100 : ctx->plotkind);
  return 0;
}

int nobayesdefine(ZProcContext *) { return 0; }
void nooutestdef(ZProcContext *) {}

const char kData[] =
    "t,c,x,z,g,h,r,n,w,s,lo,hi\n"
    "1,0,3,1,a,p,2,10,1,u,1,2\n"
    "2,1,4,2,b,q,5,10,2,v,2,3\n"
    "3,1,5,1,a,p,3,10,1,u,1,4\n"
    "4,0,2,2,b,q,7,10,2,v,3,5\n"
    "5,1,6,1,c,p,6,10,1,u,4,6\n";

struct ProcRun : hosttest::ScratchLibrary {
  void SetUp() override {
    start("procrun", true, [this] {
      std::ofstream(dir / "d.csv") << kData;
      std::ofstream(dir / "e.csv") << "_TYPE_,Intercept,x,Scale\nPARMS,1,2,1\n";
      std::ofstream(dir / "e2.csv") << "_TYPE_,x,Scale\nPARMS,2,1\n";
      std::ofstream(dir / "e3.csv") << "_TYPE_,Intercept,x\nPARMS,1,2\n";
      std::ofstream(dir / "empty.csv") << "x\n";
      host->config().libs = {{"work", dir.string()}, {"lib", dir.string()}};
      host->config().module_dir = VELMORA_BINARY_DIR "/lib";
      host->procedures() = {"VELMORA", "PROBIT"};
      host->config().listing = (dir / "listing.txt").string();
    });
    seen = Seen{};
    // The module's table with the recorders in place of the BY-group, OUTPUT and plot routines.
    zmodinit();
    table = *zroutines;
    table.zbygroup = &recordgroup;
    table.zoutputds = &recordoutput;
    table.zplotstmt = &recordplot;
    table.zbayesdefine = &nobayesdefine;
    table.zoutestdef = &nooutestdef;
    zroutines = &table;
  }
  void TearDown() override {
    zroutines = nullptr;
    ScratchLibrary::TearDown();
  }
  // Runs the program's global statements and its one step through the procedure entry; the
  // step's return code.
  int run(const std::string &text, int bygrouprc = 0, std::vector<int> bygrouprcs = {}) {
    seen = Seen{};
    seen.bygrouprc = bygrouprc;
    seen.bygrouprcs = std::move(bygrouprcs);
    prog = parse_program(text, "t.prg", host->procedures());
    int rc = -1;
    for (const auto &item : prog.items) {
      if (const auto *g = std::get_if<GlobalStatement>(&item)) {
        run_global(*host, *g);
        continue;
      }
      const Step &st = std::get<Step>(item);
      host->step() = StepState{&st, 1, 0, false};
      host->reset_step_pools();
      rc = 0;
      try {
        host->run_step_begin();
        rc = zprocmain();
      } catch (const StepEndException &e) {
        rc = e.code;
      }
      try {
        host->run_step_end(rc);
      } catch (const StepEndException &) {
      }
      host->step() = StepState{};
    }
    return rc;
  }
  std::string messages(int set) const {
    std::string s;
    for (const auto &e : log.entries())
      if (e.set == set) s += (s.empty() ? "" : " ") + std::to_string(e.number);
    return s;
  }
  Program prog;
  ZRoutineTable table{};
};

} // namespace

// Bad statements and option values of both procedures: the message and the return code.
TEST_F(ProcRun, BadInputGivesItsMessageAndReturnCode) {
  struct Case {
    const char *text;
    int set, number, rc;
  };
  const Case cases[] = {
      // Responses.
      {"velmora data=d; class g; model g = x; run;", 325, 43, 2000},
      {"velmora data=d; model s = x; run;", 325, 9462, 2000},
      {"velmora data=d; class g; model (t g) = x; run;", 325, 43, 2000},
      {"probit data=d; class g; model r/g = x; run;", 325, 43, 2000},
      {"probit data=d; model r/s = x; run;", 325, 9462, 2000},
      // Other variables that must hold numbers: censoring, OFFSET=, WEIGHT.
      {"velmora data=d; model t*s(0) = x; run;", 325, 9462, 2000},
      {"velmora data=d; class g; model t*c(0) = x / offset=g; run;", 325, 9462, 2000},
      {"velmora data=d; weight s; model t*c(0) = x; run;", 325, 9462, 2000},
      {"probit data=d; weight s; model r/n = x; run;", 325, 9462, 2000},
      {"velmora data=d; class g; run;", 325, 448, 2000},
      // Model set-up.
      {"velmora data=d; model r/n = x / dist=gamma; run;", 325, 45, 2000},
      {"velmora data=d inest=e; model t*c(0) = x z; run;", 325, 384, 1008},
      {"velmora data=d inest=e2; model t*c(0) = x; run;", 325, 384, 1008},
      {"velmora data=d inest=e3; model t*c(0) = x; run;", 325, 384, 1008},
      {"probit data=d; class g / param=effect; model r/n = g; run;", 325, 1014, 3000},
      // BAYES bounds: 2000, prior values 3000.
      {"velmora data=d; model t*c(0) = x; bayes nmc=0; run;", 325, 774, 2000},
      {"velmora data=d; model t*c(0) = x; bayes thin=0; run;", 325, 775, 2000},
      // A seed beyond 32 bits is refused by the host's parser (integer slots hold 32-bit values)
      // before the module's own bound can see it.
      {"velmora data=d; model t*c(0) = x; bayes seed=2147483648; run;", 3, 201, 3000},
      {"velmora data=d; model t*c(0) = x; bayes abscissa=(-6 0 6); run;", 325, 789, 2000},
      {"velmora data=d; model t*c(0) = x; bayes abscissa=(1 0 2); run;", 325, 788, 2000},
      {"velmora data=d; model t*c(0) = x; bayes abscissa=(0 1); run;", 325, 790, 2000},
      {"velmora data=d; model t*c(0) = x; bayes diagnostics=gelman(alpha=1); run;", 325, 850, 2000},
      {"velmora data=d; model t*c(0) = x; bayes diagnostics=gelman(nchain=1); run;", 325, 783,
       2000},
      {"velmora data=d; model t*c(0) = x; bayes statistics(alpha=(0.05 1)); run;", 325, 776, 2000},
      {"velmora data=d; model t*c(0) = x; bayes statistics(percent=(10 120)); run;", 325, 927,
       2000},
      {"velmora data=d; model t*c(0) = x; bayes coeffprior=normal(var=0); run;", 325, 770, 2000},
      {"velmora data=d; model t*c(0) = x; bayes coeffprior=normal(relvar=0); run;", 325, 769, 2000},
      {"velmora data=d; model t*c(0) = x; bayes scaleprior=gamma(shape=0); run;", 325, 854, 3000},
      {"velmora data=d; model t*c(0) = x; bayes wscaleprior=gamma(iscale=0); run;", 325, 854, 3000},
      {"velmora data=d; model t*c(0) = x / dist=gamma; bayes gammashapeprior=normal(var=0); run;",
       325, 770, 3000},
  };
  for (const Case &c : cases) {
    log.clear();
    int rc = run(c.text);
    EXPECT_EQ(rc, c.rc) << c.text << "\nlog: " << messages(325);
    EXPECT_TRUE(logged(c.set, c.number)) << c.text << "\nlog: " << messages(c.set);
    EXPECT_EQ(seen.groups, 0) << c.text;
  }
}

// Notes and warnings that let the run go on to the BY groups.
TEST_F(ProcRun, WarningsLetTheRunGoOn) {
  struct Case {
    const char *text;
    int set, number;
  };
  const Case cases[] = {
      {"velmora data=d; model t*c(0) = x / alpha=0; run;", 325, 381},
      {"velmora data=d; model t*c(0) = x / alpha=1; run;", 325, 381},
      {"probit data=d; model r/n = x; model r/n = z; run;", 325, 255},
      {"velmora data=d; model t*c(0) = x; model t*c(0) = z; run;", 325, 449},
      {"velmora data=d; output out=o; model t*c(0) = x; run;", 325, 48},
      {"velmora data=d; probplot; model t*c(0) = x; run;", 325, 120},
      {"velmora data=d; model r/n = x; output out=o quantiles=0.5; run;", 325, 44},
      {"velmora data=d; model t*c(0) = x / offset=x; run;", 325, 406},
      {"velmora data=d; model t*c(0) = x / offset=t; run;", 325, 403},
      {"velmora data=d; model t*c(0) = x / offset=c; run;", 325, 404},
      {"velmora data=d; weight w; model t*c(0) = x / offset=w; run;", 325, 405},
      {"velmora data=d; class z; model t*c(0) = x / offset=z; run;", 325, 276},
      {"probit data=d; model r/n = x / aggregate=g; run;", 325, 378},
      {"probit data=d; model r/n = x / aggregate; run;", 325, 379},
      {"probit data=d; model r/n = x / scale=deviance; run;", 325, 382},
      {"probit data=d; model r/n = x / lackfit scale=pearson; run;", 0, -1},
      {"velmora data=d inest=e; model t*c(0) = x; run;", 0, -1},
      {"probit data=d; class g; model g = x / lackfit scale=pearson; run;", 325, 391},
      {"probit data=d c=0.1; store out=s; model r/n = x; run;", 325, 1007},
      {"probit data=d log10; store out=s; model r/n = x; run;", 325, 1007},
      {"options statgraphics=off; probit data=d plots=all; model r/n = x; run;", 210, 1104},
      {"velmora data=d; model t*c(0) = x / covb; bayes; run;", 325, 926},
  };
  for (const Case &c : cases) {
    if (c.set < 0) continue;
    log.clear();
    int rc = run(c.text);
    EXPECT_EQ(rc, 0) << c.text << "\nlog: " << messages(325) << " / " << messages(1);
    EXPECT_EQ(seen.groups, 1) << c.text;
    if (c.set > 0) {
      EXPECT_TRUE(logged(c.set, c.number)) << c.text << "\nlog: " << messages(c.set);
    } else
      EXPECT_EQ(messages(325), "") << c.text;
  }
}

// Every distribution: name with and without NOLOG, callbacks, ancillary count, bridge codes.
TEST_F(ProcRun, DistributionTable) {
  struct Case {
    const char *text;
    const char *name;
    int family, nanc;
    ZDistLoglikFn loglik;
    ZDistQuantFn quant;
    bool fixscale;
  };
  const Case cases[] = {
      {"velmora data=d; model t*c(0) = x; run;", "Weibull", 0, 1, zevloglik, zquantev, false},
      {"velmora data=d; model t*c(0) = x / nolog; run;", "E.Value", 0, 1, zevloglik, zquantev, false},
      {"velmora data=d; model t*c(0) = x / dist=exponential; run;", "Exponential", 2, 1, zevloglik, zquantev, true},
      {"velmora data=d; model t*c(0) = x / dist=exp nolog; run;", "E.Value", 2, 1, zevloglik, zquantev, true},
      {"velmora data=d; model t*c(0) = x / dist=gamma; run;", "Gamma", 1, 2, zggamloglik, zquantggam, false},
      {"velmora data=d; model t*c(0) = x / dist=lnormal; run;", "Lognormal", 3, 1, znormloglik, zquantnorm, false},
      {"velmora data=d; model t*c(0) = x / dist=normal; run;", "Normal", 3, 1, znormloglik, zquantnorm, false},
      {"velmora data=d; model t*c(0) = x / dist=llogistic; run;", "LLogistic", 4, 1, zlogisloglik, zquantlogis, false},
      {"velmora data=d; model t*c(0) = x / dist=logistic; run;", "Logistic", 4, 1, zlogisloglik, zquantlogis, false},
      // Binomial responses lose the scale; the extreme-value families reverse the kernels.
      {"velmora data=d; model r/n = x; run;", "E.Value", 0, 0, zevrevloglik, zquantev, true},
      {"velmora data=d; model r/n = x / dist=exponential; run;", "E.Value", 2, 0, zevrevloglik, zquantev, true},
      {"velmora data=d; model r/n = x / dist=lnormal; run;", "Normal", 3, 0, znormloglik, zquantnorm, true},
      {"probit data=d; model r/n = x; run;", "Normal", 3, 0, znormloglik, zquantnorm, true},
      {"probit data=d; model r/n = x / d=logistic; run;", "Logistic", 4, 0, zlogisloglik, zquantlogis, true},
      {"probit data=d; model r/n = x / d=gompertz; run;", "Gompertz", 0, 0, zevrevloglik, zquantev, true},
      {"options msgcase=on; velmora data=d; model t*c(0) = x / dist=llogistic; run;", "LLOGISTIC", 4, 1, zlogisloglik, zquantlogis, false},
  };
  for (const Case &c : cases) {
    log.clear();
    ASSERT_EQ(run(c.text), 0) << c.text << "\nlog: " << messages(325);
    ASSERT_EQ(seen.groups, 1) << c.text;
    std::string want(c.name);
    want.resize(12, ' ');
    EXPECT_EQ(seen.distname, want) << c.text;
    EXPECT_EQ(seen.ctx.dist.family, c.family) << c.text;
    EXPECT_EQ(seen.ctx.dist.nancillary, c.nanc) << c.text;
    EXPECT_EQ(seen.ctx.dist.loglik, c.loglik) << c.text;
    EXPECT_EQ(seen.ctx.dist.deriv, c.loglik == zevrevloglik   ? zevrevderiv
                                   : c.loglik == zevloglik    ? zevderiv
                                   : c.loglik == zggamloglik  ? zggamderiv
                                   : c.loglik == znormloglik  ? znormderiv
                                                              : zlogisderiv)
        << c.text;
    EXPECT_EQ(seen.ctx.dist.quant, c.quant) << c.text;
    EXPECT_EQ(seen.ctx.fixscale != 0, c.fixscale) << c.text;
    EXPECT_EQ(seen.ctx.hasshape != 0, c.nanc > 1) << c.text;
  }
}

// Bridge codes are written into the bridge context that a post-fitting statement asks for.
TEST_F(ProcRun, BridgeCodesAndNaming) {
  struct Case {
    const char *text;
    uint32_t dist, link;
  };
  const Case cases[] = {
      {"probit data=d; model r/n = x; test x; run;", 3, 3},
      {"probit data=d; model r/n = x / d=logistic; test x; run;", 3, 2},
      {"velmora data=d; model r/n = x; test x; run;", 3, 5},
      {"velmora data=d; model r/n = x / dist=exponential; test x; run;", 3, 5},
      {"velmora data=d; model t*c(0) = x / dist=lnormal; test x; run;", 1, 0},
      {"velmora data=d; model t*c(0) = x; test x; run;", 0, 0},
      {"probit data=d; class g; model g = x; test x; run;", 11, 10},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(run(c.text), 0) << c.text << "\nlog: " << messages(325);
    ASSERT_NE(seen.ctx.bridge, nullptr) << c.text;
    EXPECT_EQ(seen.ctx.bridge->distcode, c.dist) << c.text;
    EXPECT_EQ(seen.ctx.bridge->linkcode, c.link) << c.text;
    EXPECT_EQ(seen.ctx.bridge->procoutput, 1) << c.text;
  }
}

// Options of the MODEL statement and the procedure statement that the context keeps.
TEST_F(ProcRun, OptionsWithTheirDefaults) {
  ASSERT_EQ(run("velmora data=d; model t*c(0) = x; run;"), 0);
  EXPECT_EQ(seen.ctx.mode, 0);
  EXPECT_EQ(seen.ctx.maxiter, 50);
  EXPECT_EQ(seen.ctx.converge, 1e-8);
  EXPECT_EQ(seen.ctx.convg, 1e-4);
  EXPECT_EQ(seen.ctx.singular, 1e-12);
  EXPECT_EQ(seen.ctx.alpha, 0.05);
  EXPECT_TRUE(std::isnan(seen.ctx.scale));
  EXPECT_TRUE(std::isnan(seen.ctx.intercept));
  EXPECT_EQ(seen.ctx.order, 2);
  EXPECT_EQ(seen.ctx.namelen, 20);
  EXPECT_EQ(seen.ctx.printing, 1);
  EXPECT_EQ(seen.ctx.resptype, 1);
  EXPECT_EQ(seen.ctx.logresp, 1);
  EXPECT_EQ(seen.ctx.trunclen, -1);
  EXPECT_EQ(seen.ctx.nparmrecs, 1);
  EXPECT_EQ(std::string(seen.ctx.parmrecs ? "ok" : ""), "ok");
  EXPECT_EQ(seen.designflags & 0x10, 0);
  EXPECT_NE(seen.designflags & 0x20, 0);

  ASSERT_EQ(run("velmora data=d noprint order=data; class g / truncate=3; model t*c(0) = x g / noscale "
                "maxiter=7 converge=1e-5 intercept=2 noint; run;"),
            0);
  EXPECT_EQ(seen.ctx.printing, 0);
  EXPECT_EQ(seen.ctx.order, 1);
  EXPECT_EQ(seen.ctx.trunclen, 3);
  EXPECT_EQ(seen.ctx.maxiter, 7);
  EXPECT_EQ(seen.ctx.converge, 1e-5);
  EXPECT_EQ(seen.ctx.intercept, 2.0);
  EXPECT_EQ(seen.ctx.scale, 1.0);
  EXPECT_EQ(seen.ctx.noint, 1);

  // PROBIT: C= clipped, HPROB= from the procedure statement, INVERSECL, the natural-rate model.
  ASSERT_EQ(run("probit data=d c=1 hprob=0.2 optc inversecl(prob=0.1 0.5); model r/n = x; run;"), 0);
  EXPECT_EQ(seen.ctx.mode, 1);
  EXPECT_EQ(seen.ctx.natrate2, 0.999);
  EXPECT_EQ(seen.ctx.hprob, 0.2);
  EXPECT_EQ(seen.ctx.ninvprobs, 2);
  EXPECT_EQ(seen.ctx.nnatrates, 1);
  EXPECT_EQ(seen.ctx.natmodel, 1);
  ASSERT_EQ(run("probit data=d c=0; model r/n = x / hprob=0.3; run;"), 0);
  EXPECT_EQ(seen.ctx.natrate2, 0.0);
  EXPECT_EQ(seen.ctx.hprob, 0.3);
  ASSERT_EQ(run("probit data=d; model r/n = x; run;"), 0);
  EXPECT_TRUE(std::isnan(seen.ctx.natrate2));
  EXPECT_EQ(seen.ctx.hprob, 0.1);
  EXPECT_EQ(seen.ctx.natmodel, 0);
}

// A VAR statement of PROBIT is read as a MODEL statement with events/trials.
TEST_F(ProcRun, ProbitVarStatementIsAModel) {
  ASSERT_EQ(run("probit data=d; var x n r; run;"), 0) << messages(325);
  EXPECT_EQ(seen.modelname, "MODEL   ");
  EXPECT_EQ(seen.ctx.resptype, 3);
  EXPECT_EQ(seen.ctx.lackfit, 1);
  EXPECT_EQ(seen.ctx.inversecl, 1);
}

// A single PROBIT response becomes an ordinal response: it joins the CLASS list, and its OUT=
// data set gets _LEVEL_ instead of _PROB_.
TEST_F(ProcRun, ProbitSingleResponseIsOrdinal) {
  ASSERT_EQ(run("probit data=d; model h = x; output out=o p=pp; run;"), 0) << messages(325);
  EXPECT_EQ(seen.ctx.resptype, 4);
  EXPECT_EQ(seen.ctx.respclass, 1);
  EXPECT_EQ(seen.ctx.nclass, 1);
  EXPECT_EQ(seen.ctx.respclassidx, 0);
  EXPECT_NE(seen.ctx.request2, nullptr);
  EXPECT_NE(seen.ctx.levelbuf, nullptr);
  EXPECT_EQ(seen.ctx.dist.nancillary, 0);
  // A response that is already a CLASS variable keeps its place.
  ASSERT_EQ(run("probit data=d; class g h; model h = x; run;"), 0);
  EXPECT_EQ(seen.ctx.resptype, 4);
  EXPECT_EQ(seen.ctx.respclassidx, 1);
  EXPECT_EQ(seen.ctx.nclass, 2);
}

// QUANTILES= are sorted, filtered, and never empty.
TEST_F(ProcRun, QuantilesAreSortedFilteredAndNeverEmpty) {
  ASSERT_EQ(run("velmora data=d; model t*c(0) = x; output out=o quantiles=(0.9 0.1 0.5 0.5 1 -2); run;"), 0);
  EXPECT_TRUE(logged(325, 5));
  EXPECT_EQ(seen.quantiles, (std::vector<double>{0.1, 0.5, 0.9}));
  log.clear();
  ASSERT_EQ(run("velmora data=d; model t*c(0) = x; output out=o quantiles=(1 2); run;"), 0);
  EXPECT_TRUE(logged(325, 5));
  EXPECT_EQ(seen.quantiles, (std::vector<double>{0.5}));
  log.clear();
  ASSERT_EQ(run("velmora data=d; model t*c(0) = x; output out=o quantiles=(0.2 0.4); run;"), 0);
  EXPECT_FALSE(logged(325, 5));
  EXPECT_EQ(seen.quantiles, (std::vector<double>{0.2, 0.4}));
  ASSERT_EQ(run("velmora data=d; model t*c(0) = x; output out=o; run;"), 0);
  EXPECT_EQ(seen.quantiles, (std::vector<double>{0.5}));
}

// BAYES alone and the documented combinations.
TEST_F(ProcRun, BayesDefaultsAndEdgeCases) {
  ASSERT_EQ(run("velmora data=d; model t*c(0) = x; bayes; run;"), 0) << messages(325);
  const ZBayesOptions &b = seen.bayes;
  EXPECT_EQ(seen.ctx.bayespresent, 1);
  EXPECT_EQ(b.coeffkind, 0u);
  EXPECT_EQ(b.coeffgiven, 0);
  EXPECT_EQ(b.scale.kind, 10u);
  EXPECT_EQ(b.scale.shape, 0.001);
  EXPECT_EQ(b.scale.iscale, 0.001);
  EXPECT_EQ(b.scaledefault, 1);
  EXPECT_EQ(b.nbi, 2000);
  EXPECT_EQ(b.nmc, 10000);
  EXPECT_EQ(b.thin, 1);
  EXPECT_EQ(b.kept, 10000);
  EXPECT_EQ(b.diagmask, 37u);
  EXPECT_EQ(b.statmask, 7u);
  EXPECT_EQ(b.plotmask, 0u);
  EXPECT_EQ(seen.lags, (std::vector<int>{1, 5, 10, 50}));
  EXPECT_EQ(seen.alphas, (std::vector<double>{0.05}));
  EXPECT_EQ(seen.percents, (std::vector<double>{0.25, 0.5, 0.75}));
  EXPECT_EQ(b.nabscissa, 5);
  EXPECT_EQ(b.maxit, 100);
  EXPECT_TRUE(std::isnan(b.converge));
  EXPECT_EQ(b.nchain, 3);
  EXPECT_EQ(b.rlquant, 0.025);
  EXPECT_EQ(b.hweps, 0.1);

  ASSERT_EQ(run("velmora data=d; model t*c(0) = x; bayes coeffprior=uniform nbi=5 nmc=10 thin=3 "
                "statistics(percent=(90 10 50 50)); run;"),
            0);
  EXPECT_EQ(seen.bayes.coeffgiven, 1);
  EXPECT_EQ(seen.bayes.kept, 4);
  ASSERT_EQ(seen.percents.size(), 3u);
  EXPECT_DOUBLE_EQ(seen.percents[0], 0.1);
  EXPECT_DOUBLE_EQ(seen.percents[1], 0.5);
  EXPECT_DOUBLE_EQ(seen.percents[2], 0.9);

  ASSERT_EQ(run("velmora data=d; model t*c(0) = x; bayes nbi=0 nmc=2 thin=5; run;"), 0);
  EXPECT_EQ(seen.bayes.kept, 1);

  ASSERT_EQ(run("velmora data=d; model t*c(0) = x; bayes wscaleprior=gamma; run;"), 0);
  EXPECT_EQ(seen.bayes.wscale.kind, 10u);
  EXPECT_EQ(seen.bayes.wshape.kind, 10u);
  EXPECT_EQ(seen.bayes.wshape.shape, 0.001);
  EXPECT_EQ(seen.bayes.scale.kind, 0u);
  EXPECT_EQ(seen.bayes.scaledefault, 0);

  // The generalized gamma gets its default shape prior from the MODEL statement's family,
  // which the options are read before; NOSHAPE1 removes it.
  ASSERT_EQ(run("velmora data=d; model t*c(0) = x / dist=gamma; bayes; run;"), 0);
  EXPECT_EQ(seen.bayes.gshapekind, 1u);
  EXPECT_EQ(seen.bayes.gshapeprec, 1e-6);
  ASSERT_EQ(run("velmora data=d; model t*c(0) = x / dist=gamma noshape1; bayes; run;"), 0);
  EXPECT_EQ(seen.bayes.gshapekind, 0u);

  ASSERT_EQ(run("velmora data=d; model t*c(0) = x; bayes diagnostics=(autocorr(lags=(10 -0 3 3 7.5)) ess) "
                "statistics=(summary cov) plots=(trace density); run;"),
            0);
  EXPECT_EQ(seen.bayes.diagmask, 33u);
  EXPECT_EQ(seen.lags, (std::vector<int>{0, 3, 7, 10}));
  EXPECT_EQ(seen.bayes.statmask, 9u);
  EXPECT_EQ(seen.bayes.plotmask, 20u);

  log.clear();
  ASSERT_EQ(run("velmora data=d; model t*c(0) = x; bayes coeffprior=normal(var=2 relvar=3); run;"), 0);
  EXPECT_TRUE(logged(325, 851));
  EXPECT_EQ(seen.bayes.coeffkind, 1u);
  EXPECT_EQ(seen.bayes.coeffvar, 2.0);
}

// With a BAYES statement OUTPUT and plot statements are not carried out (325/925 per good
// group), and the probability-plot request of PLOTS= is withdrawn (325/926).
TEST_F(ProcRun, BayesSkipsOutputAndPlots) {
  ASSERT_EQ(run("velmora data=d plots=probplot; model t*c(0) = x; output out=o; probplot; bayes; run;"), 0)
      << messages(325);
  EXPECT_TRUE(logged(325, 926));
  EXPECT_TRUE(logged(325, 925));
  EXPECT_TRUE(seen.calls.empty());
}

// After a good group: each OUTPUT statement, each plot statement, and default plots only while
// no plot statement has been drawn, in their fixed order.
TEST_F(ProcRun, OutputAndPlotsAfterAGoodGroup) {
  ASSERT_EQ(run("probit data=d plots=all; model r/n = x; run;"), 0) << messages(325);
  EXPECT_EQ(seen.calls, (std::vector<int>{2, 1, 3, 19}));
  EXPECT_EQ(seen.ctx.statgraph, 1);
  // PLOTS=NONE alone: statistical graphics off, no default plot, no message.
  log.clear();
  ASSERT_EQ(run("probit data=d plots=none; model r/n = x; run;"), 0);
  EXPECT_TRUE(seen.calls.empty());
  EXPECT_EQ(seen.ctx.statgraph, 0);
  EXPECT_EQ(messages(210), "");
  // Without PLOTS= PROBIT draws no statistical graphics.
  ASSERT_EQ(run("probit data=d; model r/n = x; run;"), 0);
  EXPECT_EQ(seen.ctx.statgraph, 0);
  ASSERT_EQ(run("velmora data=d plots=probplot; model t*c(0) = x; output out=o; run;"), 0);
  EXPECT_EQ(seen.calls, (std::vector<int>{-1, 0}));
  ASSERT_EQ(run("probit data=d plots=all; model r/n = x; output out=o; predprobplot; run;"), 0);
  EXPECT_EQ(seen.calls, (std::vector<int>{-1, 100}));
  // A failed group writes nothing and draws nothing; its code is the run's.
  EXPECT_EQ(run("velmora data=d plots=probplot; model t*c(0) = x; output out=o; run;", 1), 1);
  EXPECT_TRUE(seen.calls.empty());
}

// The model set-up reads THREADS for the levelization request: a THREADS option that cannot
// be read ends the step as an internal error. (Until worker threads are built the levelization
// clears the flag again, having started none.)
namespace {
void *real_optnum;
int threads_unreadable(const char *name, int64_t len, int64_t a, int64_t b, int64_t c, double *v, int64_t d,
                       int64_t e) {
  if (len == 7 && std::memcmp(name, "THREADS", 7) == 0) return -1;
  return reinterpret_cast<vxOptionNumberGet_t>(real_optnum)(name, len, a, b, c, v, d, e);
}
} // namespace

TEST_F(ProcRun, RequestThreadedFlagFollowsThreads) {
  ASSERT_EQ(run("options threads=off; velmora data=d; model t*c(0) = x; run;"), 0);
  EXPECT_EQ(seen.threaded, 0u);
  real_optnum = host->service(vxOptionNumberGet_V, vxOptionNumberGet_S);
  host->set_service(vxOptionNumberGet_V, vxOptionNumberGet_S, reinterpret_cast<void *>(&threads_unreadable));
  EXPECT_EQ(run("velmora data=d; model t*c(0) = x; run;"), 1012);
  host->set_service(vxOptionNumberGet_V, vxOptionNumberGet_S, real_optnum);
  bool line = false;
  for (const auto &e : log.entries()) line = line || e.text.find("problem with global threads option") != std::string::npos;
  EXPECT_TRUE(line);
  EXPECT_EQ(seen.groups, 0);
}

// Statement errors end the step with 3000, whatever their count.
TEST_F(ProcRun, StatementErrorsEndWith3000) {
  EXPECT_EQ(run("velmora data=d; model t*c(0) = x / bogus; run;"), 3000);
  EXPECT_EQ(run("velmora data=d; model t*c(0) = x / bogus; class zz; output bad=1; run;"), 3000);
  EXPECT_EQ(seen.groups, 0);
}

// Host faults at the boundary: a record store that cannot be opened, out of memory, INEST= and
// XDATA= that cannot be used, no DATA= data set.
namespace {
int failing_store_open(void **, void *) { return -1; }
int attr_minus(void *, int item, void *value) {
  if (item == 23) {
    *static_cast<int32_t *>(value) = -1;
    return 0;
  }
  return -1;
}
int attr_zero(void *, int item, void *value) {
  if (item == 23) {
    *static_cast<int32_t *>(value) = 0;
    return 0;
  }
  return -1;
}
int bind_two(ZDsReader *, ZDsReader *) { return 2; }
} // namespace

TEST_F(ProcRun, HostFaultsAtTheBoundary) {
  host->set_service(vxStoreOpen_V, vxStoreOpen_S, reinterpret_cast<void *>(&failing_store_open));
  EXPECT_EQ(run("velmora data=d; model t*c(0) = x; run;"), 1008);
  EXPECT_TRUE(logged(325, 6));
  EXPECT_EQ(seen.groups, 0);
}

TEST_F(ProcRun, AuxiliaryDataSetsThatCannotBeUsed) {
  void *attr = host->service(vxDsAttr_V, vxDsAttr_S);
  struct Case {
    const char *text;
    void *attrfn;
    void *bindfn;
    int number;
  };
  // The faulty answer is given for the auxiliary data set only: the input answers as the host does.
  static void *real_attr;
  real_attr = attr;
  static void *fault;
  static ZDsReader *input;
  struct Wrap {
    static int attr(void *ds, int item, void *value) {
      if (ds != input) return reinterpret_cast<int (*)(void *, int, void *)>(fault)(ds, item, value);
      return reinterpret_cast<int (*)(void *, int, void *)>(real_attr)(ds, item, value);
    }
  };
  const Case cases[] = {
      {"velmora data=d inest=e; model t*c(0) = x; run;", reinterpret_cast<void *>(&attr_minus), nullptr, 126},
      {"velmora data=d inest=e; model t*c(0) = x; run;", reinterpret_cast<void *>(&attr_zero), nullptr, 127},
      {"velmora data=d inest=e; model t*c(0) = x; run;", nullptr, reinterpret_cast<void *>(&bind_two), 128},
      {"velmora data=d xdata=e; model t*c(0) = x; run;", reinterpret_cast<void *>(&attr_minus), nullptr, 251},
      {"velmora data=d xdata=e; model t*c(0) = x; run;", reinterpret_cast<void *>(&attr_zero), nullptr, 252},
      {"velmora data=d xdata=e; model t*c(0) = x; run;", nullptr, reinterpret_cast<void *>(&bind_two), 253},
  };
  void *bind = host->service(vxDsVarListBind_V, vxDsVarListBind_S);
  for (const Case &c : cases) {
    log.clear();
    // The input data set is the one the parser opens first: catch it on its attribute 23.
    input = nullptr;
    fault = c.attrfn;
    host->set_service(vxDsAttr_V, vxDsAttr_S,
                      c.attrfn ? reinterpret_cast<void *>(+[](void *ds, int item, void *value) -> int {
                        if (!input) input = static_cast<ZDsReader *>(ds);
                        return Wrap::attr(ds, item, value);
                      })
                               : attr);
    host->set_service(vxDsVarListBind_V, vxDsVarListBind_S, c.bindfn ? c.bindfn : bind);
    EXPECT_EQ(run(c.text), 1012) << c.text;
    EXPECT_TRUE(logged(325, c.number)) << c.text << "\nlog: " << messages(325);
  }
  host->set_service(vxDsAttr_V, vxDsAttr_S, attr);
  host->set_service(vxDsVarListBind_V, vxDsVarListBind_S, bind);
}

// Data sets of the procedure statement that cannot be opened are statement errors: the host says
// why once, and the step ends with 3000 before the set-up looks for its input (325/4 and 1008 are
// for a statement that reaches it without DATA=, below).
TEST_F(ProcRun, DataSetsThatCannotBeOpened) {
  struct Case {
    const char *text;
    int set, number;
  };
  const Case cases[] = {
      {"velmora; model t*c(0) = x; run;", 3, 205},           // no DATA= and no earlier data set
      {"velmora data=nosuch; model t*c(0) = x; run;", 2, 2},  // the data layer's own error only
      {"probit data=nosuch; model r/n = x; run;", 2, 2},
      {"velmora data=d inest=nosuch; model t*c(0) = x; run;", 2, 2},
      {"velmora data=d xdata=nosuch; model t*c(0) = x; run;", 2, 2},
  };
  for (const Case &c : cases) {
    log.clear();
    EXPECT_EQ(run(c.text), 3000) << c.text;
    EXPECT_TRUE(logged(c.set, c.number)) << c.text;
    int errors = 0;
    for (const auto &e : log.entries()) errors += e.severity == Severity::Error;
    EXPECT_EQ(errors, 1) << c.text;
    EXPECT_EQ(seen.groups, 0) << c.text;
  }
}

// The parser's result with one value slot cleared, for statements the grammar cannot give.
namespace {
void *real_parse;
const char *drop_stmt;  // name of the statement whose slot goes
int drop_slot;
int parse_then_drop(const ZGrammar *g, ZStmtCallback *t) {
  int r = reinterpret_cast<int (*)(const ZGrammar *, ZStmtCallback *)>(real_parse)(g, t);
  ZParseContext *pc = zparsectx();
  for (ZStmtNode *n = pc ? pc->head : nullptr; n; n = n->next)
    if (std::strncmp(n->name, drop_stmt, std::strlen(drop_stmt)) == 0 && n->nslots >= drop_slot)
      n->slots[drop_slot].set = 0;
  return r;
}
} // namespace

TEST_F(ProcRun, StatementsTheGrammarCannotGive) {
  struct Case {
    const char *stmt;
    int slot, number, rc;
  };
  const Case cases[] = {{"VELMORA", 3, 4, 1008}, {"MODEL", 1, 42, 2000}};
  real_parse = host->service(vxStatementsParse_V, vxStatementsParse_S);
  host->set_service(vxStatementsParse_V, vxStatementsParse_S, reinterpret_cast<void *>(&parse_then_drop));
  for (const Case &c : cases) {
    drop_stmt = c.stmt;
    drop_slot = c.slot;
    EXPECT_EQ(run("velmora data=d; model t*c(0) = x; run;"), c.rc) << c.stmt;
    EXPECT_TRUE(logged(325, c.number)) << c.stmt;
  }
  host->set_service(vxStatementsParse_V, vxStatementsParse_S, real_parse);
}

TEST_F(ProcRun, OutOfMemoryEndsWith1016) {
  // Every allocation of the run fails in turn: the budget is walked from one allocation to the
  // next, the next budget being what was used before the failure plus the size that the
  // out-of-memory message reports. Each run ends with 1016, or, once the budget covers the whole
  // set-up, goes on to the BY groups; none crashes.
  const char *programs[] = {
      "velmora data=d; class g h; model t*c(0) = x g h g*x z(g) / dist=gamma; output out=o; bayes; run;",
      "probit data=d; class g h; model g = x h x*h / aggregate=(s); run;",
      "probit data=d; class g / ref=first; model r/n = g x; run;",
      "velmora data=d inest=e xdata=d; by n; class g; model t*c(0) = x / dist=lnormal; output out=o p=pp; run;",
  };
  for (const char *text : programs) {
    int64_t budget = 0;
    int runs = 0;
    for (;; ++runs) {
      log.clear();
      host->pools().set_budget(budget);
      const int rc = run(text);
      const int64_t used = budget - host->pools().budget();
      host->pools().set_budget(-1);
      std::string all;
      for (const auto &e : log.entries()) all += "\n  " + std::to_string(e.set) + "/" + std::to_string(e.number) + " " + e.text;
      if (rc != 1016) {
        ASSERT_EQ(rc, 0) << text << "\nbudget " << budget << ", log:" << all;
        EXPECT_GE(seen.groups, 1) << text;
        EXPECT_FALSE(logged(1, 10)) << text << "\nbudget " << budget << ": success after running out of memory";
        break;
      }
      EXPECT_EQ(seen.groups, 0) << text << "\nbudget " << budget;
      // The size of the request that failed, from the out-of-memory message.
      int64_t size = -1;
      for (const auto &e : log.entries())
        if (e.set == 1 && e.number == 10) {
          const size_t at = e.text.find("for ");
          if (at != std::string::npos) size = std::stoll(e.text.substr(at + 4));
        }
      ASSERT_GE(size, 0) << text << "\nbudget " << budget << ": 1016 without the out-of-memory message" << all;
      budget = std::max(budget + 1, used + size);
      ASSERT_LT(runs, 20000) << text;
    }
    EXPECT_GT(runs, 10) << text;
  }
}

// The OUT= data set of each OUTPUT statement: the input's variables, then the new ones in
// their order, by response type.
TEST_F(ProcRun, OutDefinitionsPerResponseType) {
  auto header = [this](const char *name) {
    std::ifstream in(dir / name);
    std::string line;
    std::getline(in, line);
    return line;
  };
  const std::string input = "t,c,x,z,g,h,r,n,w,s,lo,hi";
  ASSERT_EQ(run("velmora data=d; model t*c(0) = x; output out=o1 censored=cc p=pp cres=cr xbeta=xb "
                "std=se cdf=f sres=sr; run;"),
            0)
      << messages(325);
  EXPECT_EQ(header("o1.csv"), input + ",_PROB_,pp,xb,se,f,sr,cr,cc");
  log.clear();
  ASSERT_EQ(run("probit data=d; model r/n = x; output out=o2 std=se p=pp; run;"), 0);
  EXPECT_EQ(header("o2.csv"), input + ",pp,se");
  ASSERT_EQ(run("velmora data=d; model r/n = x; output out=o4 p=pp quantiles=0.5; run;"), 0);
  EXPECT_EQ(header("o4.csv"), input + ",pp");
  EXPECT_TRUE(logged(325, 44));
  ASSERT_EQ(run("probit data=d; model g = x; output out=o3 p=pp; output; run;"), 0);
  EXPECT_EQ(header("o3.csv"), input + ",pp,_LEVEL_");
  EXPECT_EQ(seen.calls, (std::vector<int>{-1, -1}));
}

// The DEBUG option's value is searched for SYN and SEM in any case and position.
TEST_F(ProcRun, DebugFlags) {
  struct Case {
    const char *option;
    uint8_t syn, sem;
  };
  const Case cases[] = {{"", 0, 0}, {"options debug='   ';", 0, 0}, {"options debug='xsynx';", 1, 0},
                        {"options debug='Semantic';", 0, 1}, {"options debug='sem syn fpe';", 1, 1}};
  for (const Case &c : cases) {
    ASSERT_EQ(run(std::string(c.option) + " velmora data=d; model t*c(0) = x; run;"), 0) << c.option;
    EXPECT_EQ(seen.debugsyn, c.syn) << c.option;
    EXPECT_EQ(seen.debugsem, c.sem) << c.option;
  }
}

// The request's response records, in the order OFFSET=, response, second variable, censoring
// variable; the WEIGHT variable in its own record.
TEST_F(ProcRun, ResponseRecords) {
  struct Case {
    const char *text;
    std::vector<int> vars;
    int weight;
  };
  // Variable numbers: t 1, c 2, x 3, z 4, g 5, h 6, r 7, n 8, w 9, s 10, lo 11, hi 12.
  const Case cases[] = {
      {"velmora data=d; model t = x; run;", {1}, 0},
      {"velmora data=d; model t*c(0) = x; run;", {1, 2}, 0},
      {"velmora data=d; weight w; model t*c(0 1) = x / offset=z; run;", {4, 1, 2}, 9},
      {"velmora data=d; model (lo, hi) = x; run;", {11, 12}, 0},
      {"velmora data=d; model r/n = x; run;", {7, 8}, 0},
      {"probit data=d; model h = x; run;", {6}, 0},
      {"probit data=d; weight w; model r/n = x; run;", {7, 8}, 9},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(run(c.text), 0) << c.text << "\nlog: " << messages(325);
    EXPECT_EQ(seen.responses, c.vars) << c.text;
    EXPECT_EQ(seen.weightvar, c.weight) << c.text;
  }
}

// A failed BY group skips only its own OUTPUT data sets and plots; the run's code is the largest.
TEST_F(ProcRun, FailedGroupThenGoodGroups) {
  std::ofstream(dir / "b.csv") << "t,c,x,g\n1,0,3,a\n2,1,4,a\n3,1,5,b\n4,0,2,b\n5,1,6,c\n";
  int rc = run("velmora data=b plots=probplot; by g; model t*c(0) = x; output out=o; run;", 0, {1, 0, 0});
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(seen.groups, 3);
  EXPECT_EQ(seen.calls, (std::vector<int>{-1, 0, -1, 0}));
}

// The response options of an ordinal PROBIT response.
TEST_F(ProcRun, ProbitResponseOptions) {
  ASSERT_EQ(run("probit data=d; model h(event='p' ref=first order=data desc) = x; run;"), 0) << messages(325);
  const ZRespOptions &r = seen.respopts;
  EXPECT_EQ(r.order, 1);
  EXPECT_EQ(r.descending, 1);
  EXPECT_EQ(r.eventcode, -3);
  EXPECT_EQ(r.eventgiven, 1);
  EXPECT_EQ(seen.eventtext, "p       ");
  EXPECT_EQ(r.eventlen, 1);
  EXPECT_EQ(r.refcode, -1);
  EXPECT_EQ(r.refgiven, 1);
  EXPECT_EQ(r.upper, 94906265.62425153);
  ASSERT_EQ(run("probit data=d; model h(ref='q') = x; run;"), 0);
  EXPECT_EQ(seen.respopts.eventcode, -1);
  EXPECT_EQ(seen.respopts.eventgiven, 0);
  EXPECT_EQ(seen.respopts.refcode, -3);
  EXPECT_EQ(seen.reftext, "q       ");
  EXPECT_EQ(seen.respopts.order, -2);
  ASSERT_EQ(run("probit data=d; model h(event=last) = x; run;"), 0);
  EXPECT_EQ(seen.respopts.eventcode, -2);
  EXPECT_EQ(seen.respopts.refcode, -2);
  EXPECT_EQ(seen.respopts.refgiven, 0);
}

// The model set-up levelizes the requests: the first over the model's variables, the second
// over the ordinal response (with its reference from the response options) and AGGREGATE=.
TEST_F(ProcRun, RequestsAreLevelized) {
  ASSERT_EQ(run("velmora data=d; class g; model t*c(0) = x g; run;"), 0) << messages(325) << messages(172);
  EXPECT_EQ(seen.nlevels, (std::vector<int>{3}));
  EXPECT_EQ(seen.ncolumns, 5);
  EXPECT_EQ(seen.ctx.request2, nullptr);

  // A two-level response whose event is its second level takes the first as reference.
  ASSERT_EQ(run("probit data=d; model h(event='q') = x; run;"), 0) << messages(325);
  EXPECT_EQ(seen.nlevels2, (std::vector<int>{2}));
  EXPECT_EQ(seen.reftext2.substr(0, 1), "p");
  EXPECT_EQ(seen.label2, "Response");   // the response's entry carries 325/263
  ASSERT_EQ(run("probit data=d; model h(event='p') = x; run;"), 0);
  EXPECT_EQ(seen.reftext2.substr(0, 1), "q");
  // EVENT=FIRST: the last level is the reference; EVENT=LAST: the first.
  ASSERT_EQ(run("probit data=d; model h(event=first) = x; run;"), 0);
  EXPECT_EQ(seen.reftext2.substr(0, 1), "q");
  ASSERT_EQ(run("probit data=d; model h(event=last) = x; run;"), 0);
  EXPECT_EQ(seen.reftext2.substr(0, 1), "p");
  // REFERENCE= names the level ordered last, on three levels too: FIRST moves the first there.
  ASSERT_EQ(run("probit data=d; model g(ref=first) = x; run;"), 0);
  EXPECT_EQ(seen.nlevels2, (std::vector<int>{3}));
  EXPECT_EQ(seen.reftext2.substr(0, 1), "a");
  EXPECT_FALSE(logged(325, 9460));
  // Three levels without a reference choice: the last (EVENT= does not apply, 325/9460).
  ASSERT_EQ(run("probit data=d; model g(event=last) = x; run;"), 0);
  EXPECT_EQ(seen.reftext2.substr(0, 1), "c");
  EXPECT_TRUE(logged(325, 9460));
  // DESCENDING reverses the levels, so the last is the first formatted value.
  ASSERT_EQ(run("probit data=d; model g(desc) = x; run;"), 0);
  EXPECT_EQ(seen.reftext2.substr(0, 1), "a");
  // AGGREGATE= variables: character ones as CLASS variables after the response.
  ASSERT_EQ(run("probit data=d; model h = x / lackfit aggregate=(s z); run;"), 0);
  EXPECT_EQ(seen.nlevels2, (std::vector<int>{2, 2}));
  ASSERT_EQ(run("probit data=d; model r/n = x / lackfit aggregate=s; run;"), 0);
  EXPECT_EQ(seen.nlevels2, (std::vector<int>{2}));
  EXPECT_EQ(seen.label2, "");
}

// A reference level that matches no level fails the levelization: 172/394 names the variable,
// and the step ends with 3000, an error in the statements.
TEST_F(ProcRun, LevelizationFailureEndsTheStep) {
  EXPECT_EQ(run("probit data=d; class g (ref='zz'); model r/n = g; run;"), 3000);
  EXPECT_TRUE(logged(172, 394)) << messages(172);
  EXPECT_EQ(seen.groups, 0);
}

// Device graphics: wanted when plots are asked for while printing without statistical graphics.
// The set-up runs the device-graphics collection over the host's destinations: with this host's
// one destination (the SVG device) its library check passes and device graphics stay on; no
// destination leaves them off with the collection's note only; no usable device gives 325/13
// and 325/888 and return code 4; graphics libraries that cannot be used (zgsublibload -1)
// 325/13 and 325/14 and that result as the return code. The groups run only when the set-up
// returns 0. A graphics device still active when the step ends gets the note 325/121.
namespace {
int64_t no_device(int64_t, int64_t, int64_t) { return 1; }
int64_t no_library(int64_t, int64_t item, int64_t) { return item == 1 ? 1 : 0; }
int64_t still_active() { return 1; }
} // namespace

TEST_F(ProcRun, DeviceGraphics) {
  struct Case {
    const char *what;
    int64_t (*query)(int64_t, int64_t, int64_t);   // the device query, null: the host's
    std::vector<std::string> dests;
    int rc;
    const char *notes;                              // the set's 325 messages
    int groups;
    uint8_t devgraphics;
    bool active = false;  // a graphics device is left active
  };
  const Case cases[] = {
      {"one SVG destination", nullptr, {"SVG"}, 0, "", 1, 1},
      {"no destination", nullptr, {}, 0, "", 1, 0},
      {"no usable device", &no_device, {"SVG"}, 4, "13 888", 0, 0},
      {"libraries not usable", &no_library, {"SVG"}, -1, "13 14", 0, 0},
      {"a device left active", nullptr, {"SVG"}, 0, "121", 1, 1, true},
      {"a device left active without device graphics", nullptr, {}, 0, "", 1, 0, true},
  };
  const char *text = "options statgraphics=off; velmora data=d plots=probplot; model t*c(0) = x; run;";
  void *real = host->service(vxDeviceQuery_V, vxDeviceQuery_S);
  void *realactive = host->service(vxGfxActive_V, vxGfxActive_S);
  for (const Case &c : cases) {
    log.clear();
    stathost::output::output_system(*host).set_graphics_destinations(c.dests);
    host->set_service(vxDeviceQuery_V, vxDeviceQuery_S, c.query ? reinterpret_cast<void *>(c.query) : real);
    host->set_service(vxGfxActive_V, vxGfxActive_S,
                      c.active ? reinterpret_cast<void *>(&still_active) : realactive);
    EXPECT_EQ(run(text), c.rc) << c.what;
    EXPECT_EQ(messages(325), c.notes) << c.what;
    EXPECT_EQ(logged(580, 18), c.dests.empty()) << c.what;
    EXPECT_EQ(seen.groups, c.groups) << c.what;
    if (c.groups) {
      EXPECT_EQ(seen.ctx.devgraphics, c.devgraphics) << c.what;
    }
  }
  stathost::output::output_system(*host).set_graphics_destinations({"SVG"});
  host->set_service(vxGfxActive_V, vxGfxActive_S, realactive);
  // Without plots nothing asks for a device.
  host->set_service(vxDeviceQuery_V, vxDeviceQuery_S, reinterpret_cast<void *>(&no_device));
  log.clear();
  EXPECT_EQ(run("options statgraphics=off; velmora data=d; model t*c(0) = x; run;"), 0);
  EXPECT_FALSE(logged(325, 13));
  host->set_service(vxDeviceQuery_V, vxDeviceQuery_S, real);
}

// The set-up copies the first destination's settings into the graphics state that the
// collection obtains (here a state of the test's, the host's task state service answering with
// it; the host's destinations method wrapped to give the first destination a size and, when the
// case asks, no device name); a blank device name reads as "javaimg " only while the graphics
// libraries load (the device's readiness is asked then) and is zeroed afterwards.
namespace {
ZGfxState g_state;
bool g_blank;                 // the first destination has no device name
std::string g_loadname;       // the device name while the libraries load
ZOutMethod *g_destmethod;     // the host's destinations method
ZGfxState *state_of_test(void *) { return &g_state; }
void *g_notready;  // the host's readiness service
int32_t notready_seen(ZGfxState *state) {
  g_loadname.assign(state->device, 8);
  return reinterpret_cast<int32_t (*)(ZGfxState *)>(g_notready)(state);
}
int32_t destinations_changed(ZOutHandle *o, uint64_t data, uint32_t context, uint64_t n,
                             ZOutAttr *a) {
  const int32_t r = g_destmethod->fn(o, data, context, n, a);
  for (uint64_t i = 0; i < n; ++i)
    if (a[i].key == ZOK_GFXDEST && a[i].value) {
      auto *list = reinterpret_cast<ZGfxDestList *>(a[i].value);
      auto *d = reinterpret_cast<ZGfxDestination *>(list->items[0].value);
      if (g_blank) d->devicelen = 0;
      d->size1 = 6.5;
    }
  return r;
}
}  // namespace

TEST_F(ProcRun, DeviceSettingsIntoTheGraphicsState) {
  ZOutClass *manager = stathost::output::output_system(*host).class_of("manager");
  ZOutEntry *entry = nullptr;
  for (ZOutClass *c = manager; c && !entry; c = c->parent)
    for (ZOutEntry *e = c->buckets ? c->buckets[vxOutMethod2385 & c->mask] : nullptr; e && !entry;
         e = e->next)
      if (e->id == vxOutMethod2385) entry = e;
  ASSERT_NE(entry, nullptr);
  g_destmethod = entry->method;
  // The test's host goes with the test: nothing needs putting back.
  static ZOutMethod wrapped;
  wrapped = *entry->method;
  wrapped.fn = &destinations_changed;
  entry->method = &wrapped;
  g_notready = host->service(vxGfxDeviceNotReady_V, vxGfxDeviceNotReady_S);
  host->set_service(vxGfxTaskStateGet_V, vxGfxTaskStateGet_S,
                    reinterpret_cast<void *>(&state_of_test));
  host->set_service(vxGfxDeviceNotReady_V, vxGfxDeviceNotReady_S,
                    reinterpret_cast<void *>(&notready_seen));
  struct Case {
    bool blank;
    std::string whileloading, after;
  };
  const Case cases[] = {{false, "SVG     ", "SVG     "}, {true, "javaimg ", std::string(8, '\0')}};
  for (const Case &c : cases) {
    g_state = ZGfxState{};
    g_blank = c.blank;
    g_loadname.clear();
    ASSERT_EQ(run("options statgraphics=off; velmora data=d plots=probplot; model t*c(0) = x; run;"), 0)
        << messages(325);
    EXPECT_EQ(g_loadname, c.whileloading) << c.blank;
    EXPECT_EQ(std::string(g_state.device, 8), c.after) << c.blank;
    EXPECT_EQ(g_state.size1, 6.5);
    EXPECT_EQ(g_state.optbits, 0x20);
    EXPECT_EQ(seen.ctx.devgraphics, 1);
  }
}

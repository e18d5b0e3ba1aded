// Plot options, survival and probit axes, and the estimate records through the temporary
// store: plot statements built by hand and the settings or messages they give.
#include <cmath>
#include <functional>

#include "design/zdesign.h"
#include "design/zlevreq.h"
#include "numeric/zmissing.h"
#include "tests/plots/plotrig.h"

using plotrig::Rig;

namespace {

// One row of the options table: build fills a fresh statement node, rc is the return zplotopts
// must give, msgs the exact message numbers in the order issued, and check looks at the settings.
// Rows that expect a nonzero rc leave check null, since no settings are examined then.
struct OptCase {
  const char *what;
  std::function<void(Rig *, ZStmtNode *)> build;
  int rc;
  std::vector<int> msgs;
  std::function<void(const ZPlotSettings *)> check;
};

// The table's builders receive a plain Rig * and cast it to PlotOptions to call list, which the
// using-declarations make public. The cast holds because the loop passes the running fixture
// itself. num and sw need no object and are called through Rig:: directly.
class PlotOptions : public Rig {
public:
  using Rig::list;
  using Rig::num;
  using Rig::sw;
  // F ends the step for want of memory: the size reported, then 1016.
  template <class F>
  void expect_nomemory(F f) {
    // f has to leave by throwing StepEnded, and a normal return is itself a failure.
    try {
      f();
      ADD_FAILURE() << "the step went on";
    } catch (const StepEnded &e) {
      EXPECT_EQ(e.code, 1016);
    }
    // Only the last message is examined, so f may issue others before the one on memory.
    EXPECT_TRUE(plotrig::messages().back().no_memory());
  }
};
}  // namespace

TEST_F(PlotOptions, StatementsGiveTheirSettingsAndMessages) {
  const std::vector<OptCase> cases = {
      {"PCTLIST=1 50", [](Rig *r, ZStmtNode *s) { static_cast<PlotOptions *>(r)->list(s, 47, {1, 50}); }, 0, {},
       [](const ZPlotSettings *p) {
         // Two values come back as four: 1e-6 and 99.999999 are put round the user's list, so 1
         // and 50 move to places 1 and 2. pctfirst and pctlast are indices into pct and point at
         // the user's own values, not at the added ends.
         ASSERT_EQ(p->npct, 4);
         EXPECT_EQ(p->pct[0], 1e-6);
         EXPECT_EQ(p->pct[1], 1);
         EXPECT_EQ(p->pct[2], 50);
         EXPECT_EQ(p->pct[3], 99.999999);
         EXPECT_EQ(p->req->pctfirst, 1);
         EXPECT_EQ(p->req->pctlast, 2);
       }},
      {"PCTLIST= one value", [](Rig *r, ZStmtNode *s) { static_cast<PlotOptions *>(r)->list(s, 47, {5}); }, 1, {135}, nullptr},
      {"PCTLIST= not increasing", [](Rig *r, ZStmtNode *s) { static_cast<PlotOptions *>(r)->list(s, 47, {50, 1}); }, 1, {136}, nullptr},
      {"PCTLOWER=0 default list", [](Rig *, ZStmtNode *s) { Rig::num(s, 46, 0); }, 0, {166},
       [](const ZPlotSettings *p) { EXPECT_FALSE(p->vlowergiven); EXPECT_EQ(p->req->pctfirst, 9); }},
      {"PCTLOWER=0 user list", [](Rig *r, ZStmtNode *s) { Rig::num(s, 46, 0); static_cast<PlotOptions *>(r)->list(s, 47, {1, 50}); }, 0, {166},
       [](const ZPlotSettings *p) { EXPECT_FALSE(p->vlowergiven); }},
      {"PCTUPPER=100", [](Rig *, ZStmtNode *s) { Rig::num(s, 45, 100); }, 0, {167},
       [](const ZPlotSettings *p) { EXPECT_FALSE(p->vuppergiven); }},
      {"PCTLOWER=0.3 PCTUPPER=97", [](Rig *, ZStmtNode *s) { Rig::num(s, 46, 0.3); Rig::num(s, 45, 97); }, 0, {},
       [](const ZPlotSettings *p) {
         // On the default list the given bounds are themselves entries: pctfirst and pctlast index
         // places holding exactly 0.3 and 97, so neither bound is rounded to a neighbouring
         // percent.
         EXPECT_EQ(p->req->pctfirst, 10);
         EXPECT_EQ(p->pct[10], 0.3);
         EXPECT_EQ(p->req->pctlast, 25);
         EXPECT_EQ(p->pct[25], 97);
       }},
      {"PCTLOWER=50 PCTUPPER=10", [](Rig *, ZStmtNode *s) { Rig::num(s, 46, 50); Rig::num(s, 45, 10); }, 0, {134},
       [](const ZPlotSettings *p) { EXPECT_FALSE(p->vlowergiven || p->vuppergiven); }},
      {"HAXIS=10 TO 50 BY 10", [](Rig *r, ZStmtNode *s) { static_cast<PlotOptions *>(r)->list(s, 29, {10, 20, 30, 40, 50}); }, 0, {},
       [](const ZPlotSettings *p) {
         EXPECT_EQ(p->hlower, 10);
         EXPECT_EQ(p->hupper, 50);
         // Five values leave 5 - 1 = 4 intervals. Since 4 is also what hint holds when no usable
         // interval is given (see the HAXIS=5 and NHTICK=1 rows), only hintgiven tells the two
         // apart.
         EXPECT_EQ(p->hint, 4);
         EXPECT_TRUE(p->hlowergiven && p->huppergiven && p->hintgiven);
       }},
      {"HAXIS=5", [](Rig *r, ZStmtNode *s) { static_cast<PlotOptions *>(r)->list(s, 29, {5}); }, 0, {},
       [](const ZPlotSettings *p) { EXPECT_EQ(p->hlower, 5); EXPECT_FALSE(p->huppergiven); EXPECT_EQ(p->hint, 4); }},
      {"HAXIS=5 5 (no extent)", [](Rig *r, ZStmtNode *s) { static_cast<PlotOptions *>(r)->list(s, 29, {5, 5}); }, 0, {165},
       [](const ZPlotSettings *p) { EXPECT_FALSE(p->hlowergiven || p->huppergiven); EXPECT_EQ(p->hint, 4); }},
      {"HLOWER=5 HUPPER=2", [](Rig *, ZStmtNode *s) { Rig::num(s, 3, 5); Rig::num(s, 4, 2); }, 0, {165},
       [](const ZPlotSettings *p) { EXPECT_FALSE(p->hlowergiven || p->huppergiven); }},
      {"NHTICK=1 (no interval)", [](Rig *, ZStmtNode *s) { Rig::num(s, 5, 1); }, 0, {},
       [](const ZPlotSettings *p) { EXPECT_EQ(p->hint, 4); EXPECT_FALSE(p->hintgiven); }},
      {"VREF=1 2 with one label", [](Rig *r, ZStmtNode *s) {
         // Two reference values against a single label: the mismatch costs the reference lines
         // (nvref is 0) but not the statement, which still returns 0.
         static_cast<PlotOptions *>(r)->list(s, 16, {1, 2});
         s->slots[19].set = ZSLOT_VALUE;
       }, 0, {152, 153}, [](const ZPlotSettings *p) { EXPECT_EQ(p->nvref, 0); }},
      {"HREF=1 2 3 with two labels", [](Rig *r, ZStmtNode *s) {
         static_cast<PlotOptions *>(r)->list(s, 12, {1, 2, 3});
         // Only the slot's kind and count are filled in here, because the case turns on 3 values
         // against 2 labels.
         s->slots[15].set = ZSLOT_LIST;
         s->slots[15].value.list.count = 2;
       }, 0, {155, 156}, [](const ZPlotSettings *p) { EXPECT_EQ(p->nhref, 0); }},
      {"NPINTERVALS=SIMUL(0.2, 0.1)", [](Rig *, ZStmtNode *s) { Rig::num(s, 62, 1); Rig::num(s, 63, 0.2); Rig::num(s, 64, 0.1); }, 0, {556},
       [](const ZPlotSettings *p) { EXPECT_TRUE(zismissing(p->simlo) && zismissing(p->simhi)); EXPECT_EQ(p->npint, 1); }},
      {"NROWS=2.5", [](Rig *, ZStmtNode *s) { Rig::num(s, 36, 2.5); }, 1, {160}, nullptr},
      {"NCOLS=0", [](Rig *, ZStmtNode *s) { Rig::num(s, 37, 0); }, 1, {161}, nullptr},
      {"HREFLABPOS=7", [](Rig *, ZStmtNode *s) { Rig::num(s, 32, 7); }, 0, {157},
       [](const ZPlotSettings *p) { EXPECT_EQ(p->hreflabpos, 1); }},
      {"PPOS=KM PPOUT", [](Rig *, ZStmtNode *s) { Rig::num(s, 43, 3); Rig::sw(s, 32); }, 0, {},
       [](const ZPlotSettings *p) { EXPECT_EQ(p->ppos, 3); EXPECT_EQ(p->ppfn, &zppkm); EXPECT_TRUE(p->ppout); }},
      {"MAXITEM=(50, 5) TOLLIKE=1e-10", [](Rig *, ZStmtNode *s) { Rig::num(s, 59, 50); Rig::num(s, 60, 5); Rig::num(s, 61, 1e-10); }, 0, {},
       [](const ZPlotSettings *p) { EXPECT_EQ(p->maxitem, 50); EXPECT_EQ(p->maxitem2, 5); EXPECT_EQ(p->tollike, 1e-10); }},
      {"no options", [](Rig *, ZStmtNode *) {}, 0, {},
       [](const ZPlotSettings *p) {
         // This row comes last on purpose of the checks: the row before it set maxitem to 50 and
         // tollike to 1e-10 on the same context, so finding 1000 and 1e-8 here also shows that
         // settings do not carry over from one statement to the next.
         EXPECT_EQ(p->ppos, 4);
         EXPECT_EQ(p->npct, 30);
         EXPECT_EQ(p->maxitem, 1000);
         EXPECT_EQ(p->tollike, 1e-8);
         EXPECT_TRUE(p->grid && p->polish && p->cenpoints);
         EXPECT_EQ(p->label, nullptr);
       }},
  };
  for (const auto &c : cases) {
    // The message log outlives a case, so it is emptied first; otherwise got would also hold the
    // numbers of earlier rows.
    plotrig::messages().clear();
    ZStmtNode *s = stmt();
    c.build(this, s);
    EXPECT_EQ(zplotopts(&ctx, s), c.rc) << c.what;
    std::vector<int> got;
    for (auto &m : plotrig::messages()) got.push_back(m.number);
    // Whole vectors are compared, so an extra message, a lacking one or a different order fails
    // the row.
    EXPECT_EQ(got, c.msgs) << c.what;
    // The test on c.check matters: calling an empty std::function throws std::bad_function_call.
    if (c.check && c.rc == 0) {
      SCOPED_TRACE(c.what);
      c.check(ps());
    }
  }
}

TEST_F(PlotOptions, HaxisOnALogResponseIsIgnored) {
  // The log response must be set before zplotopts runs, as the list is turned down there: message
  // 163, no bound taken, and still a return of 0.
  ctx.logresp = 1;
  ZStmtNode *s = stmt();
  list(s, 29, {10, 20});
  EXPECT_EQ(zplotopts(&ctx, s), 0);
  EXPECT_TRUE(issued(163));
  EXPECT_FALSE(ps()->hlowergiven || ps()->huppergiven);
}

TEST_F(PlotOptions, AFailedAllocationIsReported) {
  // The plot request cannot be allocated: the size is reported and the step ends with 1016.
  ASSERT_NE(ps(), nullptr);
  // The refusal is aimed by the block's size in bytes. It is set only after the settings block is
  // known to exist, so the request is what fails.
  wp.refuse = sizeof(ZPlotRequest);
  expect_nomemory([&] { zplotopts(&ctx, stmt()); });
}

// ---- Survival axes ----------------------------------------------------------------------------

namespace {
class SurvivalAxes : public Rig {};
}  // namespace

TEST_F(SurvivalAxes, LogLifetimeAxisInDecades) {
  // The limits go in as log10 of the lifetimes and the ticks come back in the same unit. For 12 to
  // 870 the logs are about 1.08 and 2.94, so the ticks are 1, 2, 3 (lifetimes 10, 100, 1000). A
  // smallest lifetime of exactly 10 lies on a decade, and the axis then starts a decade lower, at
  // 0. HLOWER=5 puts its own tick, log10(5) or about 0.7, before the decades.
  ctx.logresp = fs.logresp = 1;
  struct Case {
    double lmin, lmax;   // lifetimes
    double hlower;       // 0: none
    std::vector<double> ticks;
  } cases[] = {
      {12, 870, 0, {1, 2, 3}},
      {10, 870, 0, {0, 1, 2, 3}},
      {12, 870, 5, {std::log10(5.0), 1, 2, 3}},
  };
  for (const auto &c : cases) {
    plotrig::messages().clear();
    ZStmtNode *s = stmt();
    if (c.hlower > 0) num(s, 3, c.hlower);
    ASSERT_EQ(zplotopts(&ctx, s), 0);
    ASSERT_EQ(zsurvaxes(&ctx, 0.1, 0.9, std::log10(c.lmin), std::log10(c.lmax), false, false, nullptr), 0);
    const ZPlotRequest *rq = ps()->req;
    std::vector<double> got(rq->hticks, rq->hticks + rq->hnticks);
    ASSERT_EQ(got.size(), c.ticks.size()) << c.lmin;
    for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], c.ticks[i], 1e-12) << c.lmin;
    EXPECT_TRUE(ps()->hlog);
    EXPECT_FALSE(ps()->linearh);
  }
}

TEST_F(SurvivalAxes, BoundsWithoutExtentOnTheLogAxis) {
  ctx.logresp = fs.logresp = 1;
  // HLOWER= beyond the data's largest lifetime; a non-positive HLOWER=.
  const double lows[] = {5000, 0, -3};
  const int msg[] = {165, 220, 220};
  for (int i = 0; i < 3; i++) {
    // Without this, message 220 from the second bound would still be in the log and would satisfy
    // the check for the third.
    plotrig::messages().clear();
    ZStmtNode *s = stmt();
    num(s, 3, lows[i]);
    ASSERT_EQ(zplotopts(&ctx, s), 0);
    ASSERT_EQ(zsurvaxes(&ctx, 0.1, 0.9, std::log10(12.0), std::log10(870.0), false, false, nullptr), 0);
    EXPECT_TRUE(issued(msg[i])) << lows[i];
    const ZPlotRequest *rq = ps()->req;
    EXPECT_GT(rq->haxis.end, rq->haxis.start) << lows[i];
    // The bad bound is dropped, not clamped: the first tick is the decade 1 that the same data
    // give with no HLOWER=.
    EXPECT_EQ(rq->hticks[0], 1) << lows[i];
  }
}

TEST_F(SurvivalAxes, PercentIndicesNarrowedToTheData) {
  // Lognormal-like family, positions 0.05 .. 0.6 on the default list: 2 percent .. 99 percent.
  ASSERT_EQ(zplotopts(&ctx, stmt()), 0);
  // Positions from 0.05 to 0.6 need no percents far below 5, so the first index rises to 13, the 2
  // percent entry. The axis is in normal quantiles, hence the start at znorminv(0.02).
  ASSERT_EQ(zsurvaxes(&ctx, 0.05, 0.6, 1, 5, false, false, nullptr), 0);
  EXPECT_EQ(ps()->req->pctfirst, 13);
  EXPECT_EQ(ps()->req->pctlast, 25);
  EXPECT_NEAR(ps()->req->vaxis.start, znorminv(0.02), 1e-12);
  // One tick for each percent from index 13 to 25, both included: 25 - 13 + 1 = 13.
  EXPECT_EQ(ps()->req->vnticks, 13);
  // The extreme-value family keeps 9 .. 25.
  ctx.dist.family = ZFAM_EV;
  // The statement is read again because the first pass left pctfirst narrowed to 13.
  ASSERT_EQ(zplotopts(&ctx, stmt()), 0);
  ASSERT_EQ(zsurvaxes(&ctx, 0.05, 0.6, 1, 5, false, false, nullptr), 0);
  EXPECT_EQ(ps()->req->pctfirst, 9);
  EXPECT_EQ(ps()->req->pctlast, 25);
}

TEST_F(SurvivalAxes, LinearLifetimeAxisAndRotate) {
  ZStmtNode *s = stmt();
  sw(s, 17);
  ASSERT_EQ(zplotopts(&ctx, s), 0);
  ASSERT_EQ(zsurvaxes(&ctx, 0.1, 0.9, 0.3, 9.7, false, false, nullptr), 0);
  const ZPlotRequest *rq = ps()->req;
  // Rotation puts lifetimes on the vertical axis: 0.3 to 9.7 widens to 0 to 10, and 5 ticks make
  // four steps of 2.5.
  EXPECT_EQ(rq->vaxis.start, 0);
  EXPECT_EQ(rq->vaxis.end, 10);
  EXPECT_EQ(rq->vnticks, 5);
  EXPECT_EQ(rq->hintervals, 1);   // the percent axis across
  EXPECT_TRUE(ps()->linearh);
}

TEST_F(SurvivalAxes, PositionsPassOverTheRowsAllCensored) {
  // The lifetimes are out of order and all censored, so 3 and 9 below can come only from the
  // extremes over every row.
  data({5, 3, 9}, {0, 0, 0});
  ASSERT_EQ(zplotopts(&ctx, stmt()), 0);
  ASSERT_EQ(zpplotpts(&ctx, nullptr), 0);
  // No position: the probability range becomes 0.020001 .. 0.949999; lifetimes of all rows.
  EXPECT_EQ(ps()->req->haxis.datamin, 3);
  EXPECT_EQ(ps()->req->haxis.datamax, 9);
}

// ---- Estimate records through the temporary store -----------------------------------------------

namespace {
class EstimateStore : public Rig {};
}  // namespace

TEST_F(EstimateStore, RecordsForcedIntoTheStoreEqualThoseInMemory) {
  std::vector<double> y;
  std::vector<int> f;
  for (int i = 0; i < 2500; i++) {
    // 7919 shares no factor with 2500, so the remainders are a permutation: 2500 distinct
    // lifetimes from 1.00 to 25.99 in scattered order (i = 1 gives 419, thus 5.19). Every fifth
    // row is censored.
    y.push_back(1 + (i * 7919) % 2500 * 0.01);
    f.push_back(i % 5 != 0);
  }
  data(y, f);
  ZStmtNode *s = stmt();
  num(s, 62, 1);   // NPINTERVALS=SIMUL
  ASSERT_EQ(zplotopts(&ctx, s), 0);
  ASSERT_EQ(zprobestdata(&ctx), 0);
  ASSERT_TRUE(ps()->estinmem);
  const int64_t n = ps()->nest;
  // Copied out now, because the second run reuses the same context and settings.
  std::vector<double> mem(ps()->est, ps()->est + n * ZEST_NSLOTS);
  // A critical value exists in this run, so the missing band slots expected from the store are not
  // due to the data.
  EXPECT_FALSE(zismissing(ps()->bandcrit));

  // The array is sized by rows, not by records, hence y.size() here, while the store is expected
  // to hold just the n records.
  wp.refuse = uint64_t(y.size()) * ZEST_NSLOTS * 8;   // the record array
  ASSERT_EQ(zplotopts(&ctx, s), 0);
  ASSERT_EQ(zprobestdata(&ctx), 0);
  ASSERT_FALSE(ps()->estinmem);
  ASSERT_EQ(ps()->nest, n);
  auto *st = static_cast<plotrig::Store *>(ps()->eststore);
  ASSERT_EQ(st->bytes.size(), size_t(n) * ZEST_NSLOTS * 8);
  const double *back = reinterpret_cast<const double *>(st->bytes.data());
  for (int64_t k = 0; k < n * ZEST_NSLOTS; k++) {
    // The band is not computed from the store: its slots stay missing.
    const int slot = int(k % ZEST_NSLOTS);
    if (slot == ZEST_BLOWER || slot == ZEST_BUPPER) {
      ASSERT_TRUE(zismissing(back[k])) << k;
      continue;
    }
    // Comparing bytes is stricter than ==: it tells -0 from +0, and equal NaN patterns still
    // match.
    ASSERT_EQ(std::memcmp(&back[k], &mem[size_t(k)], 8), 0) << "record " << k / ZEST_NSLOTS << " slot " << slot;
  }
}

TEST_F(PlotOptions, TwoLevelOrdinalLabelsAreCopiedOnlyAsFarAsTheyGo) {
  ctx.mode = 1;
  ctx.resptype = fs.resptype = ZRESP_ORDINAL;
  ctx.nresplevels = 2;
  ZDesign des{};
  ZClassVar cv{};
  char long_[] = "a level text longer than seventeen", short_[] = "b";
  char *levels[] = {long_, short_};
  cv.levels = levels;
  cv.nlevels = 2;
  // Wider than the 17 characters a label gets, so the cut seen below does not come from the format
  // width.
  cv.fmtwidth = 40;
  des.nclass = 1;
  des.classvars = &cv;
  ctx.design2 = &des;
  ZStmtNode *s = stmt("PREDPPLOT");
  sw(s, 2);
  ASSERT_EQ(zplotopts(&ctx, s), 0);
  ASSERT_TRUE(ps()->levlabelspresent);
  // Two cells of 17 characters with no terminator between them make 34 bytes: the long text is cut
  // to its first 17, and "b" is padded with 16 blanks. The length is passed explicitly for that
  // reason.
  EXPECT_EQ(std::string(static_cast<const char *>(ps()->levlabels), 34),
            std::string("a level text long") + "b" + std::string(16, ' '));
  // The block cannot be had: the size is reported and the step ends with 1016.
  wp.refuse = 34;
  expect_nomemory([&] { zplotopts(&ctx, s); });
}

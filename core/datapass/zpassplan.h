// The plan of a BY group's data pass: which pass runs and how, decided once a group before its
// first observation is read (zpassplan), kept in the group's fit state (ZFitState::plan) and
// written to the log under DEBUG beside newrap's return code (zpassplanlog).
//
// Each choice is taken (ZPLAN_YES) or not, with the reason why not (ZPLAN_*). A choice the pass
// could not keep (the pool could not give its memory, the host the lists of its fields, the
// puddle its threads) is marked not taken, with that reason, where the pass gives it up. Beside
// the choices, what ran: the batches, those read in a row, those that stopped at a CLASS value
// (or response value) not met before.
//
//   batched     in batches of observations (zdatapassplain), else observation by observation
//   inrow       the batches after the first read in a row: the host places their records
//   respraw     the ordinal response's level (and the second request's status) by its raw value
//   inorder     the counts and sums added in order on the procedure thread (CLASS variables)
//   byterms     ... from each used row's terms that the batches leave
//   memory      the rows held in memory (compact chunks), else in the record store
//   early       the threads started before the first batch (a group that is a large data set)
#pragma once

#include <cstdint>

enum ZPlanWhy : uint8_t {
  ZPLAN_YES = 0,
  // Not batched: the design or the request asks for what only the design row does.
  ZPLAN_CODED,       // coded parameterisation
  ZPLAN_DESIGNVARS,  // constructed design variables
  ZPLAN_INDEXED,     // indexed variables
  ZPLAN_SELECTION,   // active selection strings
  ZPLAN_SELECTOR,    // a selector looks at the observations
  ZPLAN_SLOTS,       // extra explanatory or response-side value slots
  ZPLAN_CLASSRESP,   // a CLASS response other than an ordinal one
  ZPLAN_NOFORMAT,    // a CLASS variable without a formatted value
  ZPLAN_NOPOOL,      // the pool could not give the pass's records (given up)
  ZPLAN_NOTBATCHED,  // (of the choices of the batched pass) the pass is not batched
  // Not read in a row.
  ZPLAN_NOTPLACED,   // the host cannot place the request's records (zlevhostplaces)
  ZPLAN_LOGDOSE,     // the dose fetcher takes the dose's logarithm (LN, LOG10)
  ZPLAN_EVENTSDOSE,  // events/trials under the dose fetcher
  ZPLAN_SECOND,      // a second request that reads more than the ordinal response
  ZPLAN_NOLISTS,     // the host could not list the record's fields (given up)
  // The response not by its raw value.
  ZPLAN_NOTORDINAL,  // not an ordinal response
  ZPLAN_AGGVARS,     // AGGREGATE= variables beside the response
  ZPLAN_NOTINROW,    // the batches are not read in a row
  // The sums not in order, not by terms.
  ZPLAN_NOCLASS,     // no CLASS variable: each batch sums its own, folded in order
  ZPLAN_NOTINORDER,  // the sums are not added in order
  ZPLAN_WEIGHT,      // a weight
  ZPLAN_OFFSET,      // an offset
  ZPLAN_BRIDGE,      // the post-fitting bridge's sums
  ZPLAN_RESPTYPE,    // events/trials or an ordinal response
  ZPLAN_ROOM,        // a row's terms do not fit in a record
  // The rows not in memory.
  ZPLAN_OUTCORE,  // OUTCORE
  ZPLAN_STORE,    // the pool could not give a chunk: the rows moved to the store (given up)
  // The threads not early.
  ZPLAN_BYGROUPS,   // BY groups
  ZPLAN_NOTHREADS,  // no puddle threads (THREADS, CPUCOUNT)
  ZPLAN_NOTMEMORY,  // the rows go to the record store
  ZPLAN_SMALL,      // a data set of fewer than two batches
  ZPLAN_NOPUDDLE,   // the puddle could not be had (given up)
  ZPLAN_NWHY
};

struct ZPassPlan {
  int32_t threads;  // puddle threads the pass may use (0: the procedure thread alone)
  uint8_t batched, inrow, respraw, inorder, byterms, memory, early;  // ZPLAN_YES or why not
  int64_t dsobs;       // the data set's observations as the plan saw them (early threads)
  int64_t batches;     // batches run
  int64_t rowbatches;  // ... of them read in a row
  int64_t resolved;    // ... of them stopped at a value not met before
};

struct ZProcContext;
struct ZFitState;
struct ZPassEnv;
struct ZLevRequest;

// The plan of the group's pass into FS->plan, from the context, the pass's constants ENV (the
// row layout, the second request's slots, the dose fetcher installed) and the puddle threads it
// may use.
void zpassplan(ZProcContext *ctx, ZFitState *fs, const ZPassEnv &env, int threads);
// The pass gives a choice up, for reason WHY: the batched pass (before its first observation:
// the observation-by-observation pass runs), or reading in a row.
void zplanbatchedgiveup(ZPassPlan &plan, uint8_t why);
void zplaninrowgiveup(ZPassPlan &plan, uint8_t why);
// Writes the plan and what ran to the log (DEBUG).
void zpassplanlog(const ZPassPlan &plan);
// The text of a reason (ZPLAN_YES: "yes").
const char *zplanwhy(uint8_t why);
// Whether CLASS variable V of REQ's design is one of its responses (whose level is the
// response's, not looked up by the pass).
bool zpassisresp(const ZLevRequest *req, int v);

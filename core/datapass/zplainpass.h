// The batched data pass's records and the routines its two files share: the pass
// (zdatapassmt.cpp) and its reading in a row (zdatapassrow.cpp). The plain design's fixed parts
// (ZPlainRow), the tables of the raw CLASS values met (ZLevMemo), the job every batch's thread
// reads (ZPlainJob), a batch (ZPlainBatch), the procedure thread's CLASS lookups (ZPlainLevels)
// and its state of a pass (ZPlainPass).
#pragma once

#include <cstdint>

#include "core/datapass/zbatchwait.h"
#include "core/datapass/zchunkarena.h"
#include "core/datapass/zdatapassobs.h"
#include "host/zpuddle.h"

// Observations of a batch. A group whose observations fill no batch stays on the procedure
// thread; the threads start with the first full batch.
inline constexpr int32_t ZDPBATCH = 8192;

// The plain design's fixed parts: per effect its factor when it has one numeric variable (-1:
// the product of its factors, whose variables are factors[first[k] .. first[k + 1])); the
// numeric variables in use.
struct ZPlainRow {
  bool dose;          // the fetch goes through the dose fetcher (events/trials, ordinal)
  bool logdose;       // ... which takes the dose's logarithm and marks control doses
  bool zerook;        // zero weights allowed
  bool stdnum;        // numeric values are standardised
  bool allsingle;     // every effect has at most one numeric variable
  uint32_t effbits;   // the bits of the effects' combination look-ups (fixed)
  ZObsFetchFn saved;  // the dose fetcher's own fetch
  int32_t *single, *first, *factors, *numused;
  int32_t nused;
  int32_t nlev;       // levels in a record: the design's CLASS variables (0: none looked up)
  int32_t nclassv;    // the CLASS variables looked up (not the response's)
  int32_t *classv;    // ... their indices
  int32_t nclasseff;  // effects with CLASS variables
  int32_t *classeff;  // ... their indices
};

// The raw values of a CLASS variable met so far and their levels (procedure thread): an open
// hash table of the raw values (a number's 8 bytes, a character value's stored bytes), which
// doubles when three quarters full, up to ZLEVMEMOMAX values (beyond, a new value is formatted
// each time it is met).
inline constexpr uint64_t ZLEVMEMOMAX = uint64_t(1) << 16;
struct ZLevMemo {
  uint32_t len;     // raw length
  uint32_t stride;  // bytes of a key (len rounded up to 8)
  uint64_t mask;    // slots - 1
  uint64_t count;
  uint8_t *keys;   // slots x stride
  int32_t *level;  // per slot: the level (-1 none)
  int32_t *aux;    // per slot: the second request's status (the ordinal response's table)
  uint8_t *used;   // per slot: 1 taken
};

// The job of the pass: what every batch shares.
struct ZPlainJob {
  ZPassEnv env;
  ZPlainRow p;
  const ZDesign *des;
  const ZLevRequest *req;
  int32_t rd, ri;         // doubles and integers of a record
  int32_t rb;             // bytes of a record: the doubles, then the integers, whole cache lines
                          // (when the host places the records: the raw CLASS values after the
                          // integers in whole 8-byte words, the record in 16-byte pieces)
  const uint32_t *mask;   // the compact layout's constant words (memory), or null (store)
  ZFreshPages *recpages;  // the pages of the full batches' records (null before the first)
  ZFitState fsc;          // the fit state's layout, a copy that the procedure thread never writes
  // Reading in a row: the list of a record's fields (numeric values, responses, frequency, raw
  // CLASS values; null: the procedure thread fetches each observation), the host's entry that
  // places them, each CLASS variable's raw value in a record, the tables of the raw values met
  // (read only on the threads), and the list of the formatted CLASS values with their places
  // (the procedure thread's, for a value met for the first time).
  ZDsVarList *rowlist;
  void *fillat;
  int32_t *rawoff;
  ZLevMemo *memo;
  bool zerowt;  // no frequency in the record: the weight slot is 0
  ZDsVarList *fmtlist;
  int32_t *fmtoff;
  char *fmtbuf;
  // The ordinal response of a second request that reads it alone (RESPROW): its level and the
  // second request's status are looked up by the response's raw value (at RESPOFF in a record)
  // in a table of the values met (RESPMEMO: the level, the status as its AUX); a value not met
  // before has its formatted value placed (RESPFMT, into RESPBUF) and the second request's
  // design row finds them (the procedure thread's).
  bool resprow;
  int32_t respoff;
  ZLevMemo *respmemo;
  ZLevRequest *r2;
  ZDsVarList *respfmt;
  char *respbuf;
  // The group's counts and sums added observation by observation in order on the procedure
  // thread (designs with CLASS variables), as the observation-by-observation pass adds them, so
  // that they are the same to the last bit: each record keeps its status bits and its CLASS
  // effects' columns at integer SEQAT on. Else each batch sums its own, folded in order.
  bool seqsums;
  int32_t seqat;
  // Sums in order from each used row's terms (SEQTERMS): no weight, offset, second request or
  // bridge, one row an observation. Then the sums that depend on the order of the additions are
  // the deviation sums alone, each adding 1 x (value - shift) per used row; the batch's thread
  // keeps each used row's response and its continuous effects' values and column numbers (in
  // the records, which it has read by then: the terms of the N-th used row go in record N), and
  // the procedure thread only adds them up in order, fixing the group's shifts at its first used
  // row as zpassobs does. Counts (of ones: exact) and extremes come from the batch's own sums.
  bool seqterms;
  int32_t nec;     // effects with continuous values (whose columns have deviation sums)
  int32_t *eceff;  // ... their indices
};

struct alignas(64) ZPlainBatch {
  int32_t tag;  // 0 (a puddle item that is not a ZFaultItem)
  const ZPlainJob *job;
  uint8_t *rec;    // records (on cache lines of their own): numeric values, responses,
                   // weight, aggregation values; level, status, control, aggregation levels
  void *recblock;  // the pool's block holding them
  int32_t nobs;
  int32_t queued, done;
  int32_t hasfirst;
  int64_t nrows;
  ZPassSums *sums;
  ZDesignRowEntry *ent;     // the effects' entries of the current observation
  ZRowSlot *row;            // the current row
  ZRowSlot *firstrow;       // the batch's first row
  char *chunk;              // compact rows (memory), or null
  ZChunkBlock *chunkblock;  // the block the chunk was cut from
  int64_t chunkbytes;       // the chunk's bytes
  ZRowSlot *slots;          // slot rows (store)
  int32_t cap;              // records the batch can hold
  int64_t slotcap;          // slot rows it can hold
  // Reading in a row: the data-set position of the first observation, whether the records are
  // placed, whether their levels are found, and whether a CLASS value was not met before (the
  // batch then waits for the procedure thread). FAILED: 1 the host could not place the records,
  // 2 a failure on the batch's thread left its run.
  int64_t hostpos;
  int32_t rowmode, filled, levelsdone, unknown, failed;
  int64_t nterms;  // used rows whose terms are in the records (SEQTERMS)
};

// The CLASS lookups of the procedure thread: the raw values fetched ('u' numbers, 'b' character
// values, in the order of the variables), and per variable looked up its table.
struct ZPlainLevels {
  double *numraw;
  struct Raw {
    char *p;
    int32_t len;
  } * charraw;
  int32_t *rawat;  // per CLASS variable: its place among the numbers or character values
  ZLevMemo *memo;  // per CLASS variable looked up
};

// The state of one batched pass over a group (the procedure thread's; the threads read only the
// job and their batches): the job, the ring of batches in flight, the chunk arena, the puddle,
// and where the reading stands. Its phases: set-up (zplainpassinit), the threads started early
// for a large group (early), the reading observation by observation (readobs) and then in a row
// (readrows), the last batches taken back (drain) and the end (end).
struct ZPlainPass {
  ZProcContext *ctx;
  ZFitState *fs;
  ZLevRequest *req;
  ZDesign *des;
  ZPool *pool;
  ZPassSums *total;  // the group's counts and sums
  ZAggFetch *af;     // the second request's fetch
  ZPlainJob *J;      // what every batch shares
  int m, N, nresp;
  int threads;   // the puddle's threads (0: none, or the puddle could not be had)
  int64_t rowc;  // bytes of a compact row (0: rows to the store)
  int64_t rpo;   // rows an observation
  // The batches: two per thread and two more, or one without threads. The batches come back in
  // order: with two a thread in flight, a thread the machine's load holds up does not hold up
  // the others.
  ZPlainBatch *B;
  int32_t nb;
  int32_t cur, fill;  // the ring place being filled, and its observations so far
  ZChunkArena arena;  // the chunk memory
  ZPuddle pud;
  bool running;       // the puddle's threads run the batches
  bool early;         // ... started before the first batch (see early)
  bool memory;        // rows into compact chunks (else slot rows to the store)
  bool rowsok;        // the host may place the records (reading in a row)
  bool anyrow;        // the group's constant row is set
  int32_t badlayout;  // a batch's first row does not fit the compact layout
  // Fault-ahead (with threads): the pages the batches from the current one on will write, as far
  // as the AHEADOBS observations left in the data set reach (a group ends there at the latest),
  // queued once each before the batch.
  int64_t aheadobs;
  // The procedure thread's row and entries for the sums in order (seqsums).
  ZRowSlot *seqrow;
  ZDesignRowEntry *seqent;
  // An observation's record is made in a buffer of the procedure thread, then streamed into the
  // batch a cache line at a time: the batch's lines were last in a puddle thread's cache, and
  // whole-line streaming stores do not fetch them back.
  uint8_t *xrec;
  ZPlainLevels levels;  // the CLASS lookups
  // The puddle's threads, stopped and joined should the step end while they run (they reach the
  // arena above and the group's pool): last, so that this goes first.
  ZPuddleStop stop;

  void ready(ZPlainBatch &b);
  int32_t nextcap(const ZPlainBatch &b, int32_t cap) const;
  void grow(ZPlainBatch &b, int32_t filled, int32_t want = 0);
  void resolve(ZPlainBatch &b);
  void foldsums(ZPlainBatch &b);
  void foldrows(ZPlainBatch &b);
  void fold(ZPlainBatch &b);
  void drain(int32_t from, int32_t count);
  void ahead(const char *at, ZChunkBlock *k, int32_t at0);
  void place(ZPlainBatch &b, int32_t at0);
  bool startthreads();
  void submit(int32_t at0, bool full);
  void buffers();
  void early_();
  void readone(ZPlainBatch &b);
  bool readobs();
  void readrows();
  void end();
};

// The tables of raw values (zdatapassrow.cpp): an empty table of the raw values of variable VD
// (false when the pool cannot give it); the slot of KEY in X (its own when found, else the free
// slot where it would go); KEY kept with its level (and AUX) unless the table is full or cannot
// grow.
bool zlevmemoinit(ZLevMemo &x, const ZVarDesc *vd, ZPool *pool);
uint64_t zlevmemoslot(const ZLevMemo &x, const uint8_t *key);
void zlevmemoput(ZLevMemo &x, const uint8_t *key, int32_t level, ZPool *pool, int32_t aux = 0);

// Reading in a row (zdatapassrow.cpp): the record's layout (false: observation by observation),
// the host's lists of its fields (false when a field is not a variable of the data set), and
// the placing of a batch's records and their levels on the batch's thread (false when the batch
// stops there: the host could not place them, or a CLASS value was not met before).
bool zplainrowlayout(ZPlainJob *J, ZLevRequest *req, ZPool *pool);
bool zplainrowlists(ZPlainJob *J, ZLevRequest *req);
bool zplainrowplace(ZPlainBatch *b);

// Of the pass (zdatapassmt.cpp): runs batch B; waits for batch B when it is queued; claims the
// pages of the records of N observations at REC before the first write into them.
void zplainrun(ZPlainBatch *b);
void zplainwait(ZPlainBatch *b);
void zplainrecclaim(const ZPlainJob &J, uint8_t *rec, int64_t n);

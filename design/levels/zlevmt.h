// Threaded levelization: the pass state kept in the request across BY groups, the observation
// blocks the reading thread fills, and the workers' own blocks, shared by the level collection
// and the class-level pass.
//
// The procedure thread reads the observations and packs each one's raw CLASS values into the
// block of one worker; a worker formats every raw value it has not met before through its own
// formatter record of the Format pool (one formatting per distinct raw value and thread, kept in
// a raw-value tree), and counts the levels in its own level trees. When the data are read and
// every worker is idle, the procedure thread merges the workers' trees into the level trees of
// the level pass, after which the level tables are built exactly as on one thread.
//
// When the pass reads through the request's own routines from a reader of the host (no
// selector), the observations are read in a row: the procedure thread only moves the reader
// over a span of consecutive observations of the group (vxDsObsSkip; several blocks' worth, so
// that a worker is woken a few times a pass, not once a block) and hands the span's data-set
// positions to a worker, which has the host place the records a block at a time
// (vxDsListFillAt: the host's data are only read, so the workers place their blocks side by
// side) and checks them itself. The reading thread then costs next to nothing per observation.
//
// When the design has effects with CLASS variables, the raw-value trees of the workers are merged
// into the first worker's and kept: the level table numbers each raw value with its level, and
// the class-level pass finds an observation's levels from its raw values without formatting
// them. That pass starts workers of its own, which collect the level combinations of the effects
// from blocks of level indices in trees of the toolkit's tree extension (or, reading in a row,
// from the records they have the host place); the reading thread merges them when all are idle.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "design/levels/zlevel.h"
#include "design/zlevreq.h"
#include "host/zfmt.h"
#include "host/ztreeext.h"

struct ZFormatPool;
struct ZLevThreadBlock;
struct ZLevRawNode;
struct ZLevRawIndex;

// Observation block of one worker. Level collection: records of (observation number, frequency
// when the design has a frequency slot, then each CLASS variable's raw value: a double, or the
// storage length of a character value, each rounded up to 8 bytes), and one use flag per CLASS
// variable and record when the pass has a selector. Class-level pass: records of the CLASS
// variables' level indices (i32 each, rounded up to 8 bytes).
struct ZLevObsBlock {
  uint32_t count;          // records held (observations read in a row: the span's observations,
                           // which may be more than a block holds)
  uint32_t capacity;       // records it can hold
  uint32_t handovers;      // times it was handed to its worker
  uint32_t thread;         // its worker's index
  uint32_t recsize;        // bytes per record
  uint32_t pad;
  uint8_t *records;        // capacity x recsize bytes
  uint8_t *fill;           // next record to fill
  uint8_t *useflags;       // capacity x CLASS count bytes, or null
  ZDesign *design;
  ZLevContext *context;
  uint64_t firstobs;       // observation number of the first record when the records are
                           // consecutive observations read in a row (0: each record carries
                           // its own)
  int64_t hostpos;         // then the data-set position of the first: the worker has the host
                           // place the records
};

// The status of a record read in a row, worked out once a pass from the design: the bits a
// missing level of each CLASS variable adds, the numeric design values that are looked at (those
// with a description) with their standardisation, and the effects whose product of such values
// can be missing: one value (missing exactly when the value, standardised, is missing; the
// standardisation is formed only where it could overflow) or several (the product is formed as
// the design row forms it).
struct ZLevRowPlan {
  uint32_t *levbits;       // per CLASS variable: the bits of a missing level (0: not looked at)
  uint32_t nnum;           // numeric values looked at
  uint16_t keepraw;        // 1: the design keeps raw values (no standardisation)
  uint16_t dense;          // 1: every numeric value is looked at (num[k] is k)
  uint32_t *num;           // their indices
  double *mean;            // their centres and scales
  double *scale;
  double *safe;            // |value| up to which the standardised value cannot overflow
  uint8_t *exact;          // 1: an effect of several values takes the standardised value
  uint32_t neff1;          // effects with one value looked at
  uint32_t *eff1;          // its index
  uint32_t neffn;          // effects with several
  int32_t *effn;           // their effect indices
};

// Threaded pass state (from the request's pool, kept across BY groups): the level collection's
// fields, then the class-level pass's.
struct ZLevMtState {
  uint64_t lastobs;        // observation number of the last observation read
  uint8_t running;         // the workers are running
  uint8_t rawcache;        // each worker keeps a raw-value cache
  uint8_t setup;           // set-up complete
  uint8_t created;         // threads created
  uint8_t rawkept;         // raw cache kept for the class-level pass
  uint8_t rawwanted;       // raw cache requested by the caller
  uint32_t recsize;        // bytes per record
  void *recblock;          // the block the workers' records are cut from (zlevrecords), or null
  uint32_t status;         // 0; 1 set-up failed; 43 to 56 a failure code
  uint32_t nclass;         // CLASS variables
  uint32_t nthreads;       // workers
  uint32_t maxcharlen;     // largest character storage length
  uint32_t recompute;      // derive the worker count and block capacity anew
  uint32_t capacity;       // observations per block
  uint32_t *recoffsets;    // per CLASS variable: offset of its raw value in a record
  uint32_t *rawlens;       // per CLASS variable: raw length (8 for a number)
  uint32_t *ischar;        // per CLASS variable: 1 character, 0 numeric
  void *pool;              // the "Levelize pool" (named pool of the kernel object)
  ZLevObsBlock *blocks;    // one per worker
  ZLevThreadBlock *threads;// one per worker
  ZFormatPool *fmtpool;    // the Format pool
  uint32_t msg66;          // 174/66 issued in this shutdown
  uint32_t freqoffset;     // offset of the frequency in a record (0: none)
  void *idle;              // event set by a worker whenever it finishes a block or stops
  // Class-level pass.
  uint32_t passrecsize;    // bytes per record: CLASS count x 4 rounded up to 8
  uint32_t neffclass;      // effects with CLASS variables
  int32_t *effidx;         // their indices
  void *avlext;            // the tree extension "vxeavl"
  void *aaext;             // the associative-array extension "vxeaa"
  double *numraw;          // the current observation's numeric CLASS raw values
  ZLevRaw *charraw;        // its character CLASS raw values (buffers of the storage lengths)
  ZLevRawNode *probe;      // a raw node to look raw values up with
  uint8_t *known;          // per CLASS variable: the current observation's raw value is kept
                           // with a level or a text
  int32_t *curlev;         // per CLASS variable: the current observation's level (-1 none)
  ZLevRawIndex *rawindex;  // per CLASS variable: a hash index of its kept raw values, or null
  uint32_t *selflags;      // per CLASS variable: the selector's flags of the observation
  ZObsFetchFn fetch;       // the request's own fetch routine while the pass replaces it
  uint64_t passread;       // observations read by the last class-level pass on threads
  uint64_t prevread;       // observations the step's previous levelization read (0: none yet)
  // Level collection reading observations in a row (zlevmtpass): the host places whole blocks
  // of records through a variable list of the block layout, with the numeric design values after
  // the raw CLASS values; the workers check completeness and keep the numeric ranges.
  ZDsVarList *rowlist;     // the block layout's variable list
  void *fillat;            // the host's entry of vxDsListFillAt, looked up on the reading thread
                           // (the workers call it directly)
  uint32_t rowrecsize;     // its record size
  uint32_t numoffset;      // offset of the numeric values in a record (0: records one by one)
  uint8_t rowzero;         // some field has no host variable: blocks start zeroed
  // Class-level pass reading observations in a row (designs whose observations the pass checks
  // itself, without a selector): each worker has the host place its block's records (numeric
  // values, responses, the extra and response-side values, weight, frequency, raw CLASS values),
  // finds the levels in the raw-value indexes and checks the observations. An observation with a
  // value kept without level or text waits for the reading thread, which formats its values
  // once the workers are idle.
  ZLevRequest *passreq;
  ZDsVarList *passlist;    // the record layout
  ZDsVarList *passfmt;     // the formatted CLASS values (fmtwidth each, in order)
  uint32_t passrowsize;    // bytes per record (0: observations one by one)
  uint32_t passeffbits;    // the bits the effects' look-ups add to every observation
  uint32_t passoff[6];     // offsets of the responses, extra value, response-side values, weight
                           // and frequency (ZLEVPASS_NONE: not in the record)
  uint32_t *passraw;       // per CLASS variable: offset of its raw value
  uint32_t *passfmtoff;    // per CLASS variable: offset of its formatted value
  uint8_t passhave;        // 1 responses, 2 weight, 4 frequency are checked (the caller's buffers)
  ZLevRowPlan *rowplan;    // what the status of a record read in a row looks at (zlevrowplan)
};
enum : uint32_t { ZLEVPASS_RESP = 0, ZLEVPASS_X, ZLEVPASS_R1, ZLEVPASS_R2, ZLEVPASS_W, ZLEVPASS_F };
inline constexpr uint32_t ZLEVPASS_NONE = 0xffffffffu;

// Worker level node: a ZLevelNode whose key is the formatted value in the design's widest CLASS
// width, followed (character variables) by the raw bytes of the level's smallest raw value.
// Worker raw node: tree header, the level node of the value (a worker's; null for a node the
// class-level pass added), the formatted text (nodes the class-level pass added), the level
// index (numbered by the level table; -1 no level), then the key: the raw value's 8 bytes
// (numeric, compared as bytes so that every distinct bit pattern is its own entry) or its bytes
// in the storage length (character).
struct ZLevRawNode {
  ZTreeNode tree;
  ZLevelNode *level;
  char *text;
  int32_t index;
  uint32_t pad;
  uint8_t key[8];
};
inline constexpr int ZLEVRAW_KEYOFF = 48;
// Observations below which a levelization after the step's first stays on the reading thread.
inline constexpr uint64_t ZLEVMT_MINOBS = 10000;
// Observations per worker below which a levelization starts fewer workers.
inline constexpr int64_t ZLEVMT_MINBLOCK = 256;
// Bytes of a block of records read in a row at most (its worker places and reads it in its caches).
inline constexpr uint32_t ZLEVMT_BLOCKBYTES = 256u << 10;
// Spans of observations read in a row handed to each worker over a data set, about.
inline constexpr uint32_t ZLEVMT_SPANS = 8;
static_assert(__builtin_offsetof(ZLevRawNode, key) == ZLEVRAW_KEYOFF);

// Hash index of a CLASS variable's kept raw values for the class-level pass's reading thread:
// open addressing with linear probing, at most three quarters full. Each 16-byte slot holds the
// first 8 bytes of its node's key (zero-padded) and the node's level, so that a look-up of a key
// of at most 8 bytes reads one slot and never the node; the nodes stand in a parallel array.
struct ZLevRawSlot {
  uint64_t prefix;         // the node's key prefix
  int32_t level;           // the node's level index
  uint32_t state;          // 0 empty; 1 a node without level or text; 2 a node whose level
                           // (or text) stands for the value
};
struct ZLevRawIndex {
  uint64_t mask;           // slots - 1 (slots a power of 2)
  uint64_t count;          // nodes held
  uint32_t keylen;         // bytes of a key
  uint32_t pad;
  ZLevRawSlot *slots;      // the slots, or null (no index)
  ZLevRawNode **node;      // per slot: its node
};

// A worker's raw nodes of one CLASS variable whose raw values have at most 8 bytes, hashed in
// front of its raw-value tree: open addressing with linear probing, at most three quarters full,
// each slot the value's bytes zero-padded to 8 and its node (null: empty).
struct ZLevRawMap {
  uint64_t mask;           // slots - 1 (slots a power of 2), 0 before the first value
  uint64_t count;
  uint64_t *key;
  ZLevRawNode **node;
};

// A worker's combinations of one effect, hashed in front of its tree so that a combination met
// again is found without the tree: open addressing with linear probing, at most three quarters
// full, each slot the combination's hash and its key in the tree's node (null: empty).
struct ZLevCombSet {
  uint64_t mask;           // slots - 1 (slots a power of 2), 0 before the first combination
  uint64_t count;
  uint64_t *hash;
  const int32_t **key;
};

// One worker.
struct ZLevThreadBlock {
  ZLevMtState *state;
  ZLevObsBlock *block;
  ZFmtRecord *fmt;         // its formatter record of the Format pool
  void *events[4];         // work, failed, exited, stop
  void *thread;            // its thread object
  ZTreeNode **levroots;    // per CLASS variable: level tree
  ZTreeNode **rawroots;    // per CLASS variable: raw-value tree
  uint32_t *nlevels;       // per CLASS variable: levels found
  void *nodepool;          // named pool of its nodes
  uint8_t *chunk;          // current chunk of node memory
  uint64_t chunkleft;      // bytes left in it
  jmp_buf jump;            // recovery point of the error handler
  uint32_t errcode;        // the host's code plus 1; 0 none
  uint32_t index;
  void *registration;      // of its error handler
  uint8_t *scratch;        // a character raw value for formatting (NUL-terminated)
  ZLevRawNode *probe;      // a raw node to look raw values up with
  ZLevelNode *spare;       // a level node not yet in the tree
  uint32_t levnodesize;    // bytes of a level node (without the raw bytes)
  ZLevRawMap *rawmaps;     // per CLASS variable: its raw nodes hashed (raw values of at most 8
                           // bytes), so that a value met again is found without the tree
  // Class-level pass.
  void *passpool;          // named pool of its combination nodes
  void **combtrees;        // per effect with CLASS variables: its combination tree ("vxeavl")
  ZAvlNode **combspare;    // per such effect: a node not yet in the tree
  ZLevCombSet *combsets;   // per such effect: the combinations in its tree, hashed
  uint64_t *combseen;      // per such effect of one CLASS variable: its levels below 64 in the
                           // tree (bit l: level l)
  // Numeric ranges of the records it counted (records read in a row): per numeric variable its
  // smallest and largest value and the observation number where each was first met.
  double *minv;
  double *maxv;
  uint64_t *minobs;
  uint64_t *maxobs;
  // Class-level pass on records read in a row: the numeric values standardised, the levels of
  // a record, and the data-set positions of the observations left to the reading thread.
  double *passx;
  int32_t *passlev;
  int64_t *left;
  uint64_t nleft;
  uint64_t capleft;
};

enum : int { ZLEVEV_WORK = 0, ZLEVEV_FAILED = 1, ZLEVEV_EXITED = 2, ZLEVEV_STOP = 3 };

// zlevmt: 1 when the workers are ready, 0 when the pass runs on one thread (the request's
// threaded flag is then cleared).
int zlevmt(ZLevRequest *req, ZLevContext *ctx);
// The worker's thread routine (0 when stopped) and its error handler.
int zlevmtworker(ZLevThreadBlock *tb);
void zlevmterr(void *tb, int64_t code);
// Stops the workers and releases what the pass made; FAILED non-zero after a failure.
int zlevmtend(ZLevMtState *st, ZDesign *design, int failed);
// The threaded branch of the level pass: 1 the levels are collected, 0 the pass failed and must
// run again on one thread.
int zlevmtpass(ZLevContext *ctx, ZDesign *design);

// Numbers the kept raw values of CLASS variable V with their level indices (after its level
// table is built); nothing when no raw values are kept.
void zlevrawnumber(ZLevMtState *st, ZDesign *design, int v, ZPool *pool);

// Shared by the two threaded passes.
// Starts a thread running ROUTINE on every thread block, with its four events and the idle
// event: 1, or 0 when an event or a thread could not be made (those started stay for zlevstop).
int zlevstart(ZLevMtState *st, void (*routine)(void *));
// Stops the threads (alert, stop event, wait for the exited event), turns their error codes into
// the pass status, reports 174/66 for failed events and 174/status for a status of 43 or more
// (the design's code raised to 1012), and destroys the events and threads.
void zlevstop(ZLevMtState *st, ZDesign *design);
// A worker's loop: waits for work or stop, runs BLOCK on each block handed over (0 from BLOCK
// ends the thread after a failure it reported), recovers from host errors through its handler.
int zlevworkloop(ZLevThreadBlock *tb, int (*block)(ZLevThreadBlock *));
// The reading thread: hands block B to its worker; finds the next idle worker from FROM on
// (-1 after a failure, whose code goes to FAILSTATUS); hands CUR over and returns the next idle
// worker's block emptied (null after a failure); waits until every worker is idle (false
// after a failure).
void zlevhandover(ZLevMtState *st, ZLevObsBlock *b);
int zlevidle(ZLevMtState *st, uint32_t from, uint32_t *failstatus);
ZLevObsBlock *zlevnextblock(ZLevMtState *st, ZLevObsBlock *cur, uint32_t *failstatus);
bool zlevwaitall(ZLevMtState *st, uint32_t *failstatus);
// The reading thread of a pass that reads the observations in a row: it passes blocks of
// consecutive observations of the group (vxDsObsSkip) and hands each block's data-set positions
// to a worker, which has the host place the records. OBS counts the observations passed. False
// after a worker failure (its code in FAILSTATUS).
bool zlevreadrows(ZLevMtState *st, ZLevRequest *req, uint64_t &obs, uint32_t *failstatus);
// Node memory of a worker from the pool POOL, in chunks; null when the pool is spent.
void *zlevnodeget(ZLevThreadBlock *tb, void *pool, uint64_t size);
// Releases what the level collection kept for the class-level pass (the raw-value trees, the
// workers' node pools, the "Levelize pool").
void zlevrawfree(ZLevMtState *st);
// Gives each worker's block records of EACH bytes (zero-filled with ZERO), cut from one block
// of the levelization pool, after freeing the block the pass before took: 1 MiB or more in all
// takes at least 4 MiB, which lies on huge pages (a page fault every 2 MiB, not every 4 KiB) and
// which, once freed, the next pass and the data pass take again with its pages. False when the
// pool cannot give it.
bool zlevrecords(ZLevMtState *st, uint64_t each, bool zero);

// Class-level pass on threads (zlevpassmt.cpp): zlevpassmt (zlev.h) sets the workers up (1) or
// leaves the pass to the procedure thread (0); zlevpassrun reads the data, hands the counted
// observations' level indices to the workers and merges their trees into ROOTS (combination
// nodes from TMP): 1 done, 0 after a worker failure (messages given, the design's code 1012;
// the caller collects the combinations on one thread); zlevpassfree (zlev.h) stops the workers
// and releases the pass and the kept raw values.
int zlevpassrun(ZLevRequest *req, double *responses, double *weight, double *frequency, ZTreeNode **roots,
                ZPool *tmp);
int zlevpassworker(ZLevThreadBlock *tb);

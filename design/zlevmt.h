// Threaded level collection: the pass state kept in the request across BY groups, the
// observation blocks the reading thread fills, and the workers' own blocks.
//
// The procedure thread reads the observations and packs each one's raw CLASS values into the
// block of one worker; a worker formats every raw value it has not met before through its own
// formatter record of the Format pool (one formatting per distinct raw value and thread, kept in
// a raw-value tree), and counts the levels in its own level trees. When the data are read and
// every worker is idle, the procedure thread merges the workers' trees into the level trees of
// the level pass, after which the level tables are built exactly as on one thread.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "design/zlevel.h"
#include "design/zlevreq.h"
#include "host/zfmt.h"

struct ZFormatPool;
struct ZLevThreadBlock;

// Observation block of one worker: records of (observation number, frequency when the design
// has a frequency slot, then each CLASS variable's raw value: a double, or the storage length
// of a character value, each rounded up to 8 bytes), and one use flag per CLASS variable and
// record when the pass has a selector.
struct ZLevObsBlock {
  uint32_t count;          // records held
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
};

// Threaded pass state (from the request's pool, kept across BY groups).
struct ZLevMtState {
  uint64_t lastobs;        // observation number of the last observation read
  uint8_t running;         // the workers are running
  uint8_t rawcache;        // each worker keeps a raw-value cache
  uint8_t setup;           // set-up complete
  uint8_t created;         // threads created
  uint8_t rawkept;         // raw cache kept for the class-level pass
  uint8_t rawwanted;       // raw cache requested by the caller
  uint32_t recsize;        // bytes per record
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
};

// Worker level node: a ZLevelNode whose key is the formatted value in the design's widest CLASS
// width, followed (character variables) by the raw bytes of the level's smallest raw value.
// Worker raw node: tree header, the level node of the value, then the key: the raw value's 8
// bytes (numeric, compared as bytes so that every distinct bit pattern is its own entry) or its
// bytes in the storage length (character).
struct ZLevRawNode {
  ZTreeNode tree;
  ZLevelNode *level;
  uint8_t key[8];
};
inline constexpr int ZLEVRAW_KEYOFF = 32;
static_assert(__builtin_offsetof(ZLevRawNode, key) == ZLEVRAW_KEYOFF);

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

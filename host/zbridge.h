// The post-fitting bridge: the context block that the module hands to the separately built
// bridge module libmyrlmrbr.so, and the function table that the bridge's entry puts into it.
// The block is 480 bytes from the host main pool, zero-filled; the offsets below are the
// contract between the two modules.
#pragma once

#include <cstddef>
#include <cstdint>

struct ZBridgeContext;
struct ZStmtTextList;

// Function-table slots: 0 abort (context, 0, ...), 1 run a request (context, request, 0) -> 0 on
// success (request -1: the STORE request), 4 run the post-fitting statements (context, 0),
// 5 hand over an item (context, item code, pointer, 0), 8 start of a BY group (context),
// 9 before the run when STORE is active (context), 15 before the hand-over of an ordinal
// response with more than two levels (context). Every slot may be null.
using ZBridgeFn = int64_t (*)(ZBridgeContext *ctx, int64_t a, void *b, void *c);
enum : int { ZBRIDGE_NSLOTS = 16 };
struct ZBridgeTable {
  ZBridgeFn slot[ZBRIDGE_NSLOTS];
};

// Entry of the bridge module: (bridge context, address of a local word) -> 0 on success.
using ZBridgeEntry = int (*)(ZBridgeContext *ctx, int64_t *word);

struct ZBridgeContext {
  uint32_t distcode;            // 0x000 distribution code (model set-up)
  uint32_t linkcode;            // 0x004 link code (model set-up)
  void *module;                 // 0x008 module handle of the loaded bridge
  ZStmtTextList *texts;         // 0x010 statement texts, only while the STORE request runs
  int32_t reserved18;           // 0x018
  int32_t status;               // 0x01C status reported by the bridge
  uint8_t bridge1[0x129 - 0x20];
  uint8_t procoutput;           // 0x129
  uint8_t bridge2[0x133 - 0x12A];
  uint8_t handed[3];            // 0x133 0x134 0x135 set when the model was handed over
  uint8_t nointercept;          // 0x136 the intercept column was removed for the hand-over
  uint8_t bridge3[2];
  uint8_t handed2;              // 0x139
  uint8_t bridge4[0x13F - 0x13A];
  uint8_t plotsall;             // 0x13F
  uint8_t nostatgraph;          // 0x140
  uint8_t bridge5[2];
  uint8_t plotsnone;            // 0x143
  uint8_t ordinal;              // 0x144
  uint8_t handed3;              // 0x145
  uint8_t bridge6[2];
  uint32_t flags;               // 0x148
  uint32_t bridge7;
  ZBridgeTable *table;          // 0x150 filled by the bridge's entry
  void *modelinfo;              // 0x158 the bridge's model-information block
  void *naming;                 // 0x160 output-naming record
  uint8_t bridge8[480 - 0x168];
};
static_assert(sizeof(ZBridgeContext) == 480);
static_assert(offsetof(ZBridgeContext, module) == 0x08);
static_assert(offsetof(ZBridgeContext, texts) == 0x10);
static_assert(offsetof(ZBridgeContext, status) == 0x1C);
static_assert(offsetof(ZBridgeContext, procoutput) == 0x129);
static_assert(offsetof(ZBridgeContext, handed) == 0x133);
static_assert(offsetof(ZBridgeContext, nointercept) == 0x136);
static_assert(offsetof(ZBridgeContext, handed2) == 0x139);
static_assert(offsetof(ZBridgeContext, plotsall) == 0x13F);
static_assert(offsetof(ZBridgeContext, nostatgraph) == 0x140);
static_assert(offsetof(ZBridgeContext, plotsnone) == 0x143);
static_assert(offsetof(ZBridgeContext, ordinal) == 0x144);
static_assert(offsetof(ZBridgeContext, handed3) == 0x145);
static_assert(offsetof(ZBridgeContext, flags) == 0x148);
static_assert(offsetof(ZBridgeContext, table) == 0x150);
static_assert(offsetof(ZBridgeContext, modelinfo) == 0x158);
static_assert(offsetof(ZBridgeContext, naming) == 0x160);

// The statement-text list of a statement pass: the texts of the step's statements, one node a
// statement, each ending with ";" and a zero byte. The bridge reads it during the STORE request.
struct ZStmtTextNode {
  const char *text;
  uint32_t length;
  ZStmtTextNode *next;
};
struct ZStmtLine {
  uint32_t length;
  uint32_t capacity;            // 256
  void *memctx;
  char *buffer;
};
struct ZPool;
struct ZStmtTextList {
  ZStmtLine *line;
  uint32_t ntexts;
  uint32_t section;             // statement-section value 30 at creation (0: opened by the list)
  void *proc;
  ZPool *pool;                  // child pool of the texts
  ZStmtTextNode *first;
  ZStmtTextNode *last;
};

// The module name that the statement pass loads.
inline constexpr const char ZBRIDGE_MODULE[] = "myrlmrbr";

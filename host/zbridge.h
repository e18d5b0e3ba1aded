// The post-fitting bridge: the context block that the module hands to the separately built
// bridge module libmyrlmrbr.so, and the function table that the bridge's entry puts into it.
// The block is 480 bytes from the host main pool, zero-filled; the offsets below are the
// contract between the two modules.
#pragma once

#include <cstddef>
#include <cstdint>

struct ZBridgeContext;
struct ZStmtTextList;
struct ZLevRequest;
struct ZOutHandle;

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

// The bridge's model-information block (the context's pointer at 0x158). The block is the
// bridge's; the module fills it: at model set-up the levelization request, the set-up mark and
// three settings of the run; for each BY group whose model information is printed, the
// log-likelihood, AIC and BIC (these two only without BAYES), the observations read and used
// (half the data pass's count for events/trials) and, with a WEIGHT variable, the sum of the
// weights. The bridge's STORE request leaves its item store at 0x18; the module calls slot 9
// only when it is set.
struct ZBridgeModelInfo {
  ZLevRequest *request;         // 0x00 the levelization request of the model
  uint8_t setup;                // 0x08 1 once the model is set up
  uint8_t printing;             // 0x09 the run prints (no NOPRINT)
  uint8_t statgraph;            // 0x0A statistical graphics are on
  uint8_t logresp;              // 0x0B the response is log-transformed
  uint8_t bridge1[0x18 - 0x0C];
  void *store;                  // 0x18 the item store of the STORE request (the bridge's)
  double loglik;                // 0x20 log-likelihood
  double aic;                   // 0x28
  double bic;                   // 0x30
  double nread;                 // 0x38 observations read
  double nused;                 // 0x40 observations used
  double sumwgt;                // 0x48 sum of the weights
};
static_assert(sizeof(ZBridgeModelInfo) == 0x50);
static_assert(offsetof(ZBridgeModelInfo, setup) == 0x08);
static_assert(offsetof(ZBridgeModelInfo, store) == 0x18);
static_assert(offsetof(ZBridgeModelInfo, loglik) == 0x20);
static_assert(offsetof(ZBridgeModelInfo, aic) == 0x28);
static_assert(offsetof(ZBridgeModelInfo, bic) == 0x30);
static_assert(offsetof(ZBridgeModelInfo, nread) == 0x38);
static_assert(offsetof(ZBridgeModelInfo, nused) == 0x40);
static_assert(offsetof(ZBridgeModelInfo, sumwgt) == 0x48);

// The bridge's fit record (the context's pointer at 0x168, the bridge's): the Bayesian analysis
// of a BY group stores its DIC in the 10th and its pD in the 24th 8-byte field.
struct ZBridgeFitRecord {
  uint64_t bridge1[9];
  double dic;                   // 0x48
  uint64_t bridge2[13];
  double pd;                    // 0xB8
};
static_assert(sizeof(ZBridgeFitRecord) == 0xC0);
static_assert(offsetof(ZBridgeFitRecord, dic) == 9 * 8);
static_assert(offsetof(ZBridgeFitRecord, pd) == 23 * 8);

// The output-naming record (the context's pointer at 0x160), filled by the module: the output
// manager under which the bridge makes its output, the family "Stat" and the procedure's name
// ("Velmora", "Probit") of its template paths, each a 32-byte text and its length.
struct ZBridgeNaming {
  ZOutHandle *outmgr;
  char family[32];
  int32_t familylen;
  char proc[32];
  int32_t proclen;
};
static_assert(offsetof(ZBridgeNaming, family) == 8);
static_assert(offsetof(ZBridgeNaming, familylen) == 40);
static_assert(offsetof(ZBridgeNaming, proc) == 44);
static_assert(offsetof(ZBridgeNaming, proclen) == 76);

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
  ZBridgeModelInfo *modelinfo;  // 0x158 the bridge's model-information block, or null
  ZBridgeNaming *naming;        // 0x160 output-naming record
  ZBridgeFitRecord *fitrecord;  // 0x168 the bridge's fit record, or null
  uint8_t bridge8[480 - 0x170];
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
static_assert(offsetof(ZBridgeContext, fitrecord) == 0x168);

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

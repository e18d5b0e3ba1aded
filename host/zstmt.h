// Statement grammars and parsed statements: the records that the module and the host's
// statement parser share.
//
// The module hands the parser a grammar descriptor (ZGrammar): LL(1) tables with semantic
// actions embedded in the rules, the terminal names and the error-repair costs. The parser reads
// each statement of the step with it and builds one ZStmtNode per statement; the module only
// reads the nodes. Every byte offset below is part of the contract and is checked.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Grammar descriptor
//
// Symbols: terminals are 1..T (T = ntermin), nonterminal A (from 0) is T + 1 + A, action a
// (from 1) stands in a rule body as -a. Terminals 1-19 are the host's token classes, then the
// punctuation and keywords in ascending byte order, and T is "$$$", the end of input.

enum ZTokenClass : int {
  ZTK_ENDJB = 1,   // end of statement
  ZTK_NAMEX = 2,   // a name
  ZTK_QS = 3,      // quoted string
  ZTK_INT = 4,     // integer literal
  ZTK_NBR = 5,     // other numeric literal
  ZTK_COMPOUND = 6,
  ZTK_FMT = 7,
  ZTK_DATE = 8,
  ZTK_TIME = 9,
  ZTK_DATETIME = 10,
  ZTK_MISSING = 11,  // missing-value literal (. .A-.Z ._)
  ZTK_VLITERAL = 12,
  ZTK_CATNAME = 13,
  ZTK_MYRDS = 14,
  ZTK_NCLASSES = 19,
};

// Table numbers (1-based, as the descriptor orders them).
enum ZGrammarTable : int {
  ZGT_RULEBODY = 1,    // i16: per rule its length n, then its n symbols last first
  ZGT_RULEOFF = 2,     // u16: index in table 1 where rule r starts
  ZGT_RULEHEAD = 3,    // u16: left-hand nonterminal of rule r
  ZGT_SELECT = 4,      // i16: comb-packed LL(1) table
  ZGT_SELBASE = 5,     // i16: base of nonterminal A in table 4
  ZGT_ACTOP = 6,       // i16: opcode of action a at a - 1
  ZGT_ACTARGOFF = 7,   // i16: index in table 8 of action a's arguments, -1 when none
  ZGT_ACTARGS = 8,     // i16: argument count, then the arguments
  ZGT_TERMNAMES = 9,   // u8: length byte and text of each terminal
  ZGT_TERMOFF = 10,    // u16: offset in table 9 of terminal t at t - 1
  ZGT_TERMORDER = 11,  // u16: t at t - 1
  ZGT_DELCOST = 12,    // u8: cost of deleting terminal t at t - 1
  ZGT_INSCOST = 13,    // u8: cost of inserting symbol s at s - 1
  ZGT_REPAIROFF = 14,  // u16: index in table 15 of nonterminal A's cheapest string
  ZGT_REPAIR = 15,     // u16: count-prefixed strings of terminal numbers
};

struct ZGrammar {
  uint16_t format;         // 1
  uint16_t startsym;       // symbol number of nonterminal 0 (T + 1)
  uint16_t ntermin;        // terminal count T
  uint16_t nselect;        // selection-table entries in use
  const void *table[15];   // tables 1 to 15
  uint16_t costforbid;     // 127: a cost that forbids a repair
  uint16_t repairbound;    // 63
  uint16_t nrepair;        // repair-string entries in use
  uint8_t reserved1[58];
  uint64_t nclasses;       // 19 token classes
  uint8_t reserved2[128];
};
static_assert(sizeof(ZGrammar) == 328);
static_assert(offsetof(ZGrammar, format) == 0);
static_assert(offsetof(ZGrammar, startsym) == 2);
static_assert(offsetof(ZGrammar, ntermin) == 4);
static_assert(offsetof(ZGrammar, nselect) == 6);
static_assert(offsetof(ZGrammar, table) == 8);
static_assert(offsetof(ZGrammar, costforbid) == 128);
static_assert(offsetof(ZGrammar, repairbound) == 130);
static_assert(offsetof(ZGrammar, nrepair) == 132);
static_assert(offsetof(ZGrammar, nclasses) == 192);

// Typed access to table N of a descriptor.
inline const int16_t *zgrami16(const ZGrammar *g, int n) {
  return static_cast<const int16_t *>(g->table[n - 1]);
}
inline const uint16_t *zgramu16(const ZGrammar *g, int n) {
  return static_cast<const uint16_t *>(g->table[n - 1]);
}
inline const uint8_t *zgramu8(const ZGrammar *g, int n) {
  return static_cast<const uint8_t *>(g->table[n - 1]);
}

// Action opcodes of the grammars (arguments in table 8, in this order).
enum ZGrammarOp : int {
  ZOP_PROCSTMT = 1,    // start of the procedure statement
  ZOP_STDSTMT = 2,     // start of CLASS, WEIGHT, BY: kept in the procedure statement's node
  ZOP_SLOTS = 3,       // n: the node receives n value slots
  ZOP_END = 4,         // end of a statement
  ZOP_SWITCH = 5,      // k: sets switch k
  ZOP_VALUE = 6,       // s, type (, width): the next value into slot s
  ZOP_APPEND = 7,      // s, type (, width): appends the next value to the list in slot s
  ZOP_LIST = 8,        // s, kind: the following list goes into slot s
  ZOP_VARFORM = 10,    // form of a variable-list item
  ZOP_DSNAME = 11,     // a data-set name follows
  ZOP_LISTBOOK = 16,   // list bookkeeping
  ZOP_DSOPT = 17,      // s, direction, default, 7 more: a data-set option into slot s
  ZOP_DSDEFAULT = 18,  // as 17: default data set when the statement gave none
  ZOP_NUMITEM = 19,    // number-list item: 1 value, 2 TO, 3 BY, 4 end, 5 named step
  ZOP_RANGE = 20,      // low (, high): range check of the next number
  ZOP_NEGATE = 21,     // negates the following number
  ZOP_CHOICE = 22,     // code: a choice code for the value or list item
  ZOP_STMTHOOK = 23,   // hook code (14 MODEL, 25 plot statements)
  ZOP_INSET = 24,      // 1, code: an inset entry
  ZOP_OUTNAME = 25,    // 1 single output name, 2 a range
  ZOP_LISTBOOK2 = 26,
  ZOP_LISTBOOK3 = 27,
  ZOP_BY = 29,         // 1 variable, 2 DESCENDING, 3 NOTSORTED, 0 end
  ZOP_SCANMODE = 30,   // scanner mode
  ZOP_ROWEND = 31,     // s1, s2: closes a row (records the item count of slot s2 in s1)
  ZOP_CODE = 33,       // s, code: sets slot s to the number code
  ZOP_VARREF = 34,     // (1): a variable reference follows
  ZOP_STORENAME = 35,  // s, kind: a store or catalog name into slot s
  ZOP_DSOPTLIST = 36,  // data-set option list bookkeeping
  ZOP_POSTCODE = 38,   // s, 1: keyword values of post-fitting options
  ZOP_EFFHOOK = 39,    // hook code (, argument): effect construction
};

// Value types of opcodes 6 and 7.
enum ZValueType : int { ZVT_NUMBER = 1, ZVT_INTEGER = 2, ZVT_NAME = 3, ZVT_QUOTED = 5 };

// List kinds of opcode 8.
enum ZListKind : int {
  ZLK_ONEVAR = 1, ZLK_VARS = 3, ZLK_NUMBERS = 4, ZLK_TEXTS = 5, ZLK_STORE = 6,
  ZLK_LEVELS = 7, ZLK_LEVELS2 = 8, ZLK_OUTNAMES = 9, ZLK_EFFECTS = 15,
};

// Variable-list item forms of opcode 10.
enum ZVarForm : int {
  ZVF_NAME = 1, ZVF_NUMRANGE = 2, ZVF_POSRANGE = 3, ZVF_NUMERICRANGE = 4, ZVF_CHARRANGE = 5,
  ZVF_PREFIX = 6, ZVF_NUMERIC = 7, ZVF_CHARACTER = 8, ZVF_ALL = 9,
};

// ---------------------------------------------------------------------------------------------
// Parsed statement node

// One value slot: a set byte (0 not given, 2 a single value or text, 3 a list), an 8-byte
// value and a pointer. Numbers and codes: the value is a double. Data-set options: the value is
// the host's data-set handle. Lists: the value's first 32 bits hold the item count, the next 32
// the capacity, and the pointer leads to the items (u32 variable numbers, doubles, or texts).
// A single text: the value holds its length and the pointer leads to a 16-bit length followed
// by the characters.
enum : uint8_t { ZSLOT_UNSET = 0, ZSLOT_VALUE = 2, ZSLOT_LIST = 3 };

struct ZStmtSlot {
  uint8_t set;
  uint8_t reserved[7];
  union {
    double num;
    uint64_t handle;
    struct {
      int32_t count;
      int32_t capacity;
    } list;
  } value;
  void *ptr;
};
static_assert(sizeof(ZStmtSlot) == 24);
static_assert(offsetof(ZStmtSlot, set) == 0);
static_assert(offsetof(ZStmtSlot, value) == 8);
static_assert(offsetof(ZStmtSlot, ptr) == 16);

// A text as the parser stores it: a 16-bit length followed by the characters (NUL-terminated).
struct ZStmtText {
  uint16_t len;
  char text[1];
};
static_assert(offsetof(ZStmtText, text) == 2);

struct ZStmtNode {
  ZStmtNode *next;       // next node of the step, or null
  char name[32];         // the statement's keyword, blank-padded
  uint8_t sw[32];        // switch k: bit 0x80 >> (k % 8) of byte k / 8
  int32_t nslots;        // slot count n, 0 for the standard variable-list statements
  int32_t reserved;
  ZStmtSlot *slots;      // value record: slot k (0 <= k <= n) at 24 * k bytes
};
static_assert(sizeof(ZStmtNode) == 88);
static_assert(offsetof(ZStmtNode, next) == 0);
static_assert(offsetof(ZStmtNode, name) == 8);
static_assert(offsetof(ZStmtNode, sw) == 40);
static_assert(offsetof(ZStmtNode, nslots) == 72);
static_assert(offsetof(ZStmtNode, slots) == 80);

// Switch and slot numbers by name: the enumerators are generated from the grammars into
// zgnames.h (ZC_MODEL_ALPHA, ZV_BAYES_NMC, ...). They are two types, so that a switch's name
// where a slot is read, or the reverse, does not compile.
enum ZSwitchNo : int;
enum ZSlotNo : int;

inline bool zstmtswitch(const ZStmtNode *n, int k) {
  return k >= 0 && k < 256 && (n->sw[k / 8] & (0x80u >> (k % 8))) != 0;
}
// Slot k when the statement gave it (or an action set a default), else null. Slot 0 is the
// procedure statement's BY list; it is read like the others.
inline const ZStmtSlot *zstmtslot(const ZStmtNode *n, int k) {
  if (!n || k < 0 || k > n->nslots || !n->slots) return nullptr;
  const ZStmtSlot *s = &n->slots[k];
  return s->set ? s : nullptr;
}
inline double zstmtnum(const ZStmtNode *n, int k, double dflt) {
  const ZStmtSlot *s = zstmtslot(n, k);
  return s ? s->value.num : dflt;
}
bool zstmtswitch(const ZStmtNode *n, ZSlotNo k) = delete;
const ZStmtSlot *zstmtslot(const ZStmtNode *n, ZSwitchNo k) = delete;
double zstmtnum(const ZStmtNode *n, ZSwitchNo k, double dflt) = delete;

// ---------------------------------------------------------------------------------------------
// Host records that the statement hook and the statement pass reach

// A token as the parser hands it to hooks and to vxTokenNext: kind (a token class 1..19, or
// -69 past the end of the statement), end marker (-1 past the end), length and text.
struct ZToken {
  int16_t kind;
  int16_t endmark;
  int32_t line;
  int32_t column;
  int32_t index;       // position within the statement
  double value;        // numeric value of a number token
  uint8_t reserved[18];
  uint16_t len;        // text length
  uint32_t reserved2;
  const char *text;    // the token's text (not NUL-terminated)
};
static_assert(sizeof(ZToken) == 56);
static_assert(offsetof(ZToken, kind) == 0);
static_assert(offsetof(ZToken, endmark) == 2);
static_assert(offsetof(ZToken, len) == 42);
static_assert(offsetof(ZToken, text) == 48);

enum : int16_t { ZTOKEN_END_KIND = -69, ZTOKEN_END_MARK = -1 };

// The action record handed to the hook: opcode, argument count, hook code, argument.
struct ZActionRec {
  int16_t opcode;
  int16_t nargs;
  int16_t code;
  int16_t arg;
};
static_assert(offsetof(ZActionRec, code) == 4);
static_assert(offsetof(ZActionRec, arg) == 6);

// The parser object handed to the hook: its field at byte 248 is the token scanner.
struct ZParserObj {
  uint8_t reserved[248];
  void *scanner;
};
static_assert(offsetof(ZParserObj, scanner) == 248);

struct ZEffStmtCtx;
using ZStmtHookFn = void (*)(ZParserObj *parser, ZToken *token, ZActionRec *action);

// The parser area of a run: one 400-byte host-defined block (from the task pool), slot 20 of the
// task's procedure record. The host's statement parser keeps its context in it, and the
// module's statement hook and statement pass read and write it: the two views below (parser
// context and parser area) are the same block.
struct ZParseContext {
  ZStmtNode *head;          // 0: the procedure statement; the others follow by their links
  uint8_t reserved0[8];
  ZStmtNode *current;       // 16: the node being parsed
  int16_t status;           // 24: parse status / error count (the hook stores 2000 or 1012)
  uint8_t reserved1[46];
  void *inputds;            // 72: input data set handle, or null
  int16_t curslot;          // 80: current value slot (opcode 8)
  uint8_t reserved2[78];
  ZEffStmtCtx *effctx;      // 160: statement context of the MODEL/EFFECT hook
  int64_t curpass;          // 168: current statement pass (after an error, the error count)
  uint8_t reserved3[64];
  uint64_t taskhandle_a;    // 240
  uint64_t taskhandle_c;    // 248
  uint8_t bound[8];         // 256: the part handed to vxTaskAreaBind starts here
  uint64_t taskhandle_b;    // 264
  void *procctx;            // 272: the procedure context
  uint8_t reserved4[32];
  uint8_t debugsyn;         // 312: DEBUG option contains "SYN"
  uint8_t trace;            // 313: DEBUG option contains "SEM": prints the effect trace
  uint8_t reserved5[6];
  ZStmtHookFn hook;         // 320: the MODEL/EFFECT hook
  uint8_t reserved6[72];
};
using ZParserArea = ZParseContext;
static_assert(sizeof(ZParseContext) == 400);
static_assert(offsetof(ZParseContext, head) == 0);
static_assert(offsetof(ZParseContext, current) == 16);
static_assert(offsetof(ZParseContext, status) == 24);
static_assert(offsetof(ZParseContext, inputds) == 72);
static_assert(offsetof(ZParseContext, curslot) == 80);
static_assert(offsetof(ZParseContext, effctx) == 160);
static_assert(offsetof(ZParseContext, curpass) == 168);
static_assert(offsetof(ZParseContext, taskhandle_a) == 240);
static_assert(offsetof(ZParseContext, taskhandle_c) == 248);
static_assert(offsetof(ZParseContext, bound) == 256);
static_assert(offsetof(ZParseContext, taskhandle_b) == 264);
static_assert(offsetof(ZParseContext, procctx) == 272);
static_assert(offsetof(ZParseContext, debugsyn) == 312);
static_assert(offsetof(ZParseContext, trace) == 313);
static_assert(offsetof(ZParseContext, hook) == 320);

// One entry of the statement-callback table (8 entries).
using ZStmtCallbackFn = int (*)();
struct ZStmtCallback {
  uint32_t flags;
  uint32_t reserved;
  ZStmtCallbackFn a;
  ZStmtCallbackFn b;
};
static_assert(sizeof(ZStmtCallback) == 24);
static_assert(offsetof(ZStmtCallback, a) == 8 && offsetof(ZStmtCallback, b) == 16);

// The slot-list record filled by vxTermAdd and grown by vxTermLevelSet has the form of a value
// slot: i32 count at byte 8, i32 capacity at byte 12, pointer to the u32 items at byte 16.
using ZSlotList = ZStmtSlot;

// Kinds of vxTermNew/vxTermAdd.
enum ZTermKind : int {
  ZTERM_NUMRANGE = 2,   // x1-x5
  ZTERM_POSRANGE = 3,   // a--b
  ZTERM_POSNUMERIC = 4, // a-numeric-b
  ZTERM_POSCHAR = 5,    // a-character-b
  ZTERM_PREFIX = 6,     // abc:
  ZTERM_NUMERIC = 7,    // _NUMERIC_
  ZTERM_CHARACTER = 8,  // _CHARACTER_
};

// The bridge marker that post-fitting statements leave in value slot 1.
inline constexpr double ZBRIDGE_MARKER = 13165.0;

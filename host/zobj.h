// Output-object protocol: the module's view of the host's output objects.
//
// Printed tables, factoid tables, notes, matrices, output groups and graphs are host objects
// (ZOutHandle). The module drives them by method number through zobjcall, passing arrays of
// 32-byte attribute records (ZOutAttr). A negative status of any method goes to zstatuschk,
// which prints the host's text for it and ends the step with 120, except for the one tolerated
// status (facility 0x1f800, code 53), which it hands back.
//
// Dispatch (zobjcall): the class is the one given or the one in the object's first word; each
// class from there up its parent chain hashes the method id into its bucket array (id AND mask)
// and walks the bucket; the first entry with the id has its method record's function called as
// fn(object, entry data, method context, count, attributes). No class: 0x80008001.
//
// Besides the numbered methods every class carries two entries that are called directly: an
// attribute entry at 0x30 (code 1 sets attributes, code 2 queries one) and a release entry at
// 0x50 (code 4 releases the object); each is a pointer to a function record with the entry's
// data in the next word (zobjattr, zobjrelease).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Attribute record.

struct ZOutAttr {
  uint16_t key;
  uint8_t type;
  uint8_t reserved[5];
  uint64_t value;   // number, pointer or host string; receives a new handle for type 12 out
  uint64_t len;     // text length, or element count for types 27 and 28
  const void *text; // text, or array for types 27 and 28
};
static_assert(sizeof(ZOutAttr) == 32);
static_assert(offsetof(ZOutAttr, key) == 0);
static_assert(offsetof(ZOutAttr, type) == 2);
static_assert(offsetof(ZOutAttr, reserved) == 3);
static_assert(offsetof(ZOutAttr, value) == 8);
static_assert(offsetof(ZOutAttr, len) == 16);
static_assert(offsetof(ZOutAttr, text) == 24);

// Attribute types.
enum ZOutAttrType : uint8_t {
  ZOT_CHAR = 1,      // one character code in the value's low byte ('l')
  ZOT_INT64 = 3,     // 64-bit integer
  ZOT_INT32 = 4,     // 32-bit integer
  ZOT_DOUBLE = 5,    // double, its bits in the value
  ZOT_OPTWORD = 6,   // matrix option word
  ZOT_OBJECT = 7,    // object handle or address (graphics and label objects)
  ZOT_PDOUBLE = 9,   // pointer to doubles, or the address of an integer
  ZOT_MATRIX = 11,   // pointer to a packed matrix's data
  ZOT_HANDLE = 12,   // object handle, in or out (out: the host writes the value)
  ZOT_BOOL = 13,     // boolean: the 32-bit word at bytes 12..15 of the record
  ZOT_STORAGE = 17,  // address of module storage, read again at every row emit
  ZOT_TEXT = 20,     // inline text: length and pointer
  ZOT_HANDLES = 27,  // counted array of object handles (count in len, array in text)
  ZOT_ATTRS = 28,    // counted array of attribute records (count in len, array in text)
  ZOT_CELLS = 29,    // counted array of column cells (ZOutCells; count in len, array in text)
  ZOT_HSTRING = 66,  // host string (vxStringNew and friends)
  ZOT_PHSTRINGS = 67 // pointer to an array of host strings, or to a slot receiving a handle
};

// Attribute keys.
enum ZOutAttrKey : uint16_t {
  ZOK_HANDLE = 0,         // 12: bound output (out on bind, in on release), bound object; item key
  ZOK_COLTYPE = 103,      // 3: column type: 3, 4 integer; 5 double; 6 fixed text; 66 host string
  ZOK_MATKIND = 105,      // 20: matrix kind "s" or "sa" (packed symmetric)
  ZOK_NAME = 138,         // 66: object or column name
  ZOK_SYSTEM = 143,       // 20: output system "kwp" ("KWP"), or "collection"
  ZOK_NEWOBJ = 144,       // 12 out: the new object
  ZOK_KIND = 146,         // 20: "data", "factoid", "manager", "associativearray", "list"
  ZOK_OPEN148 = 148,      // 3: -1 on table opens and on method 439
  ZOK_COUNT = 158,        // 3: item count of a list (attribute entry, code 2)
  ZOK_GRAPHATTRS = 174,   // 28: further dynamic variables of a graph (inset)
  ZOK_ROWLABEL = 267,     // 66: row label (factoid item, matrix row header)
  ZOK_DECIMALS = 270,     // 3: decimals of a numeric column (99: formatter's choice)
  ZOK_WIDTH = 272,        // 3: display width of a column
  ZOK_JUST = 273,         // 1: justification of a note ('l')
  ZOK_MATOPT278 = 278,    // 3: matrix option
  ZOK_OPT280 = 280,       // 3: matrix option; also on method 439
  ZOK_STORAGE = 285,      // 17: column storage
  ZOK_MODELGROUP = 286,   // 13: true when opening the "Model" group
  ZOK_VALUE = 287,        // 1, 3, 4, 5, 13, 66: value of a property, item or dynamic variable
  ZOK_GROUPNAME = 288,    // 66: group name ("Model", "Panel")
  ZOK_TEXTLEN = 289,      // 3: length of a text column
  ZOK_CLOSE291 = 291,     // 3: close option of tables
  ZOK_LABEL = 296,        // 66 (20 once): label
  ZOK_CLOSE300 = 300,     // 3: close option of data objects
  ZOK_LINKDATA = 307,     // 17: data address of a linked data object
  ZOK_DESCRIPTION = 310,  // 66: graph description
  ZOK_PROPNAME = 311,     // 66: property, column attribute or dynamic-variable name
  ZOK_DATASET = 321,      // 17: data-set handle bound to an object
  ZOK_OPT332 = 332,       // 3: table option
  ZOK_OPT333 = 333,       // 3: table open option (row count)
  ZOK_OPT336 = 336,       // 3: table open option
  ZOK_TEMPLATE = 339,     // 66: template path; on a column its template column
  ZOK_OPT366 = 366,       // 3: matrix option
  ZOK_OPT371 = 371,       // 3: note and matrix option
  ZOK_CONTINUE = 376,     // 3: 2 marks a factoid continuation item
  ZOK_FOOTNOTE = 378,     // 66: footnote on bind
  ZOK_MSGSET = 383,       // 3: message set of the object's catalogued labels (325)
  ZOK_MATDATA = 389,      // 11: packed matrix data
  ZOK_MATROWS = 390,      // 3: matrix rows
  ZOK_MATCOLS = 391,      // 3: matrix columns
  ZOK_MATOPT393 = 393,    // 9: address of an integer
  ZOK_MATTITLE = 394,     // 66: matrix title
  ZOK_COLLABELOBJ = 398,  // 7: column label records (ZOutLabelRec array)
  ZOK_COLLABELS = 399,    // 67: column label host strings
  ZOK_ROWLABELOBJ = 408,  // 7: row label records (ZOutLabelRec array)
  ZOK_ROWLABELS = 409,    // 67: row label host strings
  ZOK_MATOPT414 = 414,    // 6: matrix option word
  ZOK_MATOPT415 = 415,    // 3: matrix option
  ZOK_GROUPOPT = 435,     // 13: group option
  ZOK_OPT440 = 440,       // 3: option of method 439
  ZOK_OPT442 = 442,       // 3: option of method 439
  ZOK_BINDOBJ = 504,      // 12: the table object to bind
  ZOK_NOTE = 577,         // 66: note text, or the title of method 439
  ZOK_DATALINK = 784,     // 66, 67: name of a data link, or slot for the bound output
  ZOK_STATGRAPH = 1334,   // 13: statistical graphics on (attribute entry, code 2)
  ZOK_OPT2558 = 2558,     // 13: option of method 439
  ZOK_GRAPHDATA = 2640,   // 13: the bound object is data for graphs
  ZOK_GRAPHOBJS = 2829,   // 27: data objects of a graph
  ZOK_GFXDEST = 4964,     // 7: graphics destination list
  ZOK_GFXDOC = 4967,      // 7: document block of the drawn graphs
  ZOK_MANAGER = 5595,     // 13: true when creating the output manager
  // This host's own keys (method vxOutRowsEmit).
  ZOK_ROWCOUNT = 60001,   // 3: rows of a piece
  ZOK_ROWCELLS = 60002,   // 29: where each column's cells of a piece lie
};

// Label record of keys 398 and 408 (a text and its length).
struct ZOutLabelRec {
  const char *text;
  int64_t len;
};
static_assert(sizeof(ZOutLabelRec) == 16);

// Where one column's cells of a piece of rows lie (key 60002): the cell of the piece's row i at
// cells + i * stride bytes; stride 0 gives every row the one cell at cells.
struct ZOutCells {
  const void *cells;
  int64_t stride;
};
static_assert(sizeof(ZOutCells) == 16);

// ---------------------------------------------------------------------------------------------
// Objects, classes and method records (host layout).

struct ZOutHandle;
using ZOutMethodFn = int32_t (*)(ZOutHandle *object, uint64_t data, uint32_t context,
                                 uint64_t count, ZOutAttr *attrs);

struct ZOutMethod {
  ZOutMethodFn fn;   // 0x00
  uint64_t reserved; // 0x08
  uint32_t context;  // 0x10
  uint32_t pad;
};
static_assert(offsetof(ZOutMethod, fn) == 0x00);
static_assert(offsetof(ZOutMethod, context) == 0x10);

struct ZOutEntry {
  ZOutEntry *next;    // 0x00 next entry of the bucket
  uint64_t data;      // 0x08 method data
  ZOutMethod *method; // 0x10
  uint32_t id;        // 0x18
  uint32_t pad;
};
static_assert(offsetof(ZOutEntry, next) == 0x00);
static_assert(offsetof(ZOutEntry, data) == 0x08);
static_assert(offsetof(ZOutEntry, method) == 0x10);
static_assert(offsetof(ZOutEntry, id) == 0x18);

struct ZOutClass {
  const char *name;        // 0x00 (host's; not read by the module)
  ZOutClass *parent;       // 0x08
  ZOutEntry **buckets;     // 0x10
  uint64_t reserved1[3];   // 0x18
  ZOutMethod *attrentry;   // 0x30 attribute entry: code 1 set, code 2 query
  uint64_t attrdata;       // 0x38
  uint64_t reserved2[2];   // 0x40
  ZOutMethod *relentry;    // 0x50 release entry: code 4
  uint64_t reldata;        // 0x58
  uint64_t reserved3[4];   // 0x60
  uint32_t mask;           // 0x80
  uint32_t pad;
};
static_assert(offsetof(ZOutClass, parent) == 0x08);
static_assert(offsetof(ZOutClass, buckets) == 0x10);
static_assert(offsetof(ZOutClass, attrentry) == 0x30);
static_assert(offsetof(ZOutClass, attrdata) == 0x38);
static_assert(offsetof(ZOutClass, relentry) == 0x50);
static_assert(offsetof(ZOutClass, reldata) == 0x58);
static_assert(offsetof(ZOutClass, mask) == 0x80);

// An output object: its first word points to its class; the rest is the host's.
struct ZOutHandle {
  ZOutClass *cls;
};

// ---------------------------------------------------------------------------------------------
// Method numbers.

enum ZOutMethodId : uint32_t {
  vxOutObjectOpen = 147,
  vxOutFactoidAdd = 164,
  vxOutChildFind = 175,
  vxOutDataLink = 286,
  vxOutColumnsEnd = 298,
  vxOutObjectClose = 299,
  vxOutGroupOpen = 300,
  vxOutPropertySet = 316,
  vxOutDataBind = 318,
  vxOutDataCommit = 323,
  vxOutRowEmit = 329,
  vxOutColumnDefine = 338,
  vxOutNoteAdd = 358,
  vxOutMatrixEmit = 388,
  vxOutTemplateBind = 422,
  vxOutObjectRelease = 428,
  vxOutContextGet = 435,
  vxOutMethod439 = 439,
  vxOutMethod451 = 451,
  vxOutMethod494 = 494,
  vxOutMethod708 = 708,
  vxOutMethod2385 = 2385,
  vxOutGraphDefine = 2826,
  vxOutMethod4966 = 4966,
  vxOutMethod4968 = 4968,
  // This host's own methods.
  vxOutRowsEmit = 60329,   // data: a piece of rows at once, column by column (keys 60001, 60002)
};

// Codes of the direct class entries.
enum : uint32_t {
  ZOE_SET = 1,     // attribute entry: set the attributes given
  ZOE_QUERY = 2,   // attribute entry: write the value of the one attribute asked for
  ZOE_RELEASE = 4, // release entry
};

// Statuses.
inline constexpr uint32_t ZOS_NOMETHOD = 0x80008001u;  // no class answers the method
inline constexpr uint32_t ZOS_FACILITY_MASK = 0x3ff800u;
inline constexpr uint32_t ZOS_FACILITY_OUT = 0x1f800u; // facility of the tolerated status
inline constexpr uint32_t ZOS_CODE_MASK = 0x7ffu;
inline constexpr uint32_t ZOS_CODE_TOLERATED = 53u;

// ---------------------------------------------------------------------------------------------
// Routines.

// Calls method ID of OBJECT through CLS (or the object's own class when null) and its parents.
int32_t zobjcall(ZOutHandle *object, ZOutClass *cls, uint32_t id, uint64_t count,
                 ZOutAttr *attrs);

// Prints the host's text for STATUS and ends the step with 120; for the tolerated status
// (facility 0x1f800, code 53) it returns 0x1f800 after printing.
uint32_t zstatuschk(uint32_t status);

// The object's own attribute entry (CODE 1 set, 2 query) and release entry (code 4).
int32_t zobjattr(ZOutHandle *object, uint32_t code, uint64_t count, ZOutAttr *attrs);
int32_t zobjrelease(ZOutHandle *object);

// ---------------------------------------------------------------------------------------------
// Filling attribute records.

inline void zattrclear(ZOutAttr *a) { std::memset(a, 0, sizeof *a); }
inline void zattrint(ZOutAttr *a, uint16_t key, int64_t v) {
  zattrclear(a);
  a->key = key;
  a->type = ZOT_INT64;
  a->value = static_cast<uint64_t>(v);
}
inline void zattrint32(ZOutAttr *a, uint16_t key, int32_t v) {
  zattrclear(a);
  a->key = key;
  a->type = ZOT_INT32;
  a->value = static_cast<uint64_t>(static_cast<int64_t>(v));
}
inline void zattrdouble(ZOutAttr *a, uint16_t key, double v) {
  zattrclear(a);
  a->key = key;
  a->type = ZOT_DOUBLE;
  std::memcpy(&a->value, &v, 8);
}
inline void zattrbool(ZOutAttr *a, uint16_t key, bool v) {
  zattrclear(a);
  a->key = key;
  a->type = ZOT_BOOL;
  uint32_t w = v ? 1u : 0u;
  std::memcpy(reinterpret_cast<char *>(a) + 12, &w, 4);
}
inline void zattrchar(ZOutAttr *a, uint16_t key, char c) {
  zattrclear(a);
  a->key = key;
  a->type = ZOT_CHAR;
  a->value = static_cast<uint8_t>(c);
}
inline void zattrtext(ZOutAttr *a, uint16_t key, const char *text, uint64_t len) {
  zattrclear(a);
  a->key = key;
  a->type = ZOT_TEXT;
  a->len = len;
  a->text = text;
}
inline void zattrstr(ZOutAttr *a, uint16_t key, const void *hoststring) {
  zattrclear(a);
  a->key = key;
  a->type = ZOT_HSTRING;
  a->value = reinterpret_cast<uint64_t>(hoststring);
}
inline void zattrhandle(ZOutAttr *a, uint16_t key, const void *handle) {
  zattrclear(a);
  a->key = key;
  a->type = ZOT_HANDLE;
  a->value = reinterpret_cast<uint64_t>(handle);
}
inline void zattraddr(ZOutAttr *a, uint16_t key, uint8_t type, const void *address) {
  zattrclear(a);
  a->key = key;
  a->type = type;
  a->value = reinterpret_cast<uint64_t>(address);
}
inline bool zattrboolget(const ZOutAttr *a) {
  uint32_t w;
  std::memcpy(&w, reinterpret_cast<const char *>(a) + 12, 4);
  return w != 0;
}

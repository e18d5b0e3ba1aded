// Data-set records shared by the module and its host: the host variable descriptor, the
// output-variable definition block ZVarDef, the host reader object, the read request block,
// the host variable list and the sort key of the record engine. Offsets the module relies on
// are fixed by static_asserts; the host keeps its own state behind them.
#pragma once

#include <cstddef>
#include <cstdint>

// Output-variable definition (vxDsVarDefInit fills it, the module sets the listed fields).
struct ZVarDef {
  uint32_t length;       // bytes: 8 for a number, the storage length of a character value
  uint16_t namelen;
  uint16_t labellen;     // 0: no label
  uint8_t type;          // 1 numeric, 2 character
  uint8_t reserved[7];
  const char *name;
  const char *label;
  const char *format;    // format name ("BEST12.", "8.2", "$5."), null for none
  int32_t formatlen;
  int32_t spare;
};
static_assert(offsetof(ZVarDef, length) == 0);
static_assert(offsetof(ZVarDef, namelen) == 4);
static_assert(offsetof(ZVarDef, labellen) == 6);
static_assert(offsetof(ZVarDef, type) == 8);
static_assert(offsetof(ZVarDef, name) == 16);
static_assert(offsetof(ZVarDef, label) == 24);
static_assert(sizeof(ZVarDef) == 48);

// Host variable descriptor (vxVarDescGet). It begins like ZVarDef: length, name length, label
// length, type, name and label at the same offsets.
struct ZVarDesc {
  uint32_t length;        // storage length in bytes (8 for a number)
  int16_t namelen;
  int16_t labellen;       // 0: no label
  uint8_t type;           // 1 numeric, 2 character
  uint8_t reserved[3];
  uint32_t rawlen;        // raw character length (the storage length of a character value)
  const char *name;
  const char *label;
  int32_t varnum;         // 1-based variable number; below 0: not in the data set, 0: look up
  int16_t fmtnamelen;     // length of the format name; 0 with fmtnamelen2: no format
  uint16_t fmtfield;      // the 16-bit format field after the format-name length
  int16_t fmtnamelen2;
  int16_t fmtwidth;       // display width of the format
  int32_t declen;         // declared length
  int32_t valuelen;       // value length
  int32_t fmtbinding;     // format binding number (vxFormatRegister), 0 when none
  void *fmthandle;        // format handle (vxFormatRegister), null when none
  char fmtname[32];       // format name, not terminated (fmtnamelen bytes)
  int16_t fmtdecimals;
  int16_t spare[3];
  void *host;             // the host's own record of the variable
};
static_assert(offsetof(ZVarDesc, length) == offsetof(ZVarDef, length));
static_assert(offsetof(ZVarDesc, namelen) == offsetof(ZVarDef, namelen));
static_assert(offsetof(ZVarDesc, labellen) == offsetof(ZVarDef, labellen));
static_assert(offsetof(ZVarDesc, type) == offsetof(ZVarDef, type));
static_assert(offsetof(ZVarDesc, name) == offsetof(ZVarDef, name));
static_assert(offsetof(ZVarDesc, label) == offsetof(ZVarDef, label));
static_assert(offsetof(ZVarDesc, rawlen) == 12);
static_assert(offsetof(ZVarDesc, varnum) == 32);
static_assert(offsetof(ZVarDesc, fmtnamelen) == 36);
static_assert(offsetof(ZVarDesc, fmtfield) == 38);
static_assert(offsetof(ZVarDesc, fmtwidth) == 42);
static_assert(offsetof(ZVarDesc, fmtbinding) == 52);
static_assert(offsetof(ZVarDesc, fmthandle) == 56);
static_assert(offsetof(ZVarDesc, host) == 104);
static_assert(sizeof(ZVarDesc) == 112);

// Read request block (80 bytes, zeroed before use).
struct ZObsReadRequest {
  void *reader;          // +0x00 the reader object
  uint64_t r08, r10;
  void *obs;             // +0x18 observation delivered by the reader's method
  uint64_t r20;
  uint32_t r28;
  uint32_t flags;        // +0x2c bit 0x40: count the observation and post a failure
  uint32_t code;         // +0x30 request code: 11 read the next observation, 1 rewind
  uint32_t r34;
  uint64_t r38, r40, r48;
};
static_assert(offsetof(ZObsReadRequest, obs) == 0x18);
static_assert(offsetof(ZObsReadRequest, flags) == 0x2c);
static_assert(offsetof(ZObsReadRequest, code) == 0x30);
static_assert(sizeof(ZObsReadRequest) == 80);

// The larger request block of the host's data-set request services (212.12, 212.18):
// reader at +0, request code (u32) at +0x30, 208 bytes.
inline constexpr size_t ZDS_REQUEST_SIZE = 208;
inline constexpr size_t ZDS_REQUEST_CODE = 0x30;

// Request codes.
enum : uint32_t { ZDSREQ_REWIND = 1, ZDSREQ_NEXT = 11 };

// Host reader object: the handle of an input data set as the module sees it.
struct ZDsReader;
using ZDsReadMethod = int (*)(ZObsReadRequest *request);
struct ZDsReader {
  uint64_t r00, r08, r10;
  ZDsReadMethod *methods;  // +0x18 method table; slot 0 performs a read request
  void *current;           // +0x20 current observation, null when none
  uint32_t status;         // +0x28 last status
  uint32_t r2c;
  void *current2;          // +0x30 current observation as kept by the host's request service
  uint64_t r38;
  uint32_t r40;
  uint8_t flags;           // +0x44 bit 0: requests go to vxDsRequest; bit 1: reads fail
  uint8_t r45[3];
  uint64_t nread;          // +0x48 observations read
  void *host;              // +0x50 the host's own data-set state
};
static_assert(offsetof(ZDsReader, methods) == 0x18);
static_assert(offsetof(ZDsReader, current) == 0x20);
static_assert(offsetof(ZDsReader, status) == 0x28);
static_assert(offsetof(ZDsReader, current2) == 0x30);
static_assert(offsetof(ZDsReader, flags) == 0x44);
static_assert(offsetof(ZDsReader, nread) == 0x48);

// Host variable list (vxDsVarListCreate): entries that place an observation's values at record
// offsets. The module calls its own fill method when bit 0 of the flags is set and the method
// holder has method data; otherwise vxDsListGet fills the record.
struct ZVarListFill {
  int (*fill)(struct ZDsVarList *list);
};
struct ZDsVarList {
  uint64_t r00, r08;
  void *holder;          // +0x10 method holder; its +0x20 is the method's data
  uint64_t r18;
  ZVarListFill *fill;    // +0x20 fill method object (slot 0 fills)
  void *methoddata;      // +0x28 method data, written before the call
  void *dest;            // +0x30 destination buffer, written before the call
  uint64_t r38;
  uint8_t flags;         // +0x40 bit 0: the list has its own fill method
  uint8_t r41[7];
  void *host;            // +0x48 the host's own list state
};
static_assert(offsetof(ZDsVarList, holder) == 0x10);
static_assert(offsetof(ZDsVarList, fill) == 0x20);
static_assert(offsetof(ZDsVarList, methoddata) == 0x28);
static_assert(offsetof(ZDsVarList, dest) == 0x30);
static_assert(offsetof(ZDsVarList, flags) == 0x40);

// Access kinds of vxDsVarListSet.
enum : int32_t { ZVL_FORMATTED = 4, ZVL_RAW = 8 };

// Sort key of the record engine (12 bytes).
struct ZRowKey {
  uint32_t offset;  // byte offset of the key within the record
  uint16_t length;  // 8 for a double, 4 or 8 for an integer, any for bytes
  uint16_t type;    // 1 double (missing lowest), 2 bytes, 3 integer
  uint16_t order;   // 1 ascending, 2 descending
  uint16_t zero;
};
static_assert(sizeof(ZRowKey) == 12);
static_assert(offsetof(ZRowKey, order) == 8);

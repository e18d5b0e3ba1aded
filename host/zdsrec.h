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

// Host variable descriptor (vxVarDescGet). The effects library reads it at fixed offsets:
// 0x0c and 0x88 the two format-name lengths (both 0: no format), 0x24 the default width, 0x2c
// the name length, 0x30 the type byte, 0x48 the name, 0x58 the variable number, 0x5c the
// format width. vxDsVarDefine accepts a descriptor in place of a ZVarDef.
struct ZVarDesc {
  uint32_t length;        // 0x00 storage length in bytes (8 for a number)
  uint32_t rawlen;        // 0x04 raw character length (the storage length of a character value)
  int32_t declen;         // 0x08 declared length
  int16_t fmtnamelen;     // 0x0c length of the format name
  uint16_t fmtfield;      // 0x0e the 16-bit format field after the format-name length
  const char *label;      // 0x10
  int16_t labellen;       // 0x18 0: no label
  int16_t fmtdecimals;    // 0x1a
  int32_t valuelen;       // 0x1c value length
  int32_t fmtbinding;     // 0x20 format binding number (vxFormatRegister), 0 when none
  int32_t defwidth;       // 0x24 default display width (the length of a character variable)
  uint32_t r28;
  int16_t namelen;        // 0x2c
  int16_t r2e;
  uint8_t type;           // 0x30 1 numeric, 2 character
  uint8_t r31[7];
  void *fmthandle;        // 0x38 format handle (vxFormatRegister), null when none
  void *host;             // 0x40 the host's own record of the variable
  const char *name;       // 0x48
  uint64_t r50;
  int32_t varnum;         // 0x58 1-based number; below 0: not in the data set, 0: look up
  int16_t fmtwidth;       // 0x5c display width of the format
  int16_t r5e;
  char fmtname[40];       // 0x60 format name, fmtnamelen bytes, not terminated
  int16_t fmtnamelen2;    // 0x88 second format-name length
  int16_t r8a[3];
};
static_assert(offsetof(ZVarDesc, length) == 0x00);
static_assert(offsetof(ZVarDesc, rawlen) == 0x04);
static_assert(offsetof(ZVarDesc, fmtnamelen) == 0x0c);
static_assert(offsetof(ZVarDesc, fmtfield) == 0x0e);
static_assert(offsetof(ZVarDesc, label) == 0x10);
static_assert(offsetof(ZVarDesc, labellen) == 0x18);
static_assert(offsetof(ZVarDesc, fmtbinding) == 0x20);
static_assert(offsetof(ZVarDesc, defwidth) == 0x24);
static_assert(offsetof(ZVarDesc, namelen) == 0x2c);
static_assert(offsetof(ZVarDesc, type) == 0x30);
static_assert(offsetof(ZVarDesc, fmthandle) == 0x38);
static_assert(offsetof(ZVarDesc, name) == 0x48);
static_assert(offsetof(ZVarDesc, varnum) == 0x58);
static_assert(offsetof(ZVarDesc, fmtwidth) == 0x5c);
static_assert(offsetof(ZVarDesc, fmtnamelen2) == 0x88);
static_assert(sizeof(ZVarDesc) == 0x90);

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

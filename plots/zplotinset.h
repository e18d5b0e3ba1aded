// The lines and the position of an INSET statement, shared by the statistical-graphics inset
// (plots/sg/zsginset.cpp) and the device inset (plots/device/zginset.cpp).
#pragma once

#include <cstdint>

#include "core/zprocctx.h"
#include "host/zstmt.h"

// One entry of the inset: label and value texts, blank-padded.
struct ZInsetEntry {
  uint32_t valuelen, labellen;
  char value[24], label[24];
  uint8_t zero;
  ZInsetEntry *next;
};

// Where an inset goes, from the INSET statement.
struct ZInsetPos {
  char position[8];          // POSITION= name (upper case), "USER    " for coordinates
  double x, y;               // POSITION=(x, y)
  uint8_t units;             // 2 DATA, 3 otherwise
  char refpoint[8];          // REFPOINT= (upper case; blank without it)
  uint8_t poskind;           // 0 none, 1 a name, 2 coordinates
};

// The position of the INSET statement ST into *POS; REFPOINT= with a named position is
// refused (325/191).
void zplinsetpos(const ZStmtNode *st, ZInsetPos *pos);

// The value of inset item CODE (the survival or the PROBIT item of that code) as text into OUT
// (24 bytes, left-aligned); its length. The distribution (code 8) shows its 12-character name,
// but for PROBIT with DISTLABEL its label (the statistical-graphics inset's).
int64_t zplinsetvalue(ZProcContext *ctx, int code, char *out, bool distlabel);
// The lines of the INSET statement ST (its items, else the list DFLT writes into room for 16
// codes), each with its label (the statement's text given after the item, else the catalogued
// label of LABELMSG or, for PROBIT, PROBITMSG by item code) and value (DISTLABEL as for
// zplinsetvalue), linked from *FIRST and counted in *COUNT. 0, or 1016 after vxNoMemoryReport.
using ZInsetDefaults = int32_t (*)(ZProcContext *ctx, double *list);
int zplinsetlines(ZProcContext *ctx, const ZStmtNode *st, ZInsetDefaults dflt, const int *labelmsg,
                  const int *probitmsg, bool distlabel, ZInsetEntry **first, uint32_t *count);

// The text of slot K of statement ST, at most ROOM characters blank-padded into OUT; its length
// (0 without it).
int64_t zplslottext(const ZStmtNode *st, int k, char *out, int room);
// Length of the first N characters of S without trailing blanks and NULs.
int64_t zpltrimmed(const char *s, int64_t n);

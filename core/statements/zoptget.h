// Option accessors of the statement nodes (zoptget.cpp).
#pragma once

#include <cstdint>

#include "host/zstmt.h"

// Option accessors: (node, slot, default) -> the slot's value when given, else the default. Each
// reads its option's own slot (the MODEL node's, zoptslot8 the PROBIT procedure statement's
// HPROB=), which the caller names as SLOT (zgnames.h).
double zoptmaxiter(const ZStmtNode *n, int32_t slot, double dflt);
double zoptconverge(const ZStmtNode *n, int32_t slot, double dflt);
double zoptconvg(const ZStmtNode *n, int32_t slot, double dflt);
double zoptsingular(const ZStmtNode *n, int32_t slot, double dflt);
double zoptintercept(const ZStmtNode *n, int32_t slot, double dflt);
double zoptscale(const ZStmtNode *n, int32_t slot, double dflt);
double zoptshape1(const ZStmtNode *n, int32_t slot, double dflt);
double zoptslot13(const ZStmtNode *n, int32_t slot, double dflt);
double zoptalpha(const ZStmtNode *n, int32_t slot, double dflt);
double zoptslot21(const ZStmtNode *n, int32_t slot, double dflt);
double zoptslot8(const ZStmtNode *n, int32_t slot, double dflt);

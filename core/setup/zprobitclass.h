// CLASS options of PROBIT (zprobitclass.cpp).
#pragma once

#include <cstdint>

struct ZDesign;

// The out-block names a CLASS variable (index, -1
// none) and receives the first reference code, DESCENDING flag and ORDER code applied to it.
struct ZClassOptOut {
  int32_t index;
  int32_t refcode;
  int32_t descending;
  uint32_t order;
};
void zclassopts(ZDesign *design, ZClassOptOut *out, uint32_t missingdefault);

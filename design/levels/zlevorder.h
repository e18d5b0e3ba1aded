// Level ordering and key sort: the final order of a CLASS variable's levels by its ORDER code
// (formatted value, internal value, frequency, first occurrence and the frequency orders with a
// secondary key, each ascending or descending), the reference level and its move to the end, the
// coding matrix of the orthogonal parameterizations, and the Shell sort of fixed-width key
// records that does the ordering.
//
// Key specifications: an optional '-' (descending) and a type letter: L 64-bit integer, D double
// (missing values lowest), S bytes over the key width, X a 64-bit count followed by a secondary
// key of the second specification at byte 8. " " stands for no secondary key.
#pragma once

#include <cstdint>

#include "design/levels/zlevel.h"

void zlevorder(ZPool *pool, ZLevContext *ctx, ZDesign *design, int v, char **levels, int mode);
void zkeysort(uint8_t *base, int n, int64_t *comp, const char *spec1, const char *spec2, int width, int stride);
void zkeyswap(uint8_t *a, uint8_t *b, int type1, int type2, int width);

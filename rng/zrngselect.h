// Method selection: a method name, or the registry switch OSENV.MYR_RNG_METHOD when none is
// given, into a descriptor filled by that method's init; MTHYBRID when nothing or nothing
// usable is named.
#pragma once

#include <cstdint>

#include "rng/zrngdesc.h"

// Fills D for NAME (UTF-16 when FLAGS bit 0 is set, else 8-bit; LENGTH below 0: NUL-terminated;
// null: no name). 0, ZRNG_BADMETHOD (unknown name, 16 or more characters, or a method this
// library does not build: MTHYBRID filled) or ZRNG_NORDRAND (RDRAND without the instruction:
// MTHYBRID filled). A null descriptor: 0, nothing done.
uint32_t zrngmethodselect(const void *name, int32_t length, ZRngDescriptor *d, uint64_t flags);

// 8-bit text to UTF-16 (byte by byte; method names are ASCII); the number of units written,
// at most COUNT.
int64_t zstrtowcs(const char *text, char16_t *out, int64_t count);

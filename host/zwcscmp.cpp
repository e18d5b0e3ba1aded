// zwcsieq, zwcsfldcmpci, zwcscmp3: comparing UTF-16 texts.
#include "host/zwcs.h"

// 1 when equal ignoring case (both units mapped to lower case by the tables), else 0; texts of
// different lengths are never equal.
int32_t zwcsieq(const char16_t *a, uint64_t alen, const char16_t *b, uint64_t blen) {
  if (alen != blen) return 0;
  if (alen == 0) return 1;
  if (!a || !b) return 0;
  for (uint64_t i = 0; i < alen; ++i)
    if (a[i] != b[i] && zwcunitlower(a[i]) != zwcunitlower(b[i])) return 0;
  return 1;
}

// Blank-padded fields compared ignoring case: -2 / 2 when A sorts before / after B, -1 / 1 when
// they are equal ignoring case but differ in case (the first unequal raw pair decides), 0 when
// identical. The shorter field counts as extended with blanks.
int32_t zwcsfldcmpci(const char16_t *a, int64_t alen, const char16_t *b, int64_t blen) {
  if (!a || alen < 0) alen = 0;
  if (!b || blen < 0) blen = 0;
  int64_t n = alen < blen ? alen : blen;
  int32_t tie = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (!tie) tie = a[i] < b[i] ? -1 : 1;
    char16_t x = zwcunitlower(a[i]), y = zwcunitlower(b[i]);
    if (x < y) return -2;
    if (x > y) return 2;
  }
  if (alen == blen) return tie;
  if (alen > blen) return zwcsallis(u' ', a + n, static_cast<uint64_t>(alen - n)) ? tie : 2;
  return zwcsallis(u' ', b + n, static_cast<uint64_t>(blen - n)) ? tie : -2;
}

int32_t zwcscmp3(const char16_t *a, const char16_t *b, int64_t len) {
  for (int64_t i = 0; i < len; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// Comparisons of two lists of fixed-size records, by bytes: as sets (zreclistcmp) and as
// multisets (zreclistcount). Codes: 0 the same, 1 the first holds all of the second and more,
// -1 the second holds all of the first and more, 999 neither.
#pragma once

#include <cstdint>

int zreclistcmp(const void *a, int na, const void *b, int nb, int size);
int zreclistcount(const void *a, int na, const void *b, int nb, int size);

// The multiset comparison by its Type 3 name; the number of records of LIST equal to KEY; the
// index of the first such record (N when none); the index of the first level text of CHAIN
// (among N) equal to KEY of LENGTH bytes (N when none); the number of equal pairs (i of A, j of
// B), i-major, their indices written to IA and IB when given.
struct ZTextChain;
int zreclistcmpmulti(const void *a, int na, const void *b, int nb, int size);
int zreckeycount(const void *list, int n, const void *key, int size);
int zreclistfind(const void *list, int n, const void *key, int size);
int zleveltextfind(const ZTextChain *chain, int n, const void *key, uint32_t length);
int zreclistpairs(const void *a, int na, int *ia, const void *b, int nb, int *ib, int size);

// Comparisons of two lists of fixed-size records, by bytes: as sets (zreclistcmp) and as
// multisets (zreclistcount). Codes: 0 the same, 1 the first holds all of the second and more,
// -1 the second holds all of the first and more, 999 neither.
#pragma once

int zreclistcmp(const void *a, int na, const void *b, int nb, int size);
int zreclistcount(const void *a, int na, const void *b, int nb, int size);

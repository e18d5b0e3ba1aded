// Quicksort of doubles in place, without recursion or allocation, with an optional companion
// array of 8-byte values carried through the same permutation.
#pragma once

// Sorts a[lo..hi] (inclusive) ascending; 0 when sorted, 1 when the pending-range stack ran out
// (the range is then only partly sorted, the companion still paired). companion may be null.
int zqsortd(double *a, void *companion, int lo, int hi);
// Straight insertion sort of a[lo..hi], with the same companion handling.
void zisortd(double *a, void *companion, int lo, int hi);

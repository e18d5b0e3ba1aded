// Active-first reordering and row zeroing of packed symmetric matrices.
#include "core/fit/zpackactive.h"

#include "numeric/zpack.h"

#include <cstdint>
#include <utility>

namespace {


// Exchanges rows and columns I and J (I < J) of a packed symmetric N x N matrix.
void swaprowcol(double *a, int i, int j, int n) {
  for (int k = 0; k < n; k++)
    if (k != i && k != j) std::swap(a[zpackidx(i, k)], a[zpackidx(j, k)]);
  std::swap(a[zpackidx(i, i)], a[zpackidx(j, j)]);
}

}  // namespace

int zpackactive(double *v, const char *mask, int n, double *packed) {
  int i = 0, j = n - 1;
  while (i < j) {
    if (mask[i] != '1' && mask[j] == '1') {
      std::swap(v[i], v[j]);
      if (packed) swaprowcol(packed, i, j, n);
      i++;
      j--;   // each position takes part in one exchange at most, so the exchanges undo themselves
    } else if (mask[i] == '1') {
      i++;
    } else {
      j--;
    }
  }
  return i;
}

void zpackrowzero(double *packed, int k, int n) {
  for (int j = 0; j < n; j++) packed[zpackidx(k, j)] = 0.0;
}

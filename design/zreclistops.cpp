// Searches and counts over lists of fixed-size records (equal records: equal bytes), and the
// multiset comparison under the name the Type 3 code uses (see zreclist.h).
#include <cstdint>
#include <cstring>

#include "design/levels/zlevel.h"
#include "design/zreclist.h"

namespace {
// Linear scans compare whole records with memcmp, so padding bytes and the sign of a zero count as
// differences. Record i starts i * size bytes into the list, computed in 64 bits so that long
// lists do not overflow an int.
const uint8_t *zrecat(const void *base, int i, int size) { return static_cast<const uint8_t *>(base) + int64_t(i) * size; }
}  // namespace

int zreclistcmpmulti(const void *a, int na, const void *b, int nb, int size) { return zreclistcount(a, na, b, nb, size); }

int zreckeycount(const void *list, int n, const void *key, int size) {
  int c = 0;
  for (int i = 0; i < n; ++i) c += std::memcmp(zrecat(list, i, size), key, size_t(size)) == 0;
  return c;
}

int zreclistfind(const void *list, int n, const void *key, int size) {
  for (int i = 0; i < n; ++i)
    if (std::memcmp(zrecat(list, i, size), key, size_t(size)) == 0) return i;
  return n;
}

int zleveltextfind(const ZTextChain *chain, int n, const void *key, uint32_t length) {
  for (int i = 0; i < n; ++i) {
    const uint8_t *t = nullptr;
    uint32_t len = 0;
    // A nonzero return ends the whole search, so later levels are not tried and the result is n.
    if (zleveltextget(chain, i, &t, &len) != 0) break;
    // Equal lengths are required first, so a key that is only a prefix of a level text does not
    // match.
    if (len == length && std::memcmp(t, key, length) == 0) return i;
  }
  return n;
}

int zreclistpairs(const void *a, int na, int *ia, const void *b, int nb, int *ib, int size) {
  int c = 0;
  for (int i = 0; i < na; ++i)
    for (int j = 0; j < nb; ++j)
      if (std::memcmp(zrecat(a, i, size), zrecat(b, j, size), size_t(size)) == 0) {
        // Duplicates pair in full: records x, x against x, y, x give (0,0), (0,2), (1,0), (1,2)
        // and return 4, so each array given needs room for up to na * nb entries.
        if (ia) ia[c] = i;
        if (ib) ib[c] = j;
        ++c;
      }
  return c;
}

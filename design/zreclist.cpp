// Set and multiset comparison of record lists (see zreclist.h).
#include "design/zreclist.h"

#include <cstdint>
#include <cstring>

namespace {

const uint8_t *zrec(const void *base, int i, int size) { return static_cast<const uint8_t *>(base) + int64_t(i) * size; }

int zoccurs(const void *list, int n, const uint8_t *r, int size) {
  int c = 0;
  for (int i = 0; i < n; ++i) c += std::memcmp(zrec(list, i, size), r, size_t(size)) == 0;
  return c;
}

}  // namespace

int zreclistcmp(const void *a, int na, const void *b, int nb, int size) {
  if (na <= 0) return nb > 0 ? -1 : 0;
  bool ainb = true, bina = true;
  for (int i = 0; i < na && ainb; ++i) ainb = zoccurs(b, nb, zrec(a, i, size), size) > 0;
  for (int i = 0; i < nb && bina; ++i) bina = zoccurs(a, na, zrec(b, i, size), size) > 0;
  if (ainb && bina) return 0;
  if (bina) return 1;
  if (ainb) return -1;
  return 999;
}

// k counts the positions of a whose record occurs in b exactly as often as in a.
int zreclistcount(const void *a, int na, const void *b, int nb, int size) {
  int k = 0;
  for (int i = 0; i < na; ++i) {
    const uint8_t *r = zrec(a, i, size);
    k += zoccurs(a, na, r, size) == zoccurs(b, nb, r, size);
  }
  if (k < na) return k < nb ? 999 : 1;
  return k < nb ? -1 : 0;
}

// Relations between every pair of effects of a design (see ztype3.h): one record of variable
// lists per effect, built in a work pool of its own, compared pairwise. The first matrix holds
// the relation of the CLASS-variable sets alone, the second that of the whole effects under the
// request's method. Codes: 0 the same, 1 i contains j, -1 j contains i, 999 unrelated.
#include <cstring>

#include "design/zreclist.h"
#include "design/ztype3.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"

namespace {

// Copies N entries of SRC into the pool; false when the pool cannot give them.
bool zrelcopy(ZPool *pool, const int32_t *src, int32_t n, int32_t **dst, int32_t *count) {
  *dst = nullptr;
  *count = 0;
  if (n <= 0 || !src) return true;
  *dst = static_cast<int32_t *>(pool->alloc(pool, 4 * uint64_t(n), ZPOOL_TABLE));
  if (!*dst) return false;
  std::memcpy(*dst, src, 4 * size_t(n));
  *count = n;
  return true;
}

// Relation of two lists as multisets: A contains B when every record occurs in A at least as
// often as in B.
int32_t zrelmultiset(const int32_t *a, int32_t na, const int32_t *b, int32_t nb) {
  auto covers = [](const int32_t *x, int32_t nx, const int32_t *y, int32_t ny) {
    for (int i = 0; i < ny; ++i)
      if (zreckeycount(x, nx, &y[i], 4) < zreckeycount(y, ny, &y[i], 4)) return false;
    return true;
  };
  const bool ab = covers(a, na, b, nb), ba = covers(b, nb, a, na);
  return ab && ba ? 0 : ab ? 1 : ba ? -1 : 999;
}

// Combines the relations of several lists: equal when all are equal; containment when every
// list contains the other's or equals it, in the same direction; otherwise unrelated.
int32_t zrelcombine(const int32_t *codes, int k) {
  bool up = false, down = false;
  for (int i = 0; i < k; ++i) {
    if (codes[i] == 999) return 999;
    up = up || codes[i] == 1;
    down = down || codes[i] == -1;
  }
  if (up && down) return 999;
  return up ? 1 : down ? -1 : 0;
}

}  // namespace

int32_t zeffrelcmp(const void *pa, const void *pb) {
  const auto *a = static_cast<const ZEffRelRec *>(pa), *b = static_cast<const ZEffRelRec *>(pb);
  if (zreclistcmpmulti(a->cont, a->ncont, b->cont, b->ncont, 4) != 0) return 999;
  if (zreclistcmp(a->desvar, a->ndesvar, b->desvar, b->ndesvar, 4) != 0) return 999;
  return zreclistcmp(a->cls, a->nclass, b->cls, b->nclass, 4);
}

int32_t zeffrelcmp2(const void *pa, const void *pb) {
  const auto *a = static_cast<const ZEffRelRec *>(pa), *b = static_cast<const ZEffRelRec *>(pb);
  const int32_t codes[3] = {zreclistcmp(a->cls, a->nclass, b->cls, b->nclass, 4),
                            zrelmultiset(a->cont, a->ncont, b->cont, b->ncont),
                            zreclistcmp(a->desvar, a->ndesvar, b->desvar, b->ndesvar, 4)};
  return zrelcombine(codes, 3);
}

int32_t zeffrelations(ZType3Request *req) {
  if (!req || !req->design || !req->relclass || !req->releffect) return -1;
  const ZDesign *d = req->design;
  const int ne = d->neffects;
  if (ne <= 0) return 0;
  ZPool *pool = vxPoolCreate(0, 1024, 0);
  if (!pool) return -2;
  auto *recs = static_cast<ZEffRelRec *>(pool->alloc(pool, sizeof(ZEffRelRec) * uint64_t(ne), ZPOOL_TABLE));
  if (!recs) {
    vxPoolDelete(pool);
    return -2;
  }
  bool ok = true;
  for (int k = 0; k < ne; ++k) {
    const ZEffect &e = d->effects[k];
    ZEffRelRec &r = recs[k];
    r = ZEffRelRec{};
    ok = ok && zrelcopy(pool, e.members, e.nmembers, &r.cls, &r.nclass) && zrelcopy(pool, e.cont, e.ncont, &r.cont, &r.ncont) &&
         zrelcopy(pool, e.desvars, e.ndesvars, &r.desvar, &r.ndesvar);
  }
  if (!ok) {
    vxPoolDelete(pool);
    return -2;
  }
  int32_t (*cmp)(const void *, const void *) = req->relmethod == 0 ? &zeffrelcmp : &zeffrelcmp2;
  for (int i = 0; i < ne; ++i)
    for (int j = 0; j < ne; ++j) {
      const int64_t at = int64_t(i) * ne + j;
      req->relclass[at] = zreclistcmp(recs[i].cls, recs[i].nclass, recs[j].cls, recs[j].nclass, 4);
      req->releffect[at] = cmp(&recs[i], &recs[j]);
    }
  vxPoolDelete(pool);
  return 0;
}

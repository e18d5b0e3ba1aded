// zsgnumlist: the tick texts of a survival plot's probability axis. Each value is written with
// "%g" into the room left in the text (at most 13 characters a value, "-1.23457e-100", and the
// quotes of a label), so that no value is cut however long its form.
#include <cstdio>

#include "host/zmem.h"
#include "plots/sg/zsg.h"

namespace {

constexpr int kItem = 16;   // room per value: 13 characters, two quotes, a separator

char *joined(ZProcContext *ctx, const double *v, int32_t n, bool quoted) {
  ZPool *pool = ctx->workpool;
  const uint64_t room = uint64_t(n > 0 ? n : 0) * kItem + 1;
  char *t = static_cast<char *>(zmemget(pool, room, ZPOOL_TABLE));
  uint64_t len = 0;
  for (int32_t k = 0; k < n; k++) {
    const int w = std::snprintf(t + len, room - len, quoted ? "%s'%g'" : "%s%g", k ? " " : "", v[k]);
    if (w < 0 || uint64_t(w) >= room - len) break;
    len += uint64_t(w);
  }
  t[len] = '\0';
  return t;
}

}  // namespace

void zsgnumlist(ZProcContext *ctx, const double *q, const double *p, int32_t n, char **ticks,
                char **labels) {
  *ticks = joined(ctx, q, n, false);
  *labels = joined(ctx, p, n, true);
}

// The lists of coefficients a direction moves (see zcone.h).
#include <cstdio>
#include <cstring>

#include "numeric/zcone.h"

namespace {

// Joins the names of the nonzero entries of d into one sentence, appending pieces at a running
// offset that stays null-terminated, and closes with a count of the rest once the next name may
// not fit.
void put(char *out, size_t *at, const char *s, size_t len) {
  std::memcpy(out + *at, s, len);
  *at += len;
  out[*at] = 0;
}

}  // namespace

void zconelist(const double *d, int q, bool ways, const char *(*name)(void *arg, int j, int *len),
               void *arg, char *out) {
  const size_t limit = ZCONE_LISTBYTES;
  size_t at = 0;
  out[0] = 0;
  int total = 0, seen = 0;
  for (int j = 0; j < q; j++) total += d[j] != 0;
  for (int j = 0; j < q; j++) {
    if (d[j] == 0) continue;
    int len = 0;
    const char *s = name(arg, j, &len);
    const size_t n = size_t(len) < limit ? size_t(len) : limit;
    // 16 is the longest separator (5), the longest way (10) and the terminator. The first name
    // skips this test, so out needs room beyond limit for its way and the tail.
    if (at + n + 16 > limit && seen > 0) {
      int up = 0, down = 0;
      // Starts at j itself, whose name is not written yet.
      for (int k = j; k < q; k++) up += d[k] > 0, down += d[k] < 0;
      const int rest = up + down;
      char tail[160];
      if (!ways)
        std::snprintf(tail, sizeof tail, " and %d more coefficient%s", rest, rest > 1 ? "s" : "");
      else if (up == 0 || down == 0)
        std::snprintf(
            tail, sizeof tail, " and %d more coefficient%s %s together", rest, rest > 1 ? "s" : "",
            up ? (rest > 1 ? "increase" : "increases") : (rest > 1 ? "decrease" : "decreases"));
      else
        std::snprintf(tail, sizeof tail,
                      " and %d more coefficients (%d increase, %d decrease) together", rest, up,
                      down);
      put(out, &at, tail, std::strlen(tail));
      return;
    }
    if (seen > 0) {
      // With total 3 this gives "a, b and c".
      const char *sep = seen == total - 1 ? " and " : ", ";
      put(out, &at, sep, std::strlen(sep));
    }
    put(out, &at, s, n);
    if (ways) {
      const char *w = d[j] > 0 ? " increases" : " decreases";
      put(out, &at, w, std::strlen(w));
    }
    seen++;
  }
  // One coefficient alone has nothing to move together with.
  if (ways && total > 1) put(out, &at, " together", 9);
}

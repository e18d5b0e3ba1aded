// vxnrlimit: a countdown kept in the registry, used to limit repeated messages.
#include <cstdio>
#include "host/zkernel.h"
#include "host/zvxnr.h"
#include "host/zwcs.h"

// A name not set starts at INITIAL; otherwise the stored value (100 when unreadable) less one,
// never below -1; reaching 0 logs the limit note. The counter is stored back and returned.
int64_t vxnrlimit(const char16_t *name, int32_t len, int64_t initial) {
  void *log = zklog();
  if (!name || !zkernel) {
    if (zkernel && znrtrace())
      zlogprintf(log, ZLOG_TRACE, u"%hs(%.*S)=%lli", 0, "vxnrlimit", len, name,
                 static_cast<long long>(initial));
    return initial;
  }
  len = znrname(name, len);
  int64_t counter;
  if (!(vxNameValueFlag(name, static_cast<int64_t>(len)) & 0xFF)) {
    counter = initial;
  } else {
    int64_t value = znrreadint(name, len, -666, "vxnrlimit");
    if (value == -666) {
      value = 100;
      if (znrtrace())
        zlogprintf(log, ZLOG_TRACE,
                   u"vxNameValueGet failed for %.*S in %hs. The existing value may not be a "
                   u"VXChar string or MYRLONG.", 0, len, name, "vxnrlimit");
    }
    counter = value - 1 > -1 ? value - 1 : -1;
    if (value == 1) zlogstatus(log, ZLOG_NOTE, ZST_NR_LIMIT, len, name);
  }
  int64_t v = counter;
  uint32_t st = vxNameValueSet(name, static_cast<int64_t>(len), 1, ZNV_INT64, &v, int64_t{8},
                               int64_t{0}, int64_t{0});
  if (st == ZST_NO_THREAD || st == ZST_NV_TYPE) {
    char16_t text[24];
    int64_t n = 0;
    zlogformat(log, u"%lli", 0, text, 24, &n, static_cast<long long>(counter));
    if (!log) {   // format it here when there is no log object
      char tmp[24];
      int k = std::snprintf(tmp, sizeof tmp, "%lld", static_cast<long long>(counter));
      for (n = 0; n < k; ++n) text[n] = static_cast<char16_t>(tmp[n]);
      text[n] = 0;
    }
    if (znrtrace())
      zlogprintf(log, ZLOG_TRACE, u"%hs(%.*S)='%.*S'", 0, "vxnrlset", len, name,
                 static_cast<int>(n), text);
    st = vxNameValueSet(name, static_cast<int64_t>(len), 1, ZNV_TEXT, text, 2 * n, int64_t{0},
                        int64_t{0});
  }
  if (st) znrfail(u"vxNameValueSet", name, len, "vxnrlset", st);
  if (znrtrace())
    zlogprintf(log, ZLOG_TRACE, u"%hs(%.*S)=%lli", 0, "vxnrlimit", len, name,
               static_cast<long long>(counter));
  return counter;
}

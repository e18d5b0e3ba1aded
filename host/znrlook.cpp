// vxnrlook: a registry text looked up in a keyword list.
#include <cstdarg>

#include "host/zkernel.h"
#include "host/zvxnr.h"
#include "host/zwcs.h"

// Reads the text (at most 99 units), drops trailing blanks and upper-cases it; the first keyword
// (given in upper case) of the same length and units gives its value. Empty text gives the
// default; text in no keyword is logged, cleared in the registry, and gives the default.
int32_t vxnrlook(const char16_t *name, int32_t len, int32_t deflt, ...) {
  if (!name || !zkernel) return deflt;
  len = znrname(name, len);
  bool trace = znrtrace();
  void *log = zklog();
  char16_t text[100];
  znrreadtext(name, len, text, 100, "vxnrlook");
  int32_t n = static_cast<int32_t>(zwcstrimlen(text, zwcslen0(text)));
  zwcsupper(text, static_cast<uint64_t>(n));
  int32_t result = deflt;
  if (n > 0) {
    bool found = false;
    va_list ap;
    va_start(ap, deflt);
    while (const char16_t *kw = va_arg(ap, const char16_t *)) {
      int64_t value = va_arg(ap, int64_t);
      int32_t kl = static_cast<int32_t>(zwcslen0(kw));
      bool match = kl == n && zwcscmp3(kw, text, n) == 0;
      if (trace)
        zlogprintf(log, ZLOG_TRACE,
                   match ? u"%hs(%.*S) '%.*S' == '%.*S' %i" : u"%hs(%.*S) '%.*S' != '%.*S' %i", 0,
                   "vxnrlook", len, name, n, text, kl, kw, static_cast<int>(value));
      if (match) {
        result = static_cast<int32_t>(value);
        found = true;
        break;
      }
    }
    va_end(ap);
    if (!found) {
      zlogstatus(log, ZLOG_ERROR, ZST_NR_NOTKEY, n, text, len, name);
      char16_t empty[1] = {0};
      uint32_t st = vxNameValueSet(name, static_cast<int64_t>(len), 1, ZNV_TEXT, empty,
                                   int64_t{0}, int64_t{0}, int64_t{0});
      if (st) znrfail(u"vxNameValueSet", name, len, "vxnrtset", st);
      result = deflt;
    }
  }
  if (trace)
    zlogprintf(log, ZLOG_TRACE, u"%hs(%.*S)=%i '%.*S'", 0, "vxnrlook", len, name, result, n, text);
  return result;
}

// The random-number library's access to the host toolkit (see zrnghost.h).
#include "rng/zrnghost.h"

#include <chrono>
#include <cstdarg>
#include <cstring>

namespace rnghost {

int64_t zlogprintf(void *log, int32_t level, const char16_t *format, uint64_t flag, ...) {
  va_list ap;
  va_start(ap, flag);
  int64_t r = zobjslot<ZLogPrintFn>(log, ZLOG_PRINT)(log, level, format,
                                                     static_cast<int64_t>(flag), &ap);
  va_end(ap);
  return r;
}

int32_t zlogstatus(void *log, int32_t level, uint32_t status, ...) {
  va_list ap;
  va_start(ap, status);
  int32_t r = static_cast<int32_t>(zobjslot<ZLogStatusFn>(log, ZLOG_STATUS)(log, level, status, &ap));
  va_end(ap);
  return r;
}

namespace {

int32_t namelen(const char16_t *name, int32_t length) {
  return length > 0 ? length : static_cast<int32_t>(zwcslen0(name));
}

// A failed registry access other than absence: "%s failed for %.*S in %hs", then the status.
void nvfailure(const char16_t *service, const char16_t *name, int32_t length, const char *routine,
               uint32_t status) {
  void *log = logobject();
  if (!log) return;
  zlogprintf(log, 4, u"%s failed for %.*S in %hs", 0, service, static_cast<int>(length), name,
             routine);
  zlogstatus(log, 4, status);
}

// The number rule: blanks, sign, digits (saturating at 2^53), optional '.' and zeros, blanks.
// Gives false for text that is not a number.
bool wcstonum(const char16_t *t, int64_t *out) {
  constexpr double big = 9007199254740992.0;
  while (*t == u' ') ++t;
  bool neg = false;
  if (*t == u'-' || *t == u'+') neg = (*t++ == u'-');
  if (*t < u'0' || *t > u'9') return false;
  double v = 0;
  while (*t >= u'0' && *t <= u'9') {
    v = v * 10 + (*t++ - u'0');
    if (v > big) {
      if (neg) return false;
      *out = static_cast<int64_t>(big);
      return true;
    }
  }
  if (*t == u'.') {
    ++t;
    while (*t == u'0') ++t;
  }
  while (*t == u' ') ++t;
  if (*t) return false;
  *out = static_cast<int64_t>(neg ? -v : v);
  return true;
}

} // namespace

int64_t zstrlen0(const char *s) { return s ? static_cast<int64_t>(std::strlen(s)) : 0; }

int64_t zwcslen0(const char16_t *s) {
  if (!s) return 0;
  int64_t n = 0;
  while (s[n]) ++n;
  return n;
}

int32_t zwcsieq(const char16_t *a, uint64_t alen, const char16_t *b, uint64_t blen) {
  if (alen != blen) return 0;
  for (uint64_t i = 0; i < alen; ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return 0;
  }
  return 1;
}

int32_t vxnrtget(const char16_t *name, int32_t length, char16_t *buf, int32_t cap) {
  if (cap > 0) buf[0] = 0;
  if (!name || cap < 2 || !zkernel) return 0;
  length = namelen(name, length);
  int64_t size = 2 * static_cast<int64_t>(cap - 1);
  uint32_t st = vxNameValueGet(name, int64_t{length}, ZNV_TEXT, buf, &size);
  if (st != 0) {
    buf[0] = 0;
    if (st != ZST_NV_ABSENT) nvfailure(u"vxNameValueGet", name, length, "vxnrtget", st);
    return 0;
  }
  int64_t n = size > 0 ? size / 2 : 0;
  if (n > cap - 1) n = cap - 1;
  buf[n] = 0;
  return static_cast<int32_t>(zwcslen0(buf));
}

double vxnrdget(const char16_t *name, int32_t length, double dflt) {
  if (!name || !zkernel) return dflt;
  length = namelen(name, length);
  double v = dflt;
  int64_t size = 8;
  uint32_t st = vxNameValueGet(name, int64_t{length}, ZNV_DOUBLE, &v, &size);
  if (st != 0) {
    if (st != ZST_NV_ABSENT) nvfailure(u"vxNameValueGet", name, length, "vxnrdget", st);
    return dflt;
  }
  return v;
}

int32_t vxnrlook(const char16_t *name, int32_t length, int32_t dflt, const Keyword *words,
                 int32_t nwords) {
  char16_t text[100];
  if (!name || !zkernel) return dflt;
  length = namelen(name, length);
  int32_t n = vxnrtget(name, length, text, 100);
  while (n > 0 && text[n - 1] == u' ') --n;
  if (n == 0) return dflt;
  for (int32_t i = 0; i < n; ++i)
    if (text[i] >= u'a' && text[i] <= u'z') text[i] = static_cast<char16_t>(text[i] - 32);
  for (int32_t k = 0; k < nwords; ++k) {
    const char16_t *w = words[k].word;
    if (zwcslen0(w) == n && std::memcmp(w, text, 2 * static_cast<size_t>(n)) == 0)
      return static_cast<int32_t>(words[k].value);
  }
  if (void *log = logobject()) zlogstatus(log, 4, NR_NOKEYWORD, n, text, length, name);
  char16_t empty = 0;
  uint32_t st = vxNameValueSet(name, int64_t{length}, 1, ZNV_TEXT, &empty, int64_t{0}, int64_t{0},
                               int64_t{0});
  if (st != 0) nvfailure(u"vxNameValueSet", name, length, "vxnrtset", st);
  return dflt;
}

int32_t vxnrlimit(const char16_t *name, int32_t length, int32_t dflt) {
  if (!name || !zkernel) return dflt;
  length = namelen(name, length);
  int64_t count;
  if ((vxNameValueFlag(name, int64_t{length}) & 0xff) == 0) {
    count = dflt;
  } else {
    int64_t v = -666;
    int64_t size = 8;
    uint32_t st = vxNameValueGet(name, int64_t{length}, ZNV_INT64, &v, &size);
    if (st == ZST_NO_THREAD || st == ZST_NV_TYPE) {
      char16_t text[100];
      vxnrtget(name, length, text, 100);
      int64_t num;
      if (wcstonum(text, &num)) {
        v = num;
      } else {
        if (void *log = logobject())
          zlogstatus(log, 4, NR_NOTNUMBER, zwcslen0(text), text, length, name,
                     -9007199254740992LL, 9007199254740992LL);
        v = -666;
      }
    } else if (st != 0) {
      if (st != ZST_NV_ABSENT) nvfailure(u"vxNameValueGet", name, length, "vxnrlget", st);
      v = -666;
    }
    if (v == -666) v = 100;
    count = v - 1 < -1 ? -1 : v - 1;
    if (v == 1)
      if (void *log = logobject()) zlogstatus(log, 2, NR_LIMIT, length, name);
  }
  uint32_t st = vxNameValueSet(name, int64_t{length}, 1, ZNV_INT64, &count, int64_t{8}, int64_t{0},
                               int64_t{0});
  if (st != 0) nvfailure(u"vxNameValueSet", name, length, "vxnrlset", st);
  return static_cast<int32_t>(count);
}

double zclockelapsed() {
  if (!zkernel) {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }
  double t[2] = {0.0, 0.0};
  vxSystemQuery(16, t, 0x10800000u);
  return t[0] - t[1];
}

void zsysquery8(void *block) {
  std::memset(block, 0, 200);
  if (zkernel) vxSystemQuery(8, block, 0x10000000u);
}

void zsysinfoget(SysInfoBlock *block) {
  std::memset(block, 0, sizeof *block);
  if (zkernel) vxSystemQuery(16, block, 0x10200000u);
}

uint64_t threadword() {
  if (!zkernel) return 0;
  return reinterpret_cast<uint64_t>(vxThreadCurrentGet());
}

} // namespace rnghost

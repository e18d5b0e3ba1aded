// vxnrtget, vxnrlget, vxnrdget, zwcstonum: reading texts, integers and doubles from the registry.
#include "host/zkernel.h"
#include "host/zvxnr.h"
#include "host/zwcs.h"

bool znrtrace() {
  if (!zkernel) return false;
  static const char16_t flag[] = u"OSENV.MYR_VXNR_DEBUG";
  return (vxNameValueFlag(flag, int64_t{20}) & 0xFF) != 0;
}

int32_t znrname(const char16_t *name, int32_t len) {
  return len < 1 ? static_cast<int32_t>(zwcslen0(name)) : len;
}

// "%s failed for %.*S in %hs", then the status's text, then the printing status's text.
void znrfail(const char16_t *service, const char16_t *name, int32_t len, const char *routine,
             uint32_t status) {
  void *log = zklog();
  if (!log) return;
  uint32_t p = zlogprintf(log, ZLOG_ERROR, u"%s failed for %.*S in %hs", 0, service, len, name,
                          routine);
  zlogstatus(log, ZLOG_ERROR, status);
  if (p) zlogstatus(log, ZLOG_ERROR, p);
}

// The common reading step: text into BUF (at most CAP - 1 units, terminated); its length.
int64_t znrreadtext(const char16_t *name, int32_t len, char16_t *buf, int32_t cap,
                    const char *routine) {
  buf[0] = 0;
  int64_t size = 2 * static_cast<int64_t>(cap - 1);
  uint32_t st = vxNameValueGet(name, static_cast<int64_t>(len), ZNV_TEXT, buf, &size);
  int64_t n = 0;
  if (st == 0) {
    buf[size / 2] = 0;
    n = static_cast<int64_t>(zwcslen0(buf));
  } else if (st != ZST_NV_ABSENT) {
    buf[0] = 0;
    znrfail(u"vxNameValueGet", name, len, routine, st);
  }
  if (znrtrace())
    zlogprintf(zklog(), ZLOG_TRACE, u"%hs(%.*S)='%s'", 0, "vxnrtget", len, name, buf);
  return n;
}

int32_t vxnrtget(const char16_t *name, int32_t len, char16_t *buf, int32_t cap) {
  if (buf && cap >= 1) buf[0] = 0;
  if (!name || !buf || cap < 2 || !zkernel) return 0;
  return static_cast<int32_t>(znrreadtext(name, znrname(name, len), buf, cap, "vxnrtget"));
}

// Number rule: blanks, an optional sign, at least one digit, an optional '.' followed only by
// zeros, blanks, the end. Beyond 2^53 a positive number is 2^53 and a negative one is not a
// number. ZNR_NOTNUM marks text that is not a number.
int64_t zwcstonum(const char16_t *t) {
  if (!t) return ZNR_NOTNUM;
  const double cap = 9007199254740992.0;
  size_t i = 0;
  while (t[i] == u' ') ++i;
  bool neg = false;
  if (t[i] == u'-' || t[i] == u'+') neg = t[i++] == u'-';
  if (t[i] < u'0' || t[i] > u'9') return ZNR_NOTNUM;
  double v = 0;
  while (t[i] >= u'0' && t[i] <= u'9') {
    v = v * 10 + (t[i++] - u'0');
    if (v > cap) return neg ? ZNR_NOTNUM : static_cast<int64_t>(cap);
  }
  if (t[i] == u'.') {
    ++i;
    while (t[i] == u'0') ++i;
  }
  while (t[i] == u' ') ++i;
  if (t[i] != 0) return ZNR_NOTNUM;
  int64_t r = static_cast<int64_t>(v);
  return neg ? -r : r;
}

int64_t znrreadint(const char16_t *name, int32_t len, int64_t deflt, const char *routine) {
  int64_t value = deflt, size = 8;
  uint32_t st = vxNameValueGet(name, static_cast<int64_t>(len), ZNV_INT64, &value, &size);
  if (st == ZST_NO_THREAD || st == ZST_NV_TYPE) {
    char16_t text[100];
    int64_t n = znrreadtext(name, len, text, 100, routine);
    int64_t num = zwcstonum(text);
    if (num == ZNR_NOTNUM) {
      zlogstatus(zklog(), ZLOG_ERROR, ZST_NR_NOTNUM, static_cast<int>(n), text, len, name,
                 ZNR_NOTNUM, -ZNR_NOTNUM);
      value = deflt;
    } else {
      value = num;
    }
  } else if (st == ZST_NV_ABSENT) {
    value = deflt;
  } else if (st != 0) {
    znrfail(u"vxNameValueGet", name, len, routine, st);
    value = deflt;
  }
  if (znrtrace())
    zlogprintf(zklog(), ZLOG_TRACE, u"%hs(%.*S)=%lli", 0, "vxnrlget", len, name,
               static_cast<long long>(value));
  return value;
}

int64_t vxnrlget(const char16_t *name, int32_t len, int64_t deflt) {
  if (!name || !zkernel) return deflt;
  return znrreadint(name, znrname(name, len), deflt, "vxnrlget");
}

double vxnrdget(const char16_t *name, int32_t len, double deflt) {
  if (!name || !zkernel) return deflt;
  len = znrname(name, len);
  double value = deflt;
  int64_t size = 8;
  uint32_t st = vxNameValueGet(name, static_cast<int64_t>(len), ZNV_DOUBLE, &value, &size);
  if (st != 0) {
    if (st != ZST_NV_ABSENT) znrfail(u"vxNameValueGet", name, len, "vxnrdget", st);
    value = deflt;
  }
  if (znrtrace())
    zlogprintf(zklog(), ZLOG_TRACE, u"%hs(%.*S)=%20g", 0, "vxnrdget", len, name, value);
  return value;
}

// Valid column-name pieces and the small field routines of column names.
//
// Valid-name rule: a level value that reads as a number (only the characters "1234567890.-+E",
// not starting with E) becomes a name piece by '+' -> 'P', '-' -> 'N', '.' -> 'D' and any other
// character outside the name alphabet -> '_' (1.5 -> 1D5, -2 -> N2, 1E-5 -> 1EN5), unless the
// host's VALIDVARNAME option begins with ANY.
//
// Valid column names: under any other VALIDVARNAME (V7, UPCASE) a finished column name must be
// a host variable name, [A-Za-z_][A-Za-z0-9_]* of at most N characters. Level values such as
// 6-MP, Lev+5FU, <=20 or "Driver & Passenger" hold characters a name cannot: each becomes '_',
// a name that begins with a digit gets '_' before it, and the result is cut to N (treat6-MP ->
// treat6_MP, a level 20-50 without a name prefix -> _20_50). The uniqueness step then numbers
// names that became equal (a-b and a b). The column's label keeps the level's own text.
#include <cstring>

#include "design/zcolnames.h"
#include "host/zfield.h"
#include "host/zsvc_core.h"

namespace {

// A character a valid name may hold: a letter, a digit or '_'.
bool znamechar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool zanynames() {
  char value[8];
  char *buf = value;
  int64_t len = sizeof value;
  if (vxOptionValueGet("VALIDVARNAME", 12, 0, 0, 0, &buf, &len, 0, ztaskmemctx()) != 0) return false;
  return len >= 3 && zfldcmpci(buf, 3, "ANY", 3, 0) == 0;
}

}  // namespace

void zvalidvarname(char *f, int n) {
  static const char numeric[] = "1234567890.-+E";
  if (zanynames()) return;
  const int t = int(ztrimlen(f, uint64_t(n > 0 ? n : 0)));
  if (t == 0 || f[0] == 'E') return;
  for (int i = 0; i < t; ++i)
    if (!std::memchr(numeric, f[i], sizeof numeric - 1)) return;
  for (int i = 0; i < t; ++i) {
    if (znamechar(f[i])) continue;
    f[i] = f[i] == '+' ? 'P' : f[i] == '-' ? 'N' : f[i] == '.' ? 'D' : '_';
  }
}

int zvalidcolname(char *name, int len, int n) {
  if (len <= 0 || zanynames()) return len;
  for (int i = 0; i < len; ++i)
    if (!znamechar(name[i])) name[i] = '_';
  if (name[0] >= '0' && name[0] <= '9') {
    std::memmove(name + 1, name, size_t(len));
    name[0] = '_';
    ++len;
  }
  const int limit = n > 0 && n <= 32 ? n : 32;
  return len > limit ? limit : len;
}

int zvalidnamefld(void *context, char *field, int length, int mode) {
  if (mode != 0) return int(vxTextTrim(context, field, length));
  zfldalign(field, uint32_t(length), 'l', nullptr, nullptr);
  for (int i = 0; i < length; ++i)
    if (field[i] == 0) {
      std::memset(field + i, ' ', size_t(length - i));
      break;
    }
  zvalidvarname(field, length);
  return 0;
}

int zfldjoinnb(char *field, const char *a, const char *b, int flen, int alen, int blen) {
  std::memset(field, ' ', size_t(flen > 0 ? flen : 0));
  int k = 0;
  for (int i = 0; i < alen; ++i) {
    if (a[i] == ' ') continue;
    if (k == flen) return i;
    field[k++] = a[i];
  }
  int i = 0;
  for (; i < blen && k < flen; ++i)
    if (b[i] != ' ') field[k++] = b[i];
  return i;
}

void zfldleft(const char *source, char *target) {
  const int h = vxNameLengthGet();
  const int N = h > 0 && h <= 32 ? h : 32;
  int s = 0;
  while (s < N && source[s] == ' ') ++s;
  int k = 0;
  for (int i = s; i < N && source[i]; ++i) target[k++] = source[i];
  std::memset(target + k, ' ', size_t(N - k));
}

int zfldjoinsep(char *field, const char *text, int flen, int tlen, const char *sep, int seplen) {
  int at = int(ztrimlen(field, uint64_t(flen > 0 ? flen : 0)));
  const int t = int(ztrimlen(text, uint64_t(tlen > 0 ? tlen : 0)));
  if (at > 0 && t > 0)
    for (int i = 0; i < seplen && at < flen; ++i) field[at++] = sep[i];
  int n = 0;
  for (; n < t && at < flen; ++n) field[at++] = text[n];
  return n;
}

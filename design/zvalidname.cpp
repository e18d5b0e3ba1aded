// The rule of column names made from CLASS levels, in one place: the valid-name rule of a level,
// the valid name of a finished column name, the numbering that makes names unique, and the
// column of one levelization that stands for a column of another.
//
// A column of a CLASS level is named by the variable's name (its prefix) followed by the level,
// and labelled by the variable's label (or name), a blank and the level's own text, which the
// label keeps whatever the name becomes. Under VALIDVARNAME=ANY the name is the prefix and the
// level as they stand; under V7 (the default) and UPCASE:
//
// 1. A level that reads as a number (only the characters "1234567890.-+E", at least one digit,
//    not starting with E) has '+', '-' and '.' written 'P', 'N' and 'D': 1.5 -> 1D5, -2 -> N2,
//    1E-5 -> 1EN5, 20-50 -> 20N50 (size20N50). A level of '-', '.' or '+' alone is no number.
// 2. The joined name is made a variable name: every character other than a letter, a digit or
//    '_' becomes '_' (6-MP -> treat6_MP, <=20 -> size__20, --- -> g___, a two-byte letter ->
//    "__"), a name that begins with a digit gets '_' before it (CPREFIX=0: 20-50 -> _20N50),
//    and the name is cut to the host's name length (32).
// 3. Under every VALIDVARNAME, a name equal, case aside, to an earlier column's, to a fixed
//    column of OUTEST= (_TYPE_, _SCALE_, ...) or to a BY variable gets a number at its end (2,
//    3, ...), written over its last characters when the name is as long as names may be: a b
//    and a-b give grpa_b and grpa_b2. OUTPOST= numbers its own columns' names the same way
//    against its fixed columns (Iteration, LogPost, Scale, ...): a covariate scale is scale in
//    OUTEST= and scale2 in OUTPOST=. Every cut, here and
//    in the labels, falls between the characters of a UTF-8 text.
//
// With BY groups the data sets name the levels of all groups by this rule; a group's column is
// the column of the same name and label, else the one column of the same label (zcolmatch).
#include <cmath>
#include <cstring>

#include "design/levels/zlev.h"
#include "design/zcolnames.h"
#include "host/zfield.h"
#include "host/zmem.h"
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

// The columns of D whose label is LABEL: 0, 1 or 2 (two or more).
int zlabelcount(const ZDesign *d, const char *label) {
  int n = 0;
  for (int j = 0; j < d->ncolumns && n < 2; ++j)
    if (std::strcmp(zcoltext(d->collabels, j), label) == 0) ++n;
  return n;
}

}  // namespace

void zvalidvarname(char *f, int n) {
  static const char numeric[] = "1234567890.-+E";
  if (zanynames()) return;
  const int t = int(ztrimlen(f, uint64_t(n > 0 ? n : 0)));
  if (t == 0 || f[0] == 'E') return;
  bool digit = false;
  for (int i = 0; i < t; ++i) {
    if (!std::memchr(numeric, f[i], sizeof numeric - 1)) return;
    digit = digit || (f[i] >= '0' && f[i] <= '9');
  }
  if (!digit) return;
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

// Names cut to the working width W; a repeated name gets the raised count of the name it
// repeats written at its end (over its last characters when W is reached). The reserved names
// stand before the first name, so that a name equal to one of them is numbered. Names that differ
// only in case repeat each other: a data set takes them as one variable, and would refuse the
// second. A name that grows takes a new block of POOL (its old one given back).
bool zuniquenames(char **names, int n, const char *const *reserved, int nreserved, ZPool *pool) {
  if (n <= 0 || !names) return false;
  int L = vxNameLengthGet();
  int M = 0;
  for (int i = 0; i < n; ++i) {
    const int l = int(zcstrlen(names[i]));
    if (l > M) M = l;
  }
  const int D = int(std::log10(float(n + nreserved + 1))) + 1;
  if (M + D < L) L = M + D;
  ZPool *tmp = vxPoolCreate(0, 1024, 0);
  struct Node {
    ZTreeNode tree;
    int32_t count;
    int32_t pad;
    char text[1];
  };
  constexpr int kOff = 32;
  static_assert(offsetof(Node, text) == kOff);
  ZTreeNode *root = nullptr;
  // A node holding NAME cut to the working width (on a character boundary).
  auto node = [&](const char *name, int &len, int &nb) {
    auto *p = static_cast<Node *>(zdesmemget(tmp, uint64_t(L) + 33, ZPOOL_TABLE));
    p->count = 1;
    std::memset(p->text, ' ', size_t(L));
    len = int(std::strlen(name));
    nb = int(zutf8cut(name, uint64_t(len), uint64_t(L)));
    std::memcpy(p->text, name, size_t(nb));
    p->text[nb] = 0;
    return p;
  };
  for (int r = 0; r < nreserved; ++r) {
    int len = 0, nb = 0;
    Node *p = node(reserved[r] ? reserved[r] : "", len, nb);
    if (nb > 0 && !ztrefind(&root, p, 0, kOff, &zstrfldcmpci))
      ztrebld(&root, &p->tree, 0, kOff, &zstrfldcmpci);
  }
  bool any = false;
  // The first name (the intercept's) is tested only against the reserved names.
  for (int i = 0; i < n; ++i) {
    int len = 0, nb = 0;
    Node *p = node(names[i] ? names[i] : "", len, nb);
    bool suffixed = false;
    int textlen = nb;
    if (i > 0 || nreserved > 0)
      for (Node *f;
           (f = reinterpret_cast<Node *>(ztrefind(&root, p, 0, kOff, &zstrfldcmpci))) != nullptr;) {
        const int k = ++f->count;
        p->count = k;
        const int nd = int(std::log10(float(k))) + 1;
        const int at = nb + nd <= L ? nb : int(zutf8cut(p->text, uint64_t(nb), uint64_t(L - nd)));
        char digits[16];
        vxStringPrintf(digits, sizeof digits, "%d", k);
        std::memcpy(p->text + at, digits, size_t(nd));
        p->text[at + nd] = 0;
        textlen = at + nd;
        suffixed = true;
      }
    if (suffixed) {
      if (textlen > len) {
        if (names[i]) zpoolfree(pool, names[i]);
        names[i] = static_cast<char *>(zdesmemget(pool, uint64_t(textlen) + 1, ZPOOL_LIST));
      }
      any = true;
    }
    if (names[i] && (suffixed || len > textlen))
      std::memcpy(names[i], p->text, size_t(textlen) + 1);
    ztrebld(&root, &p->tree, 0, kOff, &zstrfldcmpci);
  }
  vxPoolDelete(tmp);
  return any;
}

// The design's column names made unique against each other and the request's reserved names (the
// fixed columns of OUTEST=, the BY variables).
void zcolnamesunique(ZLevRequest *req) {
  ZDesign *d = req->design;
  if (d->ncolumns <= 0 || !d->colnames) return;
  if (zuniquenames(d->colnames, d->ncolumns, req->reserved, req->nreserved, zlevpool(req)))
    d->flagsB |= ZDES_SUFFIXED;
}

int zcolmatch(const ZDesign *a, int i, const ZDesign *b) {
  if (!a || !b || i < 0 || i >= a->ncolumns) return -1;
  const char *name = zcoltext(a->colnames, i), *label = zcoltext(a->collabels, i);
  for (int j = 0; j < b->ncolumns; ++j)
    if (std::strcmp(zcoltext(b->colnames, j), name) == 0 &&
        std::strcmp(zcoltext(b->collabels, j), label) == 0)
      return j;
  if (!*label || zlabelcount(a, label) != 1 || zlabelcount(b, label) != 1) return -1;
  for (int j = 0; j < b->ncolumns; ++j)
    if (std::strcmp(zcoltext(b->collabels, j), label) == 0) return j;
  return -1;
}

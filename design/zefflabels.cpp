// Level texts of design variables and the effect-label scheme of column labels.
//
// The parameterisation label of level j (from 1) of a CLASS variable: "OEFF%d" (code 1),
// "OREF%d" (3), "POLY%d" (4), "OPOLY%d" (5), "OORD%d" (8), "OBATH%d" (10), else the formatted
// level text trimmed. The numbered forms are 4 (or 5) characters plus the digits of j.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "design/levels/zlev.h"
#include "design/zcolnames.h"
#include "host/zfield.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"

namespace {

// Builds the texts that tell design columns apart. zefflabels gives a design variable its level
// texts, lengths and longest width, and zdesigncolnames later combines these with CLASS level
// labels into a label and a name for each column of the effects it handles. The label widths for
// design variables come from what zefflabels stored, so it has to run before zdesigncolnames. Both
// read a row of 0-based level numbers laid out with the effect's design variables first and its
// CLASS variables after them. zcolparmlabel works backwards, from a finished label to a short
// "name levels" text.
const char *zparamstem(int code) {
  switch (code) {
  case 1: return "OEFF";
  case 3: return "OREF";
  case 4: return "POLY";
  case 5: return "OPOLY";
  case 8: return "OORD";
  case 10: return "OBATH";
  default: return nullptr;
  }
}

// Decimal digits of m. The added half keeps exact powers of ten clear of a rounding error in the
// logarithm: 9 gives log10(9.5) = 0.98 and so 1, 10 gives log10(10.5) = 1.02 and so 2.
int zdigits(int m) { return int(std::log10(m + 0.5)) + 1; }

// Width of the labels of a CLASS variable with N levels.
int zparamwidth(const ZClassVar &cv) {
  // The highest level number has the most digits, so it alone fixes the width: code 1 with 12
  // levels gives 4 + 2 = 6.
  if (const char *s = zparamstem(cv.param)) return int(std::strlen(s)) + zdigits(cv.nlevels);
  int w = 0;
  for (int l = 0; l < cv.nlevels; ++l) {
    const int t = int(ztrimlen(cv.levels[l], uint64_t(cv.fmtwidth)));
    if (t > w) w = t;
  }
  return w;
}

// Writes the label of level L (0-based) at OUT (at most 32 characters for the numbered forms);
// returns its length.
int zparamlabel(const ZClassVar &cv, int l, char *out) {
  if (const char *s = zparamstem(cv.param)) {
    char buf[40];
    const int n = vxStringPrintf(buf, sizeof buf, "%s%d", s, l + 1);
    const int k = n < 32 ? n : 32;
    std::memcpy(out, buf, size_t(k));
    return k;
  }
  // A level text is not held to 32 characters and no terminator is written, so the caller's room
  // must come from zparamwidth or the format width.
  const int t = int(ztrimlen(cv.levels[l], uint64_t(cv.fmtwidth)));
  std::memcpy(out, cv.levels[l], size_t(t));
  return t;
}

// Asks the pool for at least one byte, so an empty text still gets storage of its own.
char *ztext(ZPool *pool, int room) { return static_cast<char *>(zdesmemget(pool, uint64_t(room > 0 ? room : 1), ZPOOL_LIST)); }

}  // namespace

// Fills the level texts once per design variable; a second call returns at once because leveltexts
// is already set. The order in which texts are put is the level number that zcollevtext later
// looks up, so members must stay in this order: numeric ones first, then each CLASS variable's
// levels.
void zefflabels(ZLevRequest *req, ZDesignVar *dv) {
  if (dv->leveltexts) return;
  const ZDesign *d = req->design;
  ZPool *pool = zlevpool(req);
  const int n = dv->nlevels;
  if (n <= 0) return;
  dv->leveltexts = static_cast<char **>(zdesmemget(pool, 8u * uint64_t(n), ZPOOL_TABLE));
  dv->leveltextlens = static_cast<int32_t *>(zdesmemget(pool, 4u * uint64_t(n), ZPOOL_TABLE));
  dv->longestlevel = 0;
  const bool coded = (d->flagsA & ZDES_CODED) != 0;
  int k = 0;
  auto put = [&](char *t, int len) {
    // The tables have nlevels entries; texts beyond that are dropped rather than written past the
    // end.
    if (k >= n) return;
    dv->leveltexts[k] = t;
    dv->leveltextlens[k++] = len;
    if (len > dv->longestlevel) dv->longestlevel = len;
  };
  switch (dv->type) {
  case 2:
    for (int m = 0; m < dv->nnum; ++m) {
      const ZVarDesc *hd = d->numvars[dv->num[m]].desc;
      const int len = hd ? hd->namelen : 0;
      char *t = ztext(pool, len);
      if (len) std::memcpy(t, hd->name, size_t(len));
      put(t, len);
    }
    for (int m = 0; m < dv->nclass; ++m) {
      const ZClassVar &cv = d->classvars[dv->cls[m]];
      // With ZDES_CODED set the last level gets no text: three levels give two.
      const int nl = coded ? cv.nlevels - 1 : cv.nlevels;
      const int nlen = cv.desc ? cv.desc->namelen : 0;
      const int room = nlen + 1 + zparamwidth(cv);
      for (int l = 0; l < nl; ++l) {
        char *t = ztext(pool, room + 32);
        if (nlen) std::memcpy(t, cv.desc->name, size_t(nlen));
        t[nlen] = ':';
        put(t, nlen + 1 + zparamlabel(cv, l, t + nlen + 1));
      }
    }
    break;
  case 3: {
    const ZSplineOpts *sp = dv->spline;
    // Leaving here keeps longestlevel at 0, which makes zcollevtext pass over the variable
    // altogether, blank included.
    if (!sp || sp->onecol) break;
    const int cols = sp->colspermember, dn = int(std::log10(cols + 0.5) + 1.0);
    for (int m = 0; m < dv->nnum; ++m) {
      const ZVarDesc *hd = d->numvars[dv->num[m]].desc;
      // The variable's name is needed only to tell several variables apart; a single one gives
      // just "1", "2" and so on.
      const int nlen = dv->nnum > 1 && hd ? hd->namelen : 0;
      for (int c = 1; c <= cols; ++c) {
        const int room = dn + (nlen ? nlen + 1 : 0);
        char *t = ztext(pool, room + 1);
        char buf[48];
        const int w = nlen ? vxStringPrintf(buf, sizeof buf, "%.*s:%d", nlen, hd->name, c)
                           : vxStringPrintf(buf, sizeof buf, "%d", c);
        const int len = w < room ? w : room;
        std::memcpy(t, buf, size_t(len));
        put(t, len);
      }
    }
    break;
  }
  case 5: {
    if (!dv->index || dv->index->levelvar < 0) break;
    const ZClassVar &cv = d->classvars[dv->index->levelvar];
    const int nl = coded ? cv.nlevels - 1 : cv.nlevels;
    for (int l = 0; l < nl; ++l) {
      char *t = ztext(pool, 33);
      put(t, zparamlabel(cv, l, t));
    }
    break;
  }
  default: break;
  }
}

// A count of 0 means every design variable, and list is then not read.
void zefflabelslist(ZLevRequest *req, int count, const int32_t *list) {
  ZDesign *d = req->design;
  if (!d->ndesignvars) return;
  const int n = count ? count : d->ndesignvars;
  for (int i = 0; i < n; ++i) zefflabels(req, &d->designvars[count ? list[i] : i]);
}

// Writes the level part of a label at out and returns its length, without a terminator. Each part
// takes one separator plus its text, which is what zcollabel reserves; a change to the separators
// here must be made in its width sums too.
int zcollevtext(ZDesign *d, const ZEffect *e, char *out, const uint32_t *row) {
  int p = 0;
  for (int i = 0; i < e->ndesvars; ++i) {
    const ZDesignVar &dv = d->designvars[e->desvars[i]];
    if (!dv.longestlevel) continue;
    out[p++] = ' ';
    const int L = int(row[i]);
    // A level beyond the table or without a text leaves only the blank already written.
    if (dv.leveltexts && L < dv.nlevels && dv.leveltexts[L]) {
      std::memcpy(out + p, dv.leveltexts[L], size_t(dv.leveltextlens[L]));
      p += dv.leveltextlens[L];
    }
  }
  for (int i = 0; i < e->nallclass; ++i) {
    const ZClassVar &cv = d->classvars[e->allclass[i]];
    if (cv.omitlabel) continue;
    // The first CLASS variable is always set off by a true blank, later ones by the design's own
    // separator character if it has one.
    out[p++] = i == 0 ? ' ' : char(d->blank ? d->blank : ' ');
    p += zparamlabel(cv, int(row[e->ndesvars + i]), out + p);
  }
  return p;
}

int zcollabellen(ZDesign *d, const ZEffect *e, const uint32_t *row) {
  int n = 0;
  for (int i = 0; i < e->ndesvars; ++i) {
    const ZDesignVar &dv = d->designvars[e->desvars[i]];
    n += 1;
    if (dv.leveltexts) n += dv.leveltextlens[row[i]];
  }
  for (int i = 0; i < e->nallclass; ++i) {
    const ZClassVar &cv = d->classvars[e->allclass[i]];
    if (cv.omitlabel) continue;
    const int L = int(row[e->ndesvars + i]);
    const double lg = std::log10(L + 1.5);
    switch (cv.param) {
    // One blank, a four-letter stem and the digits of level L + 1. For L = 9, log10(10.5)
    // truncates to 1, giving 7, the length of " OEFF10". The five-letter stems below add one more.
    case 1: case 3: case 4: case 8: n += int(lg) + 6; break;
    case 5: case 10: n += int(lg) + 7; break;
    default: n += 1 + int(ztrimlen(cv.levels[L], uint64_t(cv.fmtwidth)));
    }
  }
  return n;
}

// Delivers each CLASS level separately. Both output arrays are indexed by the CLASS variable's
// number in the design, not by its position in the effect, and the text put in buffers has no
// terminator.
void zcollevtextvar(ZDesign *d, const ZEffect *e, const uint32_t *row, char **buffers, const void **pointers) {
  for (int i = 0; i < e->nallclass; ++i) {
    const int v = e->allclass[i];
    const ZClassVar &cv = d->classvars[v];
    const int L = int(row[e->ndesvars + i]);
    if (zparamstem(cv.param)) {
      zparamlabel(cv, L, buffers[v]);
    } else if (cv.desc && cv.desc->type == 1) {
      // Numeric values are not copied: the pointer leads into the variable's own level table and
      // is good only as long as that table.
      pointers[v] = &static_cast<const ZLevRaw *>(cv.rawvalues)[L].v.num;
    } else {
      const ZLevRaw &r = static_cast<const ZLevRaw *>(cv.rawvalues)[L];
      if (r.len) std::memcpy(buffers[v], r.v.bytes, r.len);
    }
  }
}

// Makes label and name for each column of effect k; M is the longest name among the effects being
// labelled.
void zcollabel(ZDesign *d, ZPool *pool, int k, int M) {
  const ZEffect &e = d->effects[k];
  int DV = 0, CW = 0;
  for (int i = 0; i < e.ndesvars; ++i) DV += 1 + d->designvars[e.desvars[i]].longestlevel;
  for (int i = 0; i < e.nallclass; ++i) {
    const ZClassVar &cv = d->classvars[e.allclass[i]];
    if (!cv.omitlabel) CW += 1 + zparamwidth(cv);
  }
  // Widest possible label: the padded name plus, for each variable, a separator and its longest
  // text. All labels of the effect get this room, whatever their own levels need.
  const int T = M + (DV > 0 ? DV : 0) + (CW > 0 ? CW : 0);
  // Digits of the column count, one byte for the terminator, and the prefix, two characters for
  // "_X" by default. With 120 columns this is 2 + 2 + 2 = 6, just enough for "_X120".
  const int G = int(std::log10(e.ncols + 0.5)) + 2 + (d->genprefixlen ? d->genprefixlen : 2);
  for (int c = 0; c < e.ncols; ++c) {
    const int col = int(e.firstcol) + c;
    char *label = ztext(pool, T + 1);
    std::memset(label, ' ', size_t(T));
    const int nlen = int(zcstrlen(e.name));
    std::memcpy(label, e.name, size_t(nlen));
    // Under label mode 1 the levels start at the same position for every effect; otherwise they
    // follow the name directly.
    const int at = d->labelmode == 1 ? M : nlen;
    // One row of chosenwidth level numbers per column; without rows the label has no level part.
    const uint32_t *row = e.chosen ? e.chosen + int64_t(c) * e.chosenwidth : nullptr;
    int end = at;
    if (row) end += zcollevtext(d, &e, label + at, row);
    if (end < nlen) end = nlen;
    label[end] = 0;
    d->collabels[col] = label;
    if (end > d->longestlabel) d->longestlabel = end;
    char *name;
    int len;
    if (!d->namesfinal) {
      len = int(zutf8cut(label, uint64_t(end), 32));  // between two characters
      name = ztext(pool, len + 1);
      std::memcpy(name, label, size_t(len));
      len = int(vxTextTrim(nullptr, name, len));
      name[len] = 0;
    } else {
      name = ztext(pool, G);
      if (d->genprefixlen == 0)
        len = vxStringPrintf(name, G, "_X%d", c + 1);
      else
        len = vxStringPrintf(name, G, "%*s%d", d->genprefixlen - 1, d->genprefix, c + 1);
      if (len >= G) len = G - 1;
      name[len] = 0;
    }
    d->colnames[col] = name;
    if (len > d->longestname) d->longestname = len;
  }
}

// Restarts the longest widths, then names the columns of the listed effects, or of all when count
// is 0. Label mode 0 leaves everything else to zcolnames.
void zdesigncolnames(ZLevRequest *req, int count, const int32_t *list) {
  ZDesign *d = req->design;
  d->longestname = d->longestlabel = 0;
  if (d->labelmode == 0) {
    zcolnames(req);
    return;
  }
  ZPool *pool = zlevpool(req);
  const uint64_t n = uint64_t(d->ncolumns);
  d->colnames = n ? static_cast<char **>(zdesmemget(pool, 8 * n, ZPOOL_LIST)) : nullptr;
  d->collabels = n ? static_cast<char **>(zdesmemget(pool, 8 * n, ZPOOL_LIST)) : nullptr;
  const int m = count ? count : d->neffects;
  // The longest name must be known before any label is made, since it sets where the levels start
  // in label mode 1.
  int longest = 0;
  for (int i = 0; i < m; ++i) {
    const int l = int(zcstrlen(d->effects[count ? list[i] : i].name));
    if (l > longest) longest = l;
  }
  for (int i = 0; i < m; ++i) zcollabel(d, pool, count ? list[i] : i, longest);
}

// Rebuilds a column's label with single spacing after the name: "a" padded to five characters,
// then " x y", becomes "a x y". Returns the length, or 0 with an empty out when no such text
// applies; a cap of 0 or less leaves out untouched.
int zcolparmlabel(const ZDesign *d, int col, char *out, int cap) {
  if (cap <= 0) return 0;
  out[0] = 0;
  if (!d || !d->collabels || col < 0 || col >= d->ncolumns || !d->collabels[col]) return 0;
  const ZEffect *e = nullptr;
  for (int k = 0; k < d->neffects && !e; k++)
    if (col >= int(d->effects[k].firstcol) &&
        col < int(d->effects[k].firstcol) + d->effects[k].ncols)
      e = &d->effects[k];
  // Only effects made purely of CLASS variables qualify.
  if (!e || e->ndesvars || e->nallclass == 0 || !e->name) return 0;
  // The label is the name, padded to the longest name under one label mode, then the levels,
  // each after a blank: the padding goes.
  const char *label = d->collabels[col];
  const size_t nlen = std::strlen(e->name), llen = std::strlen(label);
  // The label must begin with the effect's name and go on past it, or the levels cannot be
  // located.
  if (llen <= nlen || std::strncmp(label, e->name, nlen) != 0) return 0;
  const char *levels = label + nlen;
  while (*levels == ' ') levels++;
  size_t rest = std::strlen(levels);
  while (rest > 0 && levels[rest - 1] == ' ') rest--;
  if (rest == 0) return 0;
  const int n = std::snprintf(out, size_t(cap), "%s %.*s", e->name, int(rest), levels);
  // snprintf returns the length it wanted, so a truncated result is first brought down to the cap
  // - 1 bytes really stored, then cut back to a whole character.
  const int len = int(zutf8cut(out, uint64_t(n < cap ? n : cap - 1), uint64_t(cap - 1)));
  out[len] = 0;
  return len;
}

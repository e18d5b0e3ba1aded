// Column-name records and the column-name list (zcolnames), built by the rule of names made from
// levels (zvalidname.cpp), and the small field routines of column names.
//
// A column name joins, for each member of the column's effect, the variable's name prefix with
// its level value (or the numbered name of a parameterised CLASS variable) made valid as a name,
// then the names of the effect's numeric factors, within the host's name length N. The label
// joins the members' variable labels and level labels and the factors' labels with " * ". All
// work fields are blank-padded; a join appends the trimmed second text to the trimmed first.
#include <cstring>

#include "design/levels/zlev.h"
#include "design/zcolnames.h"
#include "host/zfield.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"

namespace {

int zhostnamelen() {
  const int n = vxNameLengthGet();
  return n > 0 && n <= 32 ? n : 32;
}

int ztrim(const char *p, int len) { return int(ztrimlen(p, uint64_t(len > 0 ? len : 0))); }

void zblank(char *p, int len) { std::memset(p, ' ', size_t(len)); }

// Left-justifies FIELD within LEN and turns everything from its first NUL into blanks.
void zleftnul(char *field, int len) {
  zfldalign(field, uint32_t(len), 'l', nullptr, nullptr);
  for (int i = 0; i < len; ++i)
    if (field[i] == 0) {
      zblank(field + i, len - i);
      break;
    }
}

// Name-prefix count of a record within the host's name length N.
int zprefixcount(const ZLabelVar &r, int N) {
  const int L = r.namelimit > 0 ? (r.namelimit < N ? r.namelimit : N) : N;
  int p = r.cprefix;
  if (p < 0) {
    int f = r.nfl > 2 ? r.nfl : 2;
    p = L - (f < L ? f : L);
  }
  if (p != 0) {
    const int t = ztrim(r.name, N);
    p = int(zutf8cut(r.name, uint64_t(t), uint64_t(p)));
  }
  return p;
}

// Step 3 of zvalidname for one level text: the variable label (V characters), the separator
// and the level text (A characters) assembled in R.text and copied back into TEXT.
void zjoinlabel(ZLabelVar &r, char *text, int a, int v, int &s, const char *sep) {
  const int a0 = a, v0 = v;
  if (r.lprefix == -1 && v + a + s > 256) {
    if (a <= 128 - s) {
      if (v > 128) v = 256 - a - s;
    } else if (v <= 128) {
      a = 256 - v - s;
    } else {
      a = 128 - s;
      v = 128;
    }
  }
  while (v + a + s > 256) {
    if (v >= a) {
      if (v > 8) --v;
      if (a >= v && a > 8) --a;
    } else if (a > 8) {
      --a;
    }
    if (s > v && s > a && s >= 9) --s;
  }
  // The cuts fall between the characters of a UTF-8 text.
  v = int(zutf8cut(r.label, uint64_t(v0), uint64_t(v)));
  a = int(zutf8cut(text, uint64_t(a0), uint64_t(a)));
  zblank(r.text, 256);
  std::memcpy(r.text, r.label, size_t(v));
  std::memcpy(r.text + v, sep, size_t(s));
  std::memcpy(r.text + v + s, text, size_t(a));
  std::memcpy(text, r.text, 256);
}

// The numbered parameterisation name and label of level K (from 1), or false for codes that
// use the level's own value.
bool zparamtext(int code, int k, char *name, char *label) {
  const char *stem;
  switch (code) {
  case 1: stem = "OEFF"; break;
  case 3: stem = "OREF"; break;
  case 4: stem = "POLY"; break;
  case 5: stem = "OPOLY"; break;
  case 8: stem = "OORD"; break;
  case 10: stem = "OBATH"; break;
  case 0: case 2: case 7: case 9: return false;
  default:
    zblank(name, 32);
    zblank(label, 256);
    return true;
  }
  zblank(name, 32);
  zblank(label, 256);
  char buf[48];
  int n = vxStringPrintf(buf, sizeof buf, "%s%d", stem, k);
  std::memcpy(name, buf, size_t(n < 32 ? n : 32));
  n = vxStringPrintf(buf, sizeof buf, "%s %d", stem, k);
  std::memcpy(label, buf, size_t(n));
  return true;
}

void zcopyfield(char *dst, int dlen, const char *src, int slen) {
  zblank(dst, dlen);
  if (src && slen > 0) std::memcpy(dst, src, size_t(zutf8cut(src, uint64_t(slen), uint64_t(dlen))));
}

// Level records of one variable from COUNT texts, laid out in LV (zero-filled, COUNT records).
void zlevelrecords(ZLabelVar &r, ZLabelLevel *lv, int count, char *const *texts,
                   const int32_t *lens, int width) {
  if (count <= 0) return;
  for (int k = 0; k < count; ++k) {
    ZLabelLevel &l = lv[k];
    const int len = lens ? lens[k] : width;
    zcopyfield(l.cls, 32, texts ? texts[k] : nullptr, len);
    zcopyfield(l.label, 256, texts ? texts[k] : nullptr, len);
    std::memcpy(l.codename, l.cls, 32);
    std::memcpy(l.codelabel, l.label, 256);
    zblank(l.namepart, 32);
    l.owner = &r;
    l.next = k + 1 < count ? &lv[k + 1] : nullptr;
  }
  r.levels = lv;
}

// N zero-filled column-name records at R made ready: blank fields, no prefix lengths.
void zlabelvarinit(ZLabelVar *r, int n) {
  const int N = zhostnamelen();
  for (int i = 0; i < n; ++i) {
    zblank(r[i].name, N);
    zblank(r[i].text, 256);
    zblank(r[i].label, 256);
    r[i].cprefix = r[i].lprefix = -1;
  }
}

}  // namespace

ZLabelVar *zlabelvarnew(int n, ZPool *pool) {
  if (n <= 0) return nullptr;
  auto *r =
      static_cast<ZLabelVar *>(zdesmemget(pool, sizeof(ZLabelVar) * uint64_t(n), ZPOOL_WORKREC));
  zlabelvarinit(r, n);
  return r;
}

void zvalidname(ZLabelVar *recs, int count) {
  const int N = zhostnamelen();
  for (int i = 0; i < count; ++i) {
    ZLabelVar &r = recs[i];
    if (r.numeric && r.levels) {
      int s = 256;
      for (ZLabelLevel *l = r.levels; l; l = l->next) {
        int b = 0;
        while (b < 256 && l->label[b] == ' ') ++b;
        if (b < s) s = b;
      }
      if (s > 0 && s < 256)
        for (ZLabelLevel *l = r.levels; l; l = l->next) {
          std::memmove(l->label, l->label + s, size_t(256 - s));
          zblank(l->label + 256 - s, s);
        }
    }
    const int p = zprefixcount(r, N);
    for (ZLabelLevel *l = r.levels; l; l = l->next) {
      const int a = ztrim(l->label, 256);
      const int b = l->codelabel[0] ? ztrim(l->codelabel, 256) : 0;
      int v = ztrim(r.label, 256);
      if (r.lprefix >= 0 && v > r.lprefix) v = r.lprefix;
      const char *sep = "";
      int s = 0;
      if (v > 0) {
        sep = r.sepnv ? r.sepnv : " ";
        s = r.sepnv ? r.sepnvlen : 1;
      }
      zjoinlabel(r, l->label, a, v, s, sep);
      zjoinlabel(r, l->codelabel, b, v, s, sep);
      if (l->codename[0]) {
        zleftnul(l->codename, N);
        zvalidvarname(l->codename, N);
      }
      char work[32];
      std::memcpy(work, l->cls, size_t(N));
      zleftnul(work, N);
      zvalidvarname(work, N);
      zblank(l->namepart, 32);
      std::memcpy(l->namepart, r.name, size_t(p));
      const int t = ztrim(work, N);
      std::memcpy(l->namepart + p, work, size_t(zutf8cut(work, uint64_t(t), uint64_t(N - p))));
      vxTextTrim(nullptr, l->namepart, N);
    }
  }
}

void zlabeffbuild(ZLabelEffect *recs, int count) {
  const int N = zhostnamelen();
  for (int i = 0; i < count; ++i) {
    ZLabelEffect &E = recs[i];
    char A[32], B[32], LA[256], LB[256];
    zblank(A, N);
    zblank(B, N);
    zblank(LA, 256);
    zblank(LB, 256);
    const char *sep = E.sepint ? E.sepint : " * ";
    const int slen = E.sepint ? E.sepintlen : 3;
    for (int m = 0; m < E.nclass; ++m) {
      const ZLabelLevel *V = E.classlevels[m];
      if (!V) continue;
      const ZLabelVar *W = V->owner;
      if (m < E.nouter) {
        char piece[32];
        zblank(piece, N);
        const int p = zprefixcount(*W, N);
        std::memcpy(piece, W->name, size_t(p));
        const int t = ztrim(V->codename, N);
        std::memcpy(piece + p, V->codename,
                    size_t(zutf8cut(V->codename, uint64_t(t), uint64_t(N - p))));
        zfldjoinsep(A, piece, N, N, "", 0);
        zfldjoinsep(LA, V->codelabel, 256, 256, sep, slen);
      } else {
        zfldjoinsep(A, V->namepart, N, N, "", 0);
        zfldjoinsep(LA, V->label, 256, 256, sep, slen);
      }
    }
    for (int f = 0; f < E.nquant; ++f) {
      const ZLabelQuant *Q = E.quants[f];
      const int room = N - (ztrim(A, N) + ztrim(B, N)) - (E.nquant - f - 1);
      if (room > 0) zfldjoinsep(B, Q->name, N, room, "", 0);
      const bool useLabel = !zmemallis(' ', Q->label, 256) || (E.nquant <= 1 && E.nclass == 0);
      if (useLabel) zfldjoinsep(LB, Q->label, 256, 256, sep, slen);
      else zfldjoinsep(LB, Q->name, 256, N, sep, slen);
    }
    zblank(E.name, 32);
    zblank(E.label, 256);
    const char *n1 = E.quantfirst ? B : A, *n2 = E.quantfirst ? A : B;
    const char *l1 = E.quantfirst ? LB : LA, *l2 = E.quantfirst ? LA : LB;
    zfldjoinsep(E.name, n1, N, N, "", 0);
    zfldjoinsep(E.name, n2, N, N, "", 0);
    zfldjoinsep(E.label, l1, 256, 256, "", 0);
    zfldjoinsep(E.label, l2, 256, 256, sep, slen);
  }
}

namespace {

// Level records that design variable or CLASS variable I (after the NDV design variables) has:
// its level count where it has level texts, else 0.
int zlevelcount(const ZDesign *d, int i) {
  const int ndv = d->ndesignvars;
  if (i < ndv)
    return d->designvars[i].nlevels > 0 && d->designvars[i].leveltexts ? d->designvars[i].nlevels
                                                                       : 0;
  const ZClassVar &cv = d->classvars[i - ndv];
  return cv.nlevels >= 1 && cv.desc ? cv.nlevels : 0;
}

// The work records of zcolnames (variables, their level records, numeric factors, columns and
// each column's member lists): one zero-filled block of the task pool, carved in the order they
// are made and let go at the end.
struct ZColWork {
  uint8_t *block;
  uint8_t *at;

  void *take(uint64_t n) {
    void *p = at;
    at += (n + 7) & ~uint64_t(7);
    return p;
  }
};

ZColWork zcolworknew(const ZDesign *d) {
  const int nv = d->ndesignvars + d->nclass;
  uint64_t bytes = sizeof(ZLabelVar) * uint64_t(nv) + ((4u * uint64_t(nv) + 7) & ~uint64_t(7)) +
                   sizeof(ZLabelQuant) * uint64_t(d->nnum) +
                   sizeof(ZLabelEffect) * uint64_t(d->ncolumns);
  for (int i = 0; i < nv; ++i) bytes += sizeof(ZLabelLevel) * uint64_t(zlevelcount(d, i));
  for (int k = 0; k < d->neffects; ++k) {
    const ZEffect &e = d->effects[k];
    bytes +=
        8u * uint64_t(e.ncols > 0 ? e.ncols : 0) * uint64_t(e.ndesvars + e.nallclass + e.ncont);
  }
  auto *block = static_cast<uint8_t *>(zdesmemget(zdespool(), bytes, ZPOOL_TABLE));
  return {block, block};
}

// The records of the design variables and then the CLASS variables, with their level records
// (NLEVELS: how many each has); a CLASS variable's levels take their parameterised names.
void zcolvarrecs(const ZDesign *d, int N, ZLabelVar *vars, int32_t *nlevels, ZColWork &w) {
  const int ndv = d->ndesignvars;
  for (int i = 0; i < ndv; ++i) {
    ZLabelVar &r = vars[i];
    const ZDesignVar &dv = d->designvars[i];
    zcopyfield(r.name, N, dv.name, dv.namelen);
    zcopyfield(r.label, 256, dv.name, dv.namelen);
    r.nfl = 0;
    r.cprefix = r.lprefix = -1;
    nlevels[i] = zlevelcount(d, i);
    if (nlevels[i])
      zlevelrecords(r,
                    static_cast<ZLabelLevel *>(w.take(sizeof(ZLabelLevel) * uint64_t(dv.nlevels))),
                    dv.nlevels, dv.leveltexts, dv.leveltextlens, 0);
  }
  for (int v = 0; v < d->nclass; ++v) {
    ZLabelVar &r = vars[ndv + v];
    const ZClassVar &cv = d->classvars[v];
    nlevels[ndv + v] = zlevelcount(d, ndv + v);
    if (!nlevels[ndv + v]) continue;
    const ZVarDesc *hd = cv.desc;
    zcopyfield(r.name, N, hd->name, hd->namelen);
    if (hd->labellen > 0) zcopyfield(r.label, 256, hd->label, hd->labellen);
    else zcopyfield(r.label, 256, hd->name, hd->namelen);
    r.nfl = (hd->fmtnamelen || hd->fmtnamelen2) ? hd->fmtwidth : 0;
    r.cprefix = cv.cprefix;
    r.lprefix = cv.lprefix;
    zlevelrecords(r, static_cast<ZLabelLevel *>(w.take(sizeof(ZLabelLevel) * uint64_t(cv.nlevels))),
                  cv.nlevels, cv.levels, nullptr, cv.fmtwidth);
    int k = 1;
    for (ZLabelLevel *l = r.levels; l; l = l->next, ++k) zparamtext(cv.param, k, l->codename, l->codelabel);
  }
}

// The record of each column of each effect: its members' level records (by the column's row of
// chosen levels) and numeric factors.
void zcoleffrecs(const ZDesign *d, const ZLabelVar *vars, const int32_t *nlevels,
                 ZLabelQuant *quants, ZLabelEffect *effs, ZColWork &w) {
  const int ndv = d->ndesignvars;
  for (int k = 0; k < d->neffects; ++k) {
    const ZEffect &e = d->effects[k];
    const int nclass = e.ndesvars + e.nallclass;
    for (int c = 0; c < e.ncols; ++c) {
      ZLabelEffect &E = effs[e.firstcol + uint32_t(c)];
      zblank(E.name, 32);
      zblank(E.label, 256);
      if (d->labelseplen) {
        E.sepint = d->labelsep;
        E.sepintlen = d->labelseplen - 1;
      }
      E.nclass = nclass;
      E.nquant = e.ncont;
      E.nouter = nclass - e.nnested;
      E.classlevels = nclass ? static_cast<ZLabelLevel **>(w.take(8u * uint64_t(nclass))) : nullptr;
      E.quants = e.ncont ? static_cast<ZLabelQuant **>(w.take(8u * uint64_t(e.ncont))) : nullptr;
      const uint32_t *row = e.chosen ? e.chosen + int64_t(c) * e.chosenwidth : nullptr;
      for (int m = 0; m < nclass && row; ++m) {
        const int v = m < e.ndesvars ? e.desvars[m] : ndv + e.allclass[m - e.ndesvars];
        // zlevelrecords lays a variable's level records out as one array in list order: the
        // row's level is found by index (a walk down the list costs levels^2 over the columns).
        E.classlevels[m] =
            vars[v].levels && row[m] < uint32_t(nlevels[v]) ? vars[v].levels + row[m] : nullptr;
      }
      for (int f = 0; f < e.ncont; ++f) E.quants[f] = &quants[e.cont[f]];
    }
  }
}

// The design's column names and labels from the column records (the intercept's "Intercept"),
// in POOL; N the host's name length.
void zcolstore(ZDesign *d, const ZLabelEffect *effs, ZPool *pool, int N) {
  const int ncol = d->ncolumns;
  if (ncol == 0) {
    d->colnames = d->collabels = nullptr;
    return;
  }
  d->colnames = static_cast<char **>(zdesmemget(pool, 8u * uint64_t(ncol), ZPOOL_LIST));
  d->collabels = static_cast<char **>(zdesmemget(pool, 8u * uint64_t(ncol), ZPOOL_LIST));
  for (int i = 0; i < ncol; ++i) {
    const bool icpt = i == 0 && !(d->flagsA & ZDES_NOINT);
    const char *src = icpt ? "Intercept" : effs[i].name;
    int len = icpt ? 9 : ztrim(effs[i].name, 32);
    char *name = static_cast<char *>(zdesmemget(pool, uint64_t(len) + 2, ZPOOL_LIST));
    std::memcpy(name, src, size_t(len));
    if (len) len = int(vxTextTrim(nullptr, name, len));
    if (!icpt) len = zvalidcolname(name, len, N);
    name[len] = 0;
    d->colnames[i] = name;
    src = icpt ? name : effs[i].label;
    const int llen = icpt ? len : ztrim(effs[i].label, 256);
    char *label = static_cast<char *>(zdesmemget(pool, uint64_t(llen) + 1, ZPOOL_LIST));
    std::memcpy(label, src, size_t(llen));
    label[llen] = 0;
    d->collabels[i] = label;
    if (len > d->longestname) d->longestname = len;
    if (llen > d->longestlabel) d->longestlabel = llen;
  }
}

}  // namespace

int zcolnames(ZLevRequest *req) {
  ZDesign *d = req->design;
  const int N = zhostnamelen();
  const int nv = d->ndesignvars + d->nclass;
  const int ncol = d->ncolumns;
  ZColWork w = zcolworknew(d);
  ZLabelVar *vars =
      nv > 0 ? static_cast<ZLabelVar *>(w.take(sizeof(ZLabelVar) * uint64_t(nv))) : nullptr;
  zlabelvarinit(vars, nv);
  auto *nlevels = static_cast<int32_t *>(w.take(4u * uint64_t(nv)));
  zcolvarrecs(d, N, vars, nlevels, w);
  ZLabelQuant *quants =
      d->nnum ? static_cast<ZLabelQuant *>(w.take(sizeof(ZLabelQuant) * uint64_t(d->nnum)))
              : nullptr;
  for (int i = 0; i < d->nnum; ++i) {
    const ZVarDesc *hd = d->numvars[i].desc;
    zcopyfield(quants[i].name, 32, hd ? hd->name : nullptr, hd ? hd->namelen : 0);
    zcopyfield(quants[i].label, 256, hd ? hd->label : nullptr, hd ? hd->labellen : 0);
  }
  auto *effs =
      ncol ? static_cast<ZLabelEffect *>(w.take(sizeof(ZLabelEffect) * uint64_t(ncol))) : nullptr;
  zcoleffrecs(d, vars, nlevels, quants, effs, w);
  for (int i = 0; i < nv; ++i) zvalidname(&vars[i], 1);
  zlabeffbuild(effs, ncol);
  zcolstore(d, effs, zlevpool(req), N);
  zpoolfree(zdespool(), w.block);
  return 0;
}

void zcolnamesuffix(ZLabelEffect *recs, int count, int length, const char *suffix, int slen, int mode) {
  const int N = zhostnamelen();
  const int L = length < 1 ? N : (length < 32 ? length : 32);
  for (int i = 0; i < count; ++i) {
    char *n = recs[i].name;
    const int t = ztrim(n, L);
    int at;
    if (mode == 0) at = t + slen < L ? t : L - slen;
    else at = t - slen;
    if (at < 0) at = 0;
    const int k = slen < L - at ? slen : L - at;
    std::memcpy(n + at, suffix, size_t(k));
  }
}

int zlabvardump(ZLabelVar *recs, int count) {
  const int N = zhostnamelen();
  for (int i = 0; i < count; ++i) {
    const ZLabelVar &r = recs[i];
    vxLogPrintf("%.*s", 51, "---------------------------------------------------");
    vxLogPrintf("name     = %.*s.", N, r.name);
    vxLogPrintf("reflev   = %.*s.", N, r.reflev);
    vxLogPrintf("label    = %.*s.", ztrim(r.label, 256), r.label);
    vxLogPrintf("nfl      = %d.", r.nfl);
    vxLogPrintf("nflen    = %d.", r.nflen);
    vxLogPrintf("cprefix  = %d.", r.cprefix);
    vxLogPrintf("lprefix  = %d.", r.lprefix);
    vxLogPrintf("sepnv    = %.*s.", r.sepnv ? r.sepnvlen : 0, r.sepnv ? r.sepnv : "");
    vxLogPrintf("order    = %c.", r.order ? r.order : ' ');
    vxLogPrintf("varnum   = %d.", r.varnum);
    vxLogPrintf("nclasses = %d.", r.nclasses);
    vxLogPrintf("classnum = %d.", r.classnum);
    vxLogPrintf("index    = %d.", r.index);
    vxLogPrintf("numeric  = %d.", int(r.numeric));
    vxLogPrintf("reflevfound= %d.", int(r.reflevfound));
    vxLogPrintf("firstinfun= %d.", int(r.firstinfun));
    vxLogPrintf("orthcoding= %d.", int(r.orthcoding));
    for (const ZLabelLevel *l = r.levels; l; l = l->next) {
      vxLogPrintf("%.*s", 51, "---------------------------------------------------");
      vxLogPrintf("  class    = %.*s.", N, l->cls);
      vxLogPrintf("  label    = %.*s.", ztrim(l->label, 256), l->label);
      vxLogPrintf("  freq     = %g.", l->freq);
      vxLogPrintf("   addflag = %d.", int(l->addflag));
      vxLogPrintf("  next     = %p.", static_cast<const void *>(l->next));
    }
  }
  vxLogPrintf("%.*s", 51, "---------------------------------------------------");
  return 0;
}

int zlabeffdump(ZLabelEffect *recs, int count) {
  const int N = zhostnamelen();
  const char *rule = "---------------------------------------------------";
  if (count > 1) {
    vxLogPrintf("%s", rule);
    vxLogPrintf("Name (func num,effect num,nways) -> vars -> levels");
    vxLogPrintf("%s", rule);
  }
  for (int i = 0; i < count; ++i) {
    const ZLabelEffect &E = recs[i];
    if (E.nclass) {
      vxLogPrintf("CLASS: %.*s (%d,%d,%d) ->", N, E.name, E.funcnum, E.effectnum, E.nclass);
      for (int m = 0; m < E.nclass; ++m)
        if (E.classlevels[m])
          vxLogPrintf("  %.*s -> %.*s", N, E.classlevels[m]->owner->name, N, E.classlevels[m]->cls);
    }
    if (E.nquant) {
      vxLogPrintf("QUANT: %.*s (%d,%d,%d) ->", N, E.name, E.funcnum, E.effectnum, E.nquant);
      for (int f = 0; f < E.nquant; ++f) vxLogPrintf("  %.*s", N, E.quants[f]->name);
    }
    vxLogPrintf("sepint   = %.*s.", E.sepint ? E.sepintlen : 3, E.sepint ? E.sepint : " * ");
  }
  if (count > 1) vxLogPrintf("%s", rule);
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
  // As much of the text as fits, cut between the characters of a UTF-8 text.
  const int n = at < flen ? int(zutf8cut(text, uint64_t(t), uint64_t(flen - at))) : 0;
  if (n > 0) std::memcpy(field + at, text, size_t(n));
  return n;
}

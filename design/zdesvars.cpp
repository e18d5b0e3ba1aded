// Table routines of the design description: finding and adding CLASS and numeric variables,
// and removing repeats from an index list.
#include <cstring>

#include "design/zdesign.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"

// Width setting: positive, that width; 0, sixteen; -1 the variable's own width: its format
// width when a format is attached, else its length (character) or 12 (numeric).
int zclassvarwidth(const ZDesign *design, const ZVarDesc *desc) {
  if (design->fmtwidthsetting > 0) return design->fmtwidthsetting;
  if (design->fmtwidthsetting == 0 || !desc) return 16;
  if (desc->fmtnamelen == 0 && desc->fmtnamelen2 == 0) return desc->type == 2 ? desc->defwidth : 12;
  return desc->fmtwidth;
}

int zclassvarfind(ZDesign *design, int32_t varnum) {
  for (int i = 0; i < design->nclass; ++i) {
    const ZVarDesc *d = design->classvars[i].desc;
    if (d && d->varnum == varnum) return i;
  }
  return -1;
}

int zclassvarany(ZDesign *design, int n, const int32_t *varnums) {
  for (int i = 0; i < design->nclass; ++i) {
    const ZVarDesc *d = design->classvars[i].desc;
    if (!d) continue;
    for (int k = 0; k < n; ++k)
      if (varnums[k] == d->varnum) return 1;
  }
  return 0;
}

// The count is not used (callers pass 1): one variable is added when the table lacks it.
void zclassvaradd(ZDsReader *ds, ZDesign *design, int, const int32_t *varnum) {
  if (*varnum <= 0 || zclassvarfind(design, *varnum) >= 0) return;
  const int n = design->nclass;
  auto *t = static_cast<ZClassVar *>(zdesalloc(sizeof(ZClassVar) * uint64_t(n + 1), ZPOOL_TABLE));
  if (!t) return;
  if (n) std::memcpy(t, design->classvars, sizeof(ZClassVar) * size_t(n));
  zdesfree(design->classvars);
  design->classvars = t;
  ZClassVar &cv = t[n];
  vxVarDescGet(ds, *varnum, &cv.desc);
  if (cv.desc) cv.desc->varnum = *varnum;
  cv.fmtwidth = zclassvarwidth(design, cv.desc);
  cv.valueoffset = design->totalwidth;
  design->totalwidth += cv.fmtwidth;
  if (cv.fmtwidth > design->widest) design->widest = cv.fmtwidth;
  design->nclass = n + 1;
}

// Gives each positive entry of VARNUMS its numeric-table index in INDICES (existing records
// first, new ones appended in order of appearance). Returns 1 when a character variable was
// met (its entry stays positive), else 0.
int zcontvarsadd(ZDsReader *ds, ZDesign *design, int n, int32_t *varnums, int32_t *indices) {
  int next = design->nnum, k = 0, found = 0;
  for (int i = 0; i < n; ++i) {
    if (varnums[i] <= 0) continue;
    int idx = -1;
    for (int j = 0; j < design->nnum; ++j) {
      const ZVarDesc *d = design->numvars[j].desc;
      if (d && d->varnum == varnums[i]) { idx = j; break; }
    }
    if (idx >= 0) {
      indices[k++] = idx;
      varnums[i] = 0;
    } else {
      indices[k++] = next++;
      ++found;
    }
  }
  if (!found) return 0;
  const int old = design->nnum;
  auto *t = static_cast<ZContVar *>(zdesalloc(sizeof(ZContVar) * uint64_t(old + found), ZPOOL_TABLE));
  if (!t) return 0;
  if (old) std::memcpy(t, design->numvars, sizeof(ZContVar) * size_t(old));
  zdesfree(design->numvars);
  design->numvars = t;
  design->nnum = old + found;
  int rec = old, character = 0;
  for (int i = 0; i < n; ++i) {
    if (varnums[i] <= 0) continue;
    ZContVar &cv = t[rec];
    cv.desc = nullptr;
    vxVarDescGet(ds, varnums[i], &cv.desc);
    if (cv.desc && cv.desc->type == 1) {
      cv.desc->varnum = varnums[i];
      varnums[i] = 0;
      ++rec;
    } else {
      character = 1;   // the record is reused by the next variable
    }
  }
  return character;
}

int zuniqints(int32_t *list, int n) {
  if (n < 1) return 0;
  for (int i = 0; i < n; ++i) {
    if (list[i] == -1) continue;
    for (int j = i + 1; j < n; ++j)
      if (list[j] == list[i]) list[j] = -1;
  }
  int k = 0;
  for (int i = 0; i < n; ++i)
    if (list[i] != -1) list[k++] = list[i];
  return k;
}

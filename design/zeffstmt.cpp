// EFFECT statements of the design build: the counting pass checks each statement and counts the
// design variables it makes; the building pass fills one ZDesignVar per design variable. Built
// here: CLASS-member sets (type 1), collections (type 2) and CLASS variables with grouping
// variables (type 5). Splines (type 3) and polynomials (type 4) are refused with an internal-error
// line and return code 1012.
//
// A statement is a ZStmtNode named "EFFECT" in the step's chain. Slots: 1 name (text chain),
// 2 type, 3 variables, 4 weight variables (type 1), 14 separator text, 22 option, 23 grouping
// variables, 24 a second CLASS variable, 25 a numeric variable (type 5). Switches: 1 natural
// (kept by type 5), 4 separator given, 8 and 9 kept by type 1.
#include <cstring>

#include "design/zdesign.h"
#include "design/zdesignbuild.h"
#include "design/zlevel.h"
#include "host/zstmt.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"

namespace {

bool zeffisstmt(const ZStmtNode *n) { return std::memcmp(n->name, "EFFECT ", 7) == 0; }

// The statement's name (slot 1, first text of its chain).
void zeffstmtname(const ZStmtNode *n, const char **name, int *len) {
  const ZStmtSlot *s = zstmtslot(n, 1);
  const uint8_t *t = nullptr;
  uint32_t l = 0;
  if (s && s->ptr) zleveltextget(static_cast<const ZTextChain *>(s->ptr), 0, &t, &l);
  *name = t ? reinterpret_cast<const char *>(t) : "";
  *len = int(l);
}

// Slot K as a list of variable numbers: count and array (null when not given).
int32_t *zefflist(const ZStmtNode *n, int k, int *count) {
  const ZStmtSlot *s = zstmtslot(n, k);
  *count = s ? s->value.list.count : 0;
  return s ? static_cast<int32_t *>(s->ptr) : nullptr;
}

int zeffrc(ZDesign *d, int rc) {
  if (d->rc < rc) d->rc = rc;
  return 1;
}

char *zeffcopy(const char *t, int len) {
  auto *s = static_cast<char *>(zdesalloc(uint64_t(len) + 1, 0x3004));
  std::memcpy(s, t, size_t(len));
  s[len] = 0;
  return s;
}

void zeffvarmsg(ZDsReader *ds, int number, int32_t varnum) {
  ZVarDesc *desc = nullptr;
  vxVarDescGet(ds, varnum, &desc);
  vxMessageIssue(174, number, int(desc ? desc->namelen : 0), desc && desc->name ? desc->name : "");
}

// Numeric members: the numeric-table indices of VARS (N); a character variable among them is
// refused with 174/25 naming it (1).
int zeffnumeric(ZDsReader *ds, ZDesign *d, const int32_t *vars, int n, int32_t **out, int *count) {
  auto *work = static_cast<int32_t *>(zdesalloc(4u * uint64_t(n > 0 ? n : 1), 0x3004));
  auto *idx = static_cast<int32_t *>(zdesalloc(4u * uint64_t(n > 0 ? n : 1), 0x3006));
  std::memcpy(work, vars, 4u * size_t(n));
  int k = 0;
  for (int i = 0; i < n; ++i) k += work[i] > 0;
  const int bad = zcontvarsadd(ds, d, n, work, idx);
  if (bad)
    for (int i = 0; i < n; ++i)
      if (work[i] > 0) zeffvarmsg(ds, 25, work[i]);
  zdesfree(work);
  *out = idx;
  *count = k;
  return bad;
}

// Counting pass: the design variables of every statement, or -1 after a failure.
int zeffcount(ZDesign *d, const ZStmtNode *head, int *nstmts, int *ngrouped) {
  int total = 0;
  *nstmts = *ngrouped = 0;
  for (const ZStmtNode *n = head; n; n = n->next) {
    if (!zeffisstmt(n)) continue;
    const char *name;
    int len, count;
    zeffstmtname(n, &name, &len);
    int32_t *vars = zefflist(n, 3, &count);
    if (!vars || count < 1) {
      vxMessageIssue(174, 67, len, name);
      zeffrc(d, 3000);
      return -1;
    }
    const_cast<ZStmtSlot *>(zstmtslot(n, 3))->value.list.count = zuniqints(vars, count);
    const int type = int(zstmtnum(n, 2, 0));
    if (type == 3 || type == 4) {
      vxInternalErrorLog("spline and polynomial EFFECT statements are not built in this module");
      zeffrc(d, 1012);
      return -1;
    }
    if (type == 5) {
      int g = 0;
      zefflist(n, 23, &g);
      if (g > 1 || zstmtslot(n, 25)) ++*ngrouped;
    }
    ++total;
    ++*nstmts;
  }
  return total;
}

// Type 1: a set of CLASS variables, optionally weighted. 0, or 1 after a failure.
int zeffclassset(ZDsReader *ds, ZDesign *d, const ZStmtNode *n, ZDesignVar &dv, int32_t *vars, int count,
                 const char *name, int len) {
  dv.switches[0] = zstmtswitch(n, 8);
  dv.switches[1] = zstmtswitch(n, 9);
  int nw = 0;
  int32_t *weights = zefflist(n, 4, &nw);
  if (weights && nw != count) {
    vxMessageIssue(174, 23, len, name);
    return zeffrc(d, 1012);
  }
  bool bad = false;
  for (int i = 0; i < count; ++i)
    if (zclassvarfind(d, vars[i]) < 0) {
      zeffvarmsg(ds, 24, vars[i]);
      bad = true;
    }
  if (bad) return zeffrc(d, 1012);
  dv.nclass = count;
  dv.cls = static_cast<int32_t *>(zdesalloc(4u * uint64_t(count), 0x3006));
  for (int i = 0; i < count; ++i) {
    dv.cls[i] = zclassvarfind(d, vars[i]);
    d->classvars[dv.cls[i]].missingignored = 1;
  }
  if (weights) {
    if (zeffnumeric(ds, d, weights, nw, &dv.num, &dv.nnum)) return zeffrc(d, 1012);
    dv.hasweights = 1;
  }
  dv.membervalues = zdesalloc(8u * uint64_t(count), 0x3006);
  return 0;
}

// Type 2: a collection; CLASS variables are CLASS members, the others numeric members.
int zeffcollection(ZDsReader *ds, ZDesign *d, ZDesignVar &dv, int32_t *vars, int count) {
  auto *cls = static_cast<int32_t *>(zdesalloc(4u * uint64_t(count), 0x3006));
  auto *others = static_cast<int32_t *>(zdesalloc(4u * uint64_t(count), 0x3006));
  int nc = 0, no = 0;
  for (int i = 0; i < count; ++i) {
    const int c = zclassvarfind(d, vars[i]);
    if (c >= 0) cls[nc++] = c;
    else others[no++] = vars[i];
  }
  dv.nclass = nc;
  dv.cls = cls;
  const int bad = zeffnumeric(ds, d, others, no, &dv.num, &dv.nnum);
  zdesfree(others);
  return bad ? zeffrc(d, 1012) : 0;
}

// Type 5: a CLASS variable with grouping variables.
int zeffgrouped(ZDsReader *ds, ZDesign *d, const ZStmtNode *n, ZDesignVar &dv, const int32_t *vars,
                const char *name, int len) {
  int ng = 0, n24 = 0;
  int32_t *groups = zefflist(n, 23, &ng);
  int32_t *second = zefflist(n, 24, &n24);
  if (!second || n24 < 1) {
    vxMessageIssue(174, 76, len, name);
    return zeffrc(d, 1012);
  }
  if (!groups || ng < 1) {
    vxMessageIssue(174, 75, len, name);
    return zeffrc(d, 1012);
  }
  auto *ix = static_cast<ZIndexSpec *>(zdesalloc(sizeof(ZIndexSpec), 0x3006));
  ix->base = int32_t(zstmtnum(n, 22, 1));
  ix->nkeys = ng;
  ix->keys = static_cast<int32_t *>(zdesalloc(4u * uint64_t(ng), 0x3006));
  ix->primary = static_cast<ZIndexHolder *>(zdesalloc(sizeof(ZIndexHolder), 0x3006));
  // A variable added to the CLASS table here takes the parameterisation code 2.
  auto classof = [&](int32_t vn) {
    int c = zclassvarfind(d, vn);
    if (c < 0) {
      zclassvaradd(ds, d, 1, &vn);
      c = zclassvarfind(d, vn);
      if (c >= 0) d->classvars[c].param = 2;
    }
    return c;
  };
  ix->codingvar = classof(second[0]);
  for (int i = 0; i < ng; ++i) ix->keys[i] = classof(groups[i]);
  ix->levelvar = zclassvarfind(d, vars[0]);
  if (ix->levelvar < 0) {
    zeffvarmsg(ds, 74, vars[0]);
    return zeffrc(d, 1012);
  }
  ix->switchvar = -1;
  int n25 = 0;
  if (int32_t *num = zefflist(n, 25, &n25); num && n25 > 0) {
    int32_t *idx = nullptr;
    int k = 0;
    if (zeffnumeric(ds, d, num, 1, &idx, &k)) return zeffrc(d, 1012);
    ix->switchvar = idx[0];
    zdesfree(idx);
    ix->alternative = static_cast<ZIndexHolder *>(zdesalloc(sizeof(ZIndexHolder), 0x3006));
  }
  if (ng > 1 || ix->switchvar >= 0) d->grouped[d->ngrouped++] = ix;
  dv.switches[0] = zstmtswitch(n, 1);
  ix->natural = dv.switches[0];
  dv.nclass = 1;
  dv.cls = static_cast<int32_t *>(zdesalloc(4, 0x3006));
  dv.cls[0] = ix->levelvar;
  dv.index = ix;
  dv.groupinfo = ix;
  return 0;
}

// The separator of the statement's design variables (switch 4, slot 14).
void zeffseparator(ZDesign *d, const ZStmtNode *n, ZDesignVar &dv) {
  dv.separator = ' ';
  if (!zstmtswitch(n, 4)) return;
  const ZStmtSlot *s = zstmtslot(n, 14);
  if (!s || !s->ptr) return;
  const auto *t = static_cast<const ZStmtText *>(s->ptr);
  if (t->len == 0) {
    vxMessageIssue(174, 65, dv.namelen, dv.name);
    if (d->rc < 4) d->rc = 4;
    return;
  }
  dv.separator = uint8_t(t->text[0]);
  if (t->len > 1) {
    vxMessageIssue(174, 64, dv.namelen, dv.name);
    if (d->rc < 4) d->rc = 4;
  }
}

}  // namespace

// Both passes over the EFFECT statements of the chain from HEAD: 0 (also without any), or 1 when
// a statement fails (its message issued, the design's return code raised).
int zeffstmts(ZDesign *d, ZDsReader *ds, const ZStmtNode *head) {
  int nstmts = 0, ngrouped = 0;
  const int total = zeffcount(d, head, &nstmts, &ngrouped);
  if (total < 0) return 1;
  if (nstmts == 0) return 0;
  d->stmtranges = static_cast<int32_t *>(zdesalloc(8u * uint64_t(nstmts), 0x3006));
  d->designvars = static_cast<ZDesignVar *>(zdesalloc(sizeof(ZDesignVar) * uint64_t(total), 0x3006));
  d->ndesignvars = total;
  if (ngrouped) d->grouped = static_cast<void **>(zdesalloc(8u * uint64_t(ngrouped), 0x3006));
  d->ngrouped = 0;
  int next = 0, stmt = 0;
  for (const ZStmtNode *n = head; n; n = n->next) {
    if (!zeffisstmt(n)) continue;
    const char *name;
    int len, count;
    zeffstmtname(n, &name, &len);
    const int32_t *list = zefflist(n, 3, &count);
    auto *vars = static_cast<int32_t *>(zdesalloc(4u * uint64_t(count), 0x3004));
    std::memcpy(vars, list, 4u * size_t(count));
    ZDesignVar &dv = d->designvars[next];
    dv.type = int32_t(zstmtnum(n, 2, 0));
    dv.name = zeffcopy(name, len);
    dv.namelen = len;
    dv.flags[ZDV_FIRST] = 1;
    dv.stmtvars = 0;
    int rc = 0;
    switch (dv.type) {
    case 1: rc = zeffclassset(ds, d, n, dv, vars, count, name, len); break;
    case 2: rc = zeffcollection(ds, d, dv, vars, count); break;
    case 5: rc = zeffgrouped(ds, d, n, dv, vars, name, len); break;
    default:
      vxInternalErrorLog("unknown EFFECT statement type");
      rc = zeffrc(d, 1012);
    }
    zdesfree(vars);
    if (rc) return 1;
    zeffseparator(d, n, dv);
    d->stmtranges[2 * stmt] = next;
    d->stmtranges[2 * stmt + 1] = 1;
    dv.nsub = 1;
    dv.groupname = dv.name;
    dv.grouplen = dv.namelen;
    ++next;
    ++stmt;
  }
  return 0;
}

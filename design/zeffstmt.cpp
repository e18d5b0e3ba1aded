// EFFECT statements of the design build: the counting pass checks each statement and counts the
// design variables it makes; the building pass fills one ZDesignVar per design variable:
// CLASS-member sets (type 1), collections (type 2), splines (type 3, one design variable or one
// per variable, scale and basis function), polynomials (type 4, one design variable or one per
// term) and CLASS variables with grouping variables (type 5). The counting pass counts splines
// and polynomials by the building pass's rules (zsplinecount, zpolycount), so the table holds
// exactly the design variables that the building pass makes.
//
// A statement is a ZStmtNode named "EFFECT" in the step's chain. Slots: 1 name (text chain),
// 2 type, 3 variables, 4 weight variables (type 1), 14 separator text, 22 option, 23 grouping
// variables, 24 a second CLASS variable, 25 a numeric variable (type 5); the spline and
// polynomial slots are read by zsplineopts.cpp and zpolyterms.cpp. Switches: 1 natural (kept by
// type 5), 4 separator given, 8 and 9 kept by type 1, 20 polynomial in one design variable.
#include <cstring>

#include "design/levels/zlevel.h"
#include "design/zdesign.h"
#include "design/zdesignbuild.h"
#include "design/zsplinepoly.h"
#include "host/zmem.h"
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
  auto *s = static_cast<char *>(zdesalloc(uint64_t(len) + 1, ZPOOL_LIST));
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
  auto *work = static_cast<int32_t *>(zdesalloc(4u * uint64_t(n > 0 ? n : 1), ZPOOL_LIST));
  auto *idx = static_cast<int32_t *>(zdesalloc(4u * uint64_t(n > 0 ? n : 1), ZPOOL_TABLE));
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
      zeffrc(d, ZRC_STMT);
      return -1;
    }
    count = zuniqints(vars, count);
    const_cast<ZStmtSlot *>(zstmtslot(n, 3))->value.list.count = count;
    const int type = int(zstmtnum(n, 2, 0));
    int made = 1;
    if (type == 3) {
      if (zsplinecount(d, n, count, name, len, &made)) return -1;
    } else if (type == 4) {
      if (!(d->flagsB & ZDES_ONEDESVAR) && !zstmtswitch(n, 20)) {
        const int deg = zeffslotint(n, 15, 1), e = zeffslotint(n, 21, deg < 1 ? 1 : deg);
        made = zpolycount(count, deg < 1 ? 1 : deg, e);
      }
    } else if (type == 5) {
      int g = 0;
      zefflist(n, 23, &g);
      if (g > 1 || zstmtslot(n, 25)) ++*ngrouped;
    }
    if (int64_t(total) + made > 2147483647) total = 2147483647;
    else total += made;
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
    return zeffrc(d, ZRC_INTERNAL);
  }
  bool bad = false;
  for (int i = 0; i < count; ++i)
    if (zclassvarfind(d, vars[i]) < 0) {
      zeffvarmsg(ds, 24, vars[i]);
      bad = true;
    }
  if (bad) return zeffrc(d, ZRC_INTERNAL);
  dv.nclass = count;
  dv.cls = static_cast<int32_t *>(zdesalloc(4u * uint64_t(count), ZPOOL_TABLE));
  for (int i = 0; i < count; ++i) {
    dv.cls[i] = zclassvarfind(d, vars[i]);
    d->classvars[dv.cls[i]].missingignored = 1;
  }
  if (weights) {
    if (zeffnumeric(ds, d, weights, nw, &dv.num, &dv.nnum)) return zeffrc(d, ZRC_INTERNAL);
    dv.hasweights = 1;
  }
  dv.membervalues = zdesalloc(8u * uint64_t(count), ZPOOL_TABLE);
  return 0;
}

// Type 2: a collection; CLASS variables are CLASS members, the others numeric members.
int zeffcollection(ZDsReader *ds, ZDesign *d, ZDesignVar &dv, int32_t *vars, int count) {
  auto *cls = static_cast<int32_t *>(zdesalloc(4u * uint64_t(count), ZPOOL_TABLE));
  auto *others = static_cast<int32_t *>(zdesalloc(4u * uint64_t(count), ZPOOL_TABLE));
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
  return bad ? zeffrc(d, ZRC_INTERNAL) : 0;
}

// Type 5: a CLASS variable with grouping variables.
int zeffgrouped(ZDsReader *ds, ZDesign *d, const ZStmtNode *n, ZDesignVar &dv, const int32_t *vars,
                const char *name, int len) {
  int ng = 0, n24 = 0;
  int32_t *groups = zefflist(n, 23, &ng);
  int32_t *second = zefflist(n, 24, &n24);
  if (!second || n24 < 1) {
    vxMessageIssue(174, 76, len, name);
    return zeffrc(d, ZRC_INTERNAL);
  }
  if (!groups || ng < 1) {
    vxMessageIssue(174, 75, len, name);
    return zeffrc(d, ZRC_INTERNAL);
  }
  auto *ix = static_cast<ZIndexSpec *>(zdesalloc(sizeof(ZIndexSpec), ZPOOL_TABLE));
  ix->base = int32_t(zstmtnum(n, 22, 1));
  ix->nkeys = ng;
  ix->keys = static_cast<int32_t *>(zdesalloc(4u * uint64_t(ng), ZPOOL_TABLE));
  ix->primary = static_cast<ZIndexHolder *>(zdesalloc(sizeof(ZIndexHolder), ZPOOL_TABLE));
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
    return zeffrc(d, ZRC_INTERNAL);
  }
  ix->switchvar = -1;
  int n25 = 0;
  if (int32_t *num = zefflist(n, 25, &n25); num && n25 > 0) {
    int32_t *idx = nullptr;
    int k = 0;
    if (zeffnumeric(ds, d, num, 1, &idx, &k)) return zeffrc(d, ZRC_INTERNAL);
    ix->switchvar = idx[0];
    zdesfree(idx);
    ix->alternative = static_cast<ZIndexHolder *>(zdesalloc(sizeof(ZIndexHolder), ZPOOL_TABLE));
  }
  if (ng > 1 || ix->switchvar >= 0) d->grouped[d->ngrouped++] = ix;
  dv.switches[0] = zstmtswitch(n, 1);
  ix->natural = dv.switches[0];
  dv.nclass = 1;
  dv.cls = static_cast<int32_t *>(zdesalloc(4, ZPOOL_TABLE));
  dv.cls[0] = ix->levelvar;
  dv.index = ix;
  dv.groupinfo = ix;
  return 0;
}

// One statement of the building pass: what the spline and polynomial builders need.
struct ZEffBuild {
  ZDesign *d;
  ZDsReader *ds;
  const ZStmtNode *n;
  int32_t *vars;
  int count;
  const char *name;
  int len;
  int first;   // index of the statement's first design variable
  int room;    // design variables left in the table from it
  int made;    // design variables made
};

// The counting pass counted what the building pass makes; a disagreement would write past the
// table, so it is refused as an internal error.
bool zeffroom(ZEffBuild &b, int want) {
  if (want <= b.room) return true;
  vxInternalErrorLog("an EFFECT statement makes more design variables than were counted");
  zeffrc(b.d, ZRC_INTERNAL);
  return false;
}

// Type 3: a spline of numeric variables: one design variable, or one per variable, scale and
// basis function (names: statement, _variable when several, _Sscale when several scales,
// :k when its group has several basis functions).
int zeffspline(ZEffBuild &b) {
  ZDesign *d = b.d;
  ZDesignVar &dv = d->designvars[b.first];
  int32_t *nums = nullptr;
  int nn = 0;
  if (zeffnumeric(b.ds, d, b.vars, b.count, &nums, &nn)) return zeffrc(d, ZRC_INTERNAL);
  auto *o = static_cast<ZSplineOpts *>(zdesalloc(sizeof(ZSplineOpts), ZPOOL_TABLE));
  if (const int rc = zsplineopts(d, o, nn, b.n, b.name, b.len)) return rc;
  dv.type = 3;
  dv.spline = o;
  dv.nmembers = nn;
  if (!o->separate || (d->flagsB & ZDES_ONEDESVAR)) {
    dv.nnum = nn;
    dv.num = nums;
    dv.nsub = 1;
    b.made = 1;
    return 0;
  }
  const int total = zsplinesubvars(d, o, nn), S = zsplinescales(o);
  if (!zeffroom(b, total)) return 1;
  int at = b.first;
  for (int i = 0; i < nn; ++i) {
    const ZVarDesc *vd = d->numvars[nums[i]].desc;
    for (int s = 0; s < S; ++s) {
      const int group = at, nb = zsplinegroupfns(o, s);
      for (int k = 1; k <= nb; ++k, ++at) {
        ZDesignVar &v = d->designvars[at];
        v.type = 3;
        v.nnum = 1;
        v.num = static_cast<int32_t *>(zdesalloc(4, ZPOOL_LIST));
        v.num[0] = nums[i];
        v.nmembers = nn;
        v.flags[ZDV_SUB] = 1;
        v.flags[ZDV_LATER] = o->onecol && k > 1;
        v.nsub = total;
        v.groupstart = group;
        ZSplineOpts *c = o;
        if (at != b.first) {
          c = static_cast<ZSplineOpts *>(zdesalloc(sizeof(ZSplineOpts), ZPOOL_TABLE));
          *c = *o;
          c->nknots = static_cast<int32_t *>(zdesalloc(4, ZPOOL_TABLE));
          c->knots = static_cast<double **>(zdesalloc(8, ZPOOL_TABLE));
        }
        if (o->knotmethod == 2) {
          c->scale = static_cast<int32_t *>(zdesalloc(4, ZPOOL_TABLE));
          c->scale[0] = o->startscale + s;
        }
        v.spline = c;
        // Name: statement[_variable][_Sscale][:k].
        const int vl = nn > 1 && vd ? vd->namelen : 0;
        int l = b.len + (vl ? vl + 1 : 0);
        int sl = 0, kl = 0;
        char sbuf[24], kbuf[24];
        if (S > 1) sl = vxStringPrintf(sbuf, sizeof sbuf, "_S%d", o->startscale + s);
        if (nb > 1) kl = vxStringPrintf(kbuf, sizeof kbuf, ":%d", k);
        auto *t = static_cast<char *>(zdesalloc(uint64_t(l + sl + kl) + 1, ZPOOL_LIST));
        std::memcpy(t, b.name, size_t(b.len));
        if (vl) {
          t[b.len] = '_';
          std::memcpy(t + b.len + 1, vd->name, size_t(vl));
        }
        std::memcpy(t + l, sbuf, size_t(sl));
        std::memcpy(t + l + sl, kbuf, size_t(kl));
        t[l + sl + kl] = 0;
        v.name = t;
        v.namelen = l + sl + kl;
      }
    }
  }
  b.made = total;
  zdesfree(nums);
  return 0;
}

// Type 4: a polynomial of numeric variables: one design variable per term (its factors as
// numeric members), or one holding every term.
int zeffpoly(ZEffBuild &b) {
  ZDesign *d = b.d;
  ZDesignVar &dv = d->designvars[b.first];
  if (zclassvarany(d, b.count, b.vars)) {
    vxMessageIssue(174, 69, b.len, b.name);
    return zeffrc(d, ZRC_INTERNAL);
  }
  int32_t *nums = nullptr;
  int nn = 0;
  if (zeffnumeric(b.ds, d, b.vars, b.count, &nums, &nn)) return zeffrc(d, ZRC_INTERNAL);
  ZPolyTerms *t = zpolybuild(d, b.n, nums, nn);
  if (t->onevar || (d->flagsB & ZDES_ONEDESVAR)) {
    dv.type = 4;
    dv.name = zeffcopy(b.name, b.len);
    dv.namelen = b.len;
    dv.nnum = nn;
    dv.num = nums;
    dv.ncols = dv.count2 = t->nterms;
    dv.nmembers = nn;
    dv.nsub = 1;
    dv.poly = t;
    zpolynames(d, &dv, b.name, b.len);
    b.made = 1;
    return 0;
  }
  if (!zeffroom(b, t->nterms)) return 1;
  // One 8-byte slot per term on the statement's first variable.
  auto *slots = static_cast<double *>(zdesalloc(8u * uint64_t(t->nterms > 0 ? t->nterms : 1), ZPOOL_TABLE));
  uint64_t off = 0;
  int at = b.first;
  for (int k = 1; k <= t->degree; ++k)
    for (int i = 0; i < t->perdegree[k - 1]; ++i, ++at, off += uint64_t(k)) {
      ZDesignVar &v = d->designvars[at];
      v.type = 4;
      v.nnum = k;
      v.num = t->factors + off;
      v.ncols = v.count2 = 1;
      v.nmembers = nn;
      v.nsub = t->nterms;
      v.groupstart = b.first;
      v.termslot = slots + (at - b.first);
      v.flags[ZDV_SUB] = 1;
      v.flags[ZDV_LATER] = at > b.first;
      v.poly = t;
      zpolynames(d, &v, b.name, b.len);
    }
  dv.membervalues = slots;
  b.made = t->nterms;
  zdesfree(nums);
  return 0;
}

// Moment sums for the polynomials standardised from them: kind 1 plain (the design's map A),
// kind 2 weighted (map B); each lists the numeric variables that are numeric members of a
// design variable, ascending, and sums per numeric variable.
void zeffmoments(ZDesign *d) {
  for (int kind = 1; kind <= 2; ++kind) {
    bool asked = false;
    for (int i = 0; i < d->ndesignvars && !asked; ++i) {
      const ZPolyTerms *t = d->designvars[i].type == 4 ? d->designvars[i].poly : nullptr;
      asked = t && t->standardize && t->source == kind;
    }
    if (!asked || d->nnum < 1) continue;
    auto *m = static_cast<ZMomentSums *>(zdesalloc(sizeof(ZMomentSums), ZPOOL_TABLE));
    m->sums = static_cast<double *>(zdesalloc(8u * uint64_t(d->nnum), ZPOOL_TABLE));
    m->sumsq = static_cast<double *>(zdesalloc(8u * uint64_t(d->nnum), ZPOOL_TABLE));
    m->listed = static_cast<int32_t *>(zdesalloc(4u * uint64_t(d->nnum), ZPOOL_TABLE));
    for (int v = 0; v < d->nnum; ++v) {
      bool member = false;
      for (int i = 0; i < d->ndesignvars && !member; ++i)
        for (int k = 0; k < d->designvars[i].nnum && !member; ++k) member = d->designvars[i].num[k] == v;
      if (member) m->listed[m->nlisted++] = v;
    }
    d->moments[kind - 1] = m;
    (kind == 1 ? d->stdmapA : d->stdmapB) = m;
  }
}

// The separator of the statement's design variables (switch 4, slot 14). Its two warnings leave
// the design's return code alone.
void zeffseparator(const ZStmtNode *n, ZDesignVar &dv) {
  dv.separator = ' ';
  if (!zstmtswitch(n, 4)) return;
  const ZStmtSlot *s = zstmtslot(n, 14);
  if (!s || !s->ptr) return;
  const auto *t = static_cast<const ZStmtText *>(s->ptr);
  if (t->len == 0) {
    vxMessageIssue(174, 65, dv.namelen, dv.name);
    return;
  }
  dv.separator = uint8_t(t->text[0]);
  if (t->len > 1) {
    vxMessageIssue(174, 64, dv.namelen, dv.name);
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
  d->stmtranges = static_cast<int32_t *>(zdesalloc(8u * uint64_t(nstmts), ZPOOL_TABLE));
  d->designvars = static_cast<ZDesignVar *>(zdesalloc(sizeof(ZDesignVar) * uint64_t(total), ZPOOL_TABLE));
  d->ndesignvars = total;
  if (ngrouped) d->grouped = static_cast<void **>(zdesalloc(8u * uint64_t(ngrouped), ZPOOL_TABLE));
  d->ngrouped = 0;
  int next = 0, stmt = 0;
  for (const ZStmtNode *n = head; n; n = n->next) {
    if (!zeffisstmt(n)) continue;
    const char *name;
    int len, count;
    zeffstmtname(n, &name, &len);
    const int32_t *list = zefflist(n, 3, &count);
    auto *vars = static_cast<int32_t *>(zdesalloc(4u * uint64_t(count), ZPOOL_LIST));
    std::memcpy(vars, list, 4u * size_t(count));
    ZDesignVar &dv = d->designvars[next];
    dv.type = int32_t(zstmtnum(n, 2, 0));
    dv.flags[ZDV_FIRST] = 1;
    dv.stmtvars = 0;
    ZEffBuild b{d, ds, n, vars, count, name, len, next, total - next, 1};
    int rc = 0;
    if (dv.type != 4) {
      dv.name = zeffcopy(name, len);
      dv.namelen = len;
    }
    switch (dv.type) {
    case 1: rc = zeffclassset(ds, d, n, dv, vars, count, name, len); break;
    case 2: rc = zeffcollection(ds, d, dv, vars, count); break;
    case 3: rc = zeffspline(b); break;
    case 4: rc = zeffpoly(b); break;
    case 5: rc = zeffgrouped(ds, d, n, dv, vars, name, len); break;
    default:
      vxInternalErrorLog("unknown EFFECT statement type");
      rc = zeffrc(d, ZRC_INTERNAL);
    }
    zdesfree(vars);
    if (rc) return rc;
    zeffseparator(n, dv);
    d->stmtranges[2 * stmt] = next;
    d->stmtranges[2 * stmt + 1] = b.made;
    dv.stmtvars = b.made;
    if (dv.nsub < 1) dv.nsub = 1;
    // The group name: the name itself for a statement of one design variable (other than a
    // polynomial kept in one), else the statement's name.
    const bool onepoly =
        dv.type == 4 && dv.poly && (dv.poly->onevar || (d->flagsB & ZDES_ONEDESVAR));
    if (b.made == 1 && !onepoly) {
      dv.groupname = dv.name;
      dv.grouplen = dv.namelen;
    } else {
      char *g = zeffcopy(name, len);
      for (int i = next; i < next + b.made; ++i) {
        d->designvars[i].groupname = g;
        d->designvars[i].grouplen = len;
      }
    }
    next += b.made;
    ++stmt;
  }
  zeffmoments(d);
  return 0;
}

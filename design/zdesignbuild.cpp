// Design build (see zdesignbuild.h): turns the parsed MODEL statement into effects.
//
// Each parsed effect becomes one ZEffect, or m of them when its crossed list refers to EFFECT
// statements whose design variables have sub-variables: the copies run over the mixed-radix
// digits of the references, the last reference varying fastest. The intercept, when wanted, is
// the record kept in front of the table.
#include <cstring>

#include "design/zdesignbuild.h"
#include "host/zfield.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"

namespace {

// Turns parsed variable lists and a parsed effect list into the tables of a ZDesign. zdesignbuild
// fills the numeric and CLASS tables, has the EFFECT statements read and then calls
// zdesigneffects, because effects hold indices into those tables and their copies depend on
// sub-variable counts. There one pass over the parsed effects sizes the table and a second fills
// it, decoding provider and statement references before composed names are made. zeffcolcount
// needs level counts that the build itself does not set, and zeffectfind maps a parsed effect back
// to its run of records.
const char kIntercept[] = "Intercept";

// A null pool stands for the library's own pool, as it does in zdesmemget, so a block must be
// released with the same pool argument it was allocated with.
void zdesfreein(ZPool *pool, void *block) {
  if (!pool) zdesfree(block);
  else if (block)
    zpoolfree(pool, block);
}

int32_t *zdesints(int n, ZPool *pool = nullptr) {
  return n > 0 ? static_cast<int32_t *>(zdesmemget(pool, 4u * uint64_t(n), ZPOOL_LIST)) : nullptr;
}

// A parsed name that is "Intercept" apart from letter case and trailing blanks.
bool zisintercept(const char *name, int len) {
  if (!name) return false;
  if (len == 9 && zfldcmpci(name, 9, kIntercept, 9, 0) == 0) return true;
  uint64_t t = ztrimlen(name, uint64_t(len > 0 ? len : 0));
  return t == 9 && zfldcmpci(name, 9, kIntercept, 9, 0) == 0;
}

char *zcopyname(const char *name, int len, ZPool *pool) {
  if (zisintercept(name, len)) {
    // At least 10 bytes are taken because the fixed spelling is copied with its terminator. A
    // parsed name with trailing blanks keeps its larger size but ends after nine letters.
    char *s = static_cast<char *>(zdesmemget(pool, uint64_t(len > 9 ? len : 9) + 1, ZPOOL_LIST));
    std::memcpy(s, kIntercept, 10);
    return s;
  }
  char *s = static_cast<char *>(zdesmemget(pool, uint64_t(len > 0 ? len : 0) + 1, ZPOOL_LIST));
  if (len > 0) std::memcpy(s, name, size_t(len));
  s[len > 0 ? len : 0] = 0;
  return s;
}

// Puts both lists and the work array in one block of twice the member count, so only members may
// be released. With 2 crossed and 1 nested member the block has 6 indices: crossed at 0, nested at
// 2, work at 3.
void zfillmembers(ZEffect *e, int ncrossed, const int32_t *crossed, int nnested, const int32_t *nested,
                  ZPool *pool = nullptr) {
  const int sum = ncrossed + nnested;
  e->ncrossed = ncrossed;
  e->nnested = nnested;
  e->nmembers = sum;
  if (!sum) {
    e->members = e->crossed = e->nested = e->work = nullptr;
    return;
  }
  int32_t *blk = zdesints(2 * sum, pool);
  if (ncrossed) std::memcpy(blk, crossed, 4u * size_t(ncrossed));
  if (nnested) std::memcpy(blk + ncrossed, nested, 4u * size_t(nnested));
  e->members = e->crossed = blk;
  e->nested = blk + ncrossed;
  e->work = blk + sum;
}

// Counts the records one parsed effect needs: the product of the sub-variable counts of its
// statement references, with counts below 1 taken as 1. References with 3 and 2 sub-variables give
// 6 records.
int zexpansion(const ZDesign *d, const ZModelEffect *pe) {
  int m = 1;
  for (int i = 0; i < pe->crossed.count; ++i) {
    if (pe->crossed.pos[i] > ZEFF_STMT_BASE) continue;
    // Undoes the encoding -j - 10000000, so -10000002 is statement 2. stmtranges holds a pair per
    // statement: its first design variable, then its sub-variable count.
    int j = -pe->crossed.pos[i] + ZEFF_STMT_BASE;
    int n = d->stmtranges ? d->stmtranges[2 * j + 1] : 0;
    m *= n > 0 ? n : 1;
  }
  return m;
}

const char *zvarname(const ZVarDesc *d, int *len) {
  *len = d ? d->namelen : 0;
  return d ? d->name : "";
}

// Step 11: the all-CLASS-member list of one effect.
void zallclass(ZDesign *d, ZEffect *e) {
  int dvclass = 0;
  for (int i = 0; i < e->ndesvars; ++i) dvclass += d->designvars[e->desvars[i]].nclass;
  if (!e->ndesvars || !dvclass) {
    // Without CLASS variables from design variables the list is an alias of members, not a block
    // of its own, so code that releases both must compare the pointers first.
    e->nallclass = e->nmembers;
    e->allclass = e->members;
    return;
  }
  // Sized for the case without duplicates; entries beyond nallclass stay -1. Design-variable
  // classes {0, 2} with members {2, 1} give {0, 2, 1} and one spare -1: class 2 is skipped in the
  // first part because the members follow anyway.
  int32_t *l = zdesints(dvclass + e->nmembers);
  for (int i = 0; i < dvclass + e->nmembers; ++i) l[i] = -1;
  int n = 0;
  for (int i = 0; i < e->ndesvars; ++i) {
    const ZDesignVar &v = d->designvars[e->desvars[i]];
    for (int k = 0; k < v.nclass; ++k) {
      int c = v.cls[k];
      bool seen = false;
      for (int q = 0; q < n && !seen; ++q) seen = l[q] == c;
      for (int q = 0; q < e->nmembers && !seen; ++q) seen = e->members[q] == c;
      if (!seen) l[n++] = c;
    }
  }
  for (int q = 0; q < e->nmembers; ++q) l[n + q] = e->members[q];
  e->nallclass = n + e->nmembers;
  e->allclass = l;
}

}  // namespace

namespace {

void zeffinitin(ZEffect *e, ZModelEffect *pe, ZPool *pool) {
  e->source = pe;
  e->ncont = pe->cont.count;
  e->cont = zdesints(pe->cont.count, pool);
  if (pe->cont.count) std::memcpy(e->cont, pe->cont.pos, 4u * size_t(pe->cont.count));
  zfillmembers(e, pe->crossed.count, pe->crossed.pos, pe->nested.count, pe->nested.pos, pool);
  // Both fields share one block until zeffnamemake gives name a new one, which leaves parsedname
  // with the parsed text.
  e->name = e->parsedname = zcopyname(pe->name, pe->namelen, pool);
}

// Provider references (-2 down to -9999999) become numeric-table indices after the statement's
// own continuous variables, in all three lists.
void zeffprovider(ZDesign *d, ZEffect *e, int continuousBase) {
  const auto *prov = static_cast<const ZVarProvider *>(d->provider);
  if (!prov || prov->nnum <= 0) return;
  // The lower bound keeps statement references out, so they are still encoded when zeffdesvars
  // looks for them. With a base of 4, -2 becomes 4 and -5 becomes 7.
  auto decode = [&](int32_t *l, int n) {
    for (int k = 0; k < n; ++k)
      if (l[k] <= ZEFF_PROVIDER_FIRST && l[k] >= ZEFF_PROVIDER_LAST) l[k] = continuousBase + (-l[k] - 2);
  };
  decode(e->cont, e->ncont);
  decode(e->members, e->nmembers);
}

// EFFECT-statement references leave the CLASS lists for the design-variable list, each replaced
// by the index of its statement's first design variable.
void zeffdesvars(ZDesign *d, ZEffect *e, ZPool *pool) {
  int nref = 0;
  for (int k = 0; k < e->nmembers; ++k) nref += e->members[k] <= ZEFF_STMT_BASE;
  if (!nref) return;
  e->ndesvars = nref;
  e->desvars = zdesints(nref, pool);
  int r = 0, keep = 0;
  // Compacts the remaining members into work in their old order, so the crossed ones still come
  // first. Crossed {-10000001, 3} with nested {0} leaves {3, 0} in work and the first design
  // variable of statement 1 in desvars.
  for (int k = 0; k < e->nmembers; ++k) {
    if (e->members[k] <= ZEFF_STMT_BASE)
      e->desvars[r++] = d->stmtranges ? d->stmtranges[2 * (-e->members[k] + ZEFF_STMT_BASE)] : 0;
    else
      e->work[keep++] = e->members[k];
  }
  int32_t *old = e->members;
  // The split at ncrossed - nref relies on references standing in the crossed list only. The old
  // block is released after this call because work, the source of the copy, lies inside it.
  zfillmembers(e, e->ncrossed - nref, e->work, e->nnested, e->work + (e->ncrossed - nref), pool);
  zdesfreein(pool, old);
  e->dvlink = &d->ndesignvars;
}

}  // namespace

void zeffinit(ZEffect *e, ZModelEffect *pe) { zeffinitin(e, pe, nullptr); }

void zeffinitpool(ZDesign *d, ZEffect *e, ZModelEffect *pe, ZPool *pool) {
  zeffinitin(e, pe, pool);
  // Here nnum is taken to include the provider's variables at the end of the numeric table, so
  // they are subtracted: 7 variables, 2 of them the provider's, give base 5.
  zeffprovider(d, e, d->nnum - (d->provider ? static_cast<const ZVarProvider *>(d->provider)->nnum : 0));
  zeffdesvars(d, e, pool);
}

int zdesigneffects(ZDesign *d, void *, ZStmtNode *stmt, int role, int continuousBase, int noIntercept,
                   int referenceCoding) {
  if (role >= 0) {
    const ZStmtSlot *slot = zstmtslot(stmt, role);
    const int n = zefflistcount(slot);
    d->nmodeleffects = n;
    d->expansion = zdesints(n);
    int total = 0;
    ZModelEffect *pe = zefflistfirst(slot);
    for (int i = 0; i < n && pe; ++i, pe = pe->next) total += d->expansion[i] = zexpansion(d, pe);
    // One record more than the effects need is allocated, and effects starts at the second.
    // Without an intercept it stays there, so effects is then not the start of the block.
    auto *tab = static_cast<ZEffect *>(zdesalloc(sizeof(ZEffect) * uint64_t(total + 1), ZPOOL_TABLE));
    d->effects = tab + 1;
    d->neffects = total;
    ZEffect *e = d->effects;
    pe = zefflistfirst(slot);
    for (int i = 0; i < n && pe; ++i, pe = pe->next) {
      zeffinit(e, pe);
      e->design = d;
      zeffprovider(d, e, continuousBase);
      zeffdesvars(d, e, nullptr);
      const int m = d->expansion[i];
      if (m < 2) {
        if (e->ndesvars) zeffnamemake(d, e);
        ++e;
        continue;
      }
      // Radices and strides of the references; copy r adds its digits to the list.
      int32_t *radix = zdesints(e->ndesvars), *stride = zdesints(e->ndesvars);
      for (int k = 0; k < e->ndesvars; ++k) {
        int ns = d->designvars ? d->designvars[e->desvars[k]].nsub : 1;
        radix[k] = ns > 0 ? ns : 1;
      }
      // The last reference has stride 1 and each earlier one the product of the radices after it.
      // Radices 3 and 2 give strides 2 and 1, so copy 5 has digits 2 and 1 and copy 3 has digits 1
      // and 1.
      for (int k = e->ndesvars - 1; k >= 0; --k)
        stride[k] = k == e->ndesvars - 1 ? 1 : stride[k + 1] * radix[k + 1];
      // Cleared before the copies are taken, as each gets a composed name of its own; the parsed
      // name stays reachable through parsedname.
      e->name = nullptr;
      const int32_t *base = e->desvars;
      for (int r = 1; r < m; ++r) {
        ZEffect *c = e + r;
        *c = *e;
        c->replica = 1;
        // The structure copy shares the continuous and member lists, parsed name and source with
        // the first record. Only desvars needs its own block, since the digits are added to it in
        // place.
        c->desvars = zdesints(e->ndesvars);
        std::memcpy(c->desvars, base, 4u * size_t(e->ndesvars));
      }
      for (int r = 0; r < m; ++r) {
        ZEffect *c = e + r;
        // Adding a digit to the statement's first index works because the sub-variables of a
        // statement lie next to each other in the design-variable table. Copy 0 has only zero
        // digits and keeps its indices.
        for (int k = 0; k < c->ndesvars; ++k) c->desvars[k] += (r / stride[k]) % radix[k];
        zeffnamemake(d, c);
      }
      ZPool *pool = zdespool();
      zpoolfree(pool, radix);
      zpoolfree(pool, stride);
      e += m;
    }
    if (noIntercept)
      d->flagsA |= ZDES_NOINT;
    else
      d->flagsA &= uint8_t(~ZDES_NOINT);
    if (referenceCoding)
      d->flagsA |= ZDES_CODED;
    else
      d->flagsA &= uint8_t(~ZDES_CODED);
    if (!noIntercept) {
      // Moving the start back one record makes the intercept effect 0 and shifts the others up by
      // one. Its source and parsedname stay null from the zero-filled table, which sends
      // zeffectfind to its comparison by name.
      d->effects = tab;
      ZEffect *ic = tab;
      ic->ncont = ic->ncrossed = ic->nnested = ic->nmembers = 0;
      ic->name = static_cast<char *>(zdesalloc(10, ZPOOL_LIST));
      std::memcpy(ic->name, kIntercept, 10);
      ic->design = d;
      ++d->neffects;
    }
    d->row = d->neffects > 0
                 ? static_cast<ZDesignRowEntry *>(zdesalloc(sizeof(ZDesignRowEntry) * uint64_t(d->neffects), ZPOOL_TABLE))
                 : nullptr;
  }
  // Also runs with a negative role, when it is the only work done, and must follow the table's
  // final start and count so that the intercept is covered too.
  for (int i = 0; i < d->neffects; ++i) zallclass(d, &d->effects[i]);
  return 0;
}

int zdesignbuild(ZDesign *d, ZDsReader *ds, int roleNumeric, int roleClass, ZStmtNode *effectStmt, int roleEffects,
                 int noIntercept, int referenceCoding) {
  ZParseContext *pc = zparsectx();
  // Names are cut at 20 characters when no parse context supplies a limit.
  d->namelimit = pc && pc->effctx ? *reinterpret_cast<const int32_t *>(pc->effctx) : 20;
  d->rc = 0;
  d->deforder = 'M';
  d->defparam = 0;
  d->defmissing = 0;
  d->defref = -2;
  d->defdescending = 0;
  d->blank = ' ';
  const ZStmtNode *head = pc ? pc->head : nullptr;
  if (roleNumeric >= 0) {
    const ZStmtSlot *s = zstmtslot(head, roleNumeric);
    const int n = s ? s->value.list.count : 0;
    const auto *nums = s ? static_cast<const int32_t *>(s->ptr) : nullptr;
    d->nnum = n;
    d->numvars = n ? static_cast<ZContVar *>(zdesalloc(sizeof(ZContVar) * uint64_t(n), ZPOOL_TABLE)) : nullptr;
    for (int i = 0; i < n; ++i) {
      vxVarDescGet(ds, nums[i], &d->numvars[i].desc);
      if (d->numvars[i].desc) d->numvars[i].desc->varnum = nums[i];
    }
  }
  if (roleClass >= 0) {
    const ZStmtSlot *s = zstmtslot(head, roleClass);
    const int n = s ? s->value.list.count : 0;
    auto *nums = s ? static_cast<int32_t *>(s->ptr) : nullptr;
    if (n) vxVarAccessSet(ds, 70, nums, n);
    d->widest = d->totalwidth = 0;
    d->nclass = n;
    d->classvars = n ? static_cast<ZClassVar *>(zdesalloc(sizeof(ZClassVar) * uint64_t(n), ZPOOL_TABLE)) : nullptr;
    for (int i = 0; i < n; ++i) {
      ZClassVar &cv = d->classvars[i];
      cv.order = 'U';
      cv.param = d->defparam;
      cv.missinglevel = d->defmissing;
      cv.reflevel = d->defref;
      cv.descending = d->defdescending;
      cv.further[0] = cv.further[1] = -1;
      vxVarDescGet(ds, nums[i], &cv.desc);
      if (cv.desc) cv.desc->varnum = nums[i];
      cv.fmtwidth = zclassvarwidth(d, cv.desc);
      // Offsets are the running sum of the widths before this variable: widths 8, 16 and 8 give
      // offsets 0, 8 and 24, a total of 32 and a widest of 16.
      cv.valueoffset = d->totalwidth;
      d->totalwidth += cv.fmtwidth;
      if (cv.fmtwidth > d->widest) d->widest = cv.fmtwidth;
    }
  }
  // EFFECT statements of the chain become design variables (the module's own grammars deliver
  // none), once per design: a later build keeps the design variables already made.
  if (!d->effstmtread) {
    // On failure the flag stays unset, so a later build reads the statements again, and no effects
    // are built in this one.
    if (const int rc = zeffstmts(d, ds, head)) return rc;
    d->effstmtread = 1;
  }
  return zdesigneffects(d, nullptr, effectStmt, roleEffects, d->nnum, noIntercept, referenceCoding);
}

// Joins the names in the order continuous, design variables, crossed, nested. Each piece is
// written with a trailing '*' that is later overwritten: "A*B*" becomes "A*B(", then "A*B(C*D*"
// becomes "A*B(C*D)". A nested list therefore needs a name before it. The previous name block is
// not released, since parsedname may still point to it.
void zeffnamemake(ZDesign *d, ZEffect *e) {
  int size = 0, len = 0;
  for (int i = 0; i < e->ncont; ++i) { zvarname(d->numvars[e->cont[i]].desc, &len); size += len + 1; }
  for (int i = 0; i < e->ndesvars; ++i) size += d->designvars[e->desvars[i]].namelen + 1;
  for (int i = 0; i < e->ncrossed; ++i) { zvarname(d->classvars[e->crossed[i]].desc, &len); size += len + 1; }
  for (int i = 0; i < e->nnested; ++i) { zvarname(d->classvars[e->nested[i]].desc, &len); size += len + 2; }
  char *s = static_cast<char *>(zdesalloc(uint64_t(size) + 1, ZPOOL_LIST));
  int p = 0;
  auto put = [&](const char *t, int l) {
    std::memcpy(s + p, t, size_t(l));
    p += l;
    s[p++] = '*';
  };
  for (int i = 0; i < e->ncont; ++i) { const char *t = zvarname(d->numvars[e->cont[i]].desc, &len); put(t, len); }
  for (int i = 0; i < e->ndesvars; ++i) put(d->designvars[e->desvars[i]].name, d->designvars[e->desvars[i]].namelen);
  for (int i = 0; i < e->ncrossed; ++i) { const char *t = zvarname(d->classvars[e->crossed[i]].desc, &len); put(t, len); }
  if (e->nnested) {
    s[p - 1] = '(';
    for (int i = 0; i < e->nnested; ++i) { const char *t = zvarname(d->classvars[e->nested[i]].desc, &len); put(t, len); }
    s[p - 1] = ')';
    s[p] = 0;
  } else {
    // Drops the last '*'; with no pieces at all the name becomes an empty string.
    s[p > 0 ? p - 1 : 0] = 0;
    --p;
  }
  // A limit of 0 or less means no cut. The cut is by length alone, so a long nested name can lose
  // its closing parenthesis and two effects can end up with the same name.
  if (d->namelimit > 0 && int(std::strlen(s)) > d->namelimit) s[d->namelimit] = 0;
  e->name = s;
}

// Stores the columns of the CLASS part in ncols but returns that number times the columns of the
// design variables: 6 CLASS columns and a design variable of 5 store 6 and return 30.
int zeffcolcount(ZDesign *d, int k) {
  ZEffect &e = d->effects[k];
  int c;
  if (!(d->flagsA & ZDES_CODED)) {
    c = e.fullcols;
  } else {
    c = 1;
    for (int i = 0; i < e.ncrossed; ++i) {
      int l = d->classvars[e.crossed[i]].nlevels;
      // A crossed variable loses one level, except the first one of effect 0 without an intercept.
      // Crossed variables of 3 and 4 levels give 2 x 3 = 6 columns, or 3 x 3 = 9 in that
      // exception; nested variables count all their levels.
      c *= (k == 0 && i == 0 && (d->flagsA & ZDES_NOINT)) ? l : l - 1;
    }
    for (int i = 0; i < e.nnested; ++i) c *= d->classvars[e.nested[i]].nlevels;
  }
  e.ncols = c;
  for (int i = 0; i < e.ndesvars; ++i) c *= d->designvars[e.desvars[i]].ncols;
  return c;
}

namespace {
// Order matters, so the same variables in another order are not equal. Empty lists match without
// their pointers being read.
bool zsamelist(const ZEffPosList &a, const ZEffPosList &b) {
  return a.count == b.count && (a.count <= 0 || std::memcmp(a.pos, b.pos, 4u * size_t(a.count)) == 0);
}
}  // namespace

int zmodeleffequal(const ZModelEffect *a, const ZModelEffect *b) {
  if (!b) return 0;
  return zsamelist(a->cont, b->cont) && zsamelist(a->crossed, b->crossed) && zsamelist(a->nested, b->nested) &&
         zsamelist(a->nesting, b->nesting);
}

// Relies on the copies of a parsed effect being adjacent and sharing its source. A record counts
// as chosen when it is no replica or its select entry is at least 1; the scan ends at the second
// chosen record or at the end of the run.
int zeffectfind(const ZModelEffect *pe, ZDesign *d, const int32_t *select, int *first, int *count) {
  *first = -1;
  *count = 0;
  int chosen = 0;
  bool matched = false;
  for (int k = 0; k < d->neffects; ++k) {
    const ZEffect &e = d->effects[k];
    bool m;
    if (e.source) {
      m = zmodeleffequal(pe, e.source) != 0;
    } else {
      const char *n = e.parsedname ? e.parsedname : e.name;
      m = n && int(std::strlen(n)) == pe->namelen && std::memcmp(n, pe->name, size_t(pe->namelen)) == 0;
    }
    if (!m) {
      if (matched) break;
      continue;
    }
    matched = true;
    ++*count;
    if (!e.replica || (select && select[k] >= 1)) {
      // count already includes this second chosen record, while first keeps the earlier one. For a
      // run at 5 to 8 with only select[7] set, the result is first 5 and count 3; without select
      // it is 5 and 4.
      if (++chosen == 2) break;
      *first = k;
    }
  }
  return *count > 0;
}

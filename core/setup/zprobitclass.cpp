// The CLASS options of PROBIT: the options given for all CLASS variables (after "/") become the
// design's defaults, and those given for single variables (in parentheses) override them on
// their variables. Only PARAM=GLM is accepted.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/setup/zprobitclass.h"
#include "design/zlevreq.h"
#include "design/zmodeleff.h"
#include "host/zfield.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_parse.h"
#include "zgnames.h"

namespace {

constexpr double kGlm = -6;

struct Values {
  int32_t n = 0;
  const double *v = nullptr;
};

Values zlistof(const ZStmtNode *ps, ZSlotNo k) {
  const ZStmtSlot *s = ps ? zstmtslot(ps, k) : nullptr;
  if (!s || s->set != ZSLOT_LIST || !s->ptr) return {};
  return {s->value.list.count, static_cast<const double *>(s->ptr)};
}

// A count option's value truncated toward zero, within the 32-bit range.
int32_t ztruncval(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

// ORDER= choice code -> ORDER code: FORMATTED 'M', DATA 'D', FREQ 'F', INTERNAL 'I'; 0 otherwise.
uint32_t zordercode(double v) {
  if (v == 0) return 'M';
  if (v == -1) return 'D';
  if (v == -2) return 'F';
  if (v == -3) return 'I';
  return 0;
}

} // namespace

void zclassopts(ZDesign *d, ZClassOptOut *out, uint32_t missingdefault) {
  ZParseContext *pa = zparsectx();
  const ZStmtNode *ps = pa ? pa->head : nullptr;
  const int32_t ncls = d->nclass;
  ZClassVar *cv = d->classvars;
  const int32_t target = out ? out->index : -1;
  // The class variable at a 1-based position of the CLASS list, or null.
  auto at = [&](double pos) -> ZClassVar * {
    if (!std::isfinite(pos) || pos < 1 || pos > ncls) return nullptr;
    return &cv[static_cast<int32_t>(pos) - 1];
  };
  auto note = [&](const ZClassVar *v, int32_t ZClassOptOut::*field, int32_t value) {
    if (out && target >= 0 && v == &cv[target] && out->*field == 0) out->*field = value;
  };
  auto noteorder = [&](const ZClassVar *v, uint32_t value) {
    if (out && target >= 0 && v == &cv[target] && out->order == 0) out->order = value;
  };

  // PARAM=: only GLM.
  Values pglob = zlistof(ps, ZP_PROC_CLASS_PARAM), pvar = zlistof(ps, ZP_PROC_CLASS_PARAM_VAR),
         ppos = zlistof(ps, ZP_PROC_CLASS_PARAM_AT);
  for (const Values &l : {pglob, pvar})
    for (int32_t i = 0; i < l.n; ++i)
      if (l.v[i] != kGlm) {
        vxMessageIssue(325, 1014);
        vxStepEnd(ZRC_STMT, 0);
        return;
      }
  if (!pglob.n && !pvar.n) d->flagsA &= static_cast<uint8_t>(~ZDES_CODED);
  if (pglob.n) {
    d->defparam = 0;
    d->flagsA &= static_cast<uint8_t>(~ZDES_CODED);
    for (int32_t i = 0; i < ncls; ++i)
      if (cv[i].param == 0) cv[i].param = d->defparam;
  }
  if ((d->flagsA & ZDES_CODED) && !pglob.n && pvar.n) {
    int32_t covered = 0;
    for (int32_t i = 0; i < ncls; ++i) {
      bool has = false;
      for (int32_t j = 0; j < ppos.n && !has; ++j) has = at(ppos.v[j]) == &cv[i];
      covered += has;
    }
    if (covered < ncls) vxMessageIssue(325, 1012);
  }
  if (!(d->flagsA & ZDES_CODED) && pglob.n && pvar.n) vxMessageIssue(325, 1013);
  // Every PARAM= given is GLM, so no variable is coded: a per-variable GLM without a global
  // PARAM= must not leave the design in coded mode under the name GLM.
  d->flagsA &= static_cast<uint8_t>(~ZDES_CODED);

  // ORDER=.
  Values oglob = zlistof(ps, ZP_PROC_CLASS_ORDER), ovar = zlistof(ps, ZP_PROC_CLASS_ORDER_VAR),
         opos = zlistof(ps, ZP_PROC_CLASS_ORDER_AT);
  for (int32_t i = 0; i < oglob.n; ++i)
    if (uint32_t c = zordercode(oglob.v[i])) d->deforder = c;
  for (int32_t i = 0; i < ncls; ++i) {
    cv[i].order = d->deforder;
    noteorder(&cv[i], cv[i].order);
  }
  for (int32_t j = 0; j < ovar.n && j < opos.n; ++j) {
    ZClassVar *v = at(opos.v[j]);
    uint32_t c = zordercode(ovar.v[j]);
    if (v && c) {
      v->order = c;
      noteorder(v, c);
    }
  }

  // TRUNCATE: the design's length on every variable.
  for (int32_t i = 0; i < ncls; ++i) cv[i].trunclen = d->fmtwidthsetting;

  // REFERENCE=: FIRST -1, LAST -2, a quoted level -3 (its text from the list of texts, in order).
  Values rglob = zlistof(ps, ZP_PROC_CLASS_REF), rvar = zlistof(ps, ZP_PROC_CLASS_REF_VAR),
         rpos = zlistof(ps, ZP_PROC_CLASS_REF_AT);
  for (int32_t i = 0; i < rglob.n; ++i)
    if (rglob.v[i] <= -1 && rglob.v[i] >= -3) d->defref = static_cast<int32_t>(rglob.v[i]);
  for (int32_t i = 0; i < ncls; ++i) {
    cv[i].reflevel = d->defref;
    note(&cv[i], &ZClassOptOut::refcode, cv[i].reflevel);
  }
  const ZStmtSlot *texts = ps ? zstmtslot(ps, ZP_PROC_CLASS_REF_TEXT) : nullptr;
  int32_t nexttext = 0;
  for (int32_t j = 0; j < rvar.n && j < rpos.n; ++j) {
    double r = rvar.v[j];
    if (!(r <= -1 && r >= -3)) continue;
    ZClassVar *v = at(rpos.v[j]);
    const char *text = nullptr;
    int32_t len = 0;
    if (r == -3 && texts) text = vxListItemGet(texts, nexttext++, &len);
    if (!v) continue;
    v->reflevel = static_cast<int32_t>(r);
    note(v, &ZClassOptOut::refcode, v->reflevel);
    if (r == -3) {
      auto *copy = static_cast<char *>(ztaskpool()->alloc(ztaskpool(), len + 1, ZPOOL_TABLE));
      if (copy) {
        if (text && len > 0) std::memcpy(copy, text, len);
        uint32_t trimmed = 0, start = 0;
        if (len > 0) zfldalign(copy, static_cast<uint32_t>(len), 'L', &trimmed, &start);
        v->reftext = copy;
      }
    }
  }

  // DESCENDING.
  if (zlistof(ps, ZP_PROC_CLASS_DESC).n > 0 || (ps && zstmtslot(ps, ZP_PROC_CLASS_DESC)))
    d->defdescending = 1;
  for (int32_t i = 0; i < ncls; ++i) {
    cv[i].descending = d->defdescending;
    note(&cv[i], &ZClassOptOut::descending, cv[i].descending);
  }
  Values dpos = zlistof(ps, ZP_PROC_CLASS_DESC_AT);
  for (int32_t j = 0; j < dpos.n; ++j)
    if (ZClassVar *v = at(dpos.v[j])) {
      v->descending = 1;
      note(v, &ZClassOptOut::descending, 1);
    }

  // CPREFIX= and LPREFIX=: the default -1, replaced by the last global value; then the values
  // given on single variables.
  struct Prefix {
    ZSlotNo glob, var, pos;
    int32_t ZDesign::*def;
    int32_t ZClassVar::*field;
  };
  const Prefix prefixes[] = {{ZP_PROC_CLASS_CPREFIX, ZP_PROC_CLASS_CPREFIX_VAR,
                              ZP_PROC_CLASS_CPREFIX_AT, &ZDesign::defcprefix, &ZClassVar::cprefix},
                             {ZP_PROC_CLASS_LPREFIX, ZP_PROC_CLASS_LPREFIX_VAR,
                              ZP_PROC_CLASS_LPREFIX_AT, &ZDesign::deflprefix, &ZClassVar::lprefix}};
  for (const Prefix &p : prefixes) {
    Values glob = zlistof(ps, p.glob), var = zlistof(ps, p.var), pos = zlistof(ps, p.pos);
    d->*p.def = -1;
    for (int32_t i = 0; i < glob.n; ++i) d->*p.def = ztruncval(glob.v[i]);
    for (int32_t i = 0; i < ncls; ++i) cv[i].*p.field = d->*p.def;
    for (int32_t j = 0; j < var.n && j < pos.n; ++j)
      if (ZClassVar *v = at(pos.v[j])) v->*p.field = ztruncval(var.v[j]);
  }

  // MISSING.
  int32_t missing = static_cast<int32_t>(missingdefault);
  Values mglob = zlistof(ps, ZP_PROC_CLASS_MISSING);
  for (int32_t i = 0; i < mglob.n; ++i)
    if (mglob.v[i] != 0) missing = 1;
  d->defmissing = missing;
  for (int32_t i = 0; i < ncls; ++i) cv[i].missinglevel = missing;
  Values mvar = zlistof(ps, ZP_PROC_CLASS_MISSING_VAR),
         mpos = zlistof(ps, ZP_PROC_CLASS_MISSING_AT);
  for (int32_t j = 0; j < mvar.n && j < mpos.n; ++j)
    if (mvar.v[j] != 0)
      if (ZClassVar *v = at(mpos.v[j])) v->missinglevel = 1;
}

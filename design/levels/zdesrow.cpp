// Design row of the current observation (zdesignrow): fetch, CLASS levels, indexed design
// variables, numeric standardisation, checks of responses, weight and frequency, one
// (value, column) entry per effect. Every problem becomes a status bit; nothing is skipped here.
#include <cstring>

#include "design/levels/zlev.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"

namespace {

// A null string selects every item. Otherwise only '0' turns an item off.
bool zsel(const char *s, int i) { return !s || s[i] != '0'; }

// Selection strings built by the row itself (coded mode): inactive, every character '0' but
// those of the items that the effects and the responses use.
ZDesignSel *zrowselection(ZLevRequest *req) {
  ZDesign *d = req->design;
  // A selection already attached to the design, the caller's or one built for an earlier row, is
  // used as it stands, so the strings are not rebuilt for each bad observation.
  if (d->selection) return static_cast<ZDesignSel *>(d->selection);
  ZPool *tp = ztaskpool();
  auto str = [&](int n) {
    auto *s = static_cast<char *>(zdesmemget(tp, uint64_t(n) + 1, ZPOOL_TABLE));
    std::memset(s, '0', size_t(n));
    return s;
  };
  auto *sel = static_cast<ZDesignSel *>(zdesmemget(tp, sizeof(ZDesignSel), ZPOOL_TABLE));
  // With enabled at '0' the strings never filter anything. They only answer which items matter to
  // the model.
  sel->enabled = '0';
  sel->effects = str(d->neffects);
  sel->desvars = str(d->ndesignvars);
  sel->numeric = str(d->nnum);
  sel->classes = str(d->nclass);
  for (int k = 0; k < d->neffects; ++k) {
    const ZEffect &e = d->effects[k];
    sel->effects[k] = '1';
    for (int i = 0; i < e.ncont; ++i) sel->numeric[e.cont[i]] = '1';
    for (int i = 0; i < e.nallclass; ++i) sel->classes[e.allclass[i]] = '1';
    for (int i = 0; i < e.ndesvars; ++i) {
      const ZDesignVar &dv = d->designvars[e.desvars[i]];
      sel->desvars[e.desvars[i]] = '1';
      for (int m = 0; m < dv.nclass; ++m) sel->classes[dv.cls[m]] = '1';
      for (int m = 0; m < dv.nnum; ++m) sel->numeric[dv.num[m]] = '1';
      // An indexed variable also depends on the CLASS variables that key its table and on the one
      // that gives the level within a row; a negative levelvar means there is none.
      if (dv.type == 5 && dv.index) {
        for (int m = 0; m < dv.index->nkeys; ++m) sel->classes[dv.index->keys[m]] = '1';
        if (dv.index->levelvar >= 0) sel->classes[dv.index->levelvar] = '1';
      }
    }
  }
  // A response that is also a CLASS variable is recognised by its variable number in the data set.
  for (uint32_t r = 0; r < req->nresponses; ++r) {
    const ZVarDesc *rd = req->responses[r].desc;
    for (int v = 0; v < d->nclass && rd; ++v)
      if (d->classvars[v].desc && d->classvars[v].desc->varnum == rd->varnum) sel->classes[v] = '1';
  }
  d->selection = sel;
  return sel;
}

// The current value of an indexed design variable (table entry - 1; -1 not computable, -2 the
// level lies below the base); bit 2 is added when it cannot be computed.
void zindexvalue(ZLevRequest *req, ZIndexSpec *x, uint32_t *status) {
  const ZDesign *d = req->design;
  const auto *lev = reinterpret_cast<const int32_t *>(req->levelidx);
  // Set first, so that every early return below leaves the value as not computable.
  x->current = -1;
  if (x->never) {
    *status |= ZROW_X;
    return;
  }
  // A fixed table wins. Otherwise the primary one is used, unless a switch variable exists and is
  // 0 on this observation, which picks the alternative; a missing switch value leaves no choice to
  // make.
  ZIndexHolder *h = x->fixed;
  if (!h) {
    h = x->primary;
    if (x->alternative && x->switchvar >= 0) {
      const double s = req->numvalues[x->switchvar];
      if (zlevmissing(s)) {
        *status |= ZROW_X;
        return;
      }
      if (s == 0.0) h = x->alternative;
    }
  }
  if (!h || !h->table) {
    *status |= ZROW_X;
    return;
  }
  int32_t row;
  // With a tree, the levels of all key variables together find the row. Without one, the first
  // key's level is itself the row number, or row 0 when there are no keys.
  if (h->root) {
    for (int k = 0; k < x->nkeys; ++k) {
      const int32_t l = lev[x->keys[k]];
      if (l < 0) {
        *status |= ZROW_X;
        return;
      }
      // The search key is built in the index's own scratch node, so each lookup overwrites the
      // previous key.
      x->keynode->key[k] = l;
    }
    auto *found = reinterpret_cast<ZIndexNode *>(
        ztrefind(&h->root, x->keynode, 4 * x->nkeys, ZINDEXNODE_KEYOFF, &zintcmp));
    if (!found || found->row < 0) {
      *status |= ZROW_X;
      return;
    }
    row = found->row;
  } else {
    row = x->nkeys ? lev[x->keys[0]] : 0;
  }
  const int32_t L = x->levelvar >= 0 ? lev[x->levelvar] : -1;
  if (L < 0) {
    *status |= ZROW_X;
    return;
  }
  // No status bit is set here: zeffobsok rejects only -1, so an effect with -2 stays usable.
  if (L < x->base) {
    x->current = -2;
    return;
  }
  // The cell the completion filled (design/zdvarfill.cpp); a row or level outside the table
  // cannot be computed.
  if (row >= h->nrows || L - x->base >= x->stride) {
    *status |= ZROW_X;
    return;
  }
  // Cells hold the value plus one, so an empty cell (0) comes out as -1. With base 2, stride 3,
  // row 1 and level 4 the cell is (4 - 2) + 1 * 3 = 5; a 7 stored there gives 6.
  x->current = int32_t(h->table[int64_t(L - x->base) + int64_t(row) * x->stride]) - 1;
  if (x->current == -1) *status |= ZROW_X;
  (void)d;
}

// A multi-member design variable of effect E on the current observation: true when it can be
// used (some member's level found, or none with the variable allowed none: ZROW_NOMEMBER; its
// weights present and, normalised, not summing to 0), else false with the row marked unusable.
bool multimemberok(uint32_t *status, ZEffect &e, const ZDesignVar &dv, const int32_t *lev,
                   const double *x) {
  bool any = false;
  double wsum = 0;
  for (int m = 0; m < dv.nclass; ++m) {
    // A member without a level is passed over before its weight is read, so a missing weight does
    // no harm there.
    if (lev[dv.cls[m]] < 0) continue;
    any = true;
    if (!dv.hasweights) continue;
    const double w = x[dv.num[m]];
    if (zlevmissing(w)) {
      *status |= ZROW_X | ZROW_EFFECT;
      return false;
    }
    wsum += w;
  }
  if (!any) {
    if (!dv.maymiss) {
      *status |= ZROW_X | ZROW_EFFECT;
      return false;
    }
    *status |= ZROW_NOMEMBER;
    // Recorded on the effect itself; zeffobsok clears it before it checks the effect's variables.
    e.nomember = 1;
  } else if (dv.normalise && dv.hasweights && (zlevmissing(wsum) || wsum == 0.0)) {
    *status |= ZROW_X | ZROW_EFFECT;
    return false;
  }
  return true;
}

}  // namespace

int64_t zcstrlen(const char *text) { return text ? int64_t(std::strlen(text)) : 0; }

int zpoolrelease(ZPool *pool, void *block, int64_t size, uint32_t flag) {
  pool->free(pool, block, size, flag);
  return 0;
}

// Ties each response to the level slot of the CLASS variable that is the same data set variable,
// or to null. It must run before zdesignrow, which uses the map to tell an unknown response level
// from an unknown design level.
void zresplevelmap(ZLevRequest *req) {
  const ZDesign *d = req->design;
  for (uint32_t r = 0; r < req->nresponses; ++r) {
    req->resplevel[r] = nullptr;
    const ZVarDesc *rd = req->responses[r].desc;
    if (!rd) continue;
    for (int v = 0; v < d->nclass; ++v)
      if (d->classvars[v].desc && d->classvars[v].desc->varnum == rd->varnum) {
        // This is an address inside levelidx, not a copy, so it follows the current observation
        // and is valid only while that array stays in place.
        req->resplevel[r] = &req->levelidx[v];
        break;
      }
  }
}

int zeffobsok(uint32_t *status, ZLevRequest *req, ZDesign *d, int k) {
  // Once one effect has failed, the whole row is marked and later effects are refused unchecked,
  // with their nomember left as it was.
  if (*status & ZROW_EFFECT) return 0;
  ZEffect &e = d->effects[k];
  const auto *lev = reinterpret_cast<const int32_t *>(req->levelidx);
  const double *x = req->numvalues;
  e.nomember = 0;
  for (int i = 0; i < e.ndesvars; ++i) {
    const ZDesignVar &dv = d->designvars[e.desvars[i]];
    switch (dv.type) {
    case 1:
      if (!multimemberok(status, e, dv, lev, x)) return 0;
      break;
    // Type 2 needs all its CLASS levels and then, by falling through, all its numeric values as
    // types 3 and 4 do.
    case 2:
      for (int m = 0; m < dv.nclass; ++m)
        if (lev[dv.cls[m]] == -1) {
          *status |= ZROW_X | ZROW_EFFECT;
          return 0;
        }
      [[fallthrough]];
    case 3:
    case 4:
      for (int m = 0; m < dv.nnum; ++m)
        if (zlevmissing(x[dv.num[m]])) {
          *status |= ZROW_X | ZROW_EFFECT;
          return 0;
        }
      break;
    case 5:
      if (d->hasindexed && dv.index && dv.index->current == -1) {
        *status |= ZROW_X | ZROW_EFFECT;
        return 0;
      }
      break;
    default: break;
    }
  }
  return 1;
}

// Returns the collected status bits. The steps depend on their order: levels come before indexed
// variables, which read them, and the pass that may withdraw ZROW_X comes before the numeric
// checks, whose bits it would otherwise erase.
uint32_t zdesignrow(ZLevRequest *req, double *resp, double *weight, double *freq) {
  ZDesign *d = req->design;
  if (!req->fetch) {
    // The fetch routine is made on first use and kept for later rows; ownfetch records that it was
    // made here rather than supplied.
    vxCallbackWrap(reinterpret_cast<void *>(&zobsfieldget), reinterpret_cast<void **>(&req->fetch),
                   ztaskmemctx(), zmodhandle);
    req->ownfetch = req->fetch;
  }
  if (req->placed) {
    // Placed values are packed in CLASS order without gaps: with widths 8 and 4 the second starts
    // at byte 8. A variable without a descriptor or width takes no bytes, while one without a
    // buffer is still stepped over.
    const char *at = req->placed;
    for (int v = 0; v < d->nclass; ++v) {
      const ZClassVar &cv = d->classvars[v];
      if (!cv.desc || cv.fmtwidth <= 0) continue;
      if (req->fmtvalues[v]) std::memcpy(req->fmtvalues[v], at, size_t(cv.fmtwidth));
      at += cv.fmtwidth;
    }
  } else {
    req->fetch(req, "zcywf", req->numvalues, req->fmtvalues, resp, weight, freq);
  }
  uint32_t status = 0;
  bool relevant = false;
  const bool coded = (d->flagsA & ZDES_CODED) != 0;
  auto *sel = static_cast<ZDesignSel *>(d->selection);
  // Decided once, before zrowselection can attach its inactive strings.
  const bool active = sel && sel->enabled == '1';
  auto *lev = reinterpret_cast<int32_t *>(req->levelidx);
  uint32_t *flags = nullptr;
  ZPool *tp = ztaskpool();
  if (d->nclass) {
    if (req->selector) {
      flags = static_cast<uint32_t *>(zdesmemget(tp, 4u * uint64_t(d->nclass), ZPOOL_TABLE));
      req->selector(flags, d->procctx, req);
    }
    for (int v = 0; v < d->nclass; ++v) {
      ZClassVar &cv = d->classvars[v];
      if ((active && !zsel(sel->classes, v)) || !cv.desc) continue;
      lev[v] = zlevelfind(nullptr, &cv, req->fmtvalues[v]);
      // A zero flag from the selector excuses the variable: its level stays -1 but no status bit
      // is raised.
      if (lev[v] != -1 || (flags && !flags[v])) continue;
      bool isresp = false;
      // An unknown level of a response spoils only the response, so it must not mark the design
      // part of the row.
      for (uint32_t r = 0; r < req->nresponses && !isresp; ++r) isresp = req->resplevel[r] == &req->levelidx[v];
      if (isresp) {
        status |= ZROW_Y;
        continue;
      }
      status |= ZROW_LEVEL | ZROW_X;
      if (coded) {
        ZDesignSel *own = zrowselection(req);
        // Remembers that the unknown level belongs to a variable the model uses; it turns into
        // ZROW_EFFECT only at the end.
        if (own->classes[v] == '1') relevant = true;
        sel = static_cast<ZDesignSel *>(d->selection);
      }
    }
  }
  // Runs before standardisation, so a switch variable is compared with 0 on its raw value.
  if (d->hasindexed)
    for (int i = 0; i < d->ndesignvars; ++i) {
      ZDesignVar &dv = d->designvars[i];
      if (dv.type != 5 || !dv.index || (active && !zsel(sel->desvars, i))) continue;
      zindexvalue(req, dv.index, &status);
    }
  // An unknown level need not spoil the row. If every selected effect still has what it needs,
  // ZROW_X is withdrawn while ZROW_LEVEL stays: a multi-member variable with levels -1 and 3, for
  // instance, can work from the second member.
  if ((status & ZROW_X) && d->ndesignvars) {
    bool all = true;
    for (int k = 0; k < d->neffects && all; ++k) {
      if (active && !zsel(sel->effects, k)) continue;
      const ZEffect &e = d->effects[k];
      if (e.ndesvars && !zeffobsok(&status, req, d, k)) all = false;
      for (int i = 0; i < e.nallclass && all; ++i) all = lev[e.allclass[i]] != -1;
    }
    if (all) {
      status &= ~ZROW_X;
      relevant = false;
    }
  }
  for (int i = 0; i < d->nnum; ++i) {
    ZContVar &nv = d->numvars[i];
    if ((active && !zsel(sel->numeric, i)) || !nv.desc) continue;
    // A reference, so the standardised value replaces the raw one and enters the effect products
    // below. With mean 10 and scale 2, 14 becomes 2; a scale that is not positive gives 0 instead
    // of a division.
    double &x = req->numvalues[i];
    if (zlevmissing(x)) status |= ZROW_NUM | ZROW_X;
    else if (!(d->flagsA & ZDES_RAWNUM))
      x = nv.scale > 0 ? (x - nv.mean) / nv.scale : 0.0;
  }
  if (req->xslot && zlevmissing(req->xslot->value)) status |= ZROW_X;
  if ((req->resp1slot && zlevmissing(req->resp1slot->value)) || (req->resp2slot && zlevmissing(req->resp2slot->value)))
    status |= ZROW_Y;
  if (resp)
    for (uint32_t r = 0; r < req->nresponses; ++r)
      if (resp[r] != resp[r]) status |= ZROW_Y;
  const bool zerook = (d->flagsB & ZDES_ZEROWEIGHTS) != 0;
  if (weight && req->weights && zlevbadweight(*weight, zerook)) status |= ZROW_WEIGHT;
  if (freq && req->freqslot && zlevbadweight(*freq, zerook)) status |= ZROW_WEIGHT;
  const double miss = zlevmissingvalue();
  for (int k = 0; k < d->neffects; ++k) {
    if (active && !zsel(sel->effects, k)) continue;
    ZEffect &e = d->effects[k];
    ZDesignRowEntry &r = d->row[k];
    // Called for its status bits and the nomember mark; the entry is computed whatever it returns.
    if (e.ndesvars) zeffobsok(&status, req, d, k);
    // Starting from 1 gives an effect without continuous variables the value 1; with values 2 and
    // 3 it becomes 6.
    double v = 1.0;
    for (int i = 0; i < e.ncont; ++i) {
      if (!d->numvars[e.cont[i]].desc) continue;
      const double x = req->numvalues[e.cont[i]];
      if (zlevmissing(x) || zlevmissing(v)) v = miss;
      else v *= x;
    }
    if (zlevmissing(v)) {
      v = miss;
      status |= ZROW_EFFECT;
    }
    r.value = v;
    // Coded mode needs only the value, since zeffcolumns works out the columns from the levels.
    if (coded) continue;
    if (e.ncols == 0) {
      r.col = -1;
      continue;
    }
    r.col = zlevcombfind(&e, req->levelidx);
    // A result at or past ncomb stands for a level combination the effect has no column for.
    if (r.col >= e.ncomb) status |= ZROW_EFFECT | ZROW_X;
  }
  // Set last because zeffobsok returns at once when it sees this bit, which would have cut short
  // the checks above.
  if (relevant) status |= ZROW_EFFECT;
  if (flags) zpoolfree(tp, flags);
  return status;
}

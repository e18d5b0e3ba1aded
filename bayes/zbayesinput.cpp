// The BAYES data sets read per BY group: the normal-prior data set of COEFFPRIOR=NORMAL(INPUT=)
// (_TYPE_, optional _NAME_, one variable per regression parameter) and the INITIAL= data set of
// starting values (one variable per parameter, _Scale_ and _Shape_ for the ancillary ones).
// zbayesinputtypes checks once per step, before any group is fitted, that the variables of both
// data sets that are read as numbers are numeric.
#include <cmath>
#include <cstring>

#include "bayes/zbayesgroup.h"
#include "bayes/zbayesrun.h"
#include "core/setup/znumrole.h"
#include "core/zprocctx.h"
#include "host/zdsrec.h"
#include "host/zfield.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zmissing.h"
#include "numeric/zpack.h"

namespace {

inline int64_t pk(int i, int j) { return zpackidx(i, j); }

struct DsName {
  char lib[8];
  int32_t liblen;
  const char *mem;
  int32_t memlen;
};

DsName dsname(ZDsReader *ds) {
  DsName n{};
  std::memset(n.lib, ' ', 8);
  vxDsAttr(ds, 11, n.lib);
  n.liblen = 8;
  while (n.liblen > 0 && n.lib[n.liblen - 1] == ' ') n.liblen--;
  struct { int16_t len; const char *text; } m{0, nullptr};
  if (vxDsAttr(ds, 166, &m) == 0 && m.text) {
    n.mem = m.text;
    n.memlen = m.len;
  } else {
    n.mem = "";
  }
  return n;
}

// Reads the observations of DS in order: ROW (nullptr-safe) is called after each is moved into
// the list's storage; returns the number read.
template <class F>
int64_t eachobs(ZDsReader *ds, ZDsVarList *list, F row) {
  vxDsAccessSet(ds, 'F');
  if (!vxDsReadNext(ds)) return 0;
  int64_t k = 0;
  for (;;) {
    alignas(8) uint8_t block[64] = {};
    std::memcpy(block, &ds, sizeof ds);
    const uint32_t code = ZDSREQ_NEXT;
    std::memcpy(block + ZDS_REQUEST_CODE, &code, 4);
    if (vxDsCall12(block, ds) != 0) break;
    if (vxDsListGet(list, nullptr) != 0) break;
    k++;
    if (!row()) break;
  }
  return k;
}

int fail(ZBayesGroup *b, int rc) {
  if (b->ctx && b->ctx->rc < rc) b->ctx->rc = rc;
  return 1;
}

// The INITIAL= variable of name J: the parameter's name, _Scale_ and _Shape_ for the ancillary
// parameters.
const char *initialname(const ZBayesRun *run, int j, int32_t *len) {
  if (j == run->ncols || j == run->ncols + 1) {
    *len = 7;
    return j == run->ncols ? "_Scale_" : "_Shape_";
  }
  *len = run->namelens[j];
  return run->names[j];
}

// Refuses (znumericrole) the variable NAME of DS when it is character; one that DS lacks is
// reported where the groups read the data set.
void numericvar(void *ds, const char *name, int32_t len, const char *role) {
  auto *in = static_cast<ZDsReader *>(ds);
  int32_t v = 0;
  ZVarDesc *d = nullptr;
  if (in && vxDsVarFind(in, name, len, &v, 0) == 0 && v > 0 && vxVarDescGet(in, v, &d) == 0)
    znumericrole(d, role);
}

}  // namespace

void zbayesinputtypes(const ZBayesOptions *o, const ZBayesRun *run) {
  if (o->coeffkind == 3)
    for (int j = 0; j < run->ncols; j++)
      numericvar(o->coeffds, run->names[j], run->namelens[j],
                 "a value of the coefficients' normal prior in the INPUT= data set of "
                 "COEFFPRIOR=NORMAL");
  if (o->initialds)
    for (int j = 0; j < run->nnames; j++) {
      int32_t len = 0;
      const char *nm = initialname(run, j, &len);
      numericvar(o->initialds, nm, len, "a starting value in the INITIAL= data set");
    }
}

int zbayespriorinput(ZBayesGroup *b, const ZBayesRun *run, const int32_t *namepar) {
  auto *ds = static_cast<ZDsReader *>(b->o->coeffds);
  ZPool *pool = b->fs->pool;
  const int nn = run->ncols;
  const DsName dn = dsname(ds);
  ZDsVarList *list = nullptr;
  if (!ds || vxDsVarListCreate(ds, nn + 2, &list) != 0 || !list) {
    vxMessageIssue(325, 756, dn.liblen, dn.lib, dn.memlen, dn.mem);
    return fail(b, ZRC_DATA);
  }
  char type[8];
  char *name = static_cast<char *>(zbayesalloc(pool, 257));
  auto *row = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(nn + 1)));
  int32_t vt = 0, vn = 0;
  if (vxDsVarFind(ds, "_TYPE_", 6, &vt, 0) != 0 || vt <= 0) {
    vxMessageIssue(325, 749, 6, "_TYPE_", dn.liblen, dn.lib, dn.memlen, dn.mem);
    return fail(b, ZRC_DATA);
  }
  vxDsVarListSet(list, vt, 0, type, 8, ZVL_RAW, 0, 0);
  if (vxDsVarFind(ds, "_NAME_", 6, &vn, 0) == 0 && vn > 0) vxDsVarListSet(list, vn, 0, name, 256, ZVL_RAW, 0, 0);
  else vn = 0;
  bool missing = false, unordered = false;
  int32_t last = 0;
  for (int j = 0; j < nn; j++) {
    int32_t v = 0;
    if (vxDsVarFind(ds, run->names[j], run->namelens[j], &v, 0) != 0 || v <= 0) {
      vxMessageIssue(325, 749, run->namelens[j], run->names[j], dn.liblen, dn.lib, dn.memlen, dn.mem);
      missing = true;
      continue;
    }
    if (v < last) unordered = true;
    last = v;
    row[j] = ZMISSING;
    vxDsVarListSet(list, v, 0, &row[j], 8, ZVL_RAW, 0, 0);
  }
  if (missing) return fail(b, ZRC_DATA);
  vxDsVarListCommit(list);

  // Every observation as a row of the reader.
  const int64_t nobs = [&] { int64_t k = 0; vxDsAttr(ds, 1, &k); return k; }();
  const int64_t cap = nobs > 0 ? nobs : 1;
  auto *rows = static_cast<ZBayesPriorRow *>(zbayesalloc(pool, sizeof(ZBayesPriorRow) * uint64_t(cap)));
  auto *vals = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(cap) * uint64_t(nn + 1)));
  auto *names = static_cast<char *>(zbayesalloc(pool, 257 * uint64_t(cap)));
  int64_t k = 0;
  bool cov = false;
  eachobs(ds, list, [&] {
    if (k >= cap) return false;
    char up[3];
    for (int i = 0; i < 3; i++) up[i] = char(type[i] >= 'a' && type[i] <= 'z' ? type[i] - 32 : type[i]);
    const bool covrow = std::memcmp(up, "COV", 3) == 0;
    if (covrow) cov = true;
    // A COV row whose _NAME_ the host's name check rejects is skipped.
    if (covrow && vn && vxEntryCheck(0, name, int64_t(ztrimlen(name, 256))) != 0) return true;
    ZBayesPriorRow &r = rows[k];
    std::memcpy(r.type, type, 8);
    double *v = vals + k * (nn + 1);
    std::memcpy(v, row, 8 * size_t(nn));
    r.values = v;
    if (vn) {
      char *nm = names + 257 * k;
      std::memcpy(nm, name, 256);
      r.name = nm;
      r.namelen = 256;
    }
    k++;
    return true;
  });
  if (unordered && !vn && cov) {
    vxMessageIssue(325, 803, dn.liblen, dn.lib, dn.memlen, dn.mem);
    return fail(b, ZRC_DATA);
  }
  auto *mean = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(nn + 1)));
  auto *prec = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(nn + 1)));
  auto *cv = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(int64_t(nn) * (nn + 1) / 2 + 1)));
  int bad = -1, badrow = -1;
  const int form = zbayespriorrows(rows, int(k), nn, run->names, run->namelens, nullptr, mean, prec,
                                   cv, &bad, &badrow);
  if (form < 0) {
    const int msg = -form;
    if (msg == 752 && bad >= 0)
      vxMessageIssue(325, msg, dn.liblen, dn.lib, dn.memlen, dn.mem, run->namelens[bad],
                     run->names[bad]);
    else if (msg == 753 && bad >= 0 && badrow >= 0)  // the column, then the row
      vxMessageIssue(325, msg, dn.liblen, dn.lib, dn.memlen, dn.mem, run->namelens[bad],
                     run->names[bad], run->namelens[badrow], run->names[badrow]);
    else
      vxMessageIssue(325, msg, dn.liblen, dn.lib, dn.memlen, dn.mem);
    return fail(b, ZRC_DATA);
  }
  // From design columns to the fit's coefficients.
  const int nc = b->nc;
  auto *pm = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(nc + 1)));
  auto *pp = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(nc + 1)));
  auto *pc = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(int64_t(nc) * (nc + 1) / 2 + 1)));
  for (int j = 0; j < nn; j++) {
    const int a = namepar[j];
    if (a < 0 || a >= nc) continue;
    pm[a] = mean[j];
    pp[a] = prec[j];
    for (int i = 0; i < nn; i++) {
      const int a2 = namepar[i];
      if (a2 >= 0 && a2 < nc) pc[pk(a, a2)] = cv[pk(j, i)];
    }
  }
  if (zbayespriorset(b, form, pm, pp, pc) != 0) {
    vxMessageIssue(325, 768, dn.liblen, dn.lib, dn.memlen, dn.mem);
    return fail(b, ZRC_DATA);
  }
  return 0;
}

int zbayesinitial(ZBayesGroup *b, const ZBayesRun *run, const int32_t *namepar, bool chains,
                  double **starts, int32_t *nstarts) {
  auto *ds = static_cast<ZDsReader *>(b->o->initialds);
  ZPool *pool = b->fs->pool;
  const int nn = run->nnames, n = b->n, nc = b->nc;
  *starts = nullptr;
  *nstarts = 0;
  ZDsVarList *list = nullptr;
  if (!ds || vxDsVarListCreate(ds, nn + 1, &list) != 0 || !list) return fail(b, ZRC_DATA);
  auto *row = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(nn + 1)));
  bool missing = false;
  for (int j = 0; j < nn; j++) {
    int32_t len = 0;
    const char *nm = initialname(run, j, &len);
    int32_t v = 0;
    if (namepar[j] < 0) continue;
    if (vxDsVarFind(ds, nm, len, &v, 0) != 0 || v <= 0) {
      vxMessageIssue(325, 751, len, nm);
      missing = true;
      continue;
    }
    row[j] = ZMISSING;
    vxDsVarListSet(list, v, 0, &row[j], 8, ZVL_RAW, 0, 0);
  }
  if (missing) return fail(b, ZRC_DATA);
  vxDsVarListCommit(list);
  int64_t nobs = 0;
  vxDsAttr(ds, 1, &nobs);
  if (nobs < 1) nobs = 1;
  auto *out = static_cast<double *>(zbayesalloc(pool, 8 * uint64_t(nobs) * uint64_t(n)));
  int32_t k = 0;
  bool bad = false;
  // Only the observations that start a chain are taken and checked: the first complete one, and
  // with further chains every complete one.
  eachobs(ds, list, [&] {
    for (int j = 0; j < nn; j++)
      if (namepar[j] >= 0 && zismissing(row[j])) return true;   // an incomplete observation is skipped
    if (k >= nobs || (k >= 1 && !chains)) return false;
    double *theta = out + int64_t(k) * n;
    std::memcpy(theta, b->start, 8 * size_t(n));
    for (int j = 0; j < nn; j++) {
      const int a = namepar[j];
      if (a < 0) continue;
      const double v = row[j];
      const bool logscale = (b->nanc >= 1 && a == nc && b->mask[a] == '1') || (a < nc && b->lambda);
      if (((b->nanc >= 1 && a == nc) || logscale) && !(v > 0)) {
        bad = true;
        return false;
      }
      theta[a] = !logscale ? v : (a == nc && b->wshape) ? -std::log(v) : std::log(v);
    }
    if (!b->lambda) zbayestocentred(b, theta);
    k++;
    return true;
  });
  if (bad) {
    vxMessageIssue(325, 830);
    return fail(b, ZRC_DATA);
  }
  // No complete observation: the chains start from the posterior mode, with a warning.
  if (k == 0) vxMessageIssue(325, 9110);
  *starts = out;
  *nstarts = k;
  return 0;
}

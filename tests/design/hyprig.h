// Operation 3 of the hypothesis rows over random candidate rows, for the threaded-rows tests and
// benchmark: N columns in two effects, the first K columns forming effect 0.
#pragma once

#include <random>
#include <vector>

#include "design/ztype3.h"

// The rows after operation 3 for effect 1 (columns K .. N - 1), with WORK or serially (null);
// FLAGS receives the row flags.
inline std::vector<double> hypop3(int n, int k, ZHypWork *work, std::vector<int32_t> &flags) {
  std::mt19937_64 g(11);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> mat(size_t(n) * size_t(n));
  for (double &x : mat) x = u(g);
  flags.assign(size_t(n), 1);
  ZDesign d{};
  ZEffect eff[2]{};
  eff[0].firstcol = 0, eff[0].ncols = k;
  eff[1].firstcol = uint32_t(k), eff[1].ncols = n - k;
  d.neffects = 2, d.ncolumns = n, d.effects = eff;
  ZType3Request req{&d, mat.data(), flags.data(), 1e-12, nullptr, nullptr, 0, 0, nullptr, nullptr};
  std::vector<double *> ptrs;
  for (int i = 0; i < n; ++i) ptrs.push_back(mat.data() + size_t(i) * size_t(n));
  std::vector<ZHypEffEntry> ents;
  for (auto &e : eff)
    ents.push_back({[](ZHypEffEntry *en, int32_t c) { return c == 0 ? en->effect->ncols : int32_t(en->effect->firstcol); },
                    [](ZHypEffEntry *en) { return int32_t(en->effect->firstcol); }, &e});
  ZHypAccessor acc{};
  acc.flags = [](ZHypAccessor *a) { return a->request->rowflags; };
  acc.tolerance = [](ZHypAccessor *a) { return a->request->tolerance; };
  acc.request = &req;
  acc.rows = ptrs.data();
  acc.effects = ents.data();
  acc.dims = [](ZHypAccessor *a, int32_t c) { return c == 0 ? a->design->neffects : a->design->ncolumns; };
  acc.designflag = [](ZHypAccessor *, int32_t) { return 0; };
  acc.contain = [](ZHypAccessor *, int32_t, int32_t) { return 999; };
  acc.design = &d;
  acc.work = work;
  zhyprows(3, &acc, 1);
  return mat;
}

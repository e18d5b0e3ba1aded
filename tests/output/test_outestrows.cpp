// OUTEST= rows on a hand-made definition whose design has two columns of the same name and
// label (a BY group's single column reaches both variables, in the PARMS row and every COV
// row), with a write the host refuses (posted with code 4; the later rows still written).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/zfitstate.h"
#include "core/zprocctx.h"
#include "design/zlevreq.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/zmissing.h"
#include "output/zoutds.h"
#include "tests/support/testhost.h"

namespace {

struct Var {
  std::string name;
  bool numeric;
  void *storage;
};
std::vector<Var> vars;
std::vector<std::vector<double>> rows;   // numeric values of each row tried
std::vector<std::pair<uint32_t, int>> posts;
int refuse = 0;   // the write (1-based) the host refuses

int text_get(int, int, const char **text, int64_t *len) {
  *text = "label";
  *len = 5;
  return 0;
}
int attr(void *, int, void *) { return 0; }
int out_create(void *, int64_t, int64_t, void **out) {
  static int handle;
  *out = &handle;
  return 0;
}
int def_init(ZVarDef *d) {
  std::memset(d, 0, sizeof *d);
  return 0;
}
int def_var(void *, const void *def, int64_t, void *storage, int64_t, int64_t, int64_t) {
  const auto *d = static_cast<const ZVarDef *>(def);
  vars.push_back({std::string(d->name, d->namelen), d->type == 1, storage});
  return 0;
}
int ready(void *) { return 0; }
int write(void *, int64_t) {
  std::vector<double> r;
  for (const Var &v : vars)
    if (v.numeric) r.push_back(*static_cast<double *>(v.storage));
  rows.push_back(r);
  return int(rows.size()) == refuse ? 7 : 0;
}
int post(void *, uint32_t status, int code) {
  posts.emplace_back(status, code);
  return 0;
}

TEST(OutestRows, TwinColumnsAndARefusedWrite) {
  TestHost host;
  host.set(vxMessageTextGet_V, vxMessageTextGet_S, reinterpret_cast<void *>(&text_get));
  host.set(vxDsAttr_V, vxDsAttr_S, reinterpret_cast<void *>(&attr));
  host.set(vxDsOutputCreate_V, vxDsOutputCreate_S, reinterpret_cast<void *>(&out_create));
  host.set(vxDsVarDefInit_V, vxDsVarDefInit_S, reinterpret_cast<void *>(&def_init));
  host.set(vxDsVarDefine_V, vxDsVarDefine_S, reinterpret_cast<void *>(&def_var));
  host.set(vxDsOutputReady_V, vxDsOutputReady_S, reinterpret_cast<void *>(&ready));
  host.set(vxDsObsWrite_V, vxDsObsWrite_S, reinterpret_cast<void *>(&write));
  host.set(vxRequestStatusPost_V, vxRequestStatusPost_S, reinterpret_cast<void *>(&post));
  zhostctx = host.ctx();

  // Definition: Intercept, then a twice with the same label; the group has Intercept and a.
  const char *defnames[] = {"Intercept", "a", "a"}, *deflabels[] = {"", "lab", "lab"};
  const char *grpnames[] = {"Intercept", "a"}, *grplabels[] = {"", "lab"};
  ZDesign def{}, grp{};
  def.ncolumns = 3;
  def.colnames = const_cast<char **>(defnames);
  def.collabels = const_cast<char **>(deflabels);
  grp.ncolumns = 2;
  grp.colnames = const_cast<char **>(grpnames);
  grp.collabels = const_cast<char **>(grplabels);
  static ZLevRequest req{};
  req.design = &grp;
  // Parameters b0, b1 and the scale; packed lower covariance.
  std::vector<double> b = {1.5, -0.25, 0.8}, V = {0.04, 0.01, 0.09, 0.002, 0.003, 0.0016};
  int32_t colparam[2] = {0, 1};
  ZFitState fs{};
  fs.p = 3;
  fs.nkept = 2;
  fs.nanc = 1;
  fs.colparam = colparam;
  fs.ll = -12.5;
  static ZProcContext ctx{};
  ctx.namemax = 32;
  ctx.mode = 0;
  ctx.dist.nancillary = 1;
  std::memcpy(ctx.dist.name, "Weibull     ", 12);
  std::memset(ctx.modellabel, ' ', sizeof ctx.modellabel);
  static int outhandle;
  ctx.outest = &outhandle;
  ctx.design = &def;
  ctx.request = &req;
  ctx.fit = &fs;
  ctx.fitest = b.data();
  ctx.fitcov = V.data();
  ctx.covout = 1;

  zoutestdef(&ctx);
  std::string names;
  for (const Var &v : vars) names += v.name + ",";
  EXPECT_EQ(names, "_MODEL_,_NAME_,_TYPE_,_DIST_,_STATUS_,_LNLIKE_,Intercept,a,a,_SCALE_,");
  refuse = 2;
  zoutestrows(&ctx, nullptr);
  // Numeric columns: _LNLIKE_, Intercept, a, a, _SCALE_; rows PARMS, Intercept, a, Scale.
  ASSERT_EQ(rows.size(), 4u);
  const std::vector<std::vector<double>> want = {{-12.5, 1.5, -0.25, -0.25, 0.8},
                                                 {-12.5, 0.04, 0.01, 0.01, 0.002},
                                                 {-12.5, 0.01, 0.09, 0.09, 0.003},
                                                 {-12.5, 0.002, 0.003, 0.003, 0.0016}};
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], want[i]) << "row " << i;
  EXPECT_EQ(posts, (std::vector<std::pair<uint32_t, int>>{{7, 4}}));
}

}  // namespace

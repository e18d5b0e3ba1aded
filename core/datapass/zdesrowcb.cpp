// The field fetcher of events/trials and ordinal PROBIT responses: fetches the fields through
// the fetcher it replaced, then looks at the dose (the first continuous factor of the dose
// effect): a dose at or below 0 marks a control observation; a positive dose is replaced by
// its natural or base-10 logarithm under LN or LOG10 (zdoseadjust, on the fetched numeric values
// Z).
#include <cmath>
#include <cstdarg>

#include "core/zfitstate.h"
#include "core/zprocctx.h"
#include "design/zdesign.h"
#include "numeric/zmissing.h"

void zdoseadjust(ZProcContext *ctx, double *z);

int zdesrowcb(ZLevRequest *req, const char *codes, ...) {
  // The output pointers, in the order of the letters that take one.
  void *p[8] = {nullptr};
  int n = 0;
  double *z = nullptr;
  va_list ap;
  va_start(ap, codes);
  for (const char *c = codes; *c && n < 8; c++) {
    switch (*c) {
      case 'b': case 'c': case 'f': case 'u': case 'w': case 'y': case 'z': break;
      default: continue;
    }
    p[n] = va_arg(ap, void *);
    if (*c == 'z') z = static_cast<double *>(p[n]);
    n++;
  }
  va_end(ap);
  auto *ctx = static_cast<ZProcContext *>(req->design ? req->design->procctx : nullptr);
  auto saved = ctx ? reinterpret_cast<ZObsFetchFn>(ctx->fetchsaved) : nullptr;
  if (saved) saved(req, codes, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
  if (ctx && z) zdoseadjust(ctx, z);
  return 1;
}

void zdoseadjust(ZProcContext *ctx, double *z) {
  ZFitState *fs = ctx->fit;
  if (!fs || fs->dosevar < 0) return;
  double &dose = z[fs->dosevar];
  fs->control = 0;
  if (zismissing(dose)) return;
  if (dose <= 0) {
    fs->control = 1;
  } else if (ctx->logscale == 1) {
    dose = std::log(dose);
  } else if (ctx->logscale == 2) {
    dose = std::log10(dose);
  }
}

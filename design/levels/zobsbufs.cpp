// Buffer set-up of a levelization request.
#include "design/levels/zobs.h"
#include "design/zdesign.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"

namespace {

void *zobsalloc(ZPool *pool, uint64_t size, uint32_t flags) { return zdesmemtry(pool, size, flags); }

int zobsvarnum(const ZVarDesc *d) { return d ? d->varnum : 0; }

}  // namespace

// zobsbufsinit: allocates the reader holder (when missing) and the request's value buffers from
// POOL and installs the default routines where the request has none. 1 without a design.
int zobsbufsinit(ZLevRequest *req, ZPool *pool) {
  // An existing holder is kept. This step precedes the design check, so a request without a design
  // still gets its holder before the 1 is returned.
  if (!req->holder) {
    req->holder = static_cast<ZReaderHolder *>(zobsalloc(pool, sizeof(ZReaderHolder), ZPOOL_TABLE));
    if (!req->holder) return 1;
  }
  ZDesign *d = req->design;
  if (!d) return 1;
  req->fetchmode = 1;
  // Negative counts become 0, so the unsigned size products below cannot wrap.
  const int nnum = d->nnum > 0 ? d->nnum : 0, ncls = d->nclass > 0 ? d->nclass : 0;
  if (nnum && !(req->numvalues = static_cast<double *>(zobsalloc(pool, 8u * nnum, ZPOOL_LIST)))) return 1;
  if (ncls) {
    req->levelidx = static_cast<uint32_t *>(zobsalloc(pool, 4u * ncls, ZPOOL_LIST));
    req->fmtvalues = static_cast<char **>(zobsalloc(pool, 8u * ncls, ZPOOL_LIST));
    if (!req->levelidx || !req->fmtvalues) return 1;
  }
  if (req->nresponses) {
    req->resplevel = static_cast<uint32_t **>(zobsalloc(pool, 8u * req->nresponses, ZPOOL_LIST));
    if (!req->resplevel) return 1;
    for (uint32_t r = 0; r < req->nresponses; ++r) {
      req->resplevel[r] = nullptr;
      // Number 0 means no descriptor or no number yet, and matches no CLASS variable.
      int vn = zobsvarnum(req->responses[r].desc);
      for (int j = 0; j < ncls && vn; ++j)
        if (zobsvarnum(d->classvars[j].desc) == vn) {
          // Points into levelidx rather than copying, so a level stored there later is seen
          // through the response; with CLASS numbers 4, 7 and a response numbered 7, this is
          // &levelidx[1]. Unmatched responses stay null.
          req->resplevel[r] = &req->levelidx[j];
          break;
        }
    }
  }
  for (int j = 0; j < ncls; ++j) {
    int w = d->classvars[j].fmtwidth;
    req->fmtvalues[j] = nullptr;
    // Exactly w bytes, with none added for a terminator; a width of 0 or less leaves the entry
    // null.
    if (w > 0 && !(req->fmtvalues[j] = static_cast<char *>(zobsalloc(pool, uint64_t(w), ZPOOL_LIST)))) return 1;
  }
  if (!req->fetch) req->fetch = req->ownfetch = &zobsfieldget;
  if (!req->restart) req->restart = &zbyrewind;
  // A caller's own routine leaves ownnext and owncounts untouched.
  if (!req->readnext) {
    req->readnext = req->ownnext = &zobsnext;
    req->owncounts = 1;
  }
  return 0;
}

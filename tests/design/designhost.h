// Test host for the design routines: the host services they call (pools, step end, variable
// descriptors, callbacks, tree-to-list; messages, out of memory and the host's sweep from the
// shared fakes), a task block that leads to a parser area with a statement chain, and an
// in-memory data set that a level context or a levelization request reads observation by
// observation.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "design/levels/zlevel.h"
#include "design/zdesign.h"
#include "host/zmissval.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "tests/support/fakes.h"
#include "tests/support/testhost.h"

namespace dtest {

// The shared fakes record the messages; set 172's messages 14 and 394 and the sets after 172
// keep their name argument (length, text).
using fakes::Message;
using fakes::messages;
inline void name_arg(Message &m, va_list ap) {
  if ((m.set == 172 && (m.number == 14 || m.number == 394)) || m.set > 172) {
    int len = va_arg(ap, int);
    const char *name = va_arg(ap, const char *);
    if (name && len > 0) m.name.assign(name, size_t(len));
  }
}

// A pool that keeps its blocks so that deleting it frees them.
struct TrackPool : ZPool {
  std::vector<void *> blocks;
};
inline void *track_alloc(ZPool *p, uint64_t size, uint32_t flags) {
  void *b = (flags & ZPOOL_ZERO) ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
  static_cast<TrackPool *>(p)->blocks.push_back(b);
  return b;
}
inline void track_free(ZPool *p, void *block, int64_t, uint32_t) {
  auto &v = static_cast<TrackPool *>(p)->blocks;
  for (size_t i = v.size(); i-- > 0;)
    if (v[i] == block) {
      v[i] = v.back();
      v.pop_back();
      std::free(block);
      return;
    }
}
inline ZPool *pool_create(int64_t, int64_t, uint32_t) {
  auto *p = new TrackPool;
  p->alloc = &track_alloc;
  p->free = &track_free;
  return p;
}
inline void pool_delete(ZPool *pool) {
  auto *p = static_cast<TrackPool *>(pool);
  if (!p) return;
  for (void *b : p->blocks) std::free(b);
  delete p;
}

inline int callback_wrap(void *fn, void **entry, void *, void *) {
  *entry = fn;
  return 0;
}
inline int callback_release(void *) { return 0; }
inline int access_set(ZDsReader *, int, void *, int) { return 0; }

inline void tree_to_list(void **root) {
  struct N { N *l, *r; };
  std::vector<N *> out, stack;
  for (N *c = static_cast<N *>(*root); c || !stack.empty();) {
    while (c) { stack.push_back(c); c = c->l; }
    c = stack.back();
    stack.pop_back();
    out.push_back(c);
    c = c->r;
  }
  for (size_t i = 0; i < out.size(); ++i) out[i]->l = i + 1 < out.size() ? out[i + 1] : nullptr;
  *root = out.empty() ? nullptr : out[0];
}

// One variable of the in-memory data set.
struct Var {
  std::string name;
  int type = 1;         // 1 numeric, 2 character
  int length = 8;       // storage length
  int fmtwidth = 0;     // > 0: a format of that width is attached
};

// One host variable of an observation as the host's direct reads give it: its formatted text,
// its number and its character value.
struct Cell {
  std::string fmt;
  double num = 0;
  std::string chr;
};

// One observation: per CLASS variable its formatted value and raw value, the numeric design
// values, the responses, the weight and the frequency.
struct Obs {
  std::vector<std::string> fmt;
  std::vector<double> num;          // raw numeric CLASS values (in numeric-CLASS order)
  std::vector<std::string> chr;     // raw character CLASS values (in character-CLASS order)
  std::vector<double> x;            // numeric design values
  std::vector<double> y;
  double w = 1.0;
  double f = 1.0;
  std::vector<Cell> vars;           // by host variable number, for the direct reads
};

inline double missing() { return zmissval('.'); }

class Host {
public:
  Host() {
    th.set(vxPoolCreate_V, vxPoolCreate_S, reinterpret_cast<void *>(&pool_create));
    th.set(vxPoolDelete_V, vxPoolDelete_S, reinterpret_cast<void *>(&pool_delete));
    fakes::install_messages(th);
    fakes::install_no_memory(th);
    th.set(vxCallbackWrap_V, vxCallbackWrap_S, reinterpret_cast<void *>(&callback_wrap));
    th.set(vxCallbackRelease_V, vxCallbackRelease_S, reinterpret_cast<void *>(&callback_release));
    th.set(vxVarAccessSet_V, vxVarAccessSet_S, reinterpret_cast<void *>(&access_set));
    th.set(vxVarDescGet_V, vxVarDescGet_S, reinterpret_cast<void *>(&desc_get));
    fakes::install_sweep(th);
    th.set(vxTreeToList_V, vxTreeToList_S, reinterpret_cast<void *>(&tree_to_list));
    th.set(vxDsNumGet_V, vxDsNumGet_S, reinterpret_cast<void *>(&num_get));
    th.set(vxDsFormattedGet_V, vxDsFormattedGet_S, reinterpret_cast<void *>(&formatted_get));
    th.set(vxDsCharGet_V, vxDsCharGet_S, reinterpret_cast<void *>(&char_get));
    task_.assign(64, nullptr);
    link_.assign(16, nullptr);
    proc_.assign(32, nullptr);
    std::memset(&parse_, 0, sizeof parse_);
    task_[ZTASK_SLOT_PROCLINK] = link_.data();
    link_[ZPROCLINK_PROCREC] = proc_.data();
    proc_[ZPROCREC_PARSER] = &parse_;
    th.ctx()->slot[ZHC_TASK] = reinterpret_cast<uint64_t>(task_.data());
    fakes::reset();
    fakes::message_args() = &name_arg;
    current() = this;
  }
  ~Host() {
    if (current() == this) current() = nullptr;
  }
  static Host *&current() {
    static Host *h = nullptr;
    return h;
  }

  // Variables (1-based numbers in order of addition).
  int addvar(const Var &v) {
    vars.push_back(v);
    auto d = std::make_unique<ZVarDesc>();
    std::memset(d.get(), 0, sizeof(ZVarDesc));
    d->type = uint8_t(v.type);
    d->length = uint32_t(v.length);
    d->defwidth = v.type == 2 ? v.length : 12;
    d->name = vars.back().name.c_str();
    d->namelen = int16_t(v.name.size());
    if (v.fmtwidth > 0) {
      d->fmtnamelen = 3;
      d->fmtnamelen2 = 3;
      d->fmtwidth = int16_t(v.fmtwidth);
    }
    descs.push_back(std::move(d));
    return int(vars.size());
  }
  static int desc_get(ZDsReader *, int32_t varnum, ZVarDesc **out) {
    Host *h = current();
    if (varnum < 1 || varnum > int(h->descs.size())) return 1;
    *out = h->descs[size_t(varnum - 1)].get();
    return 0;
  }
  // Direct reads of the current observation (the one the cursor is on): -1 without one.
  static const Cell *cell(int32_t varnum) {
    Host *h = current();
    if (h->cursor < 0 || size_t(h->cursor) >= h->obs.size()) return nullptr;
    const auto &c = h->obs[size_t(h->cursor)].vars;
    return varnum >= 1 && size_t(varnum) <= c.size() ? &c[size_t(varnum - 1)] : nullptr;
  }
  static void put(const std::string &t, char *out, int64_t width) {
    std::memset(out, ' ', size_t(width));
    std::memcpy(out, t.data(), std::min(t.size(), size_t(width)));
  }
  static int num_get(ZDsReader *, int32_t varnum, double *v) {
    const Cell *c = cell(varnum);
    if (!c) return -1;
    *v = c->num;
    return 0;
  }
  static int formatted_get(ZDsReader *, int32_t varnum, char *out, int64_t width) {
    const Cell *c = cell(varnum);
    if (!c) return -1;
    put(c->fmt, out, width);
    return 0;
  }
  static int char_get(ZDsReader *, int32_t varnum, char *out, int64_t length) {
    const Cell *c = cell(varnum);
    if (!c || current()->vars[size_t(varnum - 1)].type != 2) return -1;
    put(c->chr, out, length);
    return 0;
  }
  // The head statement's variable lists (slots 1 numeric, 2 CLASS) and the MODEL statement with
  // its effect list in slot 3.
  void setlists(const std::vector<int32_t> &numeric, const std::vector<int32_t> &cls) {
    numlist = numeric;
    clslist = cls;
    std::memset(headslots, 0, sizeof headslots);
    auto put = [&](int k, std::vector<int32_t> &l) {
      headslots[k].set = ZSLOT_LIST;
      headslots[k].value.list.count = int32_t(l.size());
      headslots[k].ptr = l.data();
    };
    put(1, numlist);
    put(2, clslist);
    std::memset(&head, 0, sizeof head);
    head.nslots = 3;
    head.slots = headslots;
    parse_.head = &head;
  }
  ZStmtNode *model(std::vector<ZModelEffect> &effects) {
    for (size_t i = 0; i + 1 < effects.size(); ++i) effects[i].next = &effects[i + 1];
    if (!effects.empty()) effects.back().next = nullptr;
    effptrs.clear();
    for (auto &e : effects) effptrs.push_back(&e);
    std::memset(modelslots, 0, sizeof modelslots);
    modelslots[3].set = ZSLOT_LIST;
    modelslots[3].value.list.count = int32_t(effects.size());
    modelslots[3].ptr = effptrs.empty() ? nullptr : effptrs.data();
    std::memset(&modelnode, 0, sizeof modelnode);
    std::memcpy(modelnode.name, "MODEL   ", 8);
    modelnode.nslots = 3;
    modelnode.slots = modelslots;
    head.next = &modelnode;
    return &modelnode;
  }
  void setnamelimit(int n) {
    namelimit_ = n;
    parse_.effctx = reinterpret_cast<ZEffStmtCtx *>(&namelimit_);
  }

  TestHost th;
  std::deque<Var> vars;   // the descriptors point at the names: adding keeps them in place
  std::vector<std::unique_ptr<ZVarDesc>> descs;
  std::vector<int32_t> numlist, clslist;
  ZStmtSlot headslots[4]{}, modelslots[4]{};
  ZStmtNode head{}, modelnode{};
  std::vector<Obs> obs;
  std::vector<ZModelEffect *> effptrs;
  long cursor = -1;

private:
  std::vector<void *> task_, link_, proc_;
  ZParseContext parse_{};
  int32_t namelimit_ = 20;
};

// A parsed effect from index lists.
inline ZModelEffect effect(const char *name, std::vector<int32_t> *cont, std::vector<int32_t> *crossed,
                           std::vector<int32_t> *nested = nullptr) {
  ZModelEffect e{};
  e.name = const_cast<char *>(name);
  e.namelen = int32_t(std::strlen(name));
  auto put = [](ZEffPosList &l, std::vector<int32_t> *v) {
    if (v) l.count = l.capacity = int32_t(v->size()), l.pos = v->data();
  };
  put(e.cont, cont);
  put(e.crossed, crossed);
  put(e.nested, nested);
  return e;
}

// Level-context routines that read the host's observations (what the levelization driver
// installs in place of the direct reads).
inline int ctx_restart(ZLevContext *, ZDesign *) {
  Host::current()->cursor = -1;
  return 0;
}
inline int ctx_next(ZLevContext *, ZDesign *) {
  Host *h = Host::current();
  return ++h->cursor < long(h->obs.size()) ? 1 : 0;
}
inline int ctx_fetch(ZLevContext *ctx, ZDesign *d) {
  Host *h = Host::current();
  const Obs &o = h->obs[size_t(h->cursor)];
  for (int v = 0; v < d->nclass; ++v) {
    const int w = d->classvars[v].fmtwidth;
    std::memset(ctx->fmtvalues[v], ' ', size_t(w));
    const std::string &s = o.fmt[size_t(v)];
    std::memcpy(ctx->fmtvalues[v], s.data(), std::min(size_t(w), s.size()));
  }
  for (uint32_t k = 0; k < ctx->nnumclass; ++k) ctx->numraw[k] = o.num[k];
  auto *raw = static_cast<ZLevRaw *>(ctx->charraw);
  for (uint32_t k = 0; k < ctx->ncharclass; ++k) {
    std::memset(raw[k].v.bytes, ' ', raw[k].len);
    std::memcpy(raw[k].v.bytes, o.chr[k].data(), std::min(size_t(raw[k].len), o.chr[k].size()));
  }
  for (int i = 0; i < d->nnum; ++i) ctx->values[i] = o.x[size_t(i)];
  d->curfreq = o.f;
  return 1;
}
// DIRECT keeps the context's own fetch routine, which reads the host's cells (Obs::vars).
inline void use_host_routines(ZLevContext *ctx, bool direct = false) {
  ctx->routines[ZLEVR_RESTART] = reinterpret_cast<void *>(&ctx_restart);
  ctx->routines[ZLEVR_NEXT] = reinterpret_cast<void *>(&ctx_next);
  if (!direct) ctx->routines[ZLEVR_FETCH] = reinterpret_cast<void *>(&ctx_fetch);
}

}  // namespace dtest

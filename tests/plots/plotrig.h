// A plot rig for the probability-plot tests: a test host with the shared fakes (messages, no
// memory, record stores, the host's sweep), a procedure context with a fit state whose rows are
// held in memory, and plot statements built by hand (switches and value slots as the parser
// leaves them).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "core/zfitstate.h"
#include "core/zprocctx.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "numeric/znormal.h"
#include "plots/zplot.h"
#include "tests/support/fakes.h"
#include "tests/support/testhost.h"

namespace plotrig {

// The shared fakes: messages (set, number), out-of-memory reports (0/38), record stores.
using fakes::messages;
using fakes::stores;
using Store = fakes::MemStore;

// A work pool from the heap that refuses blocks of REFUSE or REFUSE2 bytes (0: none), and
// counts the blocks it refused.
struct RigPool {
  ZPool pool;
  uint64_t refuse = 0;
  std::vector<void *> blocks;
  uint64_t refuse2 = 0;
  int refused = 0;
};
inline void *rigalloc(ZPool *p, uint64_t size, uint32_t flags) {
  auto *rp = reinterpret_cast<RigPool *>(p);
  if ((rp->refuse && size == rp->refuse) || (rp->refuse2 && size == rp->refuse2)) {
    rp->refused++;
    return nullptr;
  }
  void *b = (flags & ZPOOL_ZERO) ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
  rp->blocks.push_back(b);
  return b;
}
inline void rigfree(ZPool *, void *, int64_t, uint32_t) {}

inline ZHostString *nostring(int, int, ...) { return nullptr; }

// The standard normal quantile as the distribution's quantile callback.
inline int32_t normquant(double *out, double p, double *) {
  *out = znorminv(p);
  return 0;
}

class Rig : public ::testing::Test {
protected:
  TestHost th;
  RigPool wp{{&rigalloc, &rigfree}, 0, {}};
  ZProcContext ctx{};
  ZFitState fs{};
  std::vector<ZRowSlot> rows;
  ZRowSlot *chunk0 = nullptr;       // the rows as the fit state holds them: one chunk in memory
  int64_t chunkfirst[2] = {0, 0};
  // Statement storage.
  std::deque<std::vector<ZStmtSlot>> slotstore;
  std::deque<std::vector<double>> liststore;
  std::deque<ZStmtNode> nodes;
  std::deque<std::vector<char>> textstore;

  void SetUp() override {
    fakes::install_messages(th);
    fakes::install_no_memory(th);
    fakes::install_stores(th);
    fakes::install_sweep(th);
    th.set(vxStringFromMessage_V, vxStringFromMessage_S, reinterpret_cast<void *>(&nostring));
    th.set(vxStringFromMessageFmt_V, vxStringFromMessageFmt_S, reinterpret_cast<void *>(&nostring));
    fakes::reset();
    ctx.workpool = &wp.pool;
    ctx.printing = 1;
    ctx.alpha = 0.05;
    ctx.mode = 0;
    ctx.resptype = ZRESP_CENSVAR;
    ctx.dist.quant = &normquant;
    ctx.dist.family = ZFAM_NORMAL;
    ctx.fit = &fs;
    fs.neffects = 1;
    fs.nslots = 5;
    fs.slotweight = -1;
    fs.resptype = ZRESP_CENSVAR;
    fs.inmemory = 1;
    fs.usable = 1;
  }
  void TearDown() override {
    for (void *b : wp.blocks) std::free(b);
  }

  // Rows of the fit: response Y (as cached), failure flag, weight (a weight slot when given).
  void data(const std::vector<double> &y, const std::vector<int> &fail, const std::vector<double> &w = {}) {
    fs.nslots = w.empty() ? 5 : 6;
    fs.slotweight = w.empty() ? -1 : 5;
    rows.assign(y.size() * size_t(fs.nslots), ZRowSlot{});
    for (size_t i = 0; i < y.size(); i++) {
      ZRowSlot *r = &rows[i * size_t(fs.nslots)];
      r[1 + ZSLOT_CENS].ival = fail[i] ? 0 : -1;
      r[1 + ZSLOT_RESP].value = y[i];
      if (!w.empty()) r[5].value = w[i];
    }
    holdrows(int64_t(y.size()));
  }

  void holdrows(int64_t n) {
    fs.rows = rows.data();
    fs.nrows = n;
    chunk0 = rows.data();
    chunkfirst[1] = n;
    fs.chunks = &chunk0;
    fs.chunkfirst = chunkfirst;
    fs.nchunks = fs.chunkcap = 1;
  }

  // Interval-censored rows: (lower, upper) with NaN for a missing end, as the data pass codes them.
  void intervals(const std::vector<std::pair<double, double>> &v, const std::vector<double> &w = {}) {
    ctx.resptype = fs.resptype = ZRESP_INTERVAL;
    fs.nslots = w.empty() ? 5 : 6;
    fs.slotweight = w.empty() ? -1 : 5;
    rows.assign(v.size() * size_t(fs.nslots), ZRowSlot{});
    for (size_t i = 0; i < v.size(); i++) {
      ZRowSlot *r = &rows[i * size_t(fs.nslots)];
      const double lo = v[i].first, hi = v[i].second;
      int code = ZCENS_INTERVAL;
      double y = lo;
      if (std::isnan(lo)) code = ZCENS_LEFT, y = hi;
      else if (std::isnan(hi)) code = ZCENS_RIGHT;
      else if (lo == hi) code = ZCENS_EXACT;
      r[1 + ZSLOT_CENS].ival = code;
      r[1 + ZSLOT_RESP].value = y;
      if (code == ZCENS_INTERVAL) r[1 + ZSLOT_UPPER].value = hi;
      if (!w.empty()) r[5].value = w[i];
    }
    holdrows(int64_t(v.size()));
  }

  // A plot statement: NSLOTS value slots, no switch set.
  ZStmtNode *stmt(const char *name = "PROBPLOT") {
    slotstore.emplace_back(70);
    nodes.emplace_back();
    ZStmtNode *n = &nodes.back();
    std::memset(n, 0, sizeof *n);
    std::memset(n->name, ' ', sizeof n->name);
    std::memcpy(n->name, name, std::strlen(name));
    n->nslots = 69;
    n->slots = slotstore.back().data();
    return n;
  }
  static void sw(ZStmtNode *n, int k) { n->sw[k / 8] |= uint8_t(0x80 >> (k % 8)); }
  static void num(ZStmtNode *n, int k, double v) {
    n->slots[k].set = ZSLOT_VALUE;
    n->slots[k].value.num = v;
  }
  void list(ZStmtNode *n, int k, std::vector<double> v) {
    liststore.push_back(std::move(v));
    n->slots[k].set = ZSLOT_LIST;
    n->slots[k].value.list.count = int32_t(liststore.back().size());
    n->slots[k].value.list.capacity = n->slots[k].value.list.count;
    n->slots[k].ptr = liststore.back().data();
  }

  // A text value (a name or a quoted string) as the parser leaves it in slot K.
  void text(ZStmtNode *n, int k, const std::string &t) {
    textstore.emplace_back(sizeof(uint16_t) + t.size() + 1, '\0');
    auto *st = reinterpret_cast<ZStmtText *>(textstore.back().data());
    st->len = uint16_t(t.size());
    std::memcpy(st->text, t.data(), t.size());
    n->slots[k].set = ZSLOT_VALUE;
    n->slots[k].value.list.count = st->len;
    n->slots[k].ptr = st;
  }

  bool issued(int number) const {
    for (auto &m : messages())
      if (m.set == 325 && m.number == number) return true;
    return false;
  }
  ZPlotSettings *ps() { return zplotset(&ctx); }
};

}  // namespace plotrig

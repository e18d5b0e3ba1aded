// The host services that unit tests on a TestHost fake, one of each: a message recorder, an
// out-of-memory recorder, the host's own sweep, record stores held in memory, and a checked
// work pool. A test (or
// its rig) installs the ones its module routines call and clears what they recorded with
// fakes::reset().
//   TestHost th;
//   fakes::install_messages(th);
//   fakes::install_no_memory(th);
//   ... EXPECT_EQ(fakes::messages().back().number, 405);
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "stathost/data/sweep.h"
#include "tests/support/testhost.h"

namespace fakes {

// A message issued through vxMessageIssue; the out-of-memory recorder adds set 0, number 38.
struct Message {
  int set = 0, number = 0;
  std::string name;             // a name argument, when the test's argument reader keeps one
  std::vector<double> args;     // number arguments, likewise
  int code() const { return set * 10000 + number; }
  bool no_memory() const { return set == 0 && number == 38; }
  bool operator==(const Message &o) const { return set == o.set && number == o.number; }
};

inline std::vector<Message> &messages() {
  static std::vector<Message> m;
  return m;
}
// The codes (set * 10000 + number) of the messages issued, in order.
inline std::vector<int> codes() {
  std::vector<int> c;
  for (const Message &m : messages()) c.push_back(m.code());
  return c;
}
// The (set, number) pairs of the messages issued, in order.
inline std::vector<std::pair<int, int>> pairs() {
  std::vector<std::pair<int, int>> v;
  for (const Message &m : messages()) v.emplace_back(m.set, m.number);
  return v;
}
// Reads the arguments of a message that a test wants kept (null: none kept).
using ArgReader = void (*)(Message &, va_list);
inline ArgReader &message_args() {
  static ArgReader r = nullptr;
  return r;
}
inline int message_issue(int set, int number, ...) {
  Message m{set, number, {}, {}};
  if (ArgReader r = message_args()) {
    va_list ap;
    va_start(ap, number);
    r(m, ap);
    va_end(ap);
  }
  messages().push_back(std::move(m));
  return 0;
}

// Sizes reported through vxNoMemoryReport, in order (each also a message 0/38).
inline std::vector<int64_t> &out_of_memory() {
  static std::vector<int64_t> s;
  return s;
}
inline void no_memory(int64_t size) {
  out_of_memory().push_back(size);
  messages().push_back(Message{0, 38, {}, {}});
}

// The host's sweep (stathost/data/sweep.h).
inline int sweep(double *a, int32_t k, int32_t n, char *status, double *work, double tol) {
  return stathost::data::matrix_sweep(a, k, n, status, work, tol);
}

// Record stores held in memory: a write appends, a read past the end gives 0x801, a short read
// the bytes there are and zeros after them; mode -2 empties a store, any other mode rewinds it.
// Every store opened stays in the list (closing only marks it) until reset().
struct MemStore {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  bool open = true;
};
inline std::deque<MemStore> &stores() {
  static std::deque<MemStore> s;
  return s;
}
inline int store_open(void **s, void *) {
  stores().emplace_back();
  *s = &stores().back();
  return 0;
}
inline int store_close(void *s, int) {
  static_cast<MemStore *>(s)->open = false;
  return 0;
}
inline int store_mode(void *s, int mode) {
  auto *m = static_cast<MemStore *>(s);
  if (mode == -2) m->bytes.clear();
  m->pos = 0;
  return 0;
}
inline int store_write(void *s, const void *b, int64_t n) {
  auto *m = static_cast<MemStore *>(s);
  const auto *p = static_cast<const uint8_t *>(b);
  m->bytes.insert(m->bytes.end(), p, p + n);
  return 0;
}
inline int store_read(void *s, void *b, int64_t n) {
  auto *m = static_cast<MemStore *>(s);
  if (n > 0 && m->pos >= m->bytes.size()) return 0x801;
  const size_t k = std::min(size_t(n), m->bytes.size() - m->pos);
  std::memcpy(b, m->bytes.data() + m->pos, k);
  std::memset(static_cast<uint8_t *>(b) + k, 0, size_t(n) - k);
  m->pos += k;
  return 0;
}
inline int store_seek(void *s, double pos) {
  static_cast<MemStore *>(s)->pos = size_t(pos);
  return 0;
}

// Installs the fakes on host TH.
// A pool from the C heap that refuses blocks larger than LIMIT bytes and records a free of a
// block it did not give (or gave and took back already).
struct CheckedPool : ZPool {
  CheckedPool() : ZPool{&alloc, &release} {}
  uint64_t limit = UINT64_MAX;
  std::map<void *, uint64_t> live;
  int strayfrees = 0;

  static CheckedPool &of(ZPool *p) { return *static_cast<CheckedPool *>(p); }
  static void *alloc(ZPool *p, uint64_t size, uint32_t) {
    CheckedPool &c = of(p);
    if (size > c.limit) return nullptr;
    void *b = std::malloc(size);
    c.live[b] = size;
    return b;
  }
  static void release(ZPool *p, void *block, int64_t, uint32_t) {
    CheckedPool &c = of(p);
    if (c.live.erase(block) == 0)
      ++c.strayfrees;
    else
      std::free(block);
  }
  ~CheckedPool() {
    for (auto &[b, n] : live) std::free(b);
  }
};

inline void install_messages(TestHost &th) {
  th.set(vxMessageIssue_V, vxMessageIssue_S, reinterpret_cast<void *>(&message_issue));
}
inline void install_no_memory(TestHost &th) {
  th.set(vxNoMemoryReport_V, vxNoMemoryReport_S, reinterpret_cast<void *>(&no_memory));
}
inline void install_sweep(TestHost &th) {
  th.set(vxMatrixSweep_V, vxMatrixSweep_S, reinterpret_cast<void *>(&sweep));
}
inline void install_stores(TestHost &th) {
  th.set(vxStoreOpen_V, vxStoreOpen_S, reinterpret_cast<void *>(&store_open));
  th.set(vxStoreClose_V, vxStoreClose_S, reinterpret_cast<void *>(&store_close));
  th.set(vxStoreModeSet_V, vxStoreModeSet_S, reinterpret_cast<void *>(&store_mode));
  th.set(vxStoreWrite_V, vxStoreWrite_S, reinterpret_cast<void *>(&store_write));
  th.set(vxStoreRead_V, vxStoreRead_S, reinterpret_cast<void *>(&store_read));
  th.set(vxStoreSeek_V, vxStoreSeek_S, reinterpret_cast<void *>(&store_seek));
}

// Clears what the fakes recorded and held; the argument reader goes back to none.
inline void reset() {
  messages().clear();
  out_of_memory().clear();
  stores().clear();
  message_args() = nullptr;
}

}  // namespace fakes

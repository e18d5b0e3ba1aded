// Record stores and the record engine (a stable sort of a store by its keys).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "stathost/data/services_state.h"
#include "stathost/data/sort.h"
#include "stathost/data/store.h"

namespace stathost::data::svc {

// Record stores.
int sv_store_open(void **s, void *) {
  if (!s) return -1;
  auto sh = std::make_unique<StoreHandle>();
  *s = sh.get();
  // The host state owns the handle and the caller holds a bare pointer. Growth of the vector moves
  // only the unique_ptrs, so that pointer stays good until sv_store_close erases the entry.
  state(H()).stores.push_back(std::move(sh));
  return 0;
}

int sv_store_close(void *s, int) {
  auto &v = state(H()).stores;
  // The pointer is only compared with the handles held, not followed, so null or one not in the
  // list gives -1.
  auto it = std::find_if(v.begin(), v.end(), [&](auto &p) { return p.get() == s; });
  if (it == v.end()) return -1;
  v.erase(it);
  return 0;
}

int sv_store_mode(void *s, int mode) {
  StoreHandle *sh = store(s);
  if (!sh) return -1;
  // Mode -2 drops the contents; any other value keeps them and moves only the read position back
  // to 0.
  if (mode == -2) sh->store.clear();
  else sh->store.rewind();
  return 0;
}

int sv_store_write(void *s, const void *buf, int64_t n) {
  StoreHandle *sh = store(s);
  if (!sh || n < 0) return -1;
  if (!sh->store.write(buf, size_t(n))) {
    H().issue(2, 10, std::strerror(errno));
    return -1;
  }
  return 0;
}

int sv_store_read(void *s, void *buf, int64_t n) {
  StoreHandle *sh = store(s);
  if (!sh || n < 0) return -1;
  size_t got = sh->store.read(buf, size_t(n));
  if (got == 0 && n > 0) return int(kEndOfRecords);
  // A short last record is filled with zeros: asked for 100 bytes with 40 left, it copies 40,
  // clears 60 and returns 0. The next read finds nothing and returns kEndOfRecords.
  if (got < size_t(n)) std::memset(static_cast<uint8_t *>(buf) + got, 0, size_t(n) - got);
  return sh->store.failed() ? -1 : 0;
}

int sv_store_seek(void *s, double pos) {
  StoreHandle *sh = store(s);
  // Written as !(pos >= 0) so that NaN is refused along with negative positions.
  if (!sh || !(pos >= 0)) return -1;
  sh->store.seek(uint64_t(pos));
  return 0;
}

int sv_store_state(void *s, void *st) {
  StoreHandle *sh = store(s);
  if (!sh || !st) return -1;
  uint64_t p = sh->store.tell();
  std::memcpy(st, &p, 8);
  return 0;
}

int sv_request_status_post(void *request, uint32_t status, int) {
  // OUTPUT and OUTEST= post a failed row write on their output handle: nothing to record on a
  // reader there (the write error itself was reported when it happened).
  if (!request || output(request)) return 0;
  auto *rq = static_cast<ZObsReadRequest *>(request);
  if (rq && rq->reader)
    if (InputHandle *in = input(rq->reader)) in->reader.status = status;
  return 0;
}

// The record engine: start trampoline, then a stable sort of the input store by the keys.
int sv_engine_run(void *table) {
  if (!table) return -1;
  auto *t = static_cast<uint8_t *>(table);
  // Copies 8 bytes at a byte offset of the table, which works whatever the table's alignment.
  auto word = [&](int off) {
    void *p;
    std::memcpy(&p, t + off, 8);
    return p;
  };
  using Start = int64_t (*)(void *, void *, void *, void *);
  // Runs before the store and key words are fetched below, so whatever it puts there is what the
  // sort uses.
  if (auto start = reinterpret_cast<Start>(word(16))) {
    int64_t rc = start(t + 32, nullptr, nullptr, nullptr);
    // Only the low 32 bits count: -5 is returned as it is, while 8 becomes -1.
    if (int32_t(rc) != 0) return int32_t(rc) < 0 ? int32_t(rc) : -1;
  }
  StoreHandle *in = store(word(ZRE_INPUT)), *out = store(word(ZRE_OUTPUT));
  auto *keys = static_cast<const ZRowKey *>(word(ZRE_KEYS));
  uint32_t nkeys, reclen;
  std::memcpy(&nkeys, t + ZRE_NKEYS, 4);
  std::memcpy(&reclen, t + ZRE_RECLEN, 4);
  // Zero keys are accepted without a key array; the records are then copied in their input order.
  if (!in || !out || (nkeys && !keys) || reclen == 0) return -1;
  std::vector<SortKey> k;
  for (uint32_t i = 0; i < nkeys; ++i) k.push_back({keys[i].offset, keys[i].length, keys[i].type, keys[i].order});
  // sort_store appends, so rows left from before would otherwise stay ahead of the sorted ones.
  out->store.clear();
  if (!sort_store(in->store, out->store, reclen, k)) return -1;
  out->store.rewind();
  return 0;
}

// Has the signature of the start routine called by sv_engine_run, where 0 means carry on.
int64_t sv_engine_default(void *, void *, void *, void *) { return 0; }

// Registers this file's services.
void install_store_services(Host &h) {
// The cast erases the function's type, so the compiler cannot check a changed signature against
// the callers.
#define SET(name, fn) h.set_service(name##_V, name##_S, reinterpret_cast<void *>(fn))
  SET(vxStoreModeSet, &sv_store_mode);
  SET(vxStoreRead, &sv_store_read);
  SET(vxStoreWrite, &sv_store_write);
  SET(vxRequestStatusPost, &sv_request_status_post);
  SET(vxStoreOpen, &sv_store_open);
  SET(vxStoreClose, &sv_store_close);
  SET(vxStoreSeek, &sv_store_seek);
  SET(vxStoreStateGet, &sv_store_state);
  SET(vxRecordEngineRun, &sv_engine_run);
  SET(vxRecordEngineDefault0, &sv_engine_default);
  SET(vxRecordEngineDefault1, &sv_engine_default);
  SET(vxRecordEngineDefault4, &sv_engine_default);
  SET(vxRecordEngineDefault5, &sv_engine_default);
  SET(vxRecordEngineDefault6, &sv_engine_default);
#undef SET
}

}  // namespace stathost::data::svc

// Running the host's record engine over a table of module routines.
#include <cstring>

#include "design/levels/zobs.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"

namespace {

void *slot_get(const uint8_t *base, int off) {
  void *p;
  std::memcpy(&p, base + off, 8);
  return p;
}
void slot_put(uint8_t *base, int off, void *p) { std::memcpy(base + off, &p, 8); }

// The body whose start routine has been taken by the trampoline (on this thread). Kept in the
// static TLS block (initial-exec): the module is loaded with dlopen, and a block the loader
// allocates dynamically is misread, at some heap addresses, by the leak checker of the Sanitize
// build, which then stops the process at its exit.
[[gnu::tls_model("initial-exec")]] thread_local void *zrecstarted = nullptr;

}  // namespace

// zrecenginerun: wraps the start trampoline (and the second routine), runs the engine, then
// releases every wrapped entry. The trampoline calls the start routine once and wraps the
// eight routine slots before the engine can call any of them.
int zrecenginerun(ZRecEngineTable *table) {
  uint8_t *t = table->bytes;
  void *start = slot_get(t, ZRET_START);
  slot_put(t, ZRET_WRAPPED, start);
  void *entry = nullptr;
  vxCallbackWrap(reinterpret_cast<void *>(&zrecenginestart), &entry, ztaskmemctx(), zmodhandle);
  slot_put(t, ZRET_WSTART, entry);
  void *second = slot_get(t, ZRET_SECOND);
  if (second) {
    void *e2 = nullptr;
    vxCallbackWrap(second, &e2, ztaskmemctx(), zmodhandle);
    slot_put(t, ZRET_WSECOND, e2);
  }
  void *prev = zrecstarted;
  zrecstarted = nullptr;
  int status = vxRecordEngineRun(table);
  bool started = zrecstarted == t + ZRET_BODY;
  zrecstarted = prev;
  for (int off = ZRET_WRAPPED + 7 * 8; off >= ZRET_WRAPPED; off -= 8) {
    void *e = slot_get(t, off);
    if (!e) continue;
    // Without a start the first slot still holds the start routine itself: cleared, not
    // released.
    if (off != ZRET_WRAPPED || started) vxCallbackRelease(e);
    slot_put(t, off, nullptr);
  }
  if (second) vxCallbackRelease(slot_get(t, ZRET_WSECOND));
  vxCallbackRelease(slot_get(t, ZRET_WSTART));
  return status;
}

// zrecenginestart: the engine's start trampoline, called with the table's body (offset 32).
int zrecenginestart(void *body, void *a, void *b, void *c) {
  auto *t = static_cast<uint8_t *>(body);
  auto start = reinterpret_cast<ZRecEngineStartFn>(slot_get(t, ZREB_START));
  slot_put(t, ZREB_START, nullptr);
  zrecstarted = body;
  int64_t rc = start ? start(body, a, b, c) : 0;
  for (int i = 0; i < 8; ++i) {
    void *r = slot_get(t, ZREB_ROUTINES + 8 * i);
    if (!r) continue;
    void *e = nullptr;
    vxCallbackWrap(r, &e, ztaskmemctx(), zmodhandle);
    slot_put(t, ZREB_WRAPPED + 8 * i, e);
  }
  return int32_t(rc);
}

// zrecsort: a sort request of the record engine (input store, work pool, keys, record length,
// record count, work buffer, output store, flags 0x80000008, the host's default operations in
// routine slots 0, 1, 4, 5 and 6) run by zrecenginerun.
int zrecsort(void *in, void *out, ZPool *pool, const ZRowKey *keys, uint32_t nkeys, uint32_t reclen, uint64_t nrecs,
             void *buffer) {
  ZRecEngineTable t{};
  const uint32_t flags = 0x80000008u;
  std::memcpy(t.bytes + ZRE_INPUT, &in, 8);
  std::memcpy(t.bytes + ZRE_POOL, &pool, 8);
  std::memcpy(t.bytes + ZRE_KEYS, &keys, 8);
  std::memcpy(t.bytes + ZRE_NKEYS, &nkeys, 4);
  std::memcpy(t.bytes + ZRE_RECLEN, &reclen, 4);
  std::memcpy(t.bytes + ZRE_NRECS, &nrecs, 8);
  std::memcpy(t.bytes + ZRE_BUFFER, &buffer, 8);
  std::memcpy(t.bytes + ZRE_OUTPUT, &out, 8);
  std::memcpy(t.bytes + ZRE_FLAGS, &flags, 4);
  const int slots[5] = {0, 1, 4, 5, 6};
  void *const defaults[5] = {zsvcentry(vxRecordEngineDefault0_V, vxRecordEngineDefault0_S),
                             zsvcentry(vxRecordEngineDefault1_V, vxRecordEngineDefault1_S),
                             zsvcentry(vxRecordEngineDefault4_V, vxRecordEngineDefault4_S),
                             zsvcentry(vxRecordEngineDefault5_V, vxRecordEngineDefault5_S),
                             zsvcentry(vxRecordEngineDefault6_V, vxRecordEngineDefault6_S)};
  for (int i = 0; i < 5; ++i) std::memcpy(t.bytes + ZRET_ROUTINES + 8 * slots[i], &defaults[i], 8);
  return zrecenginerun(&t);
}

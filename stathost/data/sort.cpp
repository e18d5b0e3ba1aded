#include "stathost/data/sort.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <queue>
#include <utility>

#include "stathost/core/bigblocks.h"
#include "stathost/data/missing.h"

namespace stathost::data {

namespace {

int compare_key(const uint8_t *a, const uint8_t *b, const SortKey &k) {
  int c = 0;
  switch (k.type) {
    case 1: {
      double x, y;
      std::memcpy(&x, a + k.offset, 8);
      std::memcpy(&y, b + k.offset, 8);
      c = compare_numeric(x, y);
      break;
    }
    case 3: {
      int64_t x, y;
      if (k.length == 4) {
        int32_t x4, y4;
        std::memcpy(&x4, a + k.offset, 4);
        std::memcpy(&y4, b + k.offset, 4);
        x = x4;
        y = y4;
      } else {
        std::memcpy(&x, a + k.offset, 8);
        std::memcpy(&y, b + k.offset, 8);
      }
      c = x < y ? -1 : x > y ? 1 : 0;
      break;
    }
    default: {
      int m = std::memcmp(a + k.offset, b + k.offset, k.length);
      c = m < 0 ? -1 : m > 0 ? 1 : 0;
    }
  }
  return k.order == 2 ? -c : c;
}

int compare_records(const uint8_t *a, const uint8_t *b, const std::vector<SortKey> &keys) {
  for (const auto &k : keys)
    if (int c = compare_key(a, b, k)) return c;
  return 0;
}

bool keys_valid(size_t reclen, const std::vector<SortKey> &keys) {
  for (const auto &k : keys) {
    if (k.type == 1 && k.length != 8) return false;
    if (k.type == 3 && k.length != 4 && k.length != 8) return false;
    if (k.type != 1 && k.type != 2 && k.type != 3) return false;
    if (k.order != 1 && k.order != 2) return false;
    if (size_t(k.offset) + k.length > reclen) return false;
  }
  return true;
}

}  // namespace

namespace {

// Each record's keys as one string of bytes that compares as the keys do (memcmp order), so
// that the sort is a radix sort: a double becomes its bits with the sign bit set (negative: all
// bits inverted; -0 as +0), below which the missing values go by their rank; an integer its bits
// with the sign bit flipped; bytes stay. Big-endian, descending keys inverted.
size_t key_bytes(const std::vector<SortKey> &keys) {
  size_t k = 0;
  for (const auto &key : keys) k += key.type == 2 ? key.length : key.type == 1 ? 8 : key.length;
  return k;
}

void put_be(uint8_t *out, uint64_t v, int bytes) {
  for (int b = bytes - 1; b >= 0; --b, v >>= 8) out[b] = uint8_t(v);
}

void extract_key(const uint8_t *rec, const std::vector<SortKey> &keys, uint8_t *out) {
  for (const auto &k : keys) {
    const uint8_t *p = rec + k.offset;
    const uint8_t flip = k.order == 2 ? 0xFF : 0;
    size_t len = k.length;
    if (k.type == 1) {
      double x;
      std::memcpy(&x, p, 8);
      uint64_t u;
      if (is_missing(x)) {
        u = uint64_t(missing_rank(missing_code(x)));
      } else {
        if (x == 0) x = 0;   // -0 sorts with +0
        std::memcpy(&u, &x, 8);
        u = (u >> 63) ? ~u : u | (uint64_t(1) << 63);
      }
      put_be(out, u, 8);
    } else if (k.type == 3) {
      if (k.length == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        put_be(out, v ^ 0x80000000u, 4);
      } else {
        uint64_t v;
        std::memcpy(&v, p, 8);
        put_be(out, v ^ (uint64_t(1) << 63), 8);
      }
    } else {
      std::memcpy(out, p, len);
    }
    if (flip)
      for (size_t b = 0; b < len; ++b) out[b] ^= flip;
    out += len;
  }
}

struct KeyIndex {
  uint64_t key;
  uint32_t index;
};
using KeyIndexes = std::vector<KeyIndex, BigAllocator<KeyIndex>>;   // large ones on huge pages

// Stable LSD radix sort of A by its 64-bit keys (B the same size, for the passes); the digits on
// which every key agrees are skipped. The result is in A.
void radix_sort(KeyIndexes &a, KeyIndexes &b) {
  const size_t n = a.size();
  std::vector<size_t> count(8 * 256, 0);
  for (const KeyIndex &x : a)
    for (int d = 0; d < 8; ++d) ++count[size_t(d) * 256 + ((x.key >> (8 * d)) & 0xFF)];
  for (int d = 0; d < 8; ++d) {
    size_t *c = count.data() + size_t(d) * 256;
    if (c[(a[0].key >> (8 * d)) & 0xFF] == n) continue;   // one value of this digit
    size_t at = 0;
    for (int v = 0; v < 256; ++v) at += std::exchange(c[v], at);
    for (const KeyIndex &x : a) b[c[(x.key >> (8 * d)) & 0xFF]++] = x;
    a.swap(b);
  }
}

// The order of N records by the keys: RECORD(i, scratch) gives record i's bytes (reading them
// into SCRATCH, of the record's length, where it must). The keys as strings of 8-byte words (the
// last one padded with zeros) are radix sorted on the last word first: each pass is stable, so
// the order is that of the whole string.
template <class Record>
KeyIndexes sorted_order(size_t n, size_t reclen, const std::vector<SortKey> &keys, Record record) {
  const size_t kb = key_bytes(keys), words = (kb + 7) / 8;
  std::vector<uint8_t, BigAllocator<uint8_t>> kstr(n * words * 8);
  std::unique_ptr<uint8_t[]> scratch(new uint8_t[reclen]);
  for (size_t i = 0; i < n; ++i) {
    uint8_t *k = kstr.data() + i * words * 8;
    std::memset(k + kb, 0, words * 8 - kb);
    extract_key(record(i, scratch.get()), keys, k);
  }
  auto word = [&](size_t i, size_t w) {
    uint64_t v = 0;
    const uint8_t *p = kstr.data() + (i * words + w) * 8;
    for (int b = 0; b < 8; ++b) v = (v << 8) | p[b];
    return v;
  };
  KeyIndexes a(n), b(n);
  for (size_t i = 0; i < n; ++i) a[i] = {word(i, words - 1), uint32_t(i)};
  radix_sort(a, b);
  for (size_t w = words - 1; w-- > 0;) {
    for (size_t i = 0; i < n; ++i) a[i].key = word(a[i].index, w);
    radix_sort(a, b);
  }
  return a;
}

}  // namespace

bool sort_records(uint8_t *records, size_t reclen, size_t n, const std::vector<SortKey> &keys) {
  if (!keys_valid(reclen, keys)) return false;
  if (n < 2 || keys.empty()) return true;
  const KeyIndexes order =
      sorted_order(n, reclen, keys, [&](size_t i, uint8_t *) { return records + i * reclen; });
  std::vector<uint8_t, BigAllocator<uint8_t>> tmp(n * reclen);
  for (size_t i = 0; i < n; ++i) std::memcpy(tmp.data() + i * reclen, records + size_t(order[i].index) * reclen, reclen);
  std::memcpy(records, tmp.data(), n * reclen);
  return true;
}

bool sort_store(RecordStore &in, RecordStore &out, size_t reclen, const std::vector<SortKey> &keys,
                size_t memory) {
  if (reclen == 0 || !keys_valid(reclen, keys) || in.size() % reclen != 0) return false;
  size_t per_run = std::max<size_t>(1, std::min<size_t>(memory / reclen, size_t(UINT32_MAX)));
  uint64_t total = in.size() / reclen;
  in.rewind();
  if (total <= per_run && !in.spilled() && total > 1 && !keys.empty()) {
    // Sorted where it stands: the keys read from the store's memory, the records written to
    // OUT in their order, a buffer at a time.
    const KeyIndexes order = sorted_order(size_t(total), reclen, keys, [&](size_t i, uint8_t *scratch) {
      in.peek(uint64_t(i) * reclen, scratch, reclen);
      return scratch;
    });
    const size_t per = std::max<size_t>(1, (size_t(1) << 16) / reclen);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[per * reclen]);
    for (size_t i = 0; i < order.size();) {
      size_t k = 0;
      for (; k < per && i < order.size(); ++k, ++i) in.peek(uint64_t(order[i].index) * reclen, buf.get() + k * reclen, reclen);
      if (!out.write(buf.get(), k * reclen)) return false;
    }
    return true;
  }
  std::vector<uint8_t> buf;
  if (total <= per_run) {
    buf.resize(size_t(total) * reclen);
    if (in.read(buf.data(), buf.size()) != buf.size()) return false;
    sort_records(buf.data(), reclen, size_t(total), keys);
    return out.write(buf.data(), buf.size());
  }
  // Sorted runs in temporary stores, then a k-way merge (ties go to the earlier run, which
  // keeps the sort stable).
  std::vector<std::unique_ptr<RecordStore>> runs;
  for (uint64_t done = 0; done < total;) {
    size_t m = size_t(std::min<uint64_t>(per_run, total - done));
    buf.resize(m * reclen);
    if (in.read(buf.data(), buf.size()) != buf.size()) return false;
    sort_records(buf.data(), reclen, m, keys);
    runs.push_back(std::make_unique<RecordStore>(0));
    if (!runs.back()->write(buf.data(), buf.size())) return false;
    runs.back()->rewind();
    done += m;
  }
  size_t k = runs.size();
  std::vector<uint8_t> heads(k * reclen);
  auto cmp = [&](size_t a, size_t b) {
    int c = compare_records(heads.data() + a * reclen, heads.data() + b * reclen, keys);
    return c > 0 || (c == 0 && a > b);
  };
  std::priority_queue<size_t, std::vector<size_t>, decltype(cmp)> pq(cmp);
  for (size_t r = 0; r < k; ++r)
    if (runs[r]->read(heads.data() + r * reclen, reclen) == reclen) pq.push(r);
  while (!pq.empty()) {
    size_t r = pq.top();
    pq.pop();
    if (!out.write(heads.data() + r * reclen, reclen)) return false;
    if (runs[r]->read(heads.data() + r * reclen, reclen) == reclen) pq.push(r);
    else if (runs[r]->failed()) return false;
  }
  return true;
}

void sort_values(double *v, size_t n) {
  std::stable_sort(v, v + n, [](double a, double b) { return compare_numeric(a, b) < 0; });
}

}  // namespace stathost::data

#include "stathost/data/sort.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <queue>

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

bool sort_records(uint8_t *records, size_t reclen, size_t n, const std::vector<SortKey> &keys) {
  if (!keys_valid(reclen, keys)) return false;
  if (n < 2 || keys.empty()) return true;
  std::vector<uint32_t> idx(n);
  std::iota(idx.begin(), idx.end(), 0u);
  std::stable_sort(idx.begin(), idx.end(), [&](uint32_t a, uint32_t b) {
    return compare_records(records + size_t(a) * reclen, records + size_t(b) * reclen, keys) < 0;
  });
  std::vector<uint8_t> tmp(n * reclen);
  for (size_t i = 0; i < n; ++i) std::memcpy(tmp.data() + i * reclen, records + size_t(idx[i]) * reclen, reclen);
  std::memcpy(records, tmp.data(), n * reclen);
  return true;
}

bool sort_store(RecordStore &in, RecordStore &out, size_t reclen, const std::vector<SortKey> &keys,
                size_t memory) {
  if (reclen == 0 || !keys_valid(reclen, keys) || in.size() % reclen != 0) return false;
  size_t per_run = std::max<size_t>(1, std::min<size_t>(memory / reclen, size_t(UINT32_MAX)));
  uint64_t total = in.size() / reclen;
  in.rewind();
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

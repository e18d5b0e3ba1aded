// Sorts of the record engine and of values.
//
// Records are fixed-length byte blocks; keys are (offset, length, type, order) as the module's
// sort keys give them: type 1 a double (missing values lowest, ordered among themselves by
// code), type 2 bytes compared unsigned, type 3 a signed integer of 4 or 8 bytes; order 1
// ascending, 2 descending. The sort is stable: records with equal keys keep their order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stathost/data/store.h"

namespace stathost::data {

struct SortKey {
  uint32_t offset;
  uint16_t length;
  uint16_t type;   // 1 double, 2 bytes, 3 integer
  uint16_t order;  // 1 ascending, 2 descending
};

// Sorts N records of RECLEN bytes in place. Keys must lie within the record (checked: false).
bool sort_records(uint8_t *records, size_t reclen, size_t n, const std::vector<SortKey> &keys);

// Reads every record of IN (from its start) and appends them to OUT in key order. Runs that
// fit in MEMORY bytes are sorted in memory and merged from temporary stores. False when IN
// does not hold whole records, a key is bad, or a store fails.
bool sort_store(RecordStore &in, RecordStore &out, size_t reclen, const std::vector<SortKey> &keys,
                size_t memory = size_t(256) << 20);

// Sorts doubles ascending, missing values first (by code).
void sort_values(double *v, size_t n);

}  // namespace stathost::data

// Temporary record stores: a sequence of bytes written at the end and read from any position.
// A store keeps its bytes in memory, in chunks of 4 MiB (it grows without moving what it holds;
// the chunks after the first on huge pages), until they pass a threshold, then moves them into an unlinked temporary file (nothing
// to clean up, even after a crash) and goes on there. The default threshold is the memory a
// record sort takes its input into in one piece (sort.h): a store that small is sorted where
// it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "stathost/core/bigblocks.h"

namespace stathost::data {

class RecordStore {
public:
  static constexpr size_t kDefaultThreshold = size_t(256) << 20;
  explicit RecordStore(size_t spill_threshold = kDefaultThreshold);
  ~RecordStore();
  RecordStore(const RecordStore &) = delete;
  RecordStore &operator=(const RecordStore &) = delete;

  // Appends N bytes; false when the temporary file cannot take them; throws OutOfMemory when a
  // chunk in memory cannot be had.
  bool write(const void *data, size_t n);
  // Reads up to N bytes from the read position; returns the count read (0 at the end, short
  // at the end of the store). Sets failed() on an I/O error.
  size_t read(void *data, size_t n);
  // Overwrites N bytes at POS (within the store); false when out of range or on I/O error.
  bool overwrite(uint64_t pos, const void *data, size_t n);
  // Copies N bytes from POS of a store held in memory (within the store; the read position
  // stays): false when the store is in its file or the bytes are out of range.
  bool peek(uint64_t pos, void *data, size_t n) const;
  void seek(uint64_t pos) { rpos_ = pos; }
  void rewind() { rpos_ = 0; }
  uint64_t tell() const { return rpos_; }
  uint64_t size() const { return size_; }
  bool spilled() const { return fd_ >= 0; }
  bool failed() const { return failed_; }
  void clear();

private:
  static constexpr size_t kChunk = kBigBlock;  // a large block: on huge pages
  bool spill();
  // Calls F(chunk bytes, count) for the N bytes of the chunks from POS on, in order.
  template <class F> void walk(uint64_t pos, size_t n, F f) const {
    while (n > 0) {
      const size_t off = size_t(pos % kChunk), k = n < kChunk - off ? n : kChunk - off;
      f(chunks_[size_t(pos / kChunk)].get() + off, k);
      pos += k;
      n -= k;
    }
  }
  void put(uint64_t pos, const void *data, size_t n);
  void get(uint64_t pos, void *data, size_t n) const;

  size_t threshold_;
  struct ChunkFree {
    bool heap = false;   // from the C heap (the first chunk)
    void operator()(uint8_t *p) const;
  };
  std::vector<std::unique_ptr<uint8_t[], ChunkFree>> chunks_;   // the first from the C heap
  int fd_ = -1;
  uint64_t size_ = 0, rpos_ = 0;
  bool failed_ = false;
};

}  // namespace stathost::data

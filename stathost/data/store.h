// Temporary record stores: a sequence of bytes written at the end and read from any position.
// A store keeps its bytes in memory until they pass a threshold, then moves them into an
// unlinked temporary file (nothing to clean up, even after a crash) and goes on there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stathost::data {

class RecordStore {
public:
  static constexpr size_t kDefaultThreshold = size_t(64) << 20;
  explicit RecordStore(size_t spill_threshold = kDefaultThreshold);
  ~RecordStore();
  RecordStore(const RecordStore &) = delete;
  RecordStore &operator=(const RecordStore &) = delete;

  // Appends N bytes; false when the temporary file cannot take them.
  bool write(const void *data, size_t n);
  // Reads up to N bytes from the read position; returns the count read (0 at the end, short
  // at the end of the store). Sets failed() on an I/O error.
  size_t read(void *data, size_t n);
  // Overwrites N bytes at POS (within the store); false when out of range or on I/O error.
  bool overwrite(uint64_t pos, const void *data, size_t n);
  void seek(uint64_t pos) { rpos_ = pos; }
  void rewind() { rpos_ = 0; }
  uint64_t tell() const { return rpos_; }
  uint64_t size() const { return size_; }
  bool spilled() const { return fd_ >= 0; }
  bool failed() const { return failed_; }
  void clear();

private:
  bool spill();

  size_t threshold_;
  std::vector<uint8_t> mem_;
  int fd_ = -1;
  uint64_t size_ = 0, rpos_ = 0;
  bool failed_ = false;
};

}  // namespace stathost::data

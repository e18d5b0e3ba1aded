/*
 * Holds a growing run of bytes, in memory chunks at first and in a temporary file once a write
 * would pass the threshold. A negative fd_ means the bytes are in chunks_; after a spill, file
 * offsets equal store positions, so size_ and rpos_ carry over unchanged. Writes append at size_
 * and reads advance rpos_, so neither disturbs the other. A failed append or read sets failed_,
 * which makes write refuse until clear() empties the store and returns it to memory.
 */
#include "stathost/data/store.h"

#include "stathost/core/bigblocks.h"
#include "stathost/core/nomemory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

namespace stathost::data {

namespace {

// An unlinked temporary file in TMPDIR (or /tmp).
int temp_file() {
  const char *dir = std::getenv("TMPDIR");
  std::string d = dir && *dir ? dir : "/tmp";
  int fd = -1;
#ifdef O_TMPFILE
  fd = ::open(d.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Failure here is not final: a file system may lack O_TMPFILE, and the named file below is tried
  // instead.
  if (fd >= 0) return fd;
#endif
  std::string t = d + "/stathost-store-XXXXXX";
  // mkstemp writes the chosen name over the X's, so it needs a writable, terminated buffer.
  std::vector<char> name(t.begin(), t.end());
  name.push_back('\0');
  fd = ::mkstemp(name.data());
  if (fd >= 0) ::unlink(name.data());
  return fd;
}

bool pwrite_all(int fd, const uint8_t *p, size_t n, uint64_t off) {
  while (n) {
    ssize_t w = ::pwrite(fd, p, n, off_t(off));
    if (w < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure, since retrying without progress could loop forever.
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
    off += uint64_t(w);
  }
  return true;
}

}  // namespace

RecordStore::RecordStore(size_t spill_threshold) : threshold_(spill_threshold) {}

RecordStore::~RecordStore() {
  if (fd_ >= 0) ::close(fd_);
}

void RecordStore::clear() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  chunks_.clear();
  size_ = rpos_ = 0;
  failed_ = false;
}

void RecordStore::ChunkFree::operator()(uint8_t *p) const {
  // The release must match how write() obtained the chunk: malloc for the first, big_alloc for the
  // rest.
  if (heap) std::free(p);
  else big_free(p, kChunk);
}

void RecordStore::put(uint64_t pos, const void *data, size_t n) {
  auto *p = static_cast<const uint8_t *>(data);
  // The range may cross chunks, which must already exist: 10 bytes starting 4 before a border are
  // copied as 4, then 6.
  walk(pos, n, [&](uint8_t *chunk, size_t k) {
    std::memcpy(chunk, p, k);
    p += k;
  });
}

void RecordStore::get(uint64_t pos, void *data, size_t n) const {
  auto *p = static_cast<uint8_t *>(data);
  walk(pos, n, [&](const uint8_t *chunk, size_t k) {
    std::memcpy(p, chunk, k);
    p += k;
  });
}

bool RecordStore::spill() {
  fd_ = temp_file();
  if (fd_ < 0) return false;
  // The last chunk is written only up to size_: 9 MiB goes out as 4, 4 and 1 MiB.
  for (size_t c = 0; c < chunks_.size(); ++c)
    if (!pwrite_all(fd_, chunks_[c].get(), size_t(std::min<uint64_t>(kChunk, size_ - c * kChunk)), c * kChunk))
      return false;
  chunks_.clear();
  return true;
}

bool RecordStore::write(const void *data, size_t n) {
  if (failed_) return false;
  // Filling the threshold exactly stays in memory. With threshold 0, as for sort_store's runs, the
  // first non-empty write goes to the file.
  if (fd_ < 0 && size_ + n > threshold_ && !spill()) {
    failed_ = true;
    return false;
  }
  if (fd_ >= 0) {
    if (!pwrite_all(fd_, static_cast<const uint8_t *>(data), n, size_)) {
      failed_ = true;
      return false;
    }
  } else {
    while (chunks_.size() * kChunk < size_ + n) {
      // The first chunk takes memory only as it is written; the later ones are whole huge pages.
      // A chunk that cannot be had is out of memory (the step ends), not a failed write.
      auto *c = static_cast<uint8_t *>(chunks_.empty() ? std::malloc(kChunk) : big_alloc(kChunk, false));
      if (!c) throw OutOfMemory(kChunk);
      // chunks_.empty() is evaluated before the insertion, so it marks just the first chunk as
      // heap memory.
      chunks_.emplace_back(c, ChunkFree{chunks_.empty()});
    }
    put(size_, data, n);
  }
  size_ += n;
  return true;
}

bool RecordStore::overwrite(uint64_t pos, const void *data, size_t n) {
  // Compared by subtraction because pos + n could wrap around.
  if (pos > size_ || n > size_ - pos) return false;
  if (fd_ >= 0) return pwrite_all(fd_, static_cast<const uint8_t *>(data), n, pos);
  put(pos, data, n);
  return true;
}

bool RecordStore::peek(uint64_t pos, void *data, size_t n) const {
  if (fd_ >= 0 || pos > size_ || n > size_ - pos) return false;
  get(pos, data, n);
  return true;
}

size_t RecordStore::read(void *data, size_t n) {
  // Also catches a seek past the end, where size_ - rpos_ would wrap.
  if (rpos_ >= size_) return 0;
  n = size_t(std::min<uint64_t>(n, size_ - rpos_));
  if (fd_ >= 0) {
    uint8_t *p = static_cast<uint8_t *>(data);
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd_, p + got, n - got, off_t(rpos_ + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        failed_ = true;
        break;
      }
      got += size_t(r);
    }
    n = got;
  } else {
    get(rpos_, data, n);
  }
  rpos_ += n;
  return n;
}

}  // namespace stathost::data

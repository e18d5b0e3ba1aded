#include "stathost/data/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
  if (fd >= 0) return fd;
#endif
  std::string t = d + "/stathost-store-XXXXXX";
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
  mem_.clear();
  size_ = rpos_ = 0;
  failed_ = false;
}

bool RecordStore::spill() {
  fd_ = temp_file();
  if (fd_ < 0) return false;
  if (!pwrite_all(fd_, mem_.data(), mem_.size(), 0)) return false;
  std::vector<uint8_t>().swap(mem_);
  return true;
}

bool RecordStore::write(const void *data, size_t n) {
  if (failed_) return false;
  if (fd_ < 0 && mem_.size() + n > threshold_ && !spill()) {
    failed_ = true;
    return false;
  }
  if (fd_ >= 0) {
    if (!pwrite_all(fd_, static_cast<const uint8_t *>(data), n, size_)) {
      failed_ = true;
      return false;
    }
  } else {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    mem_.insert(mem_.end(), p, p + n);
  }
  size_ += n;
  return true;
}

bool RecordStore::overwrite(uint64_t pos, const void *data, size_t n) {
  if (pos > size_ || n > size_ - pos) return false;
  if (fd_ >= 0) return pwrite_all(fd_, static_cast<const uint8_t *>(data), n, pos);
  std::memcpy(mem_.data() + pos, data, n);
  return true;
}

size_t RecordStore::read(void *data, size_t n) {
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
    std::memcpy(data, mem_.data() + rpos_, n);
  }
  rpos_ += n;
  return n;
}

}  // namespace stathost::data

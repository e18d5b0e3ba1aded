// A growing text in an unlinked temporary file.
#include "stathost/output/spool.h"

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <utility>
#include <vector>

#include "stathost/core/files.h"

namespace stathost::output {

namespace {

// A new temporary file, already unlinked, in the system's temporary folder; -1 when none can be
// made.
int temporary_file() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  int fd = -1;
#ifdef O_TMPFILE
  fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string tmpl = (dir / "stathost-spool.XXXXXX").string();
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.data());
  return fd;
}

}  // namespace

Spool::~Spool() {
  if (fd_ >= 0) ::close(fd_);
}

Spool::Spool(Spool &&o) noexcept
    : fd_(std::exchange(o.fd_, -1)), memory_(o.memory_), mem_(std::move(o.mem_)),
      size_(std::exchange(o.size_, 0)) {}

Spool &Spool::operator=(Spool &&o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    memory_ = o.memory_;
    mem_ = std::move(o.mem_);
    size_ = std::exchange(o.size_, 0);
  }
  return *this;
}

int Spool::append(std::string_view text) {
  if (text.empty()) return 0;
  if (fd_ < 0 && !memory_) {
    fd_ = temporary_file();
    memory_ = fd_ < 0;
  }
  if (memory_) {
    mem_.append(text);
    size_ += text.size();
    return 0;
  }
  // Written at the end of what is held: a failed write leaves the text as it was.
  if (::lseek(fd_, static_cast<off_t>(size_), SEEK_SET) < 0) return errno;
  if (int e = write_all(fd_, text)) {
    if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) { /* the size still bounds the text */ }
    return e;
  }
  size_ += text.size();
  return 0;
}

int Spool::copy_to(int fd) const {
  if (memory_) return write_all(fd, mem_);
  if (fd_ < 0) return 0;
  std::vector<char> buf(1 << 18);
  for (uint64_t at = 0; at < size_;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size_ - at));
    ssize_t n = ::pread(fd_, buf.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    if (int e = write_all(fd, std::string_view(buf.data(), static_cast<size_t>(n)))) return e;
    at += static_cast<uint64_t>(n);
  }
  return 0;
}

}  // namespace stathost::output

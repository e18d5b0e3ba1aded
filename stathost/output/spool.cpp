// A growing text in an unlinked temporary file.
#include "stathost/output/spool.h"

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

#include "stathost/core/files.h"

namespace stathost::output {

namespace {

// A new temporary file, already unlinked, in DIR; -1 when none can be made there.
int temporary_file_in(const std::filesystem::path &dir) {
  int fd = -1;
#ifdef O_TMPFILE
  fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  // A hidden temporary as the host's others, so that one a kill left before the unlink is found
  // stale (remove_stale_temporaries).
  HeldFile tmp;
  if (!new_temporary((dir / "stathost-spool").string(), tmp).empty()) return -1;
  ::unlink(tmp.path().c_str());
  return tmp.release();
}

// A new temporary file in DIR, else in the system's temporary folder; -1 when none can be made.
int temporary_file(const std::string &dir) {
  if (!dir.empty())
    if (int fd = temporary_file_in(dir); fd >= 0) return fd;
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return temporary_file_in(tmp);
}

}  // namespace

Spool::~Spool() {
  if (fd_ >= 0) ::close(fd_);
}

Spool::Spool(Spool &&o) noexcept
    : fd_(std::exchange(o.fd_, -1)), memory_(o.memory_), dir_(std::move(o.dir_)), mem_(std::move(o.mem_)),
      size_(std::exchange(o.size_, 0)) {}

Spool &Spool::operator=(Spool &&o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    memory_ = o.memory_;
    dir_ = std::move(o.dir_);
    mem_ = std::move(o.mem_);
    size_ = std::exchange(o.size_, 0);
  }
  return *this;
}

// Beside a regular file or a path not there yet; a device or a FIFO (written in place) keeps
// its parts in the system's temporary folder.
void Spool::place_beside(const std::string &target) {
  if (fd_ >= 0 || memory_) return;
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    dir_.clear();
    return;
  }
  std::filesystem::path dir = std::filesystem::path(target).parent_path();
  dir_ = dir.empty() ? std::string(".") : dir.string();
}

int Spool::append(std::string_view text) {
  if (text.empty()) return 0;
  if (fd_ < 0 && !memory_) {
    fd_ = temporary_file(dir_);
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

void Spool::clear() {
  if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0) { /* the size still bounds the text */
  }
  mem_.clear();
  size_ = 0;
}

void Spool::cut(uint64_t size) {
  if (size >= size_) return;
  if (memory_)
    mem_.resize(static_cast<size_t>(size));
  else if (fd_ >= 0 &&
           ::ftruncate(fd_, static_cast<off_t>(size)) != 0) { /* the size still bounds the text */
  }
  size_ = size;
}

int Spool::copy_to(int fd) const {
  if (memory_) return write_all(fd, mem_);
  if (fd_ < 0) return 0;
  uint64_t at = 0;
  // Copied in the kernel while it can be (not to every kind of file, not across every pair of
  // file systems); the rest through a buffer, which also reports a fault the kernel's copy met.
  while (at < size_) {
    loff_t from = static_cast<loff_t>(at);
    size_t want = static_cast<size_t>(std::min<uint64_t>(size_ - at, uint64_t(1) << 30));
    ssize_t n = ::copy_file_range(fd_, &from, fd, nullptr, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += static_cast<uint64_t>(n);
  }
  if (at == size_) return 0;
  std::vector<char> buf(1 << 18);
  while (at < size_) {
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

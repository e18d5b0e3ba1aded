// Files the host writes and reads whole (see files.h).
#include "stathost/core/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace stathost {

namespace {


// Writes all of TEXT to FD; 0 or the errno of the failure.
int write_all(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += size_t(n);
  }
  return 0;
}

// ".NAME.PID.XXXXXX": the hidden temporary of NAME written by process PID.
bool temporary_of_dead_writer(const std::string &name) {
  if (name.size() < 10 || name[0] != '.') return false;
  size_t rnd = name.size() - 7;
  if (name[rnd] != '.') return false;
  for (size_t i = rnd + 1; i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  size_t dot = name.rfind('.', rnd - 1);
  if (dot == std::string::npos || dot == 0 || dot + 1 == rnd) return false;
  long pid = 0;
  for (size_t i = dot + 1; i < rnd; ++i) {
    if (name[i] < '0' || name[i] > '9' || pid > 100000000) return false;
    pid = pid * 10 + (name[i] - '0');
  }
  if (pid <= 0 || pid == long(::getpid())) return false;
  return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

std::string write_temporary(const std::string &target, std::string_view text, std::string &tmp) {
  std::filesystem::path p(target);
  std::string tmpl = (p.parent_path() / ("." + p.filename().string() + "." +
                                         std::to_string(::getpid()) + ".XXXXXX")).string();
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return std::string(std::strerror(errno));
  int e = write_all(fd, text);
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (!e && ::fchmod(fd, 0666 & ~mask) != 0) e = errno;   // as a file created the ordinary way
  if (!e && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && !e) e = errno;
  if (e) {
    ::unlink(name.data());
    return std::string(std::strerror(e));
  }
  tmp = name.data();
  return {};
}

std::string replace_file(const std::string &link_or_path, std::string_view text) {
  // A symbolic link is followed: the file it names is replaced, the link stays.
  std::string path = link_or_path;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    auto target = std::filesystem::weakly_canonical(path, ec);
    if (!ec) path = target.string();
  }
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return std::string(std::strerror(EISDIR));
    // A device or a FIFO: written in place; a FIFO without a reader is refused, not waited for.
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::string(std::strerror(errno));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int e = write_all(fd, text);
    if (::close(fd) != 0 && !e) e = errno;
    return e ? std::string(std::strerror(e)) : std::string();
  }
  std::string tmp;
  std::string err = write_temporary(path, text, tmp);
  if (!err.empty()) return err;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::string("the rename failed: ") + std::strerror(e);
  }
  return {};
}

std::string append_file(const std::string &path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return std::string(std::strerror(errno));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  int e = write_all(fd, text);
  if (::close(fd) != 0 && !e) e = errno;
  return e ? std::string(std::strerror(e)) : std::string();
}

void remove_stale_temporaries(const std::filesystem::path &dir) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code fe;
    if (!it->is_regular_file(fe)) continue;
    if (temporary_of_dead_writer(it->path().filename().string()))
      std::filesystem::remove(it->path(), fe);
  }
}

std::string read_regular_file(const std::string &path, std::string &text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return "the file is not a regular file";
  }
  text.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return std::string(std::strerror(e));
    }
    if (n == 0) break;
    text.append(buf, size_t(n));
  }
  ::close(fd);
  return {};
}

bool same_file(const std::string &a, const std::string &b) {
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec) && !ec) return true;
  auto ca = std::filesystem::weakly_canonical(a, ec);
  if (ec) return false;
  auto cb = std::filesystem::weakly_canonical(b, ec);
  return !ec && ca == cb;
}

} // namespace stathost

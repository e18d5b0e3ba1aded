// Files the host writes and reads whole (see files.h).
#include "stathost/core/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace stathost {

void (*replace_together_between_renames)() = nullptr;
void (*file_group_lock_waiting)() = nullptr;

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

namespace {

// ".NAME.PID.SUFFIX": a hidden file of NAME written by process PID, with a SUFFIX of LEN
// letters and digits (0: any length); true when that process no longer runs.
bool of_dead_writer(const std::string &name, size_t len) {
  if (name.size() < 6 || name[0] != '.') return false;
  size_t rnd = len ? name.size() - len - 1 : name.rfind('.');
  if (rnd == std::string::npos || rnd < 3 || rnd + 1 >= name.size() || name[rnd] != '.') return false;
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

// The hidden temporaries write_temporary makes: ".NAME.PID.XXXXXX".
bool temporary_of_dead_writer(const std::string &name) { return of_dead_writer(name, 6); }

// ".NAME.PID." for the file name NAME and the process id PID: NAME cut short (at the start of a
// character) where the temporary's name, with its six random letters, would pass NAME_MAX.
std::string temporary_prefix(std::string_view name, std::string_view pid) {
  const size_t room = NAME_MAX - std::min<size_t>(NAME_MAX, pid.size() + 9);
  size_t len = std::min(name.size(), room);
  while (len > 0 && len < name.size() && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80)
    --len;
  return "." + std::string(name.substr(0, len)) + "." + std::string(pid) + ".";
}

bool same_inode(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A new temporary of TARGET, open and locked (flock) until it is closed, its path in TMP; -1
// (errno set) when none can be made. The lock tells other runs its writer still runs.
int new_temporary(const std::string &target, std::string &tmp) {
  const std::filesystem::path p(target);
  const std::string tmpl =
      (p.parent_path() /
       (temporary_prefix(p.filename().string(), std::to_string(::getpid())) + "XXXXXX"))
          .string();
  for (int tries = 0; tries < 100; ++tries) {
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    // Another run's clean-up may have removed it before it was locked (its lock was free then):
    // then another is made. Where files take no locks, it goes unlocked (and is never removed).
    int locked;
    while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {}
    struct stat a, b;
    if (locked != 0 || (::fstat(fd, &a) == 0 && ::stat(name.data(), &b) == 0 && same_inode(a, b))) {
      tmp = name.data();
      return fd;
    }
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

// Writes the temporary FD through WRITE, gives it the mode of a file made the ordinary way and
// syncs it; 0 or an errno value.
int fill_temporary(int fd, const FileWriter &write) {
  int e = write(fd);
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (!e && ::fchmod(fd, 0666 & ~mask) != 0) e = errno;
  if (!e && ::fsync(fd) != 0) e = errno;
  return e;
}

// Removes the temporary PATH when no writer holds its lock (its writer is gone); checked on the
// file the lock is taken on, so that a temporary made anew under the name stays.
void remove_if_unlocked(const std::filesystem::path &path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat a, b;
  if (::fstat(fd, &a) == 0 && S_ISREG(a.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::lstat(path.c_str(), &b) == 0 && same_inode(a, b))
    ::unlink(path.c_str());
  ::close(fd);
}

// The name PATH's symbolic links lead to (each relative one read from its own folder); PATH
// itself when it is none. The last name need not be there.
std::string resolve_links(const std::string &path) {
  std::filesystem::path p(path);
  for (int hops = 0; hops < 40; ++hops) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
    if (n < 0 || size_t(n) >= sizeof buf) break;
    std::filesystem::path next(std::string(buf, size_t(n)));
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p.string();
}

constexpr std::string_view kJournalSuffix = ".replacing";

// What tells a file from another put in its place since: a hard link to it, or the file
// renamed, keeps it.
struct FileId {
  uint64_t ino = 0, size = 0;
  int64_t mtime = 0;  // nanoseconds
  bool operator==(const FileId &) const = default;
};

std::optional<FileId> id_of(const std::filesystem::path &p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return FileId{uint64_t(st.st_ino), uint64_t(st.st_size),
                int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// A replacement's journal: its direction and, per file, the names (in the one folder) of the
// target, its temporary ("" : the target is removed) and its backup ("" : none), and the
// identities of the target before (none: it was not there), the temporary and the backup.
// Written as "F" or "B" and a line per file: "OLD TMP BACKUP LEN:TARGET LEN:TEMPORARY
// LEN:BACKUP", an identity as "INO,SIZE,MTIME" or "-". The last target names the files' lock.
struct JournalEntry {
  std::string target, tmp, backup;
  std::optional<FileId> old_id, tmp_id, backup_id;
};
struct Journal {
  bool forward = true;
  std::vector<JournalEntry> entries;
};

std::string journal_text(const Journal &j) {
  std::string out = j.forward ? "F\n" : "B\n";
  auto id = [&](const std::optional<FileId> &f) {
    out +=
        f ? std::to_string(f->ino) + "," + std::to_string(f->size) + "," + std::to_string(f->mtime)
          : "-";
  };
  auto field = [&](const std::string &s) { out += " " + std::to_string(s.size()) + ":" + s; };
  for (const auto &e : j.entries) {
    id(e.old_id);
    out += " ";
    id(e.tmp_id);
    out += " ";
    id(e.backup_id);
    field(e.target);
    field(e.tmp);
    field(e.backup);
    out += "\n";
  }
  return out;
}

// A plain name in the folder: never a path leading out of it.
bool plain_name(const std::string &n) {
  return n != "." && n != ".." && n.find('/') == std::string::npos && n.find('\0') == std::string::npos;
}

bool parse_journal(std::string_view t, Journal &j) {
  if (t.size() < 2 || (t[0] != 'F' && t[0] != 'B') || t[1] != '\n') return false;
  j.forward = t[0] == 'F';
  size_t i = 2;
  auto field = [&](std::string &out) {
    if (i >= t.size() || t[i] != ' ') return false;
    size_t colon = t.find(':', ++i);
    if (colon == std::string_view::npos || colon == i || colon - i > 6) return false;
    size_t len = 0;
    for (size_t k = i; k < colon; ++k) {
      if (t[k] < '0' || t[k] > '9') return false;
      len = len * 10 + size_t(t[k] - '0');
    }
    if (colon + 1 + len > t.size()) return false;
    out.assign(t.substr(colon + 1, len));
    i = colon + 1 + len;
    return out.empty() || plain_name(out);
  };
  auto number = [&](auto &v) {
    auto r = std::from_chars(t.data() + i, t.data() + t.size(), v);
    if (r.ec != std::errc()) return false;
    i = size_t(r.ptr - t.data());
    return true;
  };
  auto comma = [&] { return i < t.size() && t[i++] == ','; };
  auto id = [&](std::optional<FileId> &out, char after) {
    if (i < t.size() && t[i] == '-') {
      ++i;
    } else {
      FileId f;
      if (!number(f.ino) || !comma() || !number(f.size) || !comma() || !number(f.mtime))
        return false;
      out = f;
    }
    return after == 0 || (i < t.size() && t[i++] == after);
  };
  while (i < t.size()) {
    JournalEntry e;
    if (!id(e.old_id, ' ') || !id(e.tmp_id, ' ') || !id(e.backup_id, 0)) return false;
    if (!field(e.target) || e.target.empty() || !field(e.tmp) || !field(e.backup)) return false;
    if (e.tmp.empty() == e.tmp_id.has_value() || e.backup.empty() == e.backup_id.has_value())
      return false;
    if (i >= t.size() || t[i++] != '\n') return false;
    j.entries.push_back(std::move(e));
  }
  return !j.entries.empty();
}

bool read_journal(const std::filesystem::path &p, Journal &j) {
  std::string text;
  return read_regular_file(p.string(), text).empty() && text.size() <= (1u << 20) &&
         parse_journal(text, j);
}

// The journals in DIR (name, and the last file they replace) of the files whose last file is
// GROUP ("": of any files).
std::vector<std::pair<std::string, std::string>> journals_in(const std::filesystem::path &dir,
                                                             const std::string &group) {
  std::vector<std::pair<std::string, std::string>> out;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string n = it->path().filename().string();
    Journal j;
    if (n.size() <= kJournalSuffix.size() + 1 || n[0] != '.' || !n.ends_with(kJournalSuffix) ||
        !read_journal(dir / n, j))
      continue;  // not a journal of ours: left alone
    if (group.empty() || j.entries.back().target == group)
      out.emplace_back(n, j.entries.back().target);
  }
  return out;
}

// Makes the folder's entries (renames, links, removals) durable.
void sync_dir(const std::filesystem::path &dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string write_journal(const std::filesystem::path &dir, const std::string &name, const Journal &j) {
  std::string tmp, path = (dir / name).string();
  std::string err = write_temporary(path, journal_text(j), tmp);
  if (!err.empty()) return err;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::strerror(e);
  }
  sync_dir(dir);
  return {};
}

bool present(const std::filesystem::path &p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Removes the temporaries and backups of J that are still the files it wrote.
void remove_leftovers(const std::filesystem::path &dir, const Journal &j) {
  for (const JournalEntry &e : j.entries) {
    if (!e.tmp.empty() && id_of(dir / e.tmp) == e.tmp_id) ::unlink((dir / e.tmp).c_str());
    if (!e.backup.empty() && id_of(dir / e.backup) == e.backup_id)
      ::unlink((dir / e.backup).c_str());
  }
}

// Carries the journal NAME of DIR out: forward, each temporary not yet in place is renamed
// into place (a removal removes the target); a failure (a temporary gone included) turns the
// journal back. Back, each backup is renamed into place again and a target that was not there
// before is removed. Then the temporaries, backups and the journal go. Returns "" when the
// change went forward, or the reason it went back with FAILED naming the file; every step may
// be repeated after a kill. The caller holds the files' lock.
std::string carry_out(const std::filesystem::path &dir, const std::string &name, Journal &j,
                      std::string &failed) {
  std::string why;
  if (j.forward) {
    for (size_t k = 0; k < j.entries.size() && why.empty(); ++k) {
      const JournalEntry &e = j.entries[k];
      std::filesystem::path target = dir / e.target;
      if (k && replace_together_between_renames) replace_together_between_renames();
      if (e.tmp.empty()) {
        if (::unlink(target.c_str()) != 0 && errno != ENOENT)
          why = std::string("the old file cannot be removed: ") + std::strerror(errno);
      } else if (id_of(target) != e.tmp_id &&
                 ::rename((dir / e.tmp).c_str(), target.c_str()) != 0) {
        why = std::string("the file cannot be replaced: ") + std::strerror(errno);
      }
      if (!why.empty()) failed = target.string();
    }
    if (!why.empty()) {
      j.forward = false;
      write_journal(dir, name, j);  // should this fail, a later reader goes forward once more
    }
  }
  if (!j.forward) {
    for (const JournalEntry &e : j.entries) {
      std::filesystem::path target = dir / e.target;
      if (!e.backup.empty() && present(dir / e.backup)) ::rename((dir / e.backup).c_str(), target.c_str());
      else if (!e.old_id)
        ::unlink(target.c_str());
    }
  }
  sync_dir(dir);
  remove_leftovers(dir, j);
  ::unlink((dir / name).c_str());
  sync_dir(dir);
  return why;
}

// Carries out, or removes, the journal NAME of DIR that a writer which stopped left; the
// caller holds the lock of its files. Forward while every file is the old one or the new one
// and the temporaries not yet in place are there; back when a temporary is gone and the
// backups are there; a journal that no longer describes the files (one was replaced since, or
// neither way is open) is removed with its temporaries and backups. "" or why the replacement
// cannot be completed, naming it.
std::string finish_journal(const std::filesystem::path &dir, const std::string &name) {
  Journal j;
  if (!read_journal(dir / name, j)) return {};  // gone meanwhile
  bool current = true, forward = true, back = true;
  for (const JournalEntry &e : j.entries) {
    std::optional<FileId> now = id_of(dir / e.target);
    bool done = now == e.tmp_id;
    if (!done && now != e.old_id) current = false;
    if (!done && e.tmp_id && id_of(dir / e.tmp) != e.tmp_id) forward = false;
    if (done && e.old_id && (e.backup.empty() || id_of(dir / e.backup) != e.backup_id))
      back = false;
  }
  if (!current || (!back && !(j.forward && forward))) {
    remove_leftovers(dir, j);
    ::unlink((dir / name).c_str());
    sync_dir(dir);
    return {};
  }
  if (j.forward && !forward) {
    j.forward = false;
    write_journal(dir, name, j);
  }
  std::string failed, why = carry_out(dir, name, j, failed);
  if (!present(dir / name)) return {};
  std::string files;
  for (size_t k = 0; k < j.entries.size(); ++k)
    files += (k == 0 ? "" : k + 1 == j.entries.size() ? " and " : ", ") + j.entries[k].target;
  return "the replacement of " + files +
         " that a writer which stopped left half done cannot be completed: " +
         (why.empty() ? "its journal " + name + " cannot be removed" : why);
}

// A backup of the file PATH: a hard link beside it, or a synced copy where the file system
// has no hard links. "" or the reason.
std::string backup_of(const std::filesystem::path &path, std::string &backup) {
  static std::atomic<unsigned> counter{0};
  std::string base = "." + path.filename().string() + "." + std::to_string(::getpid()) + ".bk";
  for (int tries = 0; tries < 100; ++tries) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%04u", ++counter % 10000);
    std::filesystem::path b = path.parent_path() / (base + suffix);
    if (::link(path.c_str(), b.c_str()) == 0) {
      backup = b.filename().string();
      return {};
    }
    if (errno != EEXIST) break;
  }
  std::string text, tmp;
  std::string err = read_regular_file(path.string(), text);
  if (err.empty()) err = write_temporary(path.string(), text, tmp);
  if (!err.empty()) return err;
  backup = std::filesystem::path(tmp).filename().string();
  return {};
}

} // namespace

std::string write_temporary(const std::string &target, const FileWriter &write, std::string &tmp) {
  std::string path;
  int fd = new_temporary(target, path);
  if (fd < 0) return std::string(std::strerror(errno));
  int e = fill_temporary(fd, write);
  if (::close(fd) != 0 && !e) e = errno;
  if (e) {
    ::unlink(path.c_str());
    return std::string(std::strerror(e));
  }
  tmp = path;
  return {};
}

std::string write_temporary(const std::string &target, std::string_view text, std::string &tmp) {
  return write_temporary(target, [&](int fd) { return write_all(fd, text); }, tmp);
}

std::string open_output(const std::string &path, std::string &file, int &fd) {
  file.clear();
  fd = -1;
  const std::string name = resolve_links(path);
  struct stat st, at;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::string(std::strerror(errno));  // a loop of links, say
    file = name;  // not there yet (a failure to come is the replacement's to report)
    return {};
  }
  if (S_ISDIR(st.st_mode)) return std::string(std::strerror(EISDIR));
  if (S_ISREG(st.st_mode) && ::stat(name.c_str(), &at) == 0 && same_inode(st, at)) {
    file = name;
    return {};
  }
  // A device or a FIFO, or a regular file no name leads to (another process's descriptor, such
  // as /dev/stdout, whose link text names no file here): written in place. A FIFO without a
  // reader is refused, not waited for.
  fd =
      ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | (S_ISREG(st.st_mode) ? O_TRUNC : 0));
  if (fd < 0) return std::string(std::strerror(errno));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return {};
}

std::string replace_file(const std::string &link_or_path, const FileWriter &write) {
  std::string path;
  int fd = -1;
  if (std::string err = open_output(link_or_path, path, fd); !err.empty()) return err;
  if (fd >= 0) {
    int e = write(fd);
    if (::close(fd) != 0 && !e) e = errno;
    return e ? std::string(std::strerror(e)) : std::string();
  }
  std::string tmp;
  fd = new_temporary(path, tmp);
  if (fd < 0) return std::string(std::strerror(errno));
  // Locked until it is renamed: a run that finds it meanwhile leaves it be.
  int e = fill_temporary(fd, write);
  std::string why = e ? std::string(std::strerror(e)) : std::string();
  if (!e && ::rename(tmp.c_str(), path.c_str()) != 0)
    why = std::string("the rename failed: ") + std::strerror(errno);
  if (!why.empty()) ::unlink(tmp.c_str());
  ::close(fd);
  return why;
}

std::string replace_file(const std::string &path, std::string_view text) {
  return replace_file(path, [&](int fd) { return write_all(fd, text); });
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
  finish_interrupted_replacements(dir);   // their temporaries and backups are not stale
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (temporary_of_dead_writer(it->path().filename().string())) remove_if_unlocked(it->path());
  }
}

void remove_stale_temporaries_of(const std::string &target) {
  const std::filesystem::path p(target);
  const std::filesystem::path dir =
      p.parent_path().empty() ? std::filesystem::path(".") : p.parent_path();
  const std::string name = p.filename().string();
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // ".NAME.PID.XXXXXX", NAME cut short as write_temporary cuts it for that PID.
    const std::string n = it->path().filename().string();
    if (n.size() < 10 || n[0] != '.' || n[n.size() - 7] != '.') continue;
    const size_t rnd = n.size() - 7, dot = n.rfind('.', rnd - 1);
    if (dot == std::string::npos || dot + 1 == rnd || rnd - dot > 11) continue;
    const std::string_view pid = std::string_view(n).substr(dot + 1, rnd - dot - 1);
    auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!std::all_of(pid.begin(), pid.end(), digit) ||
        !std::all_of(n.begin() + long(rnd) + 1, n.end(), alnum))
      continue;
    if (n.compare(0, rnd + 1, temporary_prefix(name, pid)) == 0) remove_if_unlocked(it->path());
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
  text.reserve(static_cast<size_t>(st.st_size));   // one buffer of the file's size, no regrowth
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
  // Not both there: the names their links lead to (a link to a file not made yet) compared,
  // made absolute first (a relative name none of whose folders is there stays as spelt).
  auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(resolve_links(a)), ec);
  if (ec) return false;
  auto cb = std::filesystem::weakly_canonical(std::filesystem::absolute(resolve_links(b)), ec);
  return !ec && ca == cb;
}

std::string replace_together(const std::vector<Replacement> &files, std::string &failed) {
  failed.clear();
  if (files.empty()) return {};
  std::filesystem::path dir = std::filesystem::path(files[0].path).parent_path();
  if (dir.empty()) dir = ".";
  remove_stale_temporaries(dir);   // after finishing what killed writers left
  Journal j;
  auto undo = [&](const std::string &file, const std::string &why) {
    for (const JournalEntry &e : j.entries) {
      if (!e.tmp.empty()) ::unlink((dir / e.tmp).c_str());
      if (!e.backup.empty()) ::unlink((dir / e.backup).c_str());
    }
    failed = file;
    return why;
  };
  for (const Replacement &f : files) {
    std::filesystem::path p(f.path);
    std::filesystem::path pdir = p.parent_path().empty() ? std::filesystem::path(".") : p.parent_path();
    if (pdir != dir) return undo(f.path, "the files replaced together are not in one folder");
    JournalEntry e;
    e.target = p.filename().string();
    struct stat st;
    if (::stat(f.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return undo(f.path, "something other than a regular file (a folder) is in its place");
    j.entries.push_back(e);
    if (f.text) {
      std::string tmp, err = write_temporary(f.path, *f.text, tmp);
      if (!err.empty()) return undo(f.path, "the file cannot be written: " + err);
      j.entries.back().tmp = std::filesystem::path(tmp).filename().string();
    }
  }
  // From here on under the files' lock: the backups and identities are of the files this
  // replacement replaces, not of those another writer put there meanwhile.
  const std::string &last = files.back().path;
  FileGroupLock lock;
  if (int e = lock.acquire(last, true))
    return undo(last, std::string("the files cannot be locked: ") + std::strerror(e));
  for (const auto &[name, group] : journals_in(dir, j.entries.back().target)) {
    std::string err = finish_journal(dir, name);  // of a writer of these files that stopped
    if (!err.empty()) return undo(last, err);
  }
  for (size_t k = 0; k < j.entries.size(); ++k) {
    JournalEntry &e = j.entries[k];
    e.old_id = id_of(dir / e.target);
    if (!e.tmp.empty()) e.tmp_id = id_of(dir / e.tmp);
    // The last file is renamed last: should that fail, it has not been replaced.
    if (e.old_id && k + 1 < j.entries.size()) {
      std::string err = backup_of(dir / e.target, e.backup);
      if (!err.empty())
        return undo(files[k].path, "the old file cannot be kept while it is replaced: " + err);
      e.backup_id = id_of(dir / e.backup);
    }
  }
  const std::string name = "." + j.entries[0].target + "." + std::to_string(::getpid()) +
                           std::string(kJournalSuffix);
  std::string err = write_journal(dir, name, j);
  if (!err.empty()) return undo(files[0].path, "the journal of the replacement cannot be written: " + err);
  return carry_out(dir, name, j, failed);
}

std::string finish_interrupted_replacements(const std::filesystem::path &dir) {
  std::string first;
  for (const auto &[name, group] : journals_in(dir, "")) {
    // Waits for a writer of the files that still runs (its journal is then gone): the lock is
    // held long only by readers, and never while there is a journal of their files.
    FileGroupLock lock;
    if (lock.acquire((dir / group).string(), true) != 0) continue;
    std::string err = finish_journal(dir, name);
    if (first.empty()) first = err;
  }
  return first;
}

int FileGroupLock::acquire(const std::string &last, bool exclusive) {
  release();
  std::filesystem::path p(last);
  std::string path = (p.parent_path() / ("." + p.filename().string() + ".lock")).string();
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // A folder that cannot be written (or is not there): nothing is replaced there.
    if (fd < 0) return errno == ENOENT || errno == EACCES || errno == ENOTDIR ? 0 : errno;
    const int how = exclusive ? LOCK_EX : LOCK_SH;
    int r = ::flock(fd, how | LOCK_NB);
    if (r != 0 && errno == EWOULDBLOCK) {
      if (file_group_lock_waiting) file_group_lock_waiting();
      while ((r = ::flock(fd, how)) != 0 && errno == EINTR) {}
    }
    if (r != 0) {
      ::close(fd);
      return 0;  // a file system without locks: as before there were any
    }
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      fd_ = fd;
      exclusive_ = exclusive;
      path_ = path;
      return 0;
    }
    ::close(fd);  // its last holder removed it before this one had it: the lock is a new file
  }
}

void FileGroupLock::release() {
  if (fd_ < 0) return;
  // The lock file goes with its last holder (one that can have it alone).
  if (exclusive_ || ::flock(fd_, LOCK_EX | LOCK_NB) == 0) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

std::string lock_for_reading(const std::string &last, FileGroupLock &lock) {
  std::filesystem::path p(last), dir = p.parent_path().empty() ? "." : p.parent_path();
  if (int e = lock.acquire(last, false))
    return std::string("the files cannot be locked: ") + std::strerror(e);
  auto journals = journals_in(dir, p.filename().string());
  if (journals.empty()) return {};
  // A writer of these files stopped half way: completed alone, then read under the same lock.
  if (int e = lock.acquire(last, true))
    return std::string("the files cannot be locked: ") + std::strerror(e);
  for (const auto &[name, group] : journals_in(dir, p.filename().string())) {
    std::string err = finish_journal(dir, name);
    if (!err.empty()) return err;
  }
  return {};
}

} // namespace stathost

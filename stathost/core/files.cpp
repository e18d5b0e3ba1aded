// Files the host writes and reads whole (see files.h).
#include "stathost/core/files.h"

#include <dirent.h>
#include <fcntl.h>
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
int (*file_lock_call)(int fd, int operation) = &::flock;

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

FileIdentity FileIdentity::of(const struct stat &st) {
  return {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
          int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::optional<FileIdentity> identity_of(const std::string &path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity::of(st);
}

namespace {

bool same_inode(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The tail of each kind of hidden name after ".NAME.PID" (a lock's after ".NAME"), with the
// bytes the name takes besides NAME; a temporary's and a backup's six letters and digits.
constexpr std::string_view kJournalSuffix = ".replacing", kLockSuffix = ".lock", kBackupTag = "bk";
constexpr size_t kTailLetters = 6;

// NAME cut short (at the start of a character) so that OTHER more bytes leave it within NAME_MAX.
std::string_view cut_name(std::string_view name, size_t other) {
  size_t len = std::min(name.size(), NAME_MAX - std::min<size_t>(NAME_MAX, other));
  while (len > 0 && len < name.size() && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80)
    --len;
  return name.substr(0, len);
}

// The bytes a hidden name of KIND takes besides NAME, for the process id PID.
size_t hidden_overhead(HiddenKind kind, std::string_view pid) {
  switch (kind) {
  case HiddenKind::Lock: return 1 + kLockSuffix.size();
  case HiddenKind::Journal: return 2 + pid.size() + kJournalSuffix.size();
  default: return 3 + pid.size() + kTailLetters;
  }
}

}  // namespace

std::string hidden_name(HiddenKind kind, std::string_view name, long pid, std::string_view tail) {
  const std::string id = std::to_string(pid);
  const std::string head = "." + std::string(cut_name(name, hidden_overhead(kind, id)));
  switch (kind) {
  case HiddenKind::Lock: return head + std::string(kLockSuffix);
  case HiddenKind::Journal: return head + "." + id + std::string(kJournalSuffix);
  case HiddenKind::Backup:
    return head + "." + id + "." + std::string(kBackupTag) + std::string(tail);
  case HiddenKind::Temporary: break;
  }
  return head + "." + id + "." + std::string(tail);
}

std::optional<HiddenName> parse_hidden(std::string_view n) {
  if (n.size() < 2 || n[0] != '.' || n == "..") return std::nullopt;
  if (n.size() > 1 + kLockSuffix.size() && n.ends_with(kLockSuffix))
    return HiddenName{HiddenKind::Lock, std::string(n.substr(1, n.size() - 1 - kLockSuffix.size())),
                      0};
  HiddenKind kind;
  size_t end;  // where ".PID" ends
  if (n.ends_with(kJournalSuffix)) {
    kind = HiddenKind::Journal;
    end = n.size() - kJournalSuffix.size();
  } else {
    if (n.size() < kTailLetters + 1) return std::nullopt;
    end = n.size() - kTailLetters - 1;
    const std::string_view tail = n.substr(end + 1);
    if (n[end] != '.' || !std::all_of(tail.begin(), tail.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) != 0;
        }))
      return std::nullopt;
    const bool backup =
        tail.starts_with(kBackupTag) && std::all_of(tail.begin() + kBackupTag.size(), tail.end(),
                                                    [](char c) { return c >= '0' && c <= '9'; });
    kind = backup ? HiddenKind::Backup : HiddenKind::Temporary;
  }
  const size_t dot = end > 1 ? n.rfind('.', end - 1) : std::string_view::npos;
  if (dot == std::string_view::npos || dot < 2 || end - dot < 2 || end - dot > 11)
    return std::nullopt;
  long pid = 0;
  for (size_t i = dot + 1; i < end; ++i) {
    if (n[i] < '0' || n[i] > '9') return std::nullopt;
    pid = pid * 10 + (n[i] - '0');
  }
  return HiddenName{kind, std::string(n.substr(1, dot - 1)), pid};
}

bool HiddenName::of(std::string_view file) const {
  return cut_name(file, hidden_overhead(kind, std::to_string(pid))) == name;
}

HeldFile::HeldFile(HeldFile &&o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

HeldFile &HeldFile::operator=(HeldFile &&o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

HeldFile::~HeldFile() {
  if (fd_ >= 0) ::close(fd_);
}

int HeldFile::release() {
  path_.clear();
  return std::exchange(fd_, -1);
}

std::string new_temporary(const std::string &target, HeldFile &tmp) {
  const std::filesystem::path p(target);
  const std::string tmpl =
      (p.parent_path() /
       hidden_name(HiddenKind::Temporary, p.filename().string(), long(::getpid()), "XXXXXX"))
          .string();
  for (int tries = 0; tries < 100; ++tries) {
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    // Another run's sweep may have removed it before it was locked (its lock was free then):
    // then another is made. Where files take no locks, it goes unlocked (and is never swept).
    int locked;
    while ((locked = file_lock_call(fd, LOCK_EX)) != 0 && errno == EINTR) {}
    struct stat a, b;
    if (locked != 0 || (::fstat(fd, &a) == 0 && ::stat(name.data(), &b) == 0 && same_inode(a, b))) {
      tmp = HeldFile(fd, name.data());
      return {};
    }
    ::close(fd);
  }
  return std::strerror(EEXIST);
}

namespace {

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
  if (::fstat(fd, &a) == 0 && S_ISREG(a.st_mode) && file_lock_call(fd, LOCK_EX | LOCK_NB) == 0 &&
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

std::optional<FileIdentity> id_of(const std::filesystem::path &p) {
  return identity_of(p.string());
}

// A replacement's journal: its direction and, per file, the names (in the one folder) of the
// target, its temporary ("" : the target is removed) and its backup ("" : none), and the
// identities of the target before (none: it was not there), the temporary and the backup.
// Written as "F" or "B" and a line per file: "OLD TMP BACKUP LEN:TARGET LEN:TEMPORARY
// LEN:BACKUP", an identity as "DEV,INO,SIZE,MTIME" or "-" (a journal of an earlier version,
// "INO,SIZE,MTIME", is read with the device of its folder). The last target names the files'
// lock.
struct JournalEntry {
  std::string target, tmp, backup;
  std::optional<FileIdentity> old_id, tmp_id, backup_id;
};
struct Journal {
  bool forward = true;
  std::vector<JournalEntry> entries;
};

std::string journal_text(const Journal &j) {
  std::string out = j.forward ? "F\n" : "B\n";
  auto id = [&](const std::optional<FileIdentity> &f) {
    out += f ? std::to_string(f->dev) + "," + std::to_string(f->ino) + "," +
                   std::to_string(f->size) + "," + std::to_string(f->mtime_ns)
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

bool parse_journal(std::string_view t, uint64_t dev, Journal &j) {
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
  auto id = [&](std::optional<FileIdentity> &out, char after) {
    if (i < t.size() && t[i] == '-') {
      ++i;
    } else {
      uint64_t v[3];
      FileIdentity f;
      if (!number(v[0]) || !comma() || !number(v[1]) || !comma() || !number(v[2])) return false;
      if (i < t.size() && t[i] == ',') {
        ++i;
        if (!number(f.mtime_ns)) return false;
        f.dev = v[0], f.ino = v[1], f.size = v[2];
      } else {
        f.dev = dev, f.ino = v[0], f.size = v[1], f.mtime_ns = int64_t(v[2]);
      }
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
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && read_regular_file(p.string(), text).empty() &&
         text.size() <= (1u << 20) && parse_journal(text, uint64_t(st.st_dev), j);
}

// The journals in DIR (name, and the last file they replace) of the files whose last file is
// GROUP ("": of any files). ENTRIES, when given, gets the names of the folder's entries, or
// nothing when the folder could not be read whole.
std::vector<std::pair<std::string, std::string>>
journals_in(const std::filesystem::path &dir, const std::string &group,
            std::optional<std::vector<std::string>> *entries = nullptr) {
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<std::string> names;
  const bool whole = folder_entries(dir, names);
  for (const std::string &n : names) {
    const std::optional<HiddenName> h = parse_hidden(n);
    Journal j;
    if (!h || h->kind != HiddenKind::Journal || !read_journal(dir / n, j))
      continue;  // not a journal of ours: left alone
    if (group.empty() || j.entries.back().target == group)
      out.emplace_back(n, j.entries.back().target);
  }
  if (entries) {
    if (whole)
      *entries = std::move(names);
    else
      entries->reset();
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
  HeldFile tmp;
  const std::string path = (dir / name).string();
  std::string err = write_temporary(path, journal_text(j), tmp);
  if (!err.empty()) return err;
  if (::rename(tmp.path().c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.path().c_str());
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
    std::optional<FileIdentity> now = id_of(dir / e.target);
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
// has no hard links; HELD holds it locked, so that a sweep of the folder leaves it be (a link's
// lock is its file's: taken when it can be). "" or the reason.
std::string backup_of(const std::filesystem::path &path, std::string &backup, HeldFile &held) {
  static std::atomic<unsigned> counter{0};
  for (int tries = 0; tries < 100; ++tries) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%04u", ++counter % 10000);
    std::filesystem::path b =
        path.parent_path() /
        hidden_name(HiddenKind::Backup, path.filename().string(), long(::getpid()), suffix);
    if (::link(path.c_str(), b.c_str()) == 0) {
      backup = b.filename().string();
      const int fd = ::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        file_lock_call(fd, LOCK_EX | LOCK_NB);
        held = HeldFile(fd, b.string());
      }
      return {};
    }
    if (errno != EEXIST) break;
  }
  std::string text;
  std::string err = read_regular_file(path.string(), text);
  if (err.empty()) err = write_temporary(path.string(), text, held);
  if (!err.empty()) return err;
  backup = std::filesystem::path(held.path()).filename().string();
  return {};
}

}  // namespace

std::string write_temporary(const std::string &target, const FileWriter &write, HeldFile &tmp) {
  HeldFile made;
  if (std::string err = new_temporary(target, made); !err.empty()) return err;
  if (int e = fill_temporary(made.fd(), write)) {
    ::unlink(made.path().c_str());
    return std::string(std::strerror(e));
  }
  tmp = std::move(made);
  return {};
}

std::string write_temporary(const std::string &target, std::string_view text, HeldFile &tmp) {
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
  // Held (locked) until it is renamed: a run that finds it meanwhile leaves it be.
  HeldFile tmp;
  if (std::string err = new_temporary(path, tmp); !err.empty()) return err;
  int e = fill_temporary(tmp.fd(), write);
  std::string why = e ? std::string(std::strerror(e)) : std::string();
  if (!e && ::rename(tmp.path().c_str(), path.c_str()) != 0)
    why = std::string("the rename failed: ") + std::strerror(errno);
  if (!why.empty()) ::unlink(tmp.path().c_str());
  return why;
}

std::string replace_file(const std::string &path, std::string_view text) {
  return replace_file(path, [&](int fd) { return write_all(fd, text); });
}

std::string append_file(const std::string &path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return std::string(std::strerror(errno));
  ::fcntl(fd, F_SETFL, O_APPEND);  // its status flags as opened, blocking again
  int e = write_all(fd, text);
  if (::close(fd) != 0 && !e) e = errno;
  return e ? std::string(std::strerror(e)) : std::string();
}

namespace {

// A temporary or a backup: a leftover when nothing holds its lock.
bool temporary_or_backup(const std::optional<HiddenName> &h) {
  return h && (h->kind == HiddenKind::Temporary || h->kind == HiddenKind::Backup);
}

}  // namespace

// The folder's entries are read by folder_entries, not a directory_iterator, whose advance ends
// the process when memory runs out; a want of memory here is the caller's to report.
void remove_stale_temporaries(const std::filesystem::path &dir) {
  finish_interrupted_replacements(dir);   // their temporaries and backups are not stale
  std::vector<std::string> names;
  folder_entries(dir, names);  // those that could be read
  for (const std::string &name : names)
    if (temporary_or_backup(parse_hidden(name))) remove_if_unlocked(dir / name);
}

void remove_stale_temporaries_of(const std::string &target) {
  const std::filesystem::path p(target);
  const std::filesystem::path dir =
      p.parent_path().empty() ? std::filesystem::path(".") : p.parent_path();
  const std::string name = p.filename().string();
  std::vector<std::string> names;
  folder_entries(dir, names);
  for (const std::string &entry : names) {
    const std::optional<HiddenName> h = parse_hidden(entry);
    if (temporary_or_backup(h) && h->of(name)) remove_if_unlocked(dir / entry);
  }
}

bool folder_entries(const std::filesystem::path &dir, std::vector<std::string> &names) {
  names.clear();
  // The folder's records read straight into one buffer: no stream of the C library, whose
  // opening asks the system more.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }  // also when a name cannot be had (std::bad_alloc)
  } closer{fd};
  alignas(8) char buf[32768];
  for (;;) {
    const ssize_t n = ::getdents64(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    for (ssize_t at = 0; at < n;) {
      const auto *d = reinterpret_cast<const struct dirent64 *>(buf + at);
      at += d->d_reclen;
      const std::string_view name(d->d_name);
      if (name != "." && name != "..") names.emplace_back(name);
    }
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
  // The temporaries and backups stay held (locked) until the replacement is done: a sweep of the
  // folder by another run leaves them be.
  std::vector<HeldFile> held;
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
      HeldFile tmp;
      std::string err = write_temporary(f.path, *f.text, tmp);
      if (!err.empty()) return undo(f.path, "the file cannot be written: " + err);
      j.entries.back().tmp = std::filesystem::path(tmp.path()).filename().string();
      held.push_back(std::move(tmp));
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
      HeldFile backup;
      std::string err = backup_of(dir / e.target, e.backup, backup);
      if (!err.empty())
        return undo(files[k].path, "the old file cannot be kept while it is replaced: " + err);
      held.push_back(std::move(backup));
      e.backup_id = id_of(dir / e.backup);
    }
  }
  const std::string name = hidden_name(HiddenKind::Journal, j.entries[0].target, long(::getpid()));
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
  std::string path =
      (p.parent_path() / hidden_name(HiddenKind::Lock, p.filename().string())).string();
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    const bool created = fd >= 0;
    if (!created && errno == EEXIST) {
      fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) continue;  // its last holder removed it meanwhile
    }
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // A folder that cannot be written (or is not there): nothing is replaced there.
    if (fd < 0) return errno == ENOENT || errno == EACCES || errno == ENOTDIR ? 0 : errno;
    const int how = exclusive ? LOCK_EX : LOCK_SH;
    int r = file_lock_call(fd, how | LOCK_NB);
    if (r != 0 && errno == EWOULDBLOCK) {
      if (file_group_lock_waiting) file_group_lock_waiting();
      while ((r = file_lock_call(fd, how)) != 0 && errno == EINTR) {}
    }
    if (r != 0) {
      // A file system without locks (NFS without its lock daemon: ENOLCK): nothing is locked
      // there, and the lock file this made goes again.
      struct stat held, named;
      if (created && ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
          same_inode(held, named))
        ::unlink(path.c_str());
      ::close(fd);
      return 0;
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
  if (exclusive_ || file_lock_call(fd_, LOCK_EX | LOCK_NB) == 0) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

std::string lock_for_reading(const std::string &last, FileGroupLock &lock,
                             std::optional<std::vector<std::string>> *entries) {
  std::filesystem::path p(last), dir = p.parent_path().empty() ? "." : p.parent_path();
  if (int e = lock.acquire(last, false))
    return std::string("the files cannot be locked: ") + std::strerror(e);
  auto journals = journals_in(dir, p.filename().string(), entries);
  if (journals.empty()) return {};
  if (entries) entries->reset();  // the completion below changes the folder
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

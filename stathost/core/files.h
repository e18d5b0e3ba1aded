// Files the host writes and reads whole, safely.
//
//   new_temporary(target, tmp)          a new hidden temporary of TARGET (below), held in TMP
//   write_temporary(target, text, tmp)  writes TEXT into a new hidden temporary of TARGET and
//                                       syncs it; TMP holds it (open and locked) until it goes
//   replace_file(path, text)            a regular file (or a path not there yet) is replaced
//                                       through a temporary and a rename, so that a reader or a
//                                       kill never sees it half written; the temporary stays
//                                       locked until it is renamed. A symbolic link is followed:
//                                       the file it names is replaced, never the link. A device
//                                       or a FIFO is written in place (never replaced), without
//                                       waiting for a reader
//   open_output(path, file, fd)         how a run's output named PATH is written, decided once:
//                                       FILE, the file replace_file replaces (PATH's links
//                                       followed), when that is a regular file or not there
//                                       yet; else FD (-1 otherwise), PATH opened for writing in
//                                       place as a stream (a device, a pipe, a FIFO with a
//                                       reader, or a regular file that its links do not name)
//   append_file(path, text)             appends, checking every write
//   remove_stale_temporaries(dir)       removes the hidden temporaries and backups that writers
//                                       which no longer run left in DIR (a writer killed
//                                       mid-write): those whose lock is free, after completing
//                                       the replacements they belong to
//   remove_stale_temporaries_of(target) the same for the temporaries of TARGET that
//                                       replace_file left when it was killed
//   read_regular_file(path, text)       reads a regular file whole, refusing anything else
//                                       (a FIFO would block for ever) without blocking
//   folder_entries(dir, names)          the names in DIR (without . and ..) into NAMES; false
//                                       when the folder cannot be read whole
//   same_file(a, b)                     A and B name one file (links and spellings resolved)
//   replace_together(files, failed)     replaces (or removes) several files of one folder as one
//                                       change: all or none, even across a kill (see below);
//                                       FAILED names the file a failure is about
//   finish_interrupted_replacements(dir) completes, or undoes, the replacements that writers
//                                       killed in DIR left half done; replace_together does it
//                                       first; "" or why one cannot be completed
//   lock_for_reading(last, lock)        LOCK holds the files replaced together with LAST (their
//                                       last file) for reading: a replacement of them waits
//                                       for it, and it for one under way (below)
//
// write_temporary and replace_file also take a FileWriter, which writes the text to the open file
// FD itself (the parts of a report kept elsewhere) and returns 0 or an errno value;
// write_all(fd, text) writes TEXT whole the same way.
//
// Each returns "" on success or the reason it failed ("No space left on device").
//
// Hidden files. Beside a file NAME of a folder the host keeps, while it writes or reads it,
// files of four kinds, each named by hidden_name and told by parse_hidden (the writers, the
// sweeps and the tests use these two only):
//
//   temporary  ".NAME.PID.XXXXXX"     a new text of NAME being written by process PID (six
//                                     random letters and digits)
//   backup     ".NAME.PID.bkNNNN"     the old NAME, kept while it is replaced with other files
//   journal    ".NAME.PID.replacing"  the renames of a replacement of several files (NAME the
//                                     first of them), below
//   lock       ".NAME.lock"           the lock of the files replaced together whose last is NAME
//
// NAME is cut short (at the start of a character) where the whole would pass NAME_MAX. A
// temporary or a backup is held locked (flock) by its writer for as long as it is of use (a
// HeldFile), so that a sweep judges a leftover by its lock alone, as a journal is judged by its
// files' lock: one whose lock is free is of a writer that stopped (the kernel lets a dead
// process's lock go; a process id can be another's, in another namespace or later, a lock cannot).
//
// Replacing together: every new text goes to a synced temporary; nothing is replaced while a
// temporary cannot be written or a target is not a regular file. Then the writer takes the
// files' lock (a FileGroupLock on the lock file of the last, exclusive), every old file that
// will be replaced before the last rename keeps a hard link (a backup), and a journal lists the
// renames, with the identity (FileIdentity) of each old file, temporary and backup, and is
// synced into place: from here on the change is made whole. The renames follow in order, then the journal and backups go and the lock is let go.
// A rename that fails turns the journal round ("back") and puts the backups in place again.
// Readers hold the same lock shared, so a reader sees the old files or the new ones and two
// writers of the same files follow one another.
//
// A journal whose files' lock nobody holds is of a writer that stopped (the kernel lets a dead
// process's lock go; a process id can be another's, in another namespace or later): the next
// writer or reader of the files carries it out again: forward, every temporary still there is
// renamed into place; back (or when a temporary is gone), every backup is. A journal that no
// longer describes the files (one of them was replaced since) is removed, never carried out.
// Where the lock file cannot be made (a folder that cannot be written) there is no lock:
// nothing can be replaced there either. On a file system without locks (flock fails there) the
// files are read and replaced as elsewhere, unlocked, and no lock file is left; readers and
// writers are not kept apart there.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace stathost {

// A file's identity: device, inode, size and modification time. A file named again, or read
// again, is the same file unchanged when its identity is equal; a hard link to it, or the file
// renamed, keeps it.
struct FileIdentity {
  uint64_t dev = 0, ino = 0, size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileIdentity &) const = default;
  static FileIdentity of(const struct stat &st);
};
// The identity of the file PATH names (its links not followed); none when there is none.
std::optional<FileIdentity> identity_of(const std::string &path);

enum class HiddenKind { Temporary, Backup, Journal, Lock };
struct HiddenName {
  HiddenKind kind;
  std::string name;  // the NAME it is of, as the hidden name holds it (cut short to fit)
  long pid = 0;      // the process that made it (0 for a lock)
  // True when it is a hidden file of the file named FILE (cut short as a maker cuts it).
  bool of(std::string_view file) const;
};
// The hidden name of KIND of the file NAME, made by process PID (not for a lock); TAIL: a
// temporary's six letters (or mkostemp's "XXXXXX"), a backup's four digits.
std::string hidden_name(HiddenKind kind, std::string_view name, long pid = 0,
                        std::string_view tail = {});
// What the file name FILE is as a hidden file of the host; none when it is none.
std::optional<HiddenName> parse_hidden(std::string_view file);

// A hidden file held open and locked by this process while the object lives: a sweep of its
// folder leaves it be. The file stays when the object goes; only the lock and the descriptor go
// (release hands the descriptor over instead).
class HeldFile {
public:
  HeldFile() = default;
  HeldFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  HeldFile(HeldFile &&o) noexcept;
  HeldFile &operator=(HeldFile &&o) noexcept;
  ~HeldFile();
  int fd() const { return fd_; }
  const std::string &path() const { return path_; }
  int release();

private:
  int fd_ = -1;
  std::string path_;
};

using FileWriter = std::function<int(int fd)>;
int write_all(int fd, std::string_view text);
std::string new_temporary(const std::string &target, HeldFile &tmp);
std::string write_temporary(const std::string &target, std::string_view text, HeldFile &tmp);
std::string write_temporary(const std::string &target, const FileWriter &write, HeldFile &tmp);
std::string replace_file(const std::string &path, std::string_view text);
std::string replace_file(const std::string &path, const FileWriter &write);
std::string open_output(const std::string &path, std::string &file, int &fd);
std::string append_file(const std::string &path, std::string_view text);
void remove_stale_temporaries(const std::filesystem::path &dir);
void remove_stale_temporaries_of(const std::string &target);
std::string read_regular_file(const std::string &path, std::string &text);
bool same_file(const std::string &a, const std::string &b);
bool folder_entries(const std::filesystem::path &dir, std::vector<std::string> &names);

struct Replacement {
  std::string path;
  std::optional<std::string_view> text;   // none: the file is removed
};
std::string replace_together(const std::vector<Replacement> &files, std::string &failed);
std::string finish_interrupted_replacements(const std::filesystem::path &dir);

// The lock of the files replaced together whose last file is LAST (see above), waited for;
// let go when destroyed. acquire returns 0 or an errno value; 0 without held(): the folder
// cannot hold a lock (it cannot be written, or its file system has no locks).
class FileGroupLock {
public:
  FileGroupLock() = default;
  FileGroupLock(const FileGroupLock &) = delete;
  FileGroupLock &operator=(const FileGroupLock &) = delete;
  ~FileGroupLock() { release(); }
  int acquire(const std::string &last, bool exclusive);
  void release();
  bool held() const { return fd_ >= 0; }

private:
  int fd_ = -1;
  bool exclusive_ = false;
  std::string path_;
};
// ENTRIES, when given, gets the names in LAST's folder as the reader saw them under the lock
// (nothing when it could not read them all, or when it completed a replacement).
std::string lock_for_reading(const std::string &last, FileGroupLock &lock,
                             std::optional<std::vector<std::string>> *entries = nullptr);

// Called between two renames of replace_together (tests simulate a kill there); null: none.
extern void (*replace_together_between_renames)();
// Called before a FileGroupLock waits for another holder (tests see a reader or writer wait).
extern void (*file_group_lock_waiting)();
// The system's flock, through which every lock of these files is taken (tests make it fail as
// on a file system without locks).
extern int (*file_lock_call)(int fd, int operation);

} // namespace stathost

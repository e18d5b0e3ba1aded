// Files the host writes and reads whole, safely.
//
//   write_temporary(target, text, tmp)  writes TEXT into a new hidden file ".NAME.PID.XXXXXX"
//                                       beside TARGET and syncs it; TMP gets its path. NAME is
//                                       TARGET's name, cut short when the whole would pass
//                                       NAME_MAX. The file is locked (flock) while it is written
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
//   remove_stale_temporaries(dir)       removes the hidden temporaries that writers which no
//                                       longer run left in DIR (a writer killed mid-write):
//                                       those whose process is gone and whose lock is free
//   remove_stale_temporaries_of(target) removes the temporaries of TARGET that replace_file
//                                       left when it was killed: those whose lock is free (a
//                                       live writer holds it until the rename; a process id
//                                       can be another's by now, a lock cannot)
//   read_regular_file(path, text)       reads a regular file whole, refusing anything else
//                                       (a FIFO would block for ever) without blocking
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
// Replacing together: every new text goes to a synced temporary; nothing is replaced while a
// temporary cannot be written or a target is not a regular file. Then the writer takes the
// files' lock (a FileGroupLock on ".LAST.lock" beside them, exclusive), every old file that
// will be replaced before the last rename keeps a hard link (a backup), and a journal
// ".FIRST.PID.replacing" lists the renames, with the identity (inode, size, time) of each old
// file, temporary and backup, and is synced into place: from here on the change is made
// whole. The renames follow in order, then the journal and backups go and the lock is let go.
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
// nothing can be replaced there either.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stathost {

using FileWriter = std::function<int(int fd)>;
int write_all(int fd, std::string_view text);
std::string write_temporary(const std::string &target, std::string_view text, std::string &tmp);
std::string write_temporary(const std::string &target, const FileWriter &write, std::string &tmp);
std::string replace_file(const std::string &path, std::string_view text);
std::string replace_file(const std::string &path, const FileWriter &write);
std::string open_output(const std::string &path, std::string &file, int &fd);
std::string append_file(const std::string &path, std::string_view text);
void remove_stale_temporaries(const std::filesystem::path &dir);
void remove_stale_temporaries_of(const std::string &target);
std::string read_regular_file(const std::string &path, std::string &text);
bool same_file(const std::string &a, const std::string &b);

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
std::string lock_for_reading(const std::string &last, FileGroupLock &lock);

// Called between two renames of replace_together (tests simulate a kill there); null: none.
extern void (*replace_together_between_renames)();
// Called before a FileGroupLock waits for another holder (tests see a reader or writer wait).
extern void (*file_group_lock_waiting)();

} // namespace stathost

#include "stathost/data/library.h"

#include <algorithm>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

#include "stathost/core/files.h"
#include "stathost/core/text.h"
#include "stathost/data/csv.h"

namespace stathost::data {


void Libraries::bind(std::string_view name, const std::filesystem::path &dir) {
  if (!valid_name(name, 8))
    throw DataError("", 0, "'" + std::string(name) + "' is not a valid library name");
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec))
    throw DataError(dir.string(), 0, "library " + upper(name) + " names a directory that does not exist");
  dirs_[upper(name)] = dir;
}

bool Libraries::bound(std::string_view lib) const { return dirs_.count(upper(lib)) != 0; }

DataSetName Libraries::parse_name(std::string_view text) {
  DataSetName n;
  size_t dot = text.find('.');
  std::string_view lib = dot == std::string_view::npos ? std::string_view("WORK") : text.substr(0, dot);
  std::string_view mem = dot == std::string_view::npos ? text : text.substr(dot + 1);
  if (std::count(text.begin(), text.end(), '.') > 1 || !valid_name(lib, 8) || !valid_name(mem, 32))
    throw DataError("", 0, "'" + std::string(text) +
                               "' is not a valid data set name (LIBRARY.MEMBER: a library name of up to "
                               "8 and a member name of up to 32 letters, digits or underscores, not "
                               "starting with a digit)");
  n.lib = upper(lib);
  n.member = std::string(mem);
  return n;
}

std::filesystem::path Libraries::directory(std::string_view lib) const {
  auto it = dirs_.find(upper(lib));
  if (it != dirs_.end()) return it->second;
  if (upper(lib) == "WORK") {
    // The current directory, asked for in one call (the library's own way of asking takes many
    // times as long); a name too long for the buffer is asked for its way.
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) return std::filesystem::path(cwd);
    return std::filesystem::current_path();
  }
  const std::string name = upper(lib);
  throw DataError("", 0,
                  "library " + name +
                      " is not assigned: bind it to the folder of its data sets with " + "--lib " +
                      name + "=DIR on the command line, or with \"LIBNAME " + name +
                      " 'DIR';\" in the program");
}

std::filesystem::path Libraries::path(const DataSetName &n) const {
  std::filesystem::path dir = directory(n.lib);
  std::filesystem::path exact = dir / (n.member + ".csv");
  std::error_code ec;
  if (std::filesystem::exists(exact, ec)) return exact;
  std::filesystem::path lower = dir / (std::string(n.member.size(), ' ') + ".csv");
  std::string lm = n.member;
  for (char &c : lm) c = char(std::tolower(uint8_t(c)));
  lower = dir / (lm + ".csv");
  if (std::filesystem::exists(lower, ec)) return lower;
  std::string want = upper(n.member) + ".CSV";
  // The folder read by folder_entries, not a directory_iterator: the library's advance to the
  // next entry may not throw, so that want of memory there would end the process.
  std::vector<std::string> entries;
  if (folder_entries(dir, entries))
    for (const std::string &e : entries)
      if (upper(e) == want) return dir / e;
  return lower;
}

// The state of the file PATH names (its links followed, as a reader opens it).
std::optional<Libraries::FileState> Libraries::state_of(const std::string &path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileState{FileIdentity::of(st),
                   int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// True when the file's times lie far enough back (a second): a change after them gives the file
// a new status-change time, even on a file system whose clock advances by ticks.
bool Libraries::settled(const FileState &f) const {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t at = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
  return at - std::max(f.id.mtime_ns, f.ctime_ns) >= kept_age_ns_;
}

size_t Libraries::kept() const {
  std::lock_guard<std::mutex> lock(kept_mu_);
  return kept_.size();
}

std::optional<DataSet> Libraries::kept_unchanged(const DataSetName &n) const {
  {
    std::lock_guard<std::mutex> hold(kept_mu_);
    if (kept_.empty()) return std::nullopt;
  }
  const std::filesystem::path dir = directory(n.lib);
  const std::string file = n.member + ".csv";
  std::vector<std::string> entries;
  if (!folder_entries(dir, entries)) return std::nullopt;
  // A lock file of the data set's files: a writer holds it or waits for it (or one killed while
  // it held it left a replacement to complete); a journal: a replacement to complete. The reader
  // then takes the lock. Else a writer that comes renames the metadata file before the data
  // file, so that the two identities taken in that order below are of one pair.
  const std::string lock_name = hidden_name(HiddenKind::Lock, file);
  bool exact = false;
  for (const std::string &e : entries) {
    if (e == file) exact = true;
    if (e == lock_name) return std::nullopt;
    if (e.size() > 10 && e.compare(e.size() - 10, 10, ".replacing") == 0) {
      const std::optional<HiddenName> h = parse_hidden(e);
      if (h && h->kind == HiddenKind::Journal) return std::nullopt;
    }
  }
  if (!exact) return std::nullopt;  // a name matched case-blind: path() decides
  const std::string p = (dir / file).string();
  const std::string meta_path = metadata_path(p, &entries);
  std::lock_guard<std::mutex> hold(kept_mu_);
  auto it = kept_.find(p);
  if (it == kept_.end()) return std::nullopt;
  const std::optional<FileState> meta = state_of(meta_path);
  const std::optional<FileState> data = state_of(p);
  if (!data || !it->second.current(*data, meta_path, meta, rule_)) return std::nullopt;
  return it->second.ds;
}

DataSet Libraries::open(std::string_view name, bool values, unsigned threads) const {
  DataSetName n = parse_name(name);
  // A data set kept and unchanged is taken again without its lock (see kept_unchanged).
  if (values) {
    if (std::optional<DataSet> ds = kept_unchanged(n)) {
      ds->libname = n.lib;
      ds->member = n.member;
      return std::move(*ds);
    }
  }
  std::filesystem::path p = path(n);
  // The data and its metadata are read as one pair: a replacement of them waits, or is waited
  // for (and one a killed writer left half done is completed first).
  FileGroupLock lock;
  std::optional<std::vector<std::string>> entries;
  std::string locked = lock_for_reading(p.string(), lock, &entries);
  if (!locked.empty())
    throw DataError(p.string(), 0, "data set " + n.text() + " cannot be read: " + locked);
  const std::optional<FileState> data = state_of(p.string());
  if (!data) {
    std::error_code ec;
    // Where the data set was looked for, and how to look elsewhere.
    std::string where = "library " + n.lib + " is ";
    if (n.lib == "WORK" && !bound("WORK"))
      where += "the current directory, " + std::filesystem::current_path(ec).string() +
               ", which holds no file " + p.filename().string() +
               "; --lib work=DIR binds WORK to another directory (such as the folder of the data)";
    else
      where += "bound to " + directory(n.lib).string() + ", which holds no file " + p.filename().string();
    throw DataError("", 0, "data set " + n.text() + " does not exist: " + where);
  }
  const std::string meta_path = metadata_path(p.string(), entries ? &*entries : nullptr);
  const std::optional<FileState> meta = state_of(meta_path);
  auto named = [&](DataSet ds) {
    ds.libname = n.lib;
    ds.member = n.member;
    return ds;
  };
  if (!values) return named(describe_csv_file_with(p.string(), meta_path, rule_));
  {
    std::lock_guard<std::mutex> hold(kept_mu_);
    auto it = kept_.find(p.string());
    if (it != kept_.end()) {
      if (it->second.current(*data, meta_path, meta, rule_)) return named(it->second.ds);
      kept_.erase(it);
    }
  }
  DataSet ds = read_csv_with(p.string(), meta_path, threads, rule_);
  // Kept when it is the pair whose identities were taken above (the reader checks its own).
  if (ds.stamp == data->id && data->id.size <= kKeptFileBytes && settled(*data) &&
      (meta ? ds.meta_stamp == meta->id && settled(*meta) : ds.meta_stamp == FileIdentity{})) {
    std::lock_guard<std::mutex> hold(kept_mu_);
    if (kept_.size() >= kKeptSets) kept_.erase(kept_.begin());
    kept_.insert_or_assign(p.string(), Kept{*data, meta_path, meta, rule_, ds});
  }
  return named(std::move(ds));
}

}  // namespace stathost::data

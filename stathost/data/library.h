// Libraries: names bound to directories. A data set LIB.MEMBER is MEMBER.csv in the directory
// bound to LIB; a one-level name means WORK, the current directory unless bound elsewhere.
// Library names ([A-Za-z_][A-Za-z0-9_]{0,7}) and member names ([A-Za-z_][A-Za-z0-9_]{0,31})
// are validated before any path is formed, so program text never names an arbitrary path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "stathost/data/dataset.h"

namespace stathost::data {

struct DataSetName {
  std::string lib;     // upper case
  std::string member;  // as written
  std::string text() const { return lib + "." + member; }
};

class Libraries {
public:
  // Binds NAME to DIR (which must be an existing directory). Throws DataError otherwise.
  void bind(std::string_view name, const std::filesystem::path &dir);
  // Parses "lib.member" or "member"; throws DataError for a name that is not valid.
  static DataSetName parse_name(std::string_view text);
  // The directory of a library; throws DataError for an unknown library (saying how to bind it).
  std::filesystem::path directory(std::string_view lib) const;
  // The CSV file of a data set: MEMBER.csv, or the one file whose name matches it case-blind.
  std::filesystem::path path(const DataSetName &n) const;
  // Reads a data set (with its metadata file); throws DataError. Without VALUES only its
  // description (variables and number of rows) is read. THREADS as for read_csv.
  DataSet open(std::string_view name, bool values = true, unsigned threads = 0) const;
  bool bound(std::string_view lib) const;

  // How variable names are taken, in data sets read and in output data sets made from here on
  // (the VALIDVARNAME option; the data area sets it at each step's beginning).
  void set_name_rule(NameRule rule) { rule_ = rule; }
  NameRule name_rule() const { return rule_; }

  // Data sets read whole are kept for reading again: one is taken again, without reading its
  // files, when under the read lock its data file and its metadata file (or the want of one)
  // have the identity (device, inode, size, modification time) and the status-change time they
  // had, and the name rule is the same; or so without the lock, when its folder shows no writer
  // of its files at work nor a replacement of them to complete (kept_unchanged). The
  // status-change time tells what the identity does not: a file copied over with its times, an
  // edit in place whose time was put back, a file made again on the inode of one removed; no
  // call can set it back. Only small files whose times lie a while back are kept (a file
  // changed twice within one tick of the file system's clock keeps its times), a few of them.
  static constexpr uint64_t kKeptFileBytes = uint64_t(1) << 20;
  static constexpr size_t kKeptSets = 8;
  // The data sets kept (tests).
  size_t kept() const;
  // How long back a file's times must lie for it to be kept (a second; tests shorten it).
  void set_kept_age_ns(int64_t ns) { kept_age_ns_ = ns; }

private:
  std::map<std::string, std::filesystem::path> dirs_;
  NameRule rule_ = NameRule::V7;
  // A file as a kept data set's files are told unchanged: its identity and its status-change
  // time.
  struct FileState {
    FileIdentity id;
    int64_t ctime_ns = 0;
    bool operator==(const FileState &) const = default;
  };
  struct Kept {
    FileState data;
    std::string meta_path;
    std::optional<FileState> meta;
    NameRule rule;
    DataSet ds;
    // Whether this is the data set whose files are now as given, under the name rule RULE: the
    // one test of a kept data set, with its lock or without.
    bool current(const FileState &data_now, const std::string &meta_path_now,
                 const std::optional<FileState> &meta_now, NameRule rule_now) const {
      return data == data_now && meta_path == meta_path_now && meta == meta_now && rule == rule_now;
    }
  };
  static std::optional<FileState> state_of(const std::string &path);
  bool settled(const FileState &f) const;
  int64_t kept_age_ns_ = 1000000000;
  // The data set N when it is kept and found unchanged without its files' lock: its data file
  // is the member's name exactly, and its folder holds neither the lock of its files (a writer
  // at work, or one that stopped) nor a journal of a replacement; its metadata file (or the
  // want of one, looked for case-blind as ever) and then its data file have their identities.
  std::optional<DataSet> kept_unchanged(const DataSetName &n) const;
  mutable std::mutex kept_mu_;
  mutable std::map<std::string, Kept> kept_;  // by the data file's path
};

}  // namespace stathost::data

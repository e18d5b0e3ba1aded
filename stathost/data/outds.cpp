#include "stathost/data/outds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "stathost/core/files.h"
#include "stathost/data/format.h"
#include "stathost/data/missing.h"

namespace stathost::data {

void csv_field(std::string &out, std::string_view v) {
  bool quote = v.find_first_of(",\"\r\n") != std::string_view::npos ||
               (!v.empty() && (v.front() == ' ' || v.back() == ' '));
  if (!quote) {
    out.append(v);
    return;
  }
  out.push_back('"');
  for (char c : v) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

std::string csv_text(const DataSet &ds) {
  std::string out;
  for (size_t j = 0; j < ds.vars.size(); ++j) {
    if (j) out.push_back(',');
    out += ds.vars[j].name;
  }
  out.push_back('\n');
  for (size_t r = 0; r < ds.nobs; ++r) {
    for (size_t j = 0; j < ds.vars.size(); ++j) {
      if (j) out.push_back(',');
      if (ds.vars[j].numeric) {
        out += number_roundtrip(ds.num[j][r]);
      } else {
        std::string_view t = ds.chr[j][r];
        while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
        // A lone "." would read back as a missing value: quote it.
        if (t == ".") out += "\".\"";
        else csv_field(out, t);
      }
    }
    out.push_back('\n');
  }
  return out;
}

namespace {

std::string meta_text(const DataSet &ds, bool &needed, const std::string &dstype, const std::string &dslabel) {
  needed = !dstype.empty() || !dslabel.empty();
  std::string out = "name,type,length,label,format\n";
  if (needed) {
    out += "*,";
    csv_field(out, dstype);
    out += ",,";
    csv_field(out, dslabel);
    out += ",\n";
  }
  for (const auto &v : ds.vars) {
    if (!v.label.empty() || v.format.kind != Format::None) needed = true;
    out += v.name + "," + (v.numeric ? "num" : "char") + "," + std::to_string(v.length) + ",";
    csv_field(out, v.label);
    out += "," + v.format.name() + "\n";
  }
  return out;
}

}  // namespace

void write_atomically(const std::string &path, std::string_view text) {
  std::string err = replace_file(path, text);
  if (!err.empty()) throw DataError(path, 0, "the file cannot be written: " + err);
}

OutputDataSet::OutputDataSet(const Libraries &libs, std::string_view name) {
  DataSetName n = Libraries::parse_name(name);
  std::filesystem::path dir = libs.directory(n.lib);
  std::string lm = n.member;
  for (char &c : lm) c = char(std::tolower(uint8_t(c)));
  std::filesystem::path p = libs.path(n);
  path_ = p.string();
  meta_path_ = path_.substr(0, path_.size() - 4) + ".meta.csv";
  ds_.libname = n.lib;
  ds_.member = n.member;
  ds_.path = path_;
  if (::access(dir.c_str(), W_OK) != 0)
    throw DataError(dir.string(), 0, "the directory of library " + n.lib + " cannot be written");
}

OutputDataSet::OutputDataSet(std::string_view name) {
  ds_.libname = "WORK";
  ds_.member = std::string(name);
  done_ = true;   // nothing to commit
}

OutputDataSet::~OutputDataSet() = default;

size_t OutputDataSet::define(const Variable &v) {
  if (!valid_name(v.name)) throw DataError(path_, 0, "'" + v.name + "' is not a valid variable name");
  if (ds_.find(v.name) >= 0) throw DataError(path_, 0, "variable " + v.name + " is defined twice");
  size_t i = ds_.add_variable(v);
  rownum_.push_back(missing_value());
  rowtext_.emplace_back();
  return i;
}

void OutputDataSet::define_from(const DataSet &in) {
  for (const auto &v : in.vars) define(v);
}

void OutputDataSet::set_number(size_t var, double v) { rownum_.at(var) = v; }

void OutputDataSet::set_text(size_t var, std::string_view v) {
  Variable &d = ds_.vars.at(var);
  rowtext_.at(var).assign(v.substr(0, std::min<size_t>(v.size(), d.length)));
}

void OutputDataSet::emit_row() {
  for (size_t j = 0; j < ds_.vars.size(); ++j) {
    if (ds_.vars[j].numeric) {
      ds_.num[j].push_back(rownum_[j]);
      rownum_[j] = missing_value();
    } else {
      ds_.chr[j].push_back(std::move(rowtext_[j]));
      rowtext_[j].clear();
    }
  }
  ++ds_.nobs;
}

// The data file and its description are replaced together: both are written to hidden
// temporaries and synced first; a folder (or anything but a regular file) in the place of
// either stops the writing before anything is replaced. Then the description is renamed into
// place, the old one kept as a hard link until the data file is renamed too, so that a failed
// rename puts it back. Temporaries that killed writers left in the library go first.
void OutputDataSet::commit() {
  if (done_) return;
  bool meta_needed;
  std::string meta = meta_text(ds_, meta_needed, dstype_, label_);
  std::filesystem::path dir = std::filesystem::path(path_).parent_path();
  remove_stale_temporaries(dir.empty() ? std::filesystem::path(".") : dir);
  bool had_meta = false;
  for (const std::string *p : {&path_, &meta_path_}) {
    struct stat st;
    if (::stat(p->c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode))
      throw DataError(*p, 0, "something other than a regular file (a folder) is in its place");
    if (p == &meta_path_) had_meta = true;
  }
  std::string tmp_csv, tmp_meta, err = write_temporary(path_, csv_text(ds_), tmp_csv);
  if (!err.empty()) throw DataError(path_, 0, "the file cannot be written: " + err);
  if (meta_needed) {
    err = write_temporary(meta_path_, meta, tmp_meta);
    if (!err.empty()) {
      ::unlink(tmp_csv.c_str());
      throw DataError(meta_path_, 0, "the file cannot be written: " + err);
    }
  }
  auto fail = [&](const std::string &file, const char *what, int e) {
    if (!tmp_csv.empty()) ::unlink(tmp_csv.c_str());
    if (!tmp_meta.empty()) ::unlink(tmp_meta.c_str());
    throw DataError(file, 0, std::string(what) + ": " + std::strerror(e));
  };
  std::string backup;
  if (meta_needed) {
    if (had_meta) {
      backup = tmp_meta.substr(0, tmp_meta.size() - 6) + "oldcpy";   // a temporary's pattern
      if (::link(meta_path_.c_str(), backup.c_str()) != 0) backup.clear();
    }
    if (::rename(tmp_meta.c_str(), meta_path_.c_str()) != 0) {
      int e = errno;
      if (!backup.empty()) ::unlink(backup.c_str());
      fail(meta_path_, "the file cannot be replaced", e);
    }
    tmp_meta.clear();
  }
  if (::rename(tmp_csv.c_str(), path_.c_str()) != 0) {
    int e = errno;
    if (meta_needed) {
      if (!backup.empty()) ::rename(backup.c_str(), meta_path_.c_str());
      else if (!had_meta) ::unlink(meta_path_.c_str());
    }
    fail(path_, "the file cannot be replaced", e);
  }
  if (!backup.empty()) ::unlink(backup.c_str());
  if (!meta_needed && had_meta && ::unlink(meta_path_.c_str()) != 0) {
    // An old description would contradict the data.
    int e = errno;
    throw DataError(meta_path_, 0, std::string("the old metadata file cannot be removed: ") + std::strerror(e));
  }
  done_ = true;
}

void OutputDataSet::discard() {
  done_ = true;
  ds_.nobs = 0;
  for (auto &c : ds_.num) c.clear();
  for (auto &c : ds_.chr) c.clear();
}

}  // namespace stathost::data

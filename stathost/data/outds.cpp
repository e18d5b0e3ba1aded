#include "stathost/data/outds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "stathost/core/files.h"
#include "stathost/core/text.h"
#include "stathost/data/csv.h"
#include "stathost/data/format.h"
#include "stathost/data/missing.h"

namespace stathost::data {

void csv_field(std::string &out, std::string_view v) {
  bool quote = v.find_first_of(",\"\r\n") != std::string_view::npos ||
               (!v.empty() && (v.front() == ' ' || v.back() == ' '));
  if (quote)
    csv_quoted(out, v);
  else
    out.append(v);
}

void csv_quoted(std::string &out, std::string_view v) {
  out.push_back('"');
  for (char c : v) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

namespace {

// A text value that the reader would take as a missing value or a number ("NA", ".", ".A",
// "001", "1e5", "-0", " 5"): written quoted, so that the file says it is text; its column's type
// goes to the metadata file too when the column holds no other text (character_kept).
bool reads_as_number(std::string_view t) { return !t.empty() && reads_as_number_cell(t); }

// A character column's value as it is written: without the blanks that pad it.
std::string_view unpadded(std::string_view t) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t;
}

// True when the reader takes column J of DS as character without its declared type: a value of
// it reads as text (not as a number or a missing value).
bool character_kept(const DataSet &ds, size_t j) {
  return std::any_of(ds.chr[j].begin(), ds.chr[j].end(), [](const std::string &v) {
    std::string_view t = unpadded(v);
    return !t.empty() && !reads_as_number(t);
  });
}

}  // namespace

std::string csv_text(const DataSet &ds) {
  std::string out;
  for (size_t j = 0; j < ds.vars.size(); ++j) {
    if (j) out.push_back(',');
    csv_field(out, ds.vars[j].name);
  }
  out.push_back('\n');
  for (size_t r = 0; r < ds.nobs; ++r) {
    for (size_t j = 0; j < ds.vars.size(); ++j) {
      if (j) out.push_back(',');
      if (ds.vars[j].numeric) {
        const double v = ds.num[j][r];
        if (!is_missing(v)) {
          out += number_roundtrip(v);
        } else if (char code = missing_code(v); code != '.') {
          out.push_back('.');
          out.push_back(code);
        }
      } else {
        const std::string_view t = unpadded(ds.chr[j][r]);
        if (reads_as_number(t))
          csv_quoted(out, t);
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
  for (size_t j = 0; j < ds.vars.size(); ++j) {
    const Variable &v = ds.vars[j];
    if (!v.label.empty() || v.format.kind != Format::None) needed = true;
    // A character column that would read back as numbers or missing values keeps its type here.
    if (!v.numeric && !character_kept(ds, j)) needed = true;
    csv_field(out, v.name);
    out += std::string(",") + (v.numeric ? "num" : "char") + "," + std::to_string(v.length) + ",";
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
  rule_ = libs.name_rule();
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
  std::optional<std::string> name = variable_name(v.name, rule_);
  if (!name) throw DataError(path_, 0, "'" + v.name + "' is not a valid variable name");
  if (ds_.find(*name) >= 0) throw DataError(path_, 0, "variable " + *name + " is defined twice");
  Variable d = v;
  d.name = std::move(*name);
  size_t i = ds_.add_variable(std::move(d));
  rownum_.push_back(missing_value());
  rowtext_.emplace_back();
  return i;
}

void OutputDataSet::redefine(size_t var, const Variable &v) {
  std::optional<std::string> name = variable_name(v.name, rule_);
  if (!name) throw DataError(path_, 0, "'" + v.name + "' is not a valid variable name");
  Variable d = v;
  d.name = std::move(*name);
  const bool numeric = d.numeric;
  ds_.vars.at(var) = std::move(d);
  ds_.num[var].assign(numeric ? ds_.nobs : 0, missing_value());
  ds_.chr[var].assign(numeric ? 0 : ds_.nobs, std::string());
  rownum_[var] = missing_value();
  rowtext_[var].clear();
}

void OutputDataSet::define_from(const DataSet &in) {
  for (const auto &v : in.vars) define(v);
}

void OutputDataSet::set_number(size_t var, double v) { rownum_.at(var) = v; }

void OutputDataSet::set_text(size_t var, std::string_view v) {
  Variable &d = ds_.vars.at(var);
  rowtext_.at(var).assign(v.substr(0, utf8_cut(v, d.length)));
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

// The data file and its description are replaced together (replace_together): the description
// first, the data last; a description no longer needed is removed. A folder in the place of
// either, a failed write or rename, or a kill between the renames never leaves new data beside
// an old description (or the reverse).
void OutputDataSet::commit() {
  if (done_) return;
  bool meta_needed;
  std::string meta = meta_text(ds_, meta_needed, dstype_, label_);
  std::string csv = csv_text(ds_);
  std::vector<Replacement> files;
  struct stat st;
  if (meta_needed || ::stat(meta_path_.c_str(), &st) == 0)
    files.push_back({meta_path_, meta_needed ? std::optional<std::string_view>(meta) : std::nullopt});
  files.push_back({path_, csv});
  std::string failed, err = replace_together(files, failed);
  if (!err.empty()) throw DataError(failed, 0, err);
  done_ = true;
}

void OutputDataSet::discard() {
  done_ = true;
  ds_.nobs = 0;
  for (auto &c : ds_.num) c.clear();
  for (auto &c : ds_.chr) c.clear();
}

}  // namespace stathost::data

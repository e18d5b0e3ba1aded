// The template catalogue: parser of templates.cat and lookup by path.
#include "stathost/output/catalogue.h"

#include <cctype>
#include <stdexcept>

namespace stathost::output {

// Entries given by name win over "@" entries wherever each stands in the file, since the "@"
// entries are tried only when the first pass finds nothing. Within a pass the earliest match wins,
// and an empty TCOLUMN matches no entry. The pointer is into cols.
const ColumnSpec *TemplateSpec::column(const std::string &name,
                                       const std::string &tcolumn) const {
  for (const auto &c : cols)
    if (!c.by_tcolumn && c.match == name) return &c;
  for (const auto &c : cols)
    if (c.by_tcolumn && !tcolumn.empty() && c.match == tcolumn) return &c;
  return nullptr;
}

const SpanSpec *TemplateSpec::span(const std::string &first) const {
  for (const auto &s : spans)
    if (s.first == first) return &s;
  return nullptr;
}

namespace {

// Splits a line into words; a double-quoted word may hold blanks (\" for a quote).
bool split_words(std::string_view line, std::vector<std::string> &out, std::string &err) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) break;
    std::string w;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) {
      // A quote may open in the middle of a word, so header="Std Err" comes out as the single word
      // header=Std Err.
      if (line[i] == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') {
          // The backslash is dropped and the character after it taken as it stands, so \" does not
          // end the quoted part.
          if (line[i] == '\\' && i + 1 < line.size()) ++i;
          w += line[i++];
        }
        if (i >= line.size()) {
          err = "unterminated quoted text";
          return false;
        }
        ++i;
      } else {
        w += line[i++];
      }
    }
    // A bare "" gives an empty word; callers that look at its first character then read the
    // string's terminating null.
    out.push_back(std::move(w));
  }
  return true;
}

bool valid_format(const std::string &f) {
  if (f == "INT") return true;
  auto digits = [](const std::string &s) {
    if (s.empty()) return false;
    for (char c : s)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
  };
  // With NEED_D the dot is required: F8.3 passes as "8" and "3" while F8 fails. Without it BEST8
  // passes too.
  auto wd = [&](const std::string &rest, bool need_d) {
    auto dot = rest.find('.');
    if (dot == std::string::npos) return !need_d && digits(rest);
    return digits(rest.substr(0, dot)) && digits(rest.substr(dot + 1));
  };
  if (f.rfind("PVALUE", 0) == 0) return wd(f.substr(6), true);
  if (f.rfind("BEST", 0) == 0) return wd(f.substr(4), false);
  if (f[0] == 'F' || f[0] == 'D') return wd(f.substr(1), true);
  if (f[0] == '$') return digits(f.substr(1));
  return false;
}

}  // namespace

// True when this call added no fault, whatever ERRORS held before. Reading goes on after a fault,
// so the templates and settings of good lines stay even when the result is false.
bool Catalogue::load_text(std::string_view text, const std::string &name,
                          std::vector<std::string> &errors) {
  size_t before = errors.size();
  int lineno = 0;
  TemplateSpec *cur = nullptr;
  size_t pos = 0;
  // The test is <= so that a last line without a newline is read; text ending in a newline gives
  // one more, empty line, which is skipped.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++lineno;
    auto fault = [&](const std::string &why) {
      errors.push_back(name + ":" + std::to_string(lineno) + ": " + why);
    };
    std::vector<std::string> w;
    std::string err;
    if (!split_words(line, w, err)) {
      fault(err);
      continue;
    }
    if (w.empty() || w[0][0] == '#') continue;
    if (w[0] == "template") {
      if (w.size() != 3) {
        fault("template needs a path and a kind");
        // Without this, the rejected template's col, span and link lines would be added to the
        // template before it.
        cur = nullptr;
        continue;
      }
      if (w[2] != "table" && w[2] != "factoid" && w[2] != "matrix" && w[2] != "graph" &&
          w[2] != "data") {
        fault("unknown template kind '" + w[2] + "'");
        cur = nullptr;
        continue;
      }
      // Templates of earlier load_text calls count as well.
      if (find(w[1])) {
        fault("template '" + w[1] + "' given twice");
        cur = nullptr;
        continue;
      }
      templates_.push_back(TemplateSpec{w[1], w[2], "", {}, {}});
      // Adding a template may move the vector's elements, so the pointer is taken afresh after
      // each push_back.
      cur = &templates_.back();
      continue;
    }
    if (!cur) {
      fault("'" + w[0] + "' outside a template");
      continue;
    }
    if (w[0] == "col") {
      if (w.size() < 2) {
        fault("col needs a column name");
        continue;
      }
      ColumnSpec c;
      c.by_tcolumn = w[1][0] == '@';
      c.match = c.by_tcolumn ? w[1].substr(1) : w[1];
      // The remaining settings are still checked after a bad one, so each is reported, but the
      // column is kept only if all are good.
      bool ok = true;
      for (size_t k = 2; k < w.size(); ++k) {
        if (w[k].rfind("format=", 0) == 0) {
          c.format = w[k].substr(7);
          if (!valid_format(c.format)) {
            fault("unknown format '" + c.format + "'");
            ok = false;
          }
        } else if (w[k] == "hide") {
          c.hide = true;
        } else if (w[k].rfind("header=", 0) == 0) {
          c.header = w[k].substr(7);
          // Tells header="" apart from no header setting.
          c.has_header = true;
        } else {
          fault("unknown column setting '" + w[k] + "'");
          ok = false;
        }
      }
      if (ok) cur->cols.push_back(std::move(c));
    } else if (w[0] == "span") {
      if (w.size() != 3) {
        fault("span needs a first column and a text");
        continue;
      }
      cur->spans.push_back(SpanSpec{w[1], w[2]});
    } else if (w[0] == "link") {
      if (w.size() != 2 || (w[1] != "name" && w[1] != "out")) {
        fault("link is 'name' or 'out'");
        continue;
      }
      cur->link = w[1];
    } else {
      fault("unknown directive '" + w[0] + "'");
    }
  }
  return errors.size() == before;
}

// The result points into templates_, so a later load_text that adds templates can invalidate it.
const TemplateSpec *Catalogue::find(const std::string &path) const {
  for (const auto &t : templates_)
    if (t.path == path) return &t;
  return nullptr;
}

// Parsed once, on first use. A fault in the built-in text throws with the first message, and the
// next call would parse again.
const Catalogue &Catalogue::builtin() {
  static const Catalogue cat = [] {
    Catalogue c;
    std::vector<std::string> errors;
    if (!c.load_text(kTemplateCatalogueText, "templates.cat", errors))
      throw std::runtime_error("template catalogue: " + errors.front());
    return c;
  }();
  return cat;
}

}  // namespace stathost::output

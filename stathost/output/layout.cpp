// Layout of a table for the renderers.
#include "stathost/output/layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "stathost/output/format.h"

namespace stathost::output {

std::string prop_text(const NamedValues &props, const std::string &name) {
  for (const auto &[n, v] : props)
    if (n == name) return format_value(v, "BEST12");
  return "";
}

std::string step_heading(const StepInfo &s) {
  std::string h = "Step " + std::to_string(s.number) + ": " + s.procedure;
  if (s.line > 0) h += " at line " + std::to_string(s.line) + (s.file.empty() ? "" : " of " + s.file);
  if (!s.dataset.empty()) h += ", data set " + s.dataset;
  return h;
}

namespace {

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
  return s;
}

}  // namespace

const std::vector<std::string> &TableLayout::row(size_t r, std::vector<std::string> &buf) const {
  if (r < cells.size()) return cells[r];
  buf.resize(keep.size());
  for (size_t k = 0; k < keep.size(); ++k) format_cell(source->rows.ref(r, keep[k]), parsed[k], buf[k]);
  return buf;
}

namespace {

// The longest printed number of a column of numbers in the format F, found from the extremes
// where it can be: the length of a number in fixed notation with d decimals grows with its
// magnitude (its integer digits) and has a sign exactly when it is negative and does not show as
// zero, which also comes with magnitude; so among the numbers printed that way the longest is the
// largest or the smallest. Those are
//   F, I    every number
//   P       those not below 10^-d (the rest print as "<.0001")
//   D       zero, and those from 10^-d / 2 up to where d decimals could fail to fit in w (the
//           rest take the best form, and are written to be measured)
// Missing values measure by their code; any other number (BESTw., large or small D ones) is
// written to be measured.
class WidestNumber {
public:
  explicit WidestNumber(const NumberFormat &f) : f_(f) {
    const int digits = f.w - (f.d > 0 ? f.d + 1 : 0) - 1;  // integer digits that fit, a sign aside
    if (digits >= 1 && digits <= 15) fixed_below_ = std::pow(10.0, digits) - 1;
  }
  void add(double v) {
    if (const char *m = missing_text(v)) {
      note(std::strlen(m));
      return;
    }
    switch (f_.kind) {
    case 'B':
    case 'E': break;
    case 'F':
    case 'I': extreme(v); return;
    case 'P':
      if (v < f_.small) note(f_.below.size());
      else extreme(v);
      return;
    default: {
      const double a = std::fabs(v);
      if (fixed_below_ > 0 && (a == 0 || (a >= f_.small && a < fixed_below_))) {
        extreme(v);
        return;
      }
    }
    }
    format_number(v, f_, text_);
    note(text_.size());
  }
  size_t widest() {
    if (any_) {
      format_number(lo_, f_, text_);
      note(text_.size());
      format_number(hi_, f_, text_);
      note(text_.size());
    }
    return widest_;
  }

private:
  void note(size_t n) { widest_ = std::max(widest_, n); }
  void extreme(double v) {
    if (!any_ || v < lo_) lo_ = v;
    if (!any_ || v > hi_) hi_ = v;
    any_ = true;
  }
  const NumberFormat &f_;
  double fixed_below_ = 0;  // D: magnitudes below it show with d decimals in w (0: none sure to)
  bool any_ = false;
  double lo_ = 0, hi_ = 0;
  size_t widest_ = 0;
  std::string text_;
};

}  // namespace

std::vector<size_t> TableLayout::widths() const {
  std::vector<size_t> w;
  widths(w);
  return w;
}

void TableLayout::widths(std::vector<size_t> &w) const {
  w.assign(keep.size(), 0);
  if (!cells.empty() || nrows == 0) {
    for (const auto &row : cells)
      for (size_t k = 0; k < w.size(); ++k) w[k] = std::max(w[k], row[k].size());
    return;
  }
  std::string text;
  for (size_t k = 0; k < keep.size(); ++k) {
    WidestNumber numbers(parsed[k]);
    for (size_t r = 0; r < nrows; ++r) {
      const CellRef v = source->rows.ref(r, keep[k]);
      if (v.kind == Value::Double) {
        numbers.add(v.d);
      } else {
        format_cell(v, parsed[k], text);
        w[k] = std::max(w[k], text.size());
      }
    }
    w[k] = std::max(w[k], numbers.widest());
  }
}

TableLayout layout_table(const Table &t, const Catalogue &cat) {
  TableLayout L;
  layout_table(t, cat, L);
  return L;
}

void layout_table(const Table &t, const Catalogue &cat, TableLayout &L) {
  L.source = &t;
  L.nrows = t.rows.size();
  const TemplateSpec *spec = cat.find(t.path);
  // Columns the template does not print are left out here (the JSON dump keeps them).
  // (The strings of a layout used before are assigned, their storage reused.)
  L.keep.clear();
  L.right.clear();
  L.id.clear();
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const Column &c = t.columns[i];
    const ColumnSpec *cs = spec ? spec->column(c.name, c.tcolumn) : nullptr;
    if (cs && cs->hide) continue;
    const size_t k = L.keep.size();
    L.keep.push_back(i);
    if (L.headers.size() <= k) L.headers.resize(k + 1);
    if (L.formats.size() <= k) L.formats.resize(k + 1);
    if (L.parsed.size() <= k) L.parsed.resize(k + 1);
    L.headers[k] = cs && cs->has_header ? cs->header : (c.label.empty() ? c.name : c.label);
    L.formats[k] = column_format(c, cs);
    L.parsed[k] = parsed_format(L.formats[k]);
    L.right.push_back(right_aligned(L.formats[k]));
    bool id = false;
    for (const auto &[n, v] : c.attrs)
      if (n == "Id" && v.kind == Value::Bool) id = v.i != 0;
    L.id.push_back(id);
  }
  L.headers.resize(L.keep.size());
  L.formats.resize(L.keep.size());
  L.parsed.resize(L.keep.size());
  L.label = t.label;
  L.titles.clear();
  for (const char *p : {"title", "Title", "title1", "title2", "title3"}) {
    std::string s = prop_text(t.props, p);
    if (!s.empty() && s != L.label) L.titles.push_back(std::move(s));
  }
  // Spanning headers: a column carrying "spans" starts a span that ends at the column named by
  // its "spane".
  L.spans.clear();
  const size_t nc = L.keep.size();
  for (size_t i = 0; i < nc; ++i) {
    const Column &first = t.columns[L.keep[i]];
    std::string spans, spane;
    for (const auto &[n, v] : first.attrs) {
      if (n == "spans") spans = format_value(v, "$");
      if (n == "spane") spane = format_value(v, "$");
    }
    if (spans.empty() || spane.empty()) continue;
    for (size_t j = i; j < nc; ++j) {
      if (t.columns[L.keep[j]].name != spane) continue;
      Span s;
      s.first = static_cast<int>(i);
      s.last = static_cast<int>(j);
      if (const SpanSpec *ss = spec ? spec->span(first.name) : nullptr)
        s.text = replace_all(ss->text, "{alpha}", prop_text(t.props, "alpha"));
      L.spans.push_back(std::move(s));
      break;
    }
  }
  // A D column with a number too small for its decimals prints in the exponent form (see
  // below_decimals); its numbers are gathered only then.
  std::vector<double> values;
  for (size_t k = 0; k < nc; ++k) {
    if (L.parsed[k].kind != 'D') continue;
    bool small = false;
    for (size_t r = 0; r < L.nrows && !small; ++r) {
      const CellRef v = t.rows.ref(r, L.keep[k]);
      small = v.kind == Value::Double && below_decimals(v.d, L.parsed[k]);
    }
    if (!small) continue;
    values.clear();
    for (size_t r = 0; r < L.nrows; ++r)
      if (const CellRef v = t.rows.ref(r, L.keep[k]); v.kind == Value::Double)
        values.push_back(v.d);
    L.parsed[k] = exponent_format(L.parsed[k], values);
    L.formats[k] = "E" + std::to_string(L.parsed[k].w) + ".";
  }
  // The cells of a small table, formatted once (the strings of a layout used before reused).
  if (L.nrows <= TableLayout::kLaidOutRows) {
    L.cells.resize(L.nrows);
    for (size_t r = 0; r < L.nrows; ++r) {
      std::vector<std::string> &row = L.cells[r];
      row.resize(nc);
      for (size_t k = 0; k < nc; ++k) format_cell(t.rows.ref(r, L.keep[k]), L.parsed[k], row[k]);
    }
  } else {
    L.cells.clear();
  }
  L.footnote = t.footnote;
  if (L.footnote.empty()) L.footnote = prop_text(t.dynvars, "FootMessage");
}

}  // namespace stathost::output

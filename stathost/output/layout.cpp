// Layout of a table for the renderers.
#include "stathost/output/layout.h"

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

TableLayout layout_table(const Table &full, const Catalogue &cat) {
  TableLayout L;
  const TemplateSpec *spec = cat.find(full.path);
  // Columns the template does not print are left out here (the JSON dump keeps them).
  Table t;
  std::vector<size_t> keep;
  for (size_t i = 0; i < full.columns.size(); ++i) {
    const Column &c = full.columns[i];
    const ColumnSpec *cs = spec ? spec->column(c.name, c.tcolumn) : nullptr;
    if (cs && cs->hide) continue;
    keep.push_back(i);
    t.columns.push_back(c);
  }
  for (const auto &r : full.rows) {
    std::vector<Value> row;
    for (size_t i : keep) row.push_back(i < r.size() ? r[i] : Value::none());
    t.rows.push_back(std::move(row));
  }
  L.label = full.label;
  for (const char *p : {"title", "Title", "title1", "title2", "title3"}) {
    std::string s = prop_text(full.props, p);
    if (!s.empty() && s != L.label) L.titles.push_back(s);
  }
  std::vector<std::string> formats;
  for (const Column &c : t.columns) {
    const ColumnSpec *cs = spec ? spec->column(c.name, c.tcolumn) : nullptr;
    std::string h = cs && cs->has_header ? cs->header : (c.label.empty() ? c.name : c.label);
    L.headers.push_back(h);
    std::string f = column_format(c, cs);
    formats.push_back(f);
    L.right.push_back(right_aligned(f));
    bool id = false;
    for (const auto &[n, v] : c.attrs)
      if (n == "Id" && v.kind == Value::Bool) id = v.i != 0;
    L.id.push_back(id);
  }
  // Spanning headers: a column carrying "spans" starts a span that ends at the column named by
  // its "spane".
  for (size_t i = 0; i < t.columns.size(); ++i) {
    std::string spans, spane;
    for (const auto &[n, v] : t.columns[i].attrs) {
      if (n == "spans") spans = format_value(v, "$");
      if (n == "spane") spane = format_value(v, "$");
    }
    if (spans.empty() || spane.empty()) continue;
    for (size_t j = i; j < t.columns.size(); ++j) {
      if (t.columns[j].name != spane) continue;
      Span s;
      s.first = static_cast<int>(i);
      s.last = static_cast<int>(j);
      if (const SpanSpec *ss = spec ? spec->span(t.columns[i].name) : nullptr)
        s.text = replace_all(ss->text, "{alpha}", prop_text(full.props, "alpha"));
      L.spans.push_back(s);
      break;
    }
  }
  for (const auto &row : t.rows) {
    std::vector<std::string> cells;
    for (size_t i = 0; i < t.columns.size(); ++i) cells.push_back(format_value(row[i], formats[i]));
    L.cells.push_back(std::move(cells));
  }
  L.footnote = full.footnote;
  if (L.footnote.empty()) L.footnote = prop_text(full.dynvars, "FootMessage");
  return L;
}

}  // namespace stathost::output

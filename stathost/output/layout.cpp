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

const std::vector<std::string> &TableLayout::row(size_t r, std::vector<std::string> &buf) const {
  if (r < cells.size()) return cells[r];
  buf.resize(keep.size());
  for (size_t k = 0; k < keep.size(); ++k) buf[k] = format_value(source->rows.cell(r, keep[k]), formats[k]);
  return buf;
}

TableLayout layout_table(const Table &t, const Catalogue &cat) {
  TableLayout L;
  L.source = &t;
  L.nrows = t.rows.size();
  const TemplateSpec *spec = cat.find(t.path);
  // Columns the template does not print are left out here (the JSON dump keeps them).
  std::vector<const Column *> cols;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const Column &c = t.columns[i];
    const ColumnSpec *cs = spec ? spec->column(c.name, c.tcolumn) : nullptr;
    if (cs && cs->hide) continue;
    L.keep.push_back(i);
    cols.push_back(&c);
  }
  L.label = t.label;
  for (const char *p : {"title", "Title", "title1", "title2", "title3"}) {
    std::string s = prop_text(t.props, p);
    if (!s.empty() && s != L.label) L.titles.push_back(s);
  }
  for (const Column *c : cols) {
    const ColumnSpec *cs = spec ? spec->column(c->name, c->tcolumn) : nullptr;
    std::string h = cs && cs->has_header ? cs->header : (c->label.empty() ? c->name : c->label);
    L.headers.push_back(h);
    std::string f = column_format(*c, cs);
    L.formats.push_back(f);
    L.right.push_back(right_aligned(f));
    bool id = false;
    for (const auto &[n, v] : c->attrs)
      if (n == "Id" && v.kind == Value::Bool) id = v.i != 0;
    L.id.push_back(id);
  }
  // Spanning headers: a column carrying "spans" starts a span that ends at the column named by
  // its "spane".
  for (size_t i = 0; i < cols.size(); ++i) {
    std::string spans, spane;
    for (const auto &[n, v] : cols[i]->attrs) {
      if (n == "spans") spans = format_value(v, "$");
      if (n == "spane") spane = format_value(v, "$");
    }
    if (spans.empty() || spane.empty()) continue;
    for (size_t j = i; j < cols.size(); ++j) {
      if (cols[j]->name != spane) continue;
      Span s;
      s.first = static_cast<int>(i);
      s.last = static_cast<int>(j);
      if (const SpanSpec *ss = spec ? spec->span(cols[i]->name) : nullptr)
        s.text = replace_all(ss->text, "{alpha}", prop_text(t.props, "alpha"));
      L.spans.push_back(s);
      break;
    }
  }
  if (L.nrows <= TableLayout::kLaidOutRows) {
    std::vector<std::string> buf;
    for (size_t r = 0; r < L.nrows; ++r) L.cells.push_back(L.row(r, buf));
  }
  L.footnote = t.footnote;
  if (L.footnote.empty()) L.footnote = prop_text(t.dynvars, "FootMessage");
  return L;
}

}  // namespace stathost::output

// The HTML report: one self-contained page for the run. A contents list built from the steps,
// BY groups, groups and printed objects comes first; then every object in output order: tables
// as HTML tables (spanning headers as a header row with colspan), factoids as two-column tables,
// notes as paragraphs, matrices as tables, graphs as inline SVG (a placeholder for a template
// without a renderer), the log's warnings and errors as a block of lines. The page is also
// well-formed XML (void elements closed, no named entities), so that XML tools can read it.
#include <algorithm>
#include <sstream>

#include "stathost/output/format.h"
#include "stathost/output/graph.h"
#include "stathost/output/layout.h"
#include "stathost/output/render.h"
#include "stathost/output/svg.h"

namespace stathost::output {

namespace {

std::string esc(const std::string &s) {
  std::string r;
  for (char c : s) {
    switch (c) {
    case '&': r += "&amp;"; break;
    case '<': r += "&lt;"; break;
    case '>': r += "&gt;"; break;
    case '"': r += "&quot;"; break;
    default: r += c;
    }
  }
  return r;
}

std::string cell(const std::string &tag, const std::string &text, bool right, int span = 1) {
  std::string s = "<" + tag;
  if (span > 1) s += " colspan=\"" + std::to_string(span) + "\"";
  if (right) s += " class=\"r\"";
  return s + ">" + (text.empty() ? "&#160;" : esc(text)) + "</" + tag + ">";
}

// A caption stands on one line at the table's left and takes no width from it (a long caption
// over a narrow table neither wraps nor widens the table's columns).
const char *kStyle =
    "body{font-family:sans-serif;margin:1em 2em}"
    "table.s{border-collapse:collapse;margin:0.5em 0 1.5em}"
    "table.s th,table.s td{border:1px solid #bbb;padding:2px 8px}"
    "table.s th{background:#eef}"
    ".r{text-align:right}"
    "caption{font-weight:bold;padding:4px 0;text-align:left;white-space:nowrap;width:0}"
    "h1.step{font-size:1.3em;border-bottom:2px solid #99a;padding-bottom:0.2em;margin-top:1.5em}"
    "h2.title{font-size:1.15em}"
    "h3.byline{font-size:1em;font-style:italic;font-weight:normal;border-bottom:1px dashed #bbb}"
    "div.log{margin:0.5em 0 1.5em;padding:0.3em 0.8em;border-left:4px solid #c90;background:#fff8e6}"
    "div.log p{margin:0.2em 0;font-family:monospace;white-space:pre-wrap}"
    "div.log .error{color:#a00}"
    ".graph{border:1px dashed #999;padding:1em;margin:0.5em 0 1.5em;color:#555}"
    "nav ul{list-style:none;padding-left:1.2em}"
    "nav a.log{color:#a60}";

// "Log: 1 error, 2 warnings": what a block of log lines holds.
std::string log_summary(const LogBlock &b) {
  size_t errors = 0, warnings = 0;
  for (const LogLine &l : b.lines) ++(l.severity == 'E' ? errors : warnings);
  std::string s;
  auto part = [&](size_t n, const char *one, const char *many) {
    if (!n) return;
    if (!s.empty()) s += ", ";
    s += std::to_string(n) + " " + (n == 1 ? one : many);
  };
  part(errors, "error", "errors");
  part(warnings, "warning", "warnings");
  return "Log: " + s;
}

}  // namespace

void HtmlRenderer::open(Level l, const std::string &toc, const std::string &body) {
  toc_ += toc;
  body_ += body;
  open_.push_back(l);
}

void HtmlRenderer::close() {
  if (open_.empty()) return;
  toc_ += "</ul></li>\n";
  body_ += "</section>\n";
  open_.pop_back();
}

void HtmlRenderer::add(const Document &doc, const Catalogue &cat, const RenderOptions &) {
  // Items let go of unrendered (a render that ran out of memory) are passed over.
  for (size_t k = std::max(next_, doc.items.first()); k < doc.items.size(); ++k) {
    const Item &it = doc.items[k];
    const std::string id = "o" + std::to_string(k + 1);
    std::ostringstream body;
    std::string toc;
    auto entry = [&](const std::string &text, const char *cls = nullptr) {
      toc += "<li><a href=\"#" + id + "\"" + (cls ? std::string(" class=\"") + cls + "\"" : "") + ">" +
             esc(text) + "</a></li>\n";
    };
    // Opens a level whose contents entry links to this item.
    auto level = [&](Level l, const std::string &text, const std::string &section) {
      open(l, "<li><a href=\"#" + id + "\">" + esc(text) + "</a>\n<ul>\n", section);
    };
    switch (it.kind) {
    case Item::StepBegin: {
      while (!open_.empty()) close();
      const StepInfo &st = doc.steps[it.index];
      const std::string h = step_heading(st);
      level(Level::Step, h,
            "<section class=\"step\" id=\"" + id + "\" data-step=\"" + std::to_string(st.number) + "\">\n");
      body << "<h1 class=\"step\">" << esc(h) << "</h1>\n";
      break;
    }
    case Item::Title:
      body << "<h2 class=\"title\" id=\"" << id << "\">" << esc(it.text) << "</h2>\n";
      // Under a step's heading the procedure's title says nothing new in the contents.
      if (!(it.label == "procedure" && !open_.empty() && open_.front() == Level::Step)) entry(it.text);
      break;
    case Item::ByLine:
      while (!open_.empty() && open_.back() != Level::Step) close();
      level(Level::ByGroup, it.text,
            "<section class=\"bygroup\" id=\"" + id + "\" data-byline=\"" + esc(it.text) + "\">\n");
      body << "<h3 class=\"byline\">" << esc(it.text) << "</h3>\n";
      break;
    case Item::GroupBegin:
      open(Level::Group, "<li>" + esc(it.label.empty() ? it.text : it.label) + "\n<ul>\n",
           "<section class=\"group\" id=\"" + id + "\" data-name=\"" + esc(it.text) + "\">\n");
      break;
    case Item::GroupEnd:
      if (!open_.empty() && open_.back() == Level::Group) close();
      break;
    case Item::LogRef: {
      const LogBlock &b = doc.logs[it.index];
      if (b.lines.empty()) break;
      if (it.step == 0)   // logged outside every step: it stands between the steps
        while (!open_.empty()) close();
      entry(log_summary(b), "log");
      body << "<div class=\"log\" id=\"" << id << "\">\n";
      for (const LogLine &l : b.lines)
        body << "<p class=\"" << (l.severity == 'E' ? "error" : "warning") << "\">"
             << (l.severity == 'E' ? "ERROR: " : "WARNING: ") << esc(l.text) << "</p>\n";
      body << "</div>\n";
      break;
    }
    case Item::TableRef: {
      const Table &t = doc.tables[it.index];
      if (!printed(t, cat)) break;
      TableLayout L = layout_table(t, cat);
      entry(L.label.empty() ? t.name : L.label);
      body << "<table class=\"s\" id=\"" << id << "\" data-name=\"" << esc(t.name) << "\">\n";
      if (!L.label.empty() || !L.titles.empty()) {
        body << "<caption>" << esc(L.label);
        for (size_t i = 0; i < L.titles.size(); ++i)
          body << (i || !L.label.empty() ? "<br/>" : "") << esc(L.titles[i]);
        body << "</caption>\n";
      }
      // A table whose columns have no headers (a list of labelled values) has no header rows.
      bool headed = !L.spans.empty();
      for (const std::string &h : L.headers) headed = headed || !h.empty();
      if (headed) {
        body << "<thead>\n";
        if (!L.spans.empty()) {
          body << "<tr>";
          for (size_t c = 0; c < L.headers.size();) {
            const Span *sp = nullptr;
            for (auto &x : L.spans)
              if (static_cast<size_t>(x.first) == c) sp = &x;
            if (sp) {
              body << cell("th", sp->text, false, sp->last - sp->first + 1);
              c = sp->last + 1;
            } else {
              body << cell("th", "", false);
              ++c;
            }
          }
          body << "</tr>\n";
        }
        body << "<tr>";
        for (size_t c = 0; c < L.headers.size(); ++c) body << cell("th", L.headers[c], L.right[c]);
        body << "</tr>\n</thead>\n";
      }
      body << "<tbody>\n";
      for (auto &row : L.cells) {
        body << "<tr>";
        for (size_t c = 0; c < row.size(); ++c) body << cell("td", row[c], L.right[c]);
        body << "</tr>\n";
      }
      body << "</tbody>\n</table>\n";
      if (!L.footnote.empty()) body << "<p>" << esc(L.footnote) << "</p>\n";
      break;
    }
    case Item::FactoidRef: {
      const Factoid &f = doc.factoids[it.index];
      entry(f.label.empty() ? f.name : f.label);
      body << "<table class=\"s\" id=\"" << id << "\" data-name=\"" << esc(f.name) << "\">\n";
      if (!f.label.empty()) body << "<caption>" << esc(f.label) << "</caption>\n";
      body << "<tbody>\n";
      bool row_open = false;
      for (const FactoidItem &x : f.items) {
        std::string fmt = x.decimals >= 0 && x.decimals < 98 ? "F12." + std::to_string(x.decimals)
                                                             : "BEST12";
        std::string v = format_value(x.value, fmt);
        if (x.continuation && row_open) {
          body << cell("td", v, false);
          continue;
        }
        if (row_open) body << "</tr>\n";
        body << "<tr>" << cell("th", x.label, false) << cell("td", v, false);
        row_open = true;
      }
      if (row_open) body << "</tr>\n";
      body << "</tbody>\n</table>\n";
      break;
    }
    case Item::NoteRef:
      body << "<p class=\"note\" id=\"" << id << "\">" << esc(doc.notes[it.index].text)
           << "</p>\n";
      break;
    case Item::MatrixRef: {
      const Matrix &m = doc.matrices[it.index];
      entry(m.label.empty() ? m.name : m.label);
      body << "<table class=\"s\" id=\"" << id << "\" data-name=\"" << esc(m.name) << "\">\n";
      body << "<caption>" << esc(m.label);
      if (!m.title.empty() && m.title != m.label) body << "<br/>" << esc(m.title);
      body << "</caption>\n<thead><tr>" << cell("th", m.rowheader, false);
      for (int c = 0; c < m.cols; ++c)
        body << cell("th", c < static_cast<int>(m.collabels.size()) ? m.collabels[c] : "", true);
      body << "</tr></thead>\n<tbody>\n";
      for (int r = 0; r < m.rows; ++r) {
        body << "<tr>"
             << cell("th", r < static_cast<int>(m.rowlabels.size()) ? m.rowlabels[r] : "", false);
        for (int c = 0; c < m.cols; ++c)
          body << cell("td", format_number(m.data[static_cast<size_t>(r) * m.cols + c], "D12.4"),
                       true);
        body << "</tr>\n";
      }
      body << "</tbody>\n</table>\n";
      break;
    }
    case Item::GraphRef: {
      const Graph &g = doc.graphs[it.index];
      const std::string title = g.label.empty() ? g.name : g.label;
      entry(g.byline.empty() ? title : title + " (" + g.byline + ")");
      std::optional<std::string> svg = render_graph_svg(doc, g, true);
      body << "<div class=\"" << (svg ? "figure\" style=\"margin:0.5em 0 1.5em" : "graph")
           << "\" id=\"" << id << "\" data-name=\"" << esc(g.name) << "\" data-template=\""
           << esc(g.path) << "\"";
      if (!g.byline.empty()) body << " data-byline=\"" << esc(g.byline) << "\"";
      body << ">";
      // The drawing's ids (its markers and clips) are its own in the page.
      if (svg) body << "\n" << svg::scope_ids(*svg, id + "-");
      else
        body << "Graph " << esc(g.name) << (g.label.empty() ? "" : ": " + esc(g.label))
             << " (not drawn)";
      body << "</div>\n";
      break;
    }
    }
    toc_ += toc;
    body_ += body.str();
  }
  next_ = doc.items.size();
}

std::string HtmlRenderer::head(const RenderOptions &opt) const {
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n<title>";
  page += esc(opt.title);
  page += "</title>\n<style>";
  page += kStyle;
  page += "</style>\n</head>\n<body>\n<nav><h2>Contents</h2>\n<ul>\n";
  return page;
}

// The contents list's levels still open are closed, then the list; the body begins.
std::string HtmlRenderer::middle() const {
  std::string s;
  for (size_t d = 0; d < open_.size(); ++d) s += "</ul></li>\n";
  return s + "</ul>\n</nav>\n<main>\n";
}

std::string HtmlRenderer::tail() const {
  std::string s;
  for (size_t d = 0; d < open_.size(); ++d) s += "</section>\n";
  return s + "</main>\n</body>\n</html>\n";
}

std::string HtmlRenderer::page(const RenderOptions &opt) const {
  std::string page = head(opt);
  page.reserve(page.size() + toc_.size() + body_.size() + 256);
  page += toc_;
  page += middle();
  page += body_;
  page += tail();
  return page;
}

std::string render_html(const Document &doc, const Catalogue &cat, const RenderOptions &opt) {
  HtmlRenderer r;
  r.add(doc, cat, opt);
  return r.page(opt);
}

}  // namespace stathost::output

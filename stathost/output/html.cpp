// The HTML report: one self-contained page for the run. A contents list built from the groups
// and the printed objects comes first; then every object in output order: tables as HTML tables
// (spanning headers as a header row with colspan), factoids as two-column tables, notes as
// paragraphs, matrices as tables, graphs as inline SVG (a placeholder for a template without a renderer).
#include <sstream>

#include "stathost/output/format.h"
#include "stathost/output/graph.h"
#include "stathost/output/layout.h"
#include "stathost/output/render.h"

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
  return s + ">" + (text.empty() ? "&nbsp;" : esc(text)) + "</" + tag + ">";
}

const char *kStyle =
    "body{font-family:sans-serif;margin:1em 2em}"
    "table.s{border-collapse:collapse;margin:0.5em 0 1.5em}"
    "table.s th,table.s td{border:1px solid #bbb;padding:2px 8px}"
    "table.s th{background:#eef}"
    ".r{text-align:right}"
    "caption{font-weight:bold;padding:4px}"
    ".byline{text-align:center;font-style:italic}"
    ".graph{border:1px dashed #999;padding:1em;margin:0.5em 0 1.5em;color:#555}"
    "nav ul{list-style:none;padding-left:1.2em}";

}  // namespace

void HtmlRenderer::add(const Document &doc, const Catalogue &cat, const RenderOptions &) {
  std::ostringstream toc, body;
  int &depth = depth_;
  for (size_t k = next_; k < doc.items.size(); ++k) {
    const Item &it = doc.items[k];
    std::string id = "o" + std::to_string(k + 1);
    auto entry = [&](const std::string &text) {
      toc << "<li><a href=\"#" << id << "\">" << esc(text) << "</a></li>\n";
    };
    switch (it.kind) {
    case Item::Title:
      body << "<h1 id=\"" << id << "\">" << esc(it.text) << "</h1>\n";
      entry(it.text);
      break;
    case Item::ByLine:
      body << "<p class=\"byline\" id=\"" << id << "\">" << esc(it.text) << "</p>\n";
      entry(it.text);
      break;
    case Item::GroupBegin:
      toc << "<li>" << esc(it.label.empty() ? it.text : it.label) << "\n<ul>\n";
      body << "<section class=\"group\" id=\"" << id << "\" data-name=\"" << esc(it.text)
           << "\">\n";
      ++depth;
      break;
    case Item::GroupEnd:
      if (depth > 0) {
        toc << "</ul></li>\n";
        body << "</section>\n";
        --depth;
      }
      break;
    case Item::TableRef: {
      const Table &t = doc.tables[it.index];
      if (!printed(t, cat)) break;
      TableLayout L = layout_table(t, cat);
      entry(L.label.empty() ? t.name : L.label);
      body << "<table class=\"s\" id=\"" << id << "\" data-name=\"" << esc(t.name) << "\">\n";
      body << "<caption>" << esc(L.label);
      for (auto &s : L.titles) body << "<br>" << esc(s);
      body << "</caption>\n<thead>\n";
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
      body << "</tr>\n</thead>\n<tbody>\n";
      std::vector<std::string> buf;
      for (size_t r = 0; r < L.rows(); ++r) {
        const std::vector<std::string> &row = L.row(r, buf);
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
      body << "<caption>" << esc(f.label) << "</caption>\n<tbody>\n";
      bool open = false;
      for (const FactoidItem &x : f.items) {
        std::string fmt = x.decimals >= 0 && x.decimals < 98 ? "F12." + std::to_string(x.decimals)
                                                             : "BEST12";
        std::string v = format_value(x.value, fmt);
        if (x.continuation && open) {
          body << cell("td", v, false);
          continue;
        }
        if (open) body << "</tr>\n";
        body << "<tr>" << cell("th", x.label, false) << cell("td", v, false);
        open = true;
      }
      if (open) body << "</tr>\n";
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
      if (!m.title.empty()) body << "<br>" << esc(m.title);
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
      entry(g.label.empty() ? g.name : g.label);
      std::optional<std::string> svg = render_graph_svg(doc, g, true);
      body << "<div class=\"" << (svg ? "figure\" style=\"margin:0.5em 0 1.5em" : "graph")
           << "\" id=\"" << id
           << "\" data-name=\"" << esc(g.name) << "\" data-template=\"" << esc(g.path) << "\">";
      if (svg) body << "\n" << *svg;
      else
        body << "Graph " << esc(g.name) << (g.label.empty() ? "" : ": " + esc(g.label))
             << " (not drawn)";
      body << "</div>\n";
      break;
    }
    }
  }
  next_ = doc.items.size();
  toc_ += toc.str();
  body_ += body.str();
}

std::string HtmlRenderer::head(const RenderOptions &opt) const {
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  page += esc(opt.title);
  page += "</title>\n<style>";
  page += kStyle;
  page += "</style>\n</head>\n<body>\n<nav><h2>Contents</h2>\n<ul>\n";
  return page;
}

// The contents list's groups still open are closed, then the list; the body begins.
std::string HtmlRenderer::middle() const {
  std::string s;
  for (int d = 0; d < depth_; ++d) s += "</ul></li>\n";
  return s + "</ul>\n</nav>\n<main>\n";
}

std::string HtmlRenderer::tail() const {
  std::string s;
  for (int d = 0; d < depth_; ++d) s += "</section>\n";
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

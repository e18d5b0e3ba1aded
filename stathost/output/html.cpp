// The HTML report: one self-contained page for the run. A contents list built from the steps,
// BY groups, groups and printed objects comes first; then every object in output order: tables
// as HTML tables (spanning headers as a header row with colspan), factoids as two-column tables,
// notes as paragraphs, matrices as tables, graphs as inline SVG (a placeholder for a template
// without a renderer), the log's warnings and errors as a block of lines. The page is also
// well-formed XML (void elements closed, no named entities), so that XML tools can read it.
#include <algorithm>
#include <functional>
#include <string_view>

#include "stathost/output/format.h"
#include "stathost/output/graph.h"
#include "stathost/output/layout.h"
#include "stathost/output/render.h"
#include "stathost/output/svg.h"

namespace stathost::output {

namespace {

// TEXT with the characters that mark up escaped, appended to OUT (bytes that are no UTF-8, and
// control characters, which XML does not allow, as every report shows them).
void esc_to(std::string &out, std::string_view raw) {
  std::string cleaned;
  std::string_view text = raw;
  if (!report_text_plain(raw)) {
    report_text_to(cleaned, raw);
    text = cleaned;
  }
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char *rep;
    switch (text[i]) {
    case '&': rep = "&amp;"; break;
    case '<': rep = "&lt;"; break;
    case '>': rep = "&gt;"; break;
    case '"': rep = "&quot;"; break;
    default: continue;
    }
    out.append(text.substr(from, i - from));
    out += rep;
    from = i + 1;
  }
  out.append(text.substr(from));
}

std::string esc(std::string_view text) {
  std::string r;
  esc_to(r, text);
  return r;
}

// A header or data cell appended to OUT (a non-breaking space for an empty one).
void cell(std::string &out, std::string_view tag, std::string_view text, bool right, int span = 1) {
  out += '<';
  out += tag;
  if (span > 1) {
    out += " colspan=\"";
    out += std::to_string(span);
    out += '"';
  }
  if (right) out += " class=\"r\"";
  out += '>';
  if (text.empty()) out += "&#160;";
  else esc_to(out, text);
  out += "</";
  out += tag;
  out += '>';
}

// A caption stands on one line at the table's left and takes no width from it (a long caption
// over a narrow table neither wraps nor widens the table's columns). A table stands in a box that
// scrolls sideways when the table is wider than the page (the listing splits it into panels), so
// that the page itself never runs wider.
const char *kStyle =
    "body{font-family:sans-serif;margin:1em 2em}"
    "div.scroll{overflow-x:auto;margin:0.5em 0 1.5em}"
    "table.s{border-collapse:collapse}"
    "table.s th,table.s td{border:1px solid #bbb;padding:2px 8px}"
    "table.s th{background:#eef}"
    ".r{text-align:right}"
    "caption{font-weight:bold;padding:4px 0;text-align:left;white-space:nowrap;width:0}"
    "h1.step{font-size:1.3em;border-bottom:2px solid #99a;padding-bottom:0.2em;margin-top:1.5em}"
    "h2.title{font-size:1.15em}"
    "h3.byline{font-size:1em;font-style:italic;font-weight:normal;border-bottom:1px dashed #bbb}"
    "div.log{margin:0.5em 0 1.5em;padding:0.3em 0.8em;"
    "border-left:4px solid #c90;background:#fff8e6}"
    "div.log p{margin:0.2em 0;font-family:monospace;white-space:pre-wrap}"
    "div.log .error{color:#a00}"
    ".graph{border:1px dashed #999;padding:1em;margin:0.5em 0 1.5em;color:#555}"
    "nav ul{list-style:none;padding-left:1.2em}"
    "nav a.log{color:#a60}";

// "Log: 1 error, 2 warnings, 1 note": what a block of log lines holds.
std::string log_summary(const LogBlock &b) {
  size_t errors = 0, warnings = 0, notes = 0;
  for (const LogLine &l : b.lines)
    ++(l.severity == 'E' ? errors : l.severity == 'N' ? notes : warnings);
  std::string s;
  auto part = [&](size_t n, const char *one, const char *many) {
    if (!n) return;
    if (!s.empty()) s += ", ";
    s += std::to_string(n) + " " + (n == 1 ? one : many);
  };
  part(errors, "error", "errors");
  part(warnings, "warning", "warnings");
  part(notes, "note", "notes");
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

void HtmlRenderer::add(const Document &doc, const Catalogue &cat, const RenderOptions &opt, const Sink &sink) {
  // With a sink, the body goes out whenever a piece of it is ready.
  constexpr size_t kPiece = size_t(1) << 20;
  const std::function<void()> flush = [&] {
    if (sink && body_.size() >= kPiece) {
      sink(body_);
      body_.clear();
    }
  };
  // Items let go of unrendered (a render that ran out of memory) are passed over.
  for (next_ = std::max(next_, doc.items.first()); next_ < doc.items.size(); ++next_) {
    if (left_out(doc.items[next_], opt)) continue;
    item(doc, cat, opt, next_, flush);
    flush();
  }
  if (sink && !body_.empty()) {
    sink(body_);
    body_.clear();
  }
}

// Renders item K into the contents list and the body; FLUSH hands on a piece of the body.
void HtmlRenderer::item(const Document &doc, const Catalogue &cat, const RenderOptions &opt, size_t k,
                        const std::function<void()> &flush) {
  const Item &it = doc.items[k];
  const std::string id = "o" + std::to_string(k + 1);
  std::string &body = body_;
  auto entry = [&](const std::string &text, const char *cls = nullptr) {
    toc_ += "<li><a href=\"#" + id + "\"";
    if (cls) toc_ += std::string(" class=\"") + cls + "\"";
    toc_ += ">" + esc(text) + "</a></li>\n";
  };
  // Opens a level whose contents entry links to this item.
  auto level = [&](Level l, const std::string &text, const std::string &section) {
    open(l, "<li><a href=\"#" + id + "\">" + esc(text) + "</a>\n<ul>\n", section);
  };
  // The opening tags of a table, in its scrolling box, with its id and name; and the closing ones.
  auto table = [&](const std::string &name) {
    body += "<div class=\"scroll\">\n<table class=\"s\" id=\"" + id + "\" data-name=\"";
    esc_to(body, name);
    body += "\">\n";
  };
  constexpr const char *kTableEnd = "</tbody>\n</table>\n</div>\n";
  switch (it.kind) {
  case Item::StepBegin: {
    while (!open_.empty()) close();
    const StepInfo &st = doc.steps[it.index];
    const std::string h = step_heading(st);
    level(Level::Step, h,
          "<section class=\"step\" id=\"" + id + "\" data-step=\"" + std::to_string(st.number) + "\">\n");
    body += "<h1 class=\"step\">" + esc(h) + "</h1>\n";
    break;
  }
  case Item::Title:
    body += "<h2 class=\"title\" id=\"" + id + "\">" + esc(it.text) + "</h2>\n";
    // Under a step's heading the procedure's title says nothing new in the contents.
    if (!(it.label == "procedure" && !open_.empty() && open_.front() == Level::Step)) entry(it.text);
    break;
  case Item::ByLine:
    while (!open_.empty() && open_.back() != Level::Step) close();
    level(Level::ByGroup, it.text,
          "<section class=\"bygroup\" id=\"" + id + "\" data-byline=\"" + esc(it.text) + "\">\n");
    body += "<h3 class=\"byline\">" + esc(it.text) + "</h3>\n";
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
    body += "<div class=\"log\" id=\"" + id + "\">\n";
    for (const LogLine &l : b.lines) {
      body += l.severity == 'E'   ? "<p class=\"error\">ERROR: "
              : l.severity == 'N' ? "<p class=\"note\">NOTE: "
                                  : "<p class=\"warning\">WARNING: ";
      esc_to(body, l.text);
      body += "</p>\n";
    }
    body += "</div>\n";
    break;
  }
  case Item::TableRef: {
    const Table &t = doc.tables[it.index];
    if (!printed(t, cat)) break;
    TableLayout L = layout_table(t, cat);
    entry(L.label.empty() ? t.name : L.label);
    table(t.name);
    if (!L.label.empty() || !L.titles.empty()) {
      body += "<caption>" + esc(L.label);
      for (size_t i = 0; i < L.titles.size(); ++i) {
        if (i || !L.label.empty()) body += "<br/>";
        esc_to(body, L.titles[i]);
      }
      body += "</caption>\n";
    }
    // A table whose columns have no headers (a list of labelled values) has no header rows.
    bool headed = !L.spans.empty();
    for (const std::string &h : L.headers) headed = headed || !h.empty();
    if (headed) {
      body += "<thead>\n";
      if (!L.spans.empty()) {
        body += "<tr>";
        for (size_t c = 0; c < L.headers.size();) {
          const Span *sp = nullptr;
          for (auto &x : L.spans)
            if (static_cast<size_t>(x.first) == c) sp = &x;
          if (sp) {
            cell(body, "th", sp->text, false, sp->last - sp->first + 1);
            c = sp->last + 1;
          } else {
            cell(body, "th", "", false);
            ++c;
          }
        }
        body += "</tr>\n";
      }
      body += "<tr>";
      for (size_t c = 0; c < L.headers.size(); ++c) cell(body, "th", L.headers[c], L.right[c]);
      body += "</tr>\n</thead>\n";
    }
    body += "<tbody>\n";
    std::vector<std::string> buf;
    for (size_t r = 0; r < L.rows(); ++r) {
      const std::vector<std::string> &row = L.row(r, buf);
      body += "<tr>";
      for (size_t c = 0; c < row.size(); ++c) cell(body, "td", row[c], L.right[c]);
      body += "</tr>\n";
      flush();
    }
    body += kTableEnd;
    if (!L.footnote.empty()) body += "<p>" + esc(L.footnote) + "</p>\n";
    break;
  }
  case Item::FactoidRef: {
    const Factoid &f = doc.factoids[it.index];
    entry(f.label.empty() ? f.name : f.label);
    table(f.name);
    if (!f.label.empty()) body += "<caption>" + esc(f.label) + "</caption>\n";
    body += "<tbody>\n";
    bool row_open = false;
    for (const FactoidItem &x : f.items) {
      std::string fmt = x.decimals >= 0 && x.decimals < 98 ? "F12." + std::to_string(x.decimals)
                                                           : "BEST12";
      std::string v = format_value(x.value, fmt);
      if (x.continuation && row_open) {
        cell(body, "td", v, false);
        continue;
      }
      if (row_open) body += "</tr>\n";
      body += "<tr>";
      cell(body, "th", x.label, false);
      cell(body, "td", v, false);
      row_open = true;
    }
    if (row_open) body += "</tr>\n";
    body += kTableEnd;
    break;
  }
  case Item::NoteRef:
    body += "<p class=\"note\" id=\"" + id + "\">" + esc(doc.notes[it.index].text) + "</p>\n";
    break;
  case Item::MatrixRef: {
    const Matrix &m = doc.matrices[it.index];
    entry(m.label.empty() ? m.name : m.label);
    table(m.name);
    // The title names what the columns are: a spanning header over them.
    body += "<caption>" + esc(m.label) + "</caption>\n<thead>";
    if (!m.title.empty() && m.title != m.label && m.cols > 0) {
      body += "<tr>";
      cell(body, "th", "", false);
      cell(body, "th", m.title, false, m.cols);
      body += "</tr>\n";
    }
    body += "<tr>";
    cell(body, "th", m.rowheader, false);
    for (int c = 0; c < m.cols; ++c)
      cell(body, "th", c < static_cast<int>(m.collabels.size()) ? m.collabels[c] : "", true);
    body += "</tr></thead>\n<tbody>\n";
    const std::vector<NumberFormat> formats = matrix_column_formats(m, parsed_format("D12.4"));
    std::string number;
    for (int r = 0; r < m.rows; ++r) {
      body += "<tr>";
      cell(body, "th", r < static_cast<int>(m.rowlabels.size()) ? m.rowlabels[r] : "", false);
      for (int c = 0; c < m.cols; ++c) {
        format_number(m.data[static_cast<size_t>(r) * m.cols + c], formats[c], number);
        cell(body, "td", number, true);
      }
      body += "</tr>\n";
      flush();
    }
    body += kTableEnd;
    break;
  }
  case Item::GraphRef: {
    const Graph &g = doc.graphs[it.index];
    const std::string title = g.label.empty() ? g.name : g.label;
    entry(g.byline.empty() ? title : title + " (" + g.byline + ")");
    std::optional<std::string> svg;
    if (opt.drawn)
      if (auto d = opt.drawn->find(it.index); d != opt.drawn->end()) svg = inline_svg(d->second);
    if (!svg) svg = render_graph_svg(doc, g, true, opt.threads);
    body += "<div class=\"";
    body += svg ? "figure\" style=\"margin:0.5em 0 1.5em" : "graph";
    body += "\" id=\"" + id + "\" data-name=\"" + esc(g.name) + "\" data-template=\"" + esc(g.path) + "\"";
    if (!g.byline.empty()) body += " data-byline=\"" + esc(g.byline) + "\"";
    body += ">";
    // The drawing's ids (its markers and clips) are its own in the page.
    if (svg) body += "\n" + svg::scope_ids(*svg, id + "-");
    else
      body += "Graph " + esc(g.name) + (g.label.empty() ? "" : ": " + esc(g.label)) + " (not drawn)";
    body += "</div>\n";
    break;
  }
  }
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

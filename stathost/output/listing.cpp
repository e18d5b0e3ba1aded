// The text listing: every printed object in output order, centred in LINESIZE columns.
//
//   step heading           centred: the step's number, procedure, line and data set
//   procedure title        centred, once per change
//   BY line                centred between dashes
//   table                  its label and titles centred, then the column block: spanning
//                          headers ("--- text ---" over the spanned columns), headers, a rule,
//                          the rows; a table wider than the line is split into panels that
//                          repeat the "Id" columns; the footnote follows
//   factoid                its label, then one line per item: label, value (and continuation)
//   note                   the text, wrapped at the line size
//   matrix                 its label, then row labels against column labels under the title
//                          as a spanning header
//   graph                  a one-line placeholder naming the graph, its template and its file
#include <algorithm>
#include <exception>
#include <memory>
#include <sstream>
#include <tuple>
#include <utility>

#include "stathost/core/text.h"
#include "stathost/output/format.h"
#include "stathost/output/layout.h"
#include "stathost/output/render.h"

namespace stathost::output {

bool printed(const Table &t, const Catalogue &cat) {
  if (t.graphdata || t.hidden) return false;
  const TemplateSpec *spec = cat.find(t.path);
  return !spec || spec->kind != "data";
}

namespace {

constexpr int kGap = 2;  // blanks between columns

class Listing {
public:
  explicit Listing(int ls) : ls_(std::max(ls, 40)) {}

  void blank() {
    if (any_ && !last_blank_) line("");
  }
  void line(const std::string &s) {
    size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    report_text_to(out_, std::string_view(s).substr(0, n));
    out_ += '\n';
    any_ = true;
    last_blank_ = n == 0;
    if (sink_ && out_.size() >= kPiece) {
      (*sink_)(out_);
      out_.clear();
    }
  }
  void centred(const std::string &s) {
    for (const std::string &part : wrap(s, ls_)) {
      int pad = std::max(0, (ls_ - static_cast<int>(part.size())) / 2);
      line(std::string(pad, ' ') + part);
    }
  }
  static std::vector<std::string> wrap(const std::string &s, int width) {
    std::vector<std::string> r;
    std::istringstream in(s);
    std::string word, cur;
    while (in >> word) {
      if (!cur.empty() && static_cast<int>(cur.size() + 1 + word.size()) > width) {
        r.push_back(cur);
        cur.clear();
      }
      cur += (cur.empty() ? "" : " ") + word;
    }
    if (!cur.empty() || r.empty()) r.push_back(cur);
    return r;
  }
  int ls() const { return ls_; }
  void set_ls(int ls) { ls_ = std::max(ls, 40); }
  // The text written since the last call (the listing so far keeps its state: whether anything
  // was written and whether the last line was blank).
  std::string take() { return std::exchange(out_, std::string()); }
  // With a sink, the text goes to it in pieces as it is written (the rest at take()).
  void set_sink(const ListingRenderer::Sink *sink) { sink_ = sink; }
  // Whether anything was written, and whether the last line was blank; set back by restore().
  std::pair<bool, bool> state() const { return {any_, last_blank_}; }
  void restore(std::pair<bool, bool> st) noexcept {
    out_.clear();
    std::tie(any_, last_blank_) = st;
  }

  // A block of lines, centred as a whole.
  void block(const std::vector<std::string> &lines) {
    size_t w = 0;
    for (auto &l : lines) w = std::max(w, l.size());
    int pad = std::max(0, (ls_ - static_cast<int>(w)) / 2);
    for (auto &l : lines) line(std::string(pad, ' ') + l);
  }

private:
  static constexpr size_t kPiece = size_t(1) << 20;
  int ls_;
  const ListingRenderer::Sink *sink_ = nullptr;
  std::string out_;
  bool any_ = false;
  bool last_blank_ = true;
};

std::string fit(const std::string &s, size_t w, bool right) {
  if (s.size() >= w) return s;
  return right ? std::string(w - s.size(), ' ') + s : s + std::string(w - s.size(), ' ');
}

std::string centre(const std::string &s, size_t w, char fill) {
  if (s.size() >= w) return s.substr(0, utf8_cut(s, w));
  size_t left = (w - s.size()) / 2;
  return std::string(left, fill) + s + std::string(w - s.size() - left, fill);
}

void table(Listing &out, const TableLayout &L) {
  out.blank();
  if (!L.label.empty()) out.centred(L.label);
  for (auto &t : L.titles)
    if (t != L.label) out.centred(t);
  size_t nc = L.headers.size();
  // A column is as wide as its widest cell and the longest word of its header, and at least
  // 8 characters when its header has to be split; the header is split over lines to fit.
  std::vector<size_t> w = L.widths();
  for (size_t &x : w) x = std::max<size_t>(x, 1);
  std::vector<std::string> buf;
  for (size_t c = 0; c < nc; ++c) {
    for (auto &word : Listing::wrap(L.headers[c], 1)) w[c] = std::max(w[c], word.size());
    if (L.headers[c].size() > w[c]) w[c] = std::max<size_t>(w[c], 8);
  }
  // A spanning header wider than its columns widens the last of them.
  for (const Span &sp : L.spans) {
    size_t width = 0;
    for (int c = sp.first; c <= sp.last; ++c) width += w[c] + (c > sp.first ? kGap : 0);
    size_t need = sp.text.empty() ? 0 : sp.text.size() + 2;
    if (need <= width) continue;
    size_t extra = need - width, n = static_cast<size_t>(sp.last - sp.first + 1);
    for (int c = sp.first; c <= sp.last; ++c) w[c] += extra / n;
    w[sp.last] += extra % n;
  }
  // Panels: the columns that fit the line, the "Id" columns repeated in each.
  std::vector<size_t> ids;
  size_t idw = 0;
  for (size_t c = 0; c < nc; ++c)
    if (L.id[c]) {
      ids.push_back(c);
      idw += w[c] + kGap;
    }
  std::vector<std::vector<size_t>> panels;
  std::vector<size_t> cur;
  size_t curw = idw;
  for (size_t c = 0; c < nc; ++c) {
    if (L.id[c]) continue;
    if (!cur.empty() && curw + w[c] > static_cast<size_t>(out.ls())) {
      panels.push_back(cur);
      cur.clear();
      curw = idw;
    }
    cur.push_back(c);
    curw += w[c] + kGap;
  }
  if (!cur.empty() || panels.empty()) panels.push_back(cur);
  for (size_t p = 0; p < panels.size(); ++p) {
    std::vector<size_t> cols = ids;
    cols.insert(cols.end(), panels[p].begin(), panels[p].end());
    std::vector<std::string> lines;
    // Spanning headers whose columns stand next to each other in this panel.
    if (!L.spans.empty()) {
      std::string s;
      bool any = false;
      for (size_t k = 0; k < cols.size();) {
        size_t c = cols[k];
        const Span *sp = nullptr;
        for (auto &x : L.spans)
          if (static_cast<size_t>(x.first) == c) sp = &x;
        size_t n = 0;
        if (sp)
          while (k + n < cols.size() && cols[k + n] == c + n && c + n <= static_cast<size_t>(sp->last)) ++n;
        if (sp && n > 1) {
          size_t width = 0;
          for (size_t j = 0; j < n; ++j) width += w[cols[k + j]] + (j ? kGap : 0);
          std::string text = sp->text.empty() ? "" : " " + sp->text + " ";
          s += (k ? std::string(kGap, ' ') : "") + centre(text, width, '-');
          any = true;
          k += n;
        } else {
          s += (k ? std::string(kGap, ' ') : "") + std::string(w[c], ' ');
          ++k;
        }
      }
      if (any) lines.push_back(s);
    }
    // Header lines, the split headers standing on the last line; a table whose columns have
    // no headers at all (a list of labelled values) gets neither header lines nor a rule.
    bool headed = false;
    for (size_t c : cols) headed = headed || !L.headers[c].empty();
    std::vector<std::vector<std::string>> parts;
    size_t depth = headed ? 1 : 0;
    for (size_t c : cols) {
      parts.push_back(Listing::wrap(L.headers[c], static_cast<int>(w[c])));
      if (headed) depth = std::max(depth, parts.back().size());
    }
    for (size_t line = 0; line < depth; ++line) {
      std::string h;
      for (size_t k = 0; k < cols.size(); ++k) {
        size_t c = cols[k], skip = depth - parts[k].size();
        std::string text = line >= skip ? parts[k][line - skip] : "";
        h += (k ? std::string(kGap, ' ') : "") + fit(text, w[c], L.right[c]);
      }
      lines.push_back(h);
    }
    if (headed) {
      std::string rule;
      for (size_t k = 0; k < cols.size(); ++k)
        rule += (k ? std::string(kGap, ' ') : "") + std::string(w[cols[k]], '-');
      lines.push_back(rule);
    }
    if (p) out.line("");
    out.line("");
    // The block is centred as a whole: every line of it is as wide as the columns and their
    // gaps. The rows are written as they are formatted.
    size_t width = 0;
    for (size_t k = 0; k < cols.size(); ++k) width += w[cols[k]] + (k ? kGap : 0);
    const std::string pad(static_cast<size_t>(std::max(0, (out.ls() - static_cast<int>(width)) / 2)), ' ');
    for (auto &l : lines) out.line(pad + l);
    std::string r;
    for (size_t i = 0; i < L.rows(); ++i) {
      const std::vector<std::string> &row = L.row(i, buf);
      r = pad;
      for (size_t k = 0; k < cols.size(); ++k) {
        size_t c = cols[k];
        if (k) r.append(kGap, ' ');
        const std::string &text = row[c];
        if (L.right[c] && text.size() < w[c]) r.append(w[c] - text.size(), ' ');
        r += text;
        if (!L.right[c] && text.size() < w[c]) r.append(w[c] - text.size(), ' ');
      }
      out.line(r);
    }
  }
  if (!L.footnote.empty()) {
    out.line("");
    out.centred(L.footnote);
  }
}

void factoid(Listing &out, const Factoid &f) {
  out.blank();
  if (!f.label.empty()) out.centred(f.label);
  out.line("");
  std::vector<std::vector<std::string>> rows;
  for (const FactoidItem &it : f.items) {
    std::string fmt = it.decimals >= 0 && it.decimals < 98 ? "F12." + std::to_string(it.decimals)
                                                           : "BEST12";
    std::string v = format_value(it.value, fmt);
    if (it.continuation && !rows.empty()) rows.back().push_back(v);
    else rows.push_back({it.label, v});
  }
  size_t w0 = 0, w1 = 0;
  for (auto &r : rows) {
    w0 = std::max(w0, r[0].size());
    w1 = std::max(w1, r[1].size());
  }
  std::vector<std::string> lines;
  for (auto &r : rows) {
    std::string s = fit(r[0], w0, false) + std::string(kGap, ' ') + fit(r[1], w1, false);
    for (size_t k = 2; k < r.size(); ++k) s += std::string(kGap, ' ') + r[k];
    lines.push_back(s);
  }
  out.block(lines);
}

void matrix(Listing &out, const Matrix &m) {
  out.blank();
  if (!m.label.empty()) out.centred(m.label);
  std::vector<std::vector<std::string>> cells;
  std::vector<std::string> head{m.rowheader};
  for (int j = 0; j < m.cols; ++j)
    head.push_back(j < static_cast<int>(m.collabels.size()) ? m.collabels[j]
                                                            : "Col" + std::to_string(j + 1));
  cells.push_back(head);
  for (int i = 0; i < m.rows; ++i) {
    std::vector<std::string> r{i < static_cast<int>(m.rowlabels.size())
                                   ? m.rowlabels[i]
                                   : "Row" + std::to_string(i + 1)};
    for (int j = 0; j < m.cols; ++j)
      r.push_back(format_number(m.data[static_cast<size_t>(i) * m.cols + j], "D12.4"));
    cells.push_back(r);
  }
  std::vector<size_t> w(m.cols + 1, 0);
  for (auto &r : cells)
    for (size_t c = 0; c < r.size(); ++c) w[c] = std::max(w[c], r[c].size());
  std::vector<std::string> lines;
  // The title names what the columns are: a spanning header over them, wide enough to hold it.
  if (!m.title.empty() && m.title != m.label && m.cols > 0) {
    size_t width = 0;
    for (size_t c = 1; c < w.size(); ++c) width += w[c] + (c > 1 ? kGap : 0);
    if (m.title.size() + 2 > width) {
      w.back() += m.title.size() + 2 - width;
      width = m.title.size() + 2;
    }
    lines.push_back(std::string(w[0] + kGap, ' ') + centre(" " + m.title + " ", width, '-'));
  }
  for (size_t i = 0; i < cells.size(); ++i) {
    std::string s;
    for (size_t c = 0; c < cells[i].size(); ++c)
      s += (c ? std::string(kGap, ' ') : "") + fit(cells[i][c], w[c], c > 0);
    lines.push_back(s);
    if (i == 0) {
      std::string rule;
      for (size_t c = 0; c < w.size(); ++c) rule += (c ? std::string(kGap, ' ') : "") + std::string(w[c], '-');
      lines.push_back(rule);
    }
  }
  out.line("");
  out.block(lines);
}

}  // namespace

struct ListingRenderer::State {
  Listing out{132};
  size_t next = 0;  // the first item not yet rendered
  int step = -1;
  std::string title;
};

ListingRenderer::ListingRenderer() : s_(std::make_unique<State>()) {}
ListingRenderer::~ListingRenderer() = default;
ListingRenderer::ListingRenderer(ListingRenderer &&) noexcept = default;
ListingRenderer &ListingRenderer::operator=(ListingRenderer &&) noexcept = default;
size_t ListingRenderer::rendered() const { return s_->next; }

ListingRenderer::Mark ListingRenderer::mark() const {
  const auto [any, last_blank] = s_->out.state();
  return {s_->next, s_->step, s_->title, any, last_blank};
}

void ListingRenderer::restore(Mark m) noexcept {
  s_->next = m.next;
  s_->step = m.step;
  s_->title = std::move(m.title);
  s_->out.restore({m.any, m.last_blank});
}

std::string ListingRenderer::add(const Document &doc, const Catalogue &cat,
                                 const RenderOptions &opt) {
  return render(doc, cat, opt, nullptr);
}

void ListingRenderer::add(const Document &doc, const Catalogue &cat, const RenderOptions &opt,
                          const Sink &sink) {
  std::string rest = render(doc, cat, opt, &sink);
  if (!rest.empty()) sink(rest);
}

std::string ListingRenderer::render(const Document &doc, const Catalogue &cat,
                                    const RenderOptions &opt, const Sink *sink) {
  Listing &out = s_->out;
  out.set_sink(sink);
  out.set_ls(opt.linesize);  // LINESIZE as it is now: earlier steps keep their width
  int &step = s_->step;
  std::string &title = s_->title;
  // Items let go of unrendered (a render that ran out of memory) are passed over. A render that
  // fails drops what it had not yet handed on, and stops at the item it failed on.
  struct Drop {
    Listing &out;
    int unwinding = std::uncaught_exceptions();
    ~Drop() {
      if (std::uncaught_exceptions() > unwinding) {
        out.set_sink(nullptr);
        out.take();
      }
    }
  } drop{out};
  for (s_->next = std::max(s_->next, doc.items.first()); s_->next < doc.items.size(); ++s_->next) {
    const Item &it = doc.items[s_->next];
    if (it.kind == Item::LogRef || left_out(it, opt)) continue;  // the log's lines are in the log
    if (it.step != step) {
      step = it.step;
      title.clear();
    }
    switch (it.kind) {
    case Item::StepBegin:
      out.blank();
      out.centred(step_heading(doc.steps[it.index]));
      break;
    case Item::LogRef: break;
    case Item::Title:
      if (it.text == title) break;
      title = it.text;
      out.blank();
      out.centred(it.text);
      break;
    case Item::ByLine:
      out.blank();
      out.centred(centre(" " + it.text + " ", std::min<size_t>(it.text.size() + 2 + 2 * 10,
                                                               static_cast<size_t>(out.ls())),
                         '-'));
      break;
    case Item::GroupBegin:
    case Item::GroupEnd: break;
    case Item::TableRef: {
      const Table &t = doc.tables[it.index];
      if (printed(t, cat)) table(out, layout_table(t, cat));
      break;
    }
    case Item::FactoidRef: factoid(out, doc.factoids[it.index]); break;
    case Item::NoteRef:
      out.blank();
      for (auto &l : Listing::wrap(doc.notes[it.index].text, out.ls())) out.line(l);
      break;
    case Item::MatrixRef: matrix(out, doc.matrices[it.index]); break;
    case Item::GraphRef: {
      const Graph &g = doc.graphs[it.index];
      out.blank();
      std::string file = graph_file_path(doc, static_cast<size_t>(it.index), opt);
      out.centred("[Graph " + g.name + (g.label.empty() ? "" : ": " + g.label) + " (template " +
                  g.path + ") is not drawn in the listing" +
                  (file.empty() ? "" : "; it is drawn in " + file) + "]");
      break;
    }
    }
  }
  out.set_sink(nullptr);
  return out.take();
}

std::string render_listing(const Document &doc, const Catalogue &cat, const RenderOptions &opt) {
  return ListingRenderer().add(doc, cat, opt);
}

}  // namespace stathost::output

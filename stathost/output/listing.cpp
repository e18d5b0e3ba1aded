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
#include <string_view>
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
constexpr size_t kKeptCells = 256;  // rows of laid-out cells kept from one table for the next

// The blanks that end a word of a title, a header or a note (those of the C locale).
bool blank_char(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The words of S (split at blanks) joined by one blank into lines of at most WIDTH characters (a
// longer word stands alone), one empty line when S has none: the first lines of PARTS (their
// storage reused), the count returned.
size_t wrap(std::string_view s, size_t width, std::vector<std::string> &parts) {
  size_t n = 0;
  std::string *cur = nullptr;
  for (size_t i = 0; i < s.size();) {
    while (i < s.size() && blank_char(s[i])) ++i;
    if (i == s.size()) break;
    const size_t from = i;
    while (i < s.size() && !blank_char(s[i])) ++i;
    const std::string_view word = s.substr(from, i - from);
    if (cur && cur->size() + 1 + word.size() > width) cur = nullptr;
    if (!cur) {
      if (n == parts.size()) parts.emplace_back();
      cur = &parts[n++];
      cur->clear();
    } else {
      *cur += ' ';
    }
    cur->append(word);
  }
  if (n == 0) {
    if (parts.empty()) parts.emplace_back();
    parts[n++].clear();
  }
  return n;
}

// Whether wrap(S, WIDTH) is S itself: words one blank apart that fit.
bool one_line(std::string_view s, size_t width) {
  if (s.empty() || s.size() > width || s.front() == ' ' || s.back() == ' ') return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (blank_char(s[i]) && (s[i] != ' ' || s[i + 1] == ' ')) return false;
  return true;
}

// The length of the longest word of S (0 when it has none).
size_t longest_word(std::string_view s) {
  size_t longest = 0, run = 0;
  for (char c : s) {
    run = blank_char(c) ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  return longest;
}

// S padded with blanks to W characters (on the left when RIGHT), appended to OUT; S as it is
// when it is as long.
void fit_to(std::string &out, std::string_view s, size_t w, bool right) {
  if (right && s.size() < w) out.append(w - s.size(), ' ');
  out += s;
  if (!right && s.size() < w) out.append(w - s.size(), ' ');
}

// S centred in W characters of FILL (cut to W when longer), appended to OUT.
void centre_to(std::string &out, std::string_view s, size_t w, char fill) {
  if (s.size() >= w) {
    out += s.substr(0, utf8_cut(s, w));
    return;
  }
  const size_t left = (w - s.size()) / 2;
  out.append(left, fill);
  out += s;
  out.append(w - s.size() - left, fill);
}

std::string centre(const std::string &s, size_t w, char fill) {
  std::string r;
  centre_to(r, s, w, fill);
  return r;
}

class Listing {
public:
  explicit Listing(int ls) : ls_(std::max(ls, 40)) {}

  void blank() {
    if (any_ && !last_blank_) line("");
  }
  void line(std::string_view s) { line(0, s); }
  // PAD blanks, then S (a line of blanks only is an empty line).
  void line(size_t pad, std::string_view s) {
    size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    if (n > 0) {
      out_.append(pad, ' ');
      report_text_to(out_, s.substr(0, n));
    }
    out_ += '\n';
    any_ = true;
    last_blank_ = n == 0;
    if (sink_ && out_.size() >= kPiece) {
      (*sink_)(out_);
      out_.clear();
    }
  }
  void centred(std::string_view s) {
    if (one_line(s, static_cast<size_t>(ls_))) {
      centred_line(s);
      return;
    }
    // The lines of a text that wraps are the storage of the centred lines of the next one.
    std::vector<std::string> parts = std::move(wrapped_);
    const size_t n = wrap(s, static_cast<size_t>(ls_), parts);
    for (size_t k = 0; k < n; ++k) centred_line(parts[k]);
    wrapped_ = std::move(parts);
  }
  int ls() const { return ls_; }
  void set_ls(int ls) { ls_ = std::max(ls, 40); }
  // The text written since the last call (the listing so far keeps its state: whether anything
  // was written and whether the last line was blank).
  std::string take() { return std::exchange(out_, std::string()); }
  // The same handed to SINK, the storage kept for the next.
  void hand(const ListingRenderer::Sink &sink) {
    if (!out_.empty()) sink(out_);
    out_.clear();
  }
  // With a sink, the text goes to it in pieces as it is written (the rest at take()).
  void set_sink(const ListingRenderer::Sink *sink) { sink_ = sink; }
  // Whether anything was written, and whether the last line was blank; set back by restore().
  std::pair<bool, bool> state() const { return {any_, last_blank_}; }
  void restore(std::pair<bool, bool> st) noexcept {
    out_.clear();
    std::tie(any_, last_blank_) = st;
  }

  // The first N of LINES, centred as a whole.
  void block(const std::vector<std::string> &lines, size_t n) {
    size_t w = 0;
    for (size_t k = 0; k < n; ++k) w = std::max(w, lines[k].size());
    const size_t pad = static_cast<size_t>(std::max(0, (ls_ - static_cast<int>(w)) / 2));
    for (size_t k = 0; k < n; ++k) line(pad, lines[k]);
  }

  // Storage the renderers of tables, factoids and matrices reuse from one to the next.
  struct Scratch {
    TableLayout layout;
    std::vector<size_t> w, ids, rest, starts, cols, nparts;
    std::vector<std::vector<std::string>> parts;
    std::vector<std::string> buf, cells, lines;
    std::string text;
  };
  Scratch &scratch() { return scratch_; }

private:
  void centred_line(std::string_view part) {
    line(static_cast<size_t>(std::max(0, (ls_ - static_cast<int>(part.size())) / 2)), part);
  }
  static constexpr size_t kPiece = size_t(1) << 20;
  int ls_;
  const ListingRenderer::Sink *sink_ = nullptr;
  std::string out_;
  bool any_ = false;
  bool last_blank_ = true;
  std::vector<std::string> wrapped_;
  Scratch scratch_;
};

// The I-th line of LINES, made empty (its storage reused), LINES grown as needed.
std::string &new_line(std::vector<std::string> &lines, size_t i) {
  if (i == lines.size()) lines.emplace_back();
  lines[i].clear();
  return lines[i];
}

void table(Listing &out, const TableLayout &L) {
  Listing::Scratch &s = out.scratch();
  out.blank();
  if (!L.label.empty()) out.centred(L.label);
  for (auto &t : L.titles)
    if (t != L.label) out.centred(t);
  const size_t nc = L.headers.size();
  // A column is as wide as its widest cell and the longest word of its header, and at least
  // 8 characters when its header has to be split; the header is split over lines to fit.
  std::vector<size_t> &w = s.w;
  L.widths(w);
  for (size_t &x : w) x = std::max<size_t>(x, 1);
  for (size_t c = 0; c < nc; ++c) {
    w[c] = std::max(w[c], longest_word(L.headers[c]));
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
  // Panels: the columns that fit the line, the "Id" columns repeated in each. REST holds the
  // other columns in order, STARTS where each panel's begin among them.
  std::vector<size_t> &ids = s.ids, &rest = s.rest, &starts = s.starts;
  ids.clear();
  rest.clear();
  size_t idw = 0;
  for (size_t c = 0; c < nc; ++c) {
    if (L.id[c]) {
      ids.push_back(c);
      idw += w[c] + kGap;
    } else {
      rest.push_back(c);
    }
  }
  starts.assign(1, 0);
  size_t curw = idw;
  for (size_t k = 0; k < rest.size(); ++k) {
    const size_t c = rest[k];
    if (k > starts.back() && curw + w[c] > static_cast<size_t>(out.ls())) {
      starts.push_back(k);
      curw = idw;
    }
    curw += w[c] + kGap;
  }
  std::vector<size_t> &cols = s.cols;
  std::string &h = s.text;
  for (size_t p = 0; p < starts.size(); ++p) {
    cols = ids;
    cols.insert(cols.end(), rest.begin() + static_cast<std::ptrdiff_t>(starts[p]),
                p + 1 < starts.size() ? rest.begin() + static_cast<std::ptrdiff_t>(starts[p + 1])
                                      : rest.end());
    if (p) out.line("");
    out.line("");
    // The block is centred as a whole: every line of it is as wide as the columns and their
    // gaps. The rows are written as they are formatted.
    size_t width = 0;
    for (size_t k = 0; k < cols.size(); ++k) width += w[cols[k]] + (k ? kGap : 0);
    const size_t pad = static_cast<size_t>(std::max(0, (out.ls() - static_cast<int>(width)) / 2));
    // Spanning headers whose columns stand next to each other in this panel.
    if (!L.spans.empty()) {
      h.clear();
      bool any = false;
      for (size_t k = 0; k < cols.size();) {
        size_t c = cols[k];
        const Span *sp = nullptr;
        for (auto &x : L.spans)
          if (static_cast<size_t>(x.first) == c) sp = &x;
        size_t n = 0;
        if (sp)
          while (k + n < cols.size() && cols[k + n] == c + n && c + n <= static_cast<size_t>(sp->last)) ++n;
        if (k) h.append(kGap, ' ');
        if (sp && n > 1) {
          size_t spanned = 0;
          for (size_t j = 0; j < n; ++j) spanned += w[cols[k + j]] + (j ? kGap : 0);
          centre_to(h, sp->text.empty() ? std::string() : " " + sp->text + " ", spanned, '-');
          any = true;
          k += n;
        } else {
          h.append(w[c], ' ');
          ++k;
        }
      }
      if (any) out.line(pad, h);
    }
    // Header lines, the split headers standing on the last line; a table whose columns have
    // no headers at all (a list of labelled values) gets neither header lines nor a rule.
    bool headed = false;
    for (size_t c : cols) headed = headed || !L.headers[c].empty();
    if (headed) {
      if (s.parts.size() < cols.size()) s.parts.resize(cols.size());
      s.nparts.resize(cols.size());
      size_t depth = 1;
      for (size_t k = 0; k < cols.size(); ++k) {
        s.nparts[k] = wrap(L.headers[cols[k]], w[cols[k]], s.parts[k]);
        depth = std::max(depth, s.nparts[k]);
      }
      for (size_t line = 0; line < depth; ++line) {
        h.clear();
        for (size_t k = 0; k < cols.size(); ++k) {
          size_t c = cols[k], skip = depth - s.nparts[k];
          if (k) h.append(kGap, ' ');
          fit_to(h, line >= skip ? std::string_view(s.parts[k][line - skip]) : std::string_view(),
                 w[c], L.right[c]);
        }
        out.line(pad, h);
      }
      h.clear();
      for (size_t k = 0; k < cols.size(); ++k) {
        if (k) h.append(kGap, ' ');
        h.append(w[cols[k]], '-');
      }
      out.line(pad, h);
    }
    for (size_t i = 0; i < L.rows(); ++i) {
      const std::vector<std::string> &row = L.row(i, s.buf);
      h.clear();
      for (size_t k = 0; k < cols.size(); ++k) {
        size_t c = cols[k];
        if (k) h.append(kGap, ' ');
        fit_to(h, row[c], w[c], L.right[c]);
      }
      out.line(pad, h);
    }
  }
  if (!L.footnote.empty()) {
    out.line("");
    out.centred(L.footnote);
  }
}

void factoid(Listing &out, const Factoid &f) {
  Listing::Scratch &s = out.scratch();
  out.blank();
  if (!f.label.empty()) out.centred(f.label);
  out.line("");
  // The items' rows: a label, a value and the values that continue its line, the cells of row
  // r being CELLS[STARTS[r]] up to the next row's.
  std::vector<std::string> &cells = s.cells;
  std::vector<size_t> &starts = s.starts;
  starts.clear();
  size_t n = 0;
  for (const FactoidItem &it : f.items) {
    if (!it.continuation || starts.empty()) {
      starts.push_back(n);
      new_line(cells, n++) = it.label;
    }
    s.text = "BEST12";
    if (it.decimals >= 0 && it.decimals < 98) {
      s.text = "F12.";
      s.text += std::to_string(it.decimals);
    }
    format_cell(CellRef(it.value), parsed_format(s.text), new_line(cells, n++));
  }
  starts.push_back(n);
  const size_t rows = starts.size() - 1;
  size_t w0 = 0, w1 = 0;
  for (size_t r = 0; r < rows; ++r) {
    w0 = std::max(w0, cells[starts[r]].size());
    w1 = std::max(w1, cells[starts[r] + 1].size());
  }
  for (size_t r = 0; r < rows; ++r) {
    std::string &l = new_line(s.lines, r);
    fit_to(l, cells[starts[r]], w0, false);
    l.append(kGap, ' ');
    fit_to(l, cells[starts[r] + 1], w1, false);
    for (size_t k = starts[r] + 2; k < starts[r + 1]; ++k) {
      l.append(kGap, ' ');
      l += cells[k];
    }
  }
  out.block(s.lines, rows);
}

void matrix(Listing &out, const Matrix &m) {
  Listing::Scratch &s = out.scratch();
  out.blank();
  if (!m.label.empty()) out.centred(m.label);
  // The cells, row by row: the header row (the row header and the column labels), then each
  // row's label and numbers; W the width of each column.
  const size_t nc = static_cast<size_t>(m.cols) + 1;
  std::vector<std::string> &cells = s.cells;
  size_t n = 0;
  new_line(cells, n++) = m.rowheader;
  for (int j = 0; j < m.cols; ++j)
    new_line(cells, n++) =
        j < static_cast<int>(m.collabels.size()) ? m.collabels[j] : "Col" + std::to_string(j + 1);
  const std::vector<NumberFormat> formats = matrix_column_formats(m, parsed_format("D12.4"));
  for (int i = 0; i < m.rows; ++i) {
    new_line(cells, n++) =
        i < static_cast<int>(m.rowlabels.size()) ? m.rowlabels[i] : "Row" + std::to_string(i + 1);
    for (int j = 0; j < m.cols; ++j)
      format_number(m.data[static_cast<size_t>(i) * m.cols + j], formats[j], new_line(cells, n++));
  }
  std::vector<size_t> &w = s.w;
  w.assign(nc, 0);
  for (size_t k = 0; k < n; ++k) w[k % nc] = std::max(w[k % nc], cells[k].size());
  size_t nl = 0;
  // The title names what the columns are: a spanning header over them, wide enough to hold it.
  if (!m.title.empty() && m.title != m.label && m.cols > 0) {
    size_t width = 0;
    for (size_t c = 1; c < w.size(); ++c) width += w[c] + (c > 1 ? kGap : 0);
    if (m.title.size() + 2 > width) {
      w.back() += m.title.size() + 2 - width;
      width = m.title.size() + 2;
    }
    std::string &l = new_line(s.lines, nl++);
    l.append(w[0] + kGap, ' ');
    centre_to(l, " " + m.title + " ", width, '-');
  }
  for (size_t i = 0; i * nc < n; ++i) {
    std::string &l = new_line(s.lines, nl++);
    for (size_t c = 0; c < nc; ++c) {
      if (c) l.append(kGap, ' ');
      fit_to(l, cells[i * nc + c], w[c], c > 0);
    }
    if (i == 0) {
      std::string &rule = new_line(s.lines, nl++);
      for (size_t c = 0; c < w.size(); ++c) {
        if (c) rule.append(kGap, ' ');
        rule.append(w[c], '-');
      }
    }
  }
  out.line("");
  out.block(s.lines, nl);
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
  render(doc, cat, opt, &sink);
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
      if (printed(t, cat)) {
        TableLayout &L = out.scratch().layout;
        layout_table(t, cat, L);
        table(out, L);
        // A large table's cells are not kept for the next.
        if (L.cells.size() > kKeptCells) L = TableLayout();
      }
      break;
    }
    case Item::FactoidRef: factoid(out, doc.factoids[it.index]); break;
    case Item::NoteRef: {
      out.blank();
      std::vector<std::string> &lines = out.scratch().lines;
      const size_t n = wrap(doc.notes[it.index].text, static_cast<size_t>(out.ls()), lines);
      for (size_t k = 0; k < n; ++k) out.line(lines[k]);
      break;
    }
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
  if (!sink) return out.take();
  out.hand(*sink);
  return {};
}

std::string render_listing(const Document &doc, const Catalogue &cat, const RenderOptions &opt) {
  return ListingRenderer().add(doc, cat, opt);
}

}  // namespace stathost::output

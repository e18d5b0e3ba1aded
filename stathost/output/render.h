// Renderers of the output document:
//   render_listing  the text listing (LINESIZE columns, 132 by default)
//   render_html     one HTML report for the run, with a contents list built from the groups
//   render_json     one JSON object per line for every item of the document (tests, scripts)
//
// The document only grows during a run, so each renderer also comes as a class that renders
// the items added since its last call and keeps what the later items need (the listing's last
// line and title, the HTML contents list and body, the JSON group path): a run's step end
// renders only that step's items. rendered() counts the items rendered so far. mark() is where
// a render begins and restore() goes back to it (a render that ran out of memory, rendered again
// from there in outline): the renderer's place and what it keeps for the items after, not the
// text it has handed on.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "stathost/output/catalogue.h"
#include "stathost/output/document.h"

namespace stathost::output {

struct RenderOptions {
  int linesize = 132;
  std::string title = "Output";  // HTML page title
  // Where each graph is also written as an SVG file (graph_file_name within it), as the
  // listing and the JSON lines name it; "" when graphs are not written to files.
  std::string graph_dir;
  // Threads a graph's renderer may use for its points (SystemOptions::threads()).
  unsigned threads = 1;
  // Drawings of graphs of many rows already made for their files in this render, by the
  // graph's index: the reports take them from here instead of drawing them again.
  const std::map<size_t, std::string> *drawn = nullptr;
  // Only the outline: the steps' headings, titles, BY lines, groups and the log, without the
  // tables, notes, matrices and graphs (what stands for a step's output that could not be
  // rendered for want of memory).
  bool outline = false;
};

// An item that an outline leaves out.
inline bool left_out(const Item &it, const RenderOptions &opt) {
  return opt.outline &&
         (it.kind == Item::TableRef || it.kind == Item::FactoidRef || it.kind == Item::NoteRef ||
          it.kind == Item::MatrixRef || it.kind == Item::GraphRef);
}

// The listing: add() returns the text of the items added since the last call.
class ListingRenderer {
public:
  ListingRenderer();
  ~ListingRenderer();
  ListingRenderer(ListingRenderer &&) noexcept;
  ListingRenderer &operator=(ListingRenderer &&) noexcept;
  std::string add(const Document &doc, const Catalogue &cat, const RenderOptions &opt);
  // The same text handed to SINK in pieces as it is rendered (a large table is never held whole).
  using Sink = std::function<void(const std::string &)>;
  void add(const Document &doc, const Catalogue &cat, const RenderOptions &opt, const Sink &sink);
  size_t rendered() const;
  struct Mark {
    size_t next = 0;
    int step = -1;
    std::string title;
    bool any = false, last_blank = true;
  };
  Mark mark() const;
  void restore(Mark m) noexcept;

private:
  std::string render(const Document &doc, const Catalogue &cat, const RenderOptions &opt, const Sink *sink);
  struct State;
  std::unique_ptr<State> s_;
};

// The HTML report: add() renders the new items into the contents list and the body; page()
// is the whole page so far (open groups closed). Each step is a section headed by the step's
// heading, each BY group a section within it headed by its BY line, and the module's groups
// sections within that; the contents list nests the same way. The log's warnings and errors
// stand where they were written, among the objects. Each inline graph's ids are its own
// (prefixed with the graph's id in the page).
class HtmlRenderer {
  // What is open in the contents list and the body, outermost first: a step, a BY group, the
  // module's groups.
  enum class Level { Step, ByGroup, Group };

public:
  using Sink = std::function<void(const std::string &)>;
  // With a sink, the body goes to SINK in pieces as it is rendered instead of into the body
  // (a large table's rows never stand as text at once); the contents list stays.
  void add(const Document &doc, const Catalogue &cat, const RenderOptions &opt, const Sink &sink = nullptr);
  std::string page(const RenderOptions &opt) const;
  size_t rendered() const { return next_; }
  struct Mark {
    size_t next = 0, toc = 0, body = 0;
    std::vector<Level> open;
  };
  Mark mark() const { return {next_, toc_.size(), body_.size(), open_}; }
  void restore(Mark m) noexcept {
    next_ = m.next;
    toc_.resize(m.toc);
    body_.resize(m.body);
    open_ = std::move(m.open);
  }
  // The page in its parts, for a writer that keeps the contents list and the body elsewhere:
  // head() + contents + middle() + body + tail() is page(). take_toc() and take_body() hand
  // out the parts added since they were last taken.
  std::string head(const RenderOptions &opt) const;
  std::string middle() const;
  std::string tail() const;
  std::string take_toc() { return std::exchange(toc_, {}); }
  std::string take_body() { return std::exchange(body_, {}); }

private:
  void open(Level l, const std::string &toc, const std::string &body);
  void close();
  void item(const Document &doc, const Catalogue &cat, const RenderOptions &opt, size_t k,
            const std::function<void()> &flush);
  size_t next_ = 0;
  std::string toc_, body_;
  std::vector<Level> open_;
};

// The JSON lines: add() appends the new items' lines to text(); with a sink, the text goes to
// the sink in pieces as it is rendered instead (a large table's line is never held whole).
class JsonRenderer {
public:
  using Sink = std::function<void(const std::string &)>;
  void add(const Document &doc, const RenderOptions &opt, const Sink &sink = nullptr);
  const std::string &text() const { return out_; }
  size_t rendered() const { return next_; }
  struct Mark {
    size_t next = 0, out = 0;
    std::vector<std::string> path;
  };
  Mark mark() const { return {next_, out_.size(), path_}; }
  void restore(Mark m) noexcept {
    next_ = m.next;
    out_.resize(m.out);
    path_ = std::move(m.path);
  }
  // The lines added since they were last taken (for a writer that keeps them elsewhere).
  std::string take_text() { return std::exchange(out_, {}); }

private:
  size_t next_ = 0;
  std::string out_;
  std::vector<std::string> path_;
};

std::string render_listing(const Document &doc, const Catalogue &cat,
                           const RenderOptions &opt = {});
std::string render_html(const Document &doc, const Catalogue &cat, const RenderOptions &opt = {});
std::string render_json(const Document &doc, const RenderOptions &opt = {});

// The path of graph INDEX's file as the reports name it ("" when it has none).
std::string graph_file_path(const Document &doc, size_t index, const RenderOptions &opt);

// A table is printed unless it is data for graphs or was bound while printing of data objects
// was suspended, or its template is a data template.
bool printed(const Table &t, const Catalogue &cat);

}  // namespace stathost::output

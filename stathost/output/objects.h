// The host's output objects: the output root, the output manager, tables and data objects,
// factoids, groups, collections and bound outputs, each a ZOutHandle whose class records
// (host/zobj.h) answer the method numbers the module calls. What they receive is recorded in a
// Document, which the renderers turn into the listing, the HTML report and the JSON lines.
//
// Class chain (methods by number):
//   object      299 close, 316 properties, 318 data bind, 323 data commit; attribute entry
//               (code 1 set, code 2 query) and release entry (code 4) at the class record
//   data        <- object: 338 column, 298 columns end, 329 row emit, 60329 rows emit (a piece
//               of rows, column by column)
//   factoid     <- object: 164 item
//   collection  <- object: 164 item, 175 child find
//   group       <- object: 147 open, 300 group open
//   manager     <- group: 358 note, 388 matrix, 422 bind, 428 release, 2826 graph, 286 data
//               link, 435, 439, 451, 494, 708, 2385, 4966, 4968
//   root        <- object: 147 open (the manager, collections)
//   bound       <- object (bound outputs; answers only the object methods)
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/zobj.h"
#include "stathost/output/catalogue.h"
#include "stathost/output/document.h"
#include "stathost/output/rowsappender.h"

namespace stathost::output {

// Failure statuses of the host's output methods (facility 0x1f800). Code 53 is the one status
// that the module's status check lets pass.
enum : uint32_t {
  kStatusBadObject = 0x8001F801u,    // the method does not apply to this object or its state
  kStatusMissingAttr = 0x8001F802u,  // a required attribute is missing
  kStatusBadAttr = 0x8001F803u,      // an attribute has a type the method cannot take
  kStatusNoData = 0x8001F804u,       // no data object or data set answers the request
  kStatusTolerated = 0x8001F835u,    // facility 0x1f800, code 53
};

// What the output system needs from the rest of the host.
struct OutputHooks {
  // Text of a host string (type 66 values); nullopt when the value is not a host string.
  std::function<std::optional<std::string>(uint64_t)> string_text;
  // Warnings and notes for the log.
  std::function<void(const std::string &)> warning;
  // Data sets (method 708 and data binds): open a finished data object as a host data set
  // (returns its handle, 0 when none can be made); hand it back; write a data object to the
  // data set registered for it with method 286 (LINK is key 307's value).
  std::function<uint64_t(const Table &)> dataset_open;
  std::function<void(uint64_t)> dataset_close;
  std::function<bool(const Table &, uint64_t link)> dataset_write;
};

struct HostObject;

class OutputSystem {
public:
  OutputSystem(const Catalogue &catalogue, OutputHooks hooks);
  ~OutputSystem();
  OutputSystem(const OutputSystem &) = delete;
  OutputSystem &operator=(const OutputSystem &) = delete;

  // The step's output root (handed to the module through the statement run).
  ZOutHandle *root();

  // Run state set by the host. With INFO the step's heading begins its output.
  void begin_step(int step_number, const StepInfo *info = nullptr);
  // Where the log's warnings and errors written since the last call come from, in order: each
  // object added comes after them, so that the report shows them beside the output they came
  // with. Those written after a step's last object (its end among them) join the document with
  // the next object, the next step's heading, in one block at the end of the step; take_log()
  // adds them at the end of the run.
  void set_log_source(std::function<std::vector<LogLine>()> fn) { log_source_ = std::move(fn); }
  void take_log();
  void set_by_line(const std::string &text);  // "" clears it
  void set_statgraphics(bool on) { statgraphics_ = on; }
  // Threads the step may use: with more than one, a graph's data rows handed over a piece at a
  // time are appended to their table on threads of their own while the module goes on.
  void set_threads(unsigned n) {
    threads_ = n;
    appender_.set_threads(n > 1 ? n - 1 : 1);
  }
  bool statgraphics() const { return statgraphics_; }

  // Closes whatever the module left open (groups, bound outputs) at the end of a step.
  void end_step();
  // After a step has ended and its output has been rendered: lets go of the step's objects (all
  // but the root; their handles are the step's) and of the document's objects, whose numbers
  // later objects go on from. A run's memory so stays flat over its steps.
  void release_rendered();
  // The same between the BY groups of a step, so that its memory stays flat over its groups:
  // settled() says whether the document can no longer change (no data object bound, no factoid
  // open); once it is rendered, release_groups() lets go of it and of the objects opened in the
  // groups before (their handles are the group's), keeping those the module still holds: the
  // manager, open groups, bound outputs not released, and objects opened before the first group.
  bool settled() const;
  void release_groups();
  // The objects held (the root included).
  size_t object_count() const { return objects_.size(); }

  const Document &document() const {
    settle();
    return doc_;
  }
  Document &document() {
    settle();
    return doc_;
  }
  // A finished device graph joins the document in output order.
  void add_graph(Graph g);
  // The same with data of its own (data for graphs, not printed): each table joins the document
  // before the graph, which lists them.
  void add_graph(Graph g, std::vector<Table> data);
  // Graphics destinations that method 2385 lists (none unless set: device graphics off).
  void set_graphics_destinations(std::vector<std::string> names) { gfx_names_ = std::move(names); }
  // Graphs registered with the document by method 4966: per destination its name, the entry
  // names of its graphs in order and the catalog of each ("LIBREF.CATALOG", or "CATALOG"
  // without a library reference).
  struct RegisteredDestination {
    std::string name;
    std::vector<std::string> entries, catalogs;
  };
  using Registered = std::vector<RegisteredDestination>;
  const Registered &registered() const { return registered_; }
  // The BY line of the current BY group (empty without BY groups).
  const std::string &by_line() const { return byline_; }
  const Catalogue &catalogue() const { return cat_; }
  OutputHooks &hooks() { return hooks_; }

  // Class records, for tests that dispatch through them.
  ZOutClass *class_of(const char *name);

  // Method implementation (called through the class records).
  int32_t dispatch(HostObject *o, uint32_t id, uint64_t n, ZOutAttr *a);
  int32_t attr_entry(HostObject *o, uint32_t code, uint64_t n, ZOutAttr *a);
  int32_t release_entry(HostObject *o);

private:
  struct ClassRec;
  ZOutClass *make_class(const char *name, ZOutClass *parent, std::vector<uint32_t> ids);
  HostObject *make_object(const char *cls, int kind);

  std::string str(const ZOutAttr &a) const;
  Value value(const ZOutAttr &a) const;
  void warn(const std::string &text) const;
  void pairs(uint64_t n, const ZOutAttr *a, NamedValues &out) const;
  bool known_template(const std::string &path, const char *what, const std::string &name) const;
  void add_item(Item it);
  void group_close(HostObject *g);
  Table &bound_table(HostObject *o);
  // A data object's definition lent to the table of its last bind comes back (see bind).
  void reclaim(HostObject *o);
  // The columns of a data object: its bound table's while bound, else its definition's.
  const std::vector<Column> &columns_of(HostObject *o);
  // Bound output B let go of: its data object is unbound and its table gets no more rows.
  void release_bound(HostObject *b);

  int32_t open(HostObject *parent, uint64_t n, ZOutAttr *a);
  int32_t column(HostObject *o, uint64_t n, ZOutAttr *a);
  int32_t properties(HostObject *o, uint64_t n, ZOutAttr *a);
  int32_t row_emit(HostObject *o);
  int32_t rows_emit(HostObject *o, uint64_t n, ZOutAttr *a);
  CellRef read_cell(const Column &c, const void *p, std::string &text) const;
  int32_t bind(uint64_t n, ZOutAttr *a);
  int32_t release(uint64_t n, ZOutAttr *a);
  int32_t factoid_add(HostObject *o, uint64_t n, ZOutAttr *a);
  int32_t child_find(HostObject *o, uint64_t n, ZOutAttr *a);
  int32_t note(uint64_t n, ZOutAttr *a);
  int32_t matrix(uint64_t n, ZOutAttr *a);
  int32_t group_open(uint64_t n, ZOutAttr *a);
  int32_t graph(uint64_t n, ZOutAttr *a);
  int32_t method439(uint64_t n, ZOutAttr *a);
  int32_t method708(uint64_t n, ZOutAttr *a);
  int32_t gfx_destinations(uint64_t n, ZOutAttr *a);
  int32_t gfx_release(uint64_t n, ZOutAttr *a);
  int32_t gfx_register(uint64_t n, ZOutAttr *a);
  // Every row handed over is in its table (rows being appended on their thread are waited for);
  // a failure there is kept for the module's next call.
  void settle() const { appender_.wait(); }
  struct DestStore;
  std::vector<std::string> gfx_names_;
  std::vector<std::unique_ptr<DestStore>> gfx_lists_;
  Registered registered_;

  const Catalogue &cat_;
  OutputHooks hooks_;
  std::function<std::vector<LogLine>()> log_source_;
  Document doc_;
  std::deque<ZOutEntry> entries_;
  std::deque<ZOutMethod> methods_;
  std::deque<std::vector<ZOutEntry *>> buckets_;
  std::deque<ZOutClass> classes_;
  std::vector<std::pair<std::string, ZOutClass *>> class_names_;
  std::array<ZOutClass *, 8> class_by_kind_{};  // the class of each kind of object, once made
  std::vector<std::unique_ptr<HostObject>> objects_;
  HostObject *root_ = nullptr;
  HostObject *manager_ = nullptr;
  std::vector<HostObject *> groups_;  // open groups, innermost last
  std::vector<std::pair<std::string, uint64_t>> links_;  // method 286: name -> key 307 value
  int step_ = 0;
  int by_group_ = 0;   // BY groups begun in the step (set_by_line)
  bool statgraphics_ = true;
  bool suspend_data_ = false;  // method 451 "DS": data objects bound now are not printed
  std::string byline_;
  std::string title_;
  std::vector<CellRef> cellbuf_;     // the row being emitted
  std::vector<double> numbuf_;       // the same when it is all numbers
  std::vector<std::string> textbuf_; // its host strings
  std::vector<StridedCells> strided_;  // a piece of rows: where each column's numbers lie
  unsigned threads_ = 1;
  // Last, so that it is done with its table before the tables go.
  mutable RowsAppender appender_;
};

}  // namespace stathost::output

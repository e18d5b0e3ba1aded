// The output document of a run: every object the module hands over, in the order it reaches
// the output, with the groups that enclose them. The renderers (listing, HTML, JSON lines) read
// it; the object system (objects.h) writes it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "stathost/output/rows.h"
#include "stathost/output/value.h"

namespace stathost::output {

using NamedValues = std::vector<std::pair<std::string, Value>>;

struct Column {
  std::string name, label, tcolumn;  // tcolumn: template column (key 339)
  int type = 5;                      // 3, 4 integer; 5 double; 6 fixed text; 66 host string
  int width = 0;                     // key 272 (0: not given)
  int decimals = -1;                 // key 270 (-1: not given; 99 formatter's choice)
  int textlen = 0;                   // key 289
  NamedValues attrs;                 // column attributes (spans, spane, Id, LabelWidth, ...)
  uint64_t storage = 0;              // bound storage (key 285)
};

// A table or data object.
struct Table {
  std::string name, label, path, footnote;
  std::vector<Column> columns;
  Rows rows;
  NamedValues props;      // method 316 properties, in order
  NamedValues dynvars;    // 311/287 pairs given on the template bind
  NamedValues options;    // integer options given on open, close and own attribute entry
  std::string datalink;   // name under which the data object is known (key 784 on bind)
  bool graphdata = false; // bound as data for graphs (key 2640): not printed
  bool hidden = false;    // bound while printing of data objects was suspended (method 451)
  bool unknown = false;   // template not in the catalogue: rendered generically
};

struct FactoidItem {
  std::string label;
  Value value;
  int decimals = -1;
  bool continuation = false;  // key 376 = 2: continues the previous item's line
};

struct Factoid {
  std::string name, label, rowlabel, path;
  std::vector<FactoidItem> items;
  bool unknown = false;
};

struct Note {
  std::string text;
  char just = 'l';
};

struct Matrix {
  std::string path, name, label, kind, rowheader, title;
  int rows = 0, cols = 0;
  std::vector<double> data;  // rows x cols, row-major (unpacked)
  std::vector<std::string> rowlabels, collabels;
  NamedValues options;
  bool unknown = false;
};

struct Graph {
  std::string name, label, description, path;
  std::string byline;     // the BY line of the group it shows ("" without BY groups)
  std::vector<int> data;  // indices into Document::tables of its data objects
  NamedValues dynvars;    // dynamic variables in order (174 ones included)
  bool unknown = false;
  std::string svg;        // a device graph: its finished drawing (no template)
};

// A step of the program, as its heading shows it.
struct StepInfo {
  int number = 0;          // 1-based, in the run
  std::string procedure;   // upper case
  std::string file;        // the program file, as the command line names it
  int line = 0;            // of the procedure statement
  std::string dataset;     // DATA= as LIB.MEMBER ("" when the statement has none)
};
// "Step 2: VELMORA at line 11 of weibull.prg, data set WORK.motors".
std::string step_heading(const StepInfo &s);

// Warnings and errors of the log, and the notes that name a remedy or lost rows, shown in the
// report beside the output they came with.
struct LogLine {
  char severity = 'W';   // 'N' note, 'W' warning, 'E' error
  std::string text;      // without the severity word; may hold several lines
  int step = 0;          // the step it was logged in (0: outside every step)
};
struct LogBlock {
  std::vector<LogLine> lines;
};

// One entry of the document, in output order.
struct Item {
  enum Kind { Title, ByLine, GroupBegin, GroupEnd, TableRef, FactoidRef, NoteRef, MatrixRef,
              GraphRef, StepBegin, LogRef } kind;
  int index = -1;        // into the matching vector of the document (StepBegin: steps, LogRef: logs)
  std::string text;      // Title and ByLine text; GroupBegin name
  std::string label;     // GroupBegin label
  int step = 0;          // step number of the run (LogRef: 0 for lines logged outside a step)
};

// The objects of one kind in a run, by their number in the run. Once rendered, the objects
// before a number can be let go of (a long run's memory stays flat): size() still counts every
// object added and the numbers stay those of the run, but only [first(), size()) is held, and
// iterating goes over those.
template <class T> class Kept {
public:
  size_t size() const { return base_ + v_.size(); }
  bool empty() const { return size() == 0; }
  size_t first() const { return base_; }
  bool held(size_t i) const { return i >= base_ && i < size(); }
  T &operator[](size_t i) { return v_[i - base_]; }
  const T &operator[](size_t i) const { return v_[i - base_]; }
  // Checked: std::out_of_range for a number not held.
  const T &at(size_t i) const {
    if (!held(i)) throw std::out_of_range("output object not held");
    return v_[i - base_];
  }
  T &back() { return v_.back(); }
  const T &back() const { return v_.back(); }
  void push_back(T x) { v_.push_back(std::move(x)); }
  template <class... A> T &emplace_back(A &&...a) { return v_.emplace_back(std::forward<A>(a)...); }
  typename std::vector<T>::iterator begin() { return v_.begin(); }
  typename std::vector<T>::iterator end() { return v_.end(); }
  typename std::vector<T>::const_iterator begin() const { return v_.begin(); }
  typename std::vector<T>::const_iterator end() const { return v_.end(); }
  // Lets go of every object held (the storage stays for the next step's).
  void release() {
    base_ += v_.size();
    v_.clear();
  }

private:
  size_t base_ = 0;
  std::vector<T> v_;
};

struct Document {
  Kept<Item> items;
  Kept<Table> tables;
  Kept<Factoid> factoids;
  Kept<Note> notes;
  Kept<Matrix> matrices;
  Kept<Graph> graphs;
  Kept<StepInfo> steps;
  Kept<LogBlock> logs;
  std::set<std::string> released_device_graphs;   // names of device graphs let go of

  // Lets go of every object (each rendered): the numbers of later ones go on from these.
  void release() {
    for (const Graph &g : graphs)
      if (g.path == "device") released_device_graphs.insert(g.name);
    items.release();
    tables.release();
    factoids.release();
    notes.release();
    matrices.release();
    graphs.release();
    steps.release();
    logs.release();
  }
};

}  // namespace stathost::output

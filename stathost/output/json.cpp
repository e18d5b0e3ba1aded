// The JSON-lines dump: one object per line for every item of the document, keys in a fixed
// order. Numbers are JSON numbers; a missing value is {"missing": CODE} with CODE "." for the
// ordinary missing value, the letter of .A-.Z, "_" for ._ and "" for the not-applicable value.
//
//   {"item":"step","step":1,"path":[],"number":1,"procedure":"VELMORA","file":"x.prg","line":3,
//    "dataset":"WORK.motors","text":"Step 1: VELMORA at line 3 of x.prg, data set WORK.motors"}
//   {"item":"log","step":1,"path":[..],"lines":[{"severity":"WARNING","text":".."}]}
//    (the log's warnings and errors written before the next item, with the notes that name a
//    remedy or lost rows, severity NOTE; step 0 outside every step)
//   {"item":"title","step":1,"kind":"procedure","text":"..."}
//   {"item":"byline","step":1,"text":"..."}
//   {"item":"group","step":1,"name":"...","label":"...","path":["Model"]}
//   {"item":"endgroup","step":1,"path":[]}
//   {"item":"table","step":1,"path":[...],"index":..,"name":..,"label":..,"template":..,
//    "graphdata":..,"hidden":..,"unknown":..,"footnote":..,"datalink":..,
//    "columns":[{"name","label","type","template_column","width","decimals","length",
//    "attributes"}],"properties":{..},"dynamic":{..},"options":{..},"rows":[[..]]}
//   {"item":"factoid","step":1,"path":[..],"name","label","rowlabel","template","unknown",
//    "items":[{"label","value","decimals","continuation"}]}
//   {"item":"note","step":1,"path":[..],"text":..,"justify":"l"}
//   {"item":"matrix","step":1,"path":[..],"name","label","template","unknown","kind","title",
//    "rowheader","rows","columns","rowlabels","columnlabels","options","data":[[..]]}
//   {"item":"graph","step":1,"path":[..],"name","label","description","template","unknown","byline",
//    "data":[table indices],"dynamic":{..},"file":".."}  (file only for a graph written as SVG)
#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "stathost/output/format.h"
#include "stathost/output/render.h"

namespace stathost::output {

using ojson = nlohmann::ordered_json;

// Every line is written straight into the output text, never made as a JSON value first: the
// library's destructor of an array or object allocates (it flattens the children onto a heap
// stack), and an allocation that fails there ends the program instead of the render. The library
// is used only for what holds no children: escaping one string and writing one double.

namespace {

// The severity of a report line as the log writes it.
const char *severity_word(char severity) {
  return severity == 'E' ? "ERROR" : severity == 'N' ? "NOTE" : "WARNING";
}

// Text the library writes as it is between quotes.
bool needs_no_escape(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
}

// Appends S as a JSON string, escaped as the library escapes it (text that is not UTF-8 mended
// with U+FFFD), without the reports' cleaning: the names of named values.
void escaped_to(std::string &out, std::string_view s) {
  if (needs_no_escape(s)) {
    out += '"';
    out += s;
    out += '"';
  } else {
    out += ojson(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

// Appends S as a JSON string as the reports show it (report_text), escaped.
void text_to(std::string &out, std::string_view s) {
  if (needs_no_escape(s) || report_text_plain(s))
    escaped_to(out, s);
  else
    escaped_to(out, report_text(s));
}

void integer_to(std::string &out, int64_t i) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, static_cast<size_t>(end - buf));
}

// A number: the library's own round-trip form, as its dump writes it (its digits are not always
// the fewest that read back the same, as std::to_chars gives them: 7.46048 is 7.4604799999999996
// there); a missing value {"missing": CODE}; any other value that is not finite null.
void number_to(std::string &out, double d) {
  if (const char *m = missing_text(d)) {
    out += "{\"missing\":\"";  // plain letters and signs: nothing to escape
    out += m;
    out += "\"}";
  } else if (!std::isfinite(d)) {
    out += "null";
  } else {
    out += ojson(d).dump();
  }
}

// Appends V's JSON text to OUT.
void value_to(std::string &out, const Value &v) {
  switch (v.kind) {
  case Value::None: out += "null"; return;
  case Value::Int: integer_to(out, v.i); return;
  case Value::Double: number_to(out, v.d); return;
  case Value::Bool: out += v.i != 0 ? "true" : "false"; return;
  case Value::Char:
  case Value::Text: text_to(out, v.s); return;
  }
  out += "null";
}

// The named values as one object, keys in the order they first come; a name given again keeps
// its first place and takes the last value (as an ordered map's operator[] has it).
void named_to(std::string &out, const NamedValues &nv) {
  out += '{';
  bool first = true;
  for (size_t i = 0; i < nv.size(); ++i) {
    const std::string &name = nv[i].first;
    auto same = [&](const auto &e) { return e.first == name; };
    if (std::any_of(nv.begin(), nv.begin() + static_cast<std::ptrdiff_t>(i), same)) continue;
    const auto last = std::find_if(nv.rbegin(), nv.rend(), same);
    if (!first) out += ',';
    first = false;
    escaped_to(out, name);
    out += ':';
    value_to(out, last->second);
  }
  out += '}';
}

// Appends ROWS arrays in an array: row R of WIDTH(R) cells, cell (R, C) written by CELL(out, R,
// C); DONE() after each row.
template <class Width, class Cell, class Done>
void grid_to(std::string &out, size_t rows, Width width, Cell cell, Done done) {
  out += '[';
  for (size_t r = 0; r < rows; ++r) {
    out += r ? ",[" : "[";
    for (size_t c = 0, w = width(r); c < w; ++c) {
      if (c) out += ',';
      cell(out, r, c);
    }
    out += ']';
    done();
  }
  out += ']';
}

// One JSON object being written to the end of a text, its keys plain words.
class Object {
public:
  explicit Object(std::string &out) : out_(out) { out_ += '{'; }
  // Starts the member KEY and returns the text its value goes to.
  std::string &key(const char *key) {
    out_ += first_ ? "\"" : ",\"";
    first_ = false;
    out_ += key;
    out_ += "\":";
    return out_;
  }
  Object &text(const char *k, std::string_view v) { return text_to(key(k), v), *this; }
  Object &integer(const char *k, int64_t v) { return integer_to(key(k), v), *this; }
  Object &boolean(const char *k, bool v) { return key(k) += v ? "true" : "false", *this; }
  Object &value(const char *k, const Value &v) { return value_to(key(k), v), *this; }
  Object &named(const char *k, const NamedValues &v) { return named_to(key(k), v), *this; }
  Object &texts(const char *k, const std::vector<std::string> &v) {
    return list(k, v, [](std::string &o, const std::string &s) { text_to(o, s); });
  }
  // The member K, an array of the elements of V each written by PUT(out, element).
  template <class V, class Put>
  Object &list(const char *k, const V &v, Put put) {
    std::string &o = key(k);
    o += '[';
    bool first = true;
    for (const auto &e : v) {
      if (!first) o += ',';
      first = false;
      put(o, e);
    }
    o += ']';
    return *this;
  }
  void end() { out_ += '}'; }

private:
  std::string &out_;
  bool first_ = true;
};

}  // namespace

void JsonRenderer::add(const Document &doc, const RenderOptions &opt, const Sink &sink) {
  constexpr size_t kPiece = size_t(1) << 20;
  std::string &out = out_;
  size_t line = 0;  // where the item being rendered began in OUT (0 once part of it went out)
  auto flush = [&] {
    if (sink && out.size() >= kPiece) {
      sink(out);
      out.clear();
      line = 0;
    }
  };
  std::vector<std::string> &path = path_;
  // Renders IT, one line.
  auto item = [&](const Item &it) {
    if (it.kind == Item::GroupBegin) path.push_back(it.text);
    if (it.kind == Item::GroupEnd && !path.empty()) path.pop_back();
    Object j(out);
    auto common = [&](const char *kind) {
      j.text("item", kind).integer("step", it.step).texts("path", path);
    };
    switch (it.kind) {
    case Item::StepBegin: {
      const StepInfo &st = doc.steps[it.index];
      common("step");
      j.integer("number", st.number).text("procedure", st.procedure).text("file", st.file);
      j.integer("line", st.line).text("dataset", st.dataset).text("text", step_heading(st));
      break;
    }
    case Item::LogRef:
      common("log");
      j.list("lines", doc.logs[it.index].lines, [](std::string &o, const LogLine &l) {
        Object(o).text("severity", severity_word(l.severity)).text("text", l.text).end();
      });
      break;
    case Item::Title:
      common("title");
      j.text("kind", it.label).text("text", it.text);
      break;
    case Item::ByLine:
      common("byline");
      j.text("text", it.text);
      break;
    case Item::GroupBegin:
      common("group");
      j.text("name", it.text).text("label", it.label);
      break;
    case Item::GroupEnd: common("endgroup"); break;
    case Item::TableRef: {
      const Table &t = doc.tables[it.index];
      common("table");
      j.integer("index", it.index)
          .text("name", t.name)
          .text("label", t.label)
          .text("template", t.path);
      j.boolean("graphdata", t.graphdata).boolean("hidden", t.hidden).boolean("unknown", t.unknown);
      j.text("footnote", t.footnote).text("datalink", t.datalink);
      j.list("columns", t.columns, [](std::string &o, const Column &c) {
        Object(o)
            .text("name", c.name)
            .text("label", c.label)
            .integer("type", c.type)
            .text("template_column", c.tcolumn)
            .integer("width", c.width)
            .integer("decimals", c.decimals)
            .integer("length", c.textlen)
            .named("attributes", c.attrs)
            .end();
      });
      j.named("properties", t.props).named("dynamic", t.dynvars).named("options", t.options);
      // The rows last, written one by one (a large table's line is never held whole).
      grid_to(
          j.key("rows"), t.rows.size(), [&](size_t r) { return t.rows.width(r); },
          [&](std::string &o, size_t r, size_t c) { value_to(o, t.rows.cell(r, c)); }, flush);
      out += "}\n";
      return;
    }
    case Item::FactoidRef: {
      const Factoid &f = doc.factoids[it.index];
      common("factoid");
      j.text("name", f.name)
          .text("label", f.label)
          .text("rowlabel", f.rowlabel)
          .text("template", f.path);
      j.boolean("unknown", f.unknown);
      j.list("items", f.items, [](std::string &o, const FactoidItem &x) {
        Object(o)
            .text("label", x.label)
            .value("value", x.value)
            .integer("decimals", x.decimals)
            .boolean("continuation", x.continuation)
            .end();
      });
      break;
    }
    case Item::NoteRef:
      common("note");
      j.text("text", doc.notes[it.index].text)
          .text("justify", std::string_view(&doc.notes[it.index].just, 1));
      break;
    case Item::MatrixRef: {
      const Matrix &m = doc.matrices[it.index];
      common("matrix");
      j.text("name", m.name)
          .text("label", m.label)
          .text("template", m.path)
          .boolean("unknown", m.unknown);
      j.text("kind", m.kind).text("title", m.title).text("rowheader", m.rowheader);
      j.integer("rows", m.rows).integer("columns", m.cols);
      j.texts("rowlabels", m.rowlabels)
          .texts("columnlabels", m.collabels)
          .named("options", m.options);
      const auto cols = static_cast<size_t>(std::max(m.cols, 0));
      grid_to(
          j.key("data"), static_cast<size_t>(std::max(m.rows, 0)), [&](size_t) { return cols; },
          [&](std::string &o, size_t r, size_t c) { number_to(o, m.data[r * cols + c]); }, [] {});
      break;
    }
    case Item::GraphRef: {
      const Graph &g = doc.graphs[it.index];
      common("graph");
      j.text("name", g.name).text("label", g.label).text("description", g.description);
      j.text("template", g.path).boolean("unknown", g.unknown).text("byline", g.byline);
      j.list("data", g.data, [](std::string &o, int d) { integer_to(o, d); });
      j.named("dynamic", g.dynvars);
      if (std::string f = graph_file_path(doc, static_cast<size_t>(it.index), opt); !f.empty())
        j.text("file", f);
      break;
    }
    }
    j.end();
    out += '\n';
    flush();
  };
  // Items let go of unrendered (a render that ran out of memory) are passed over.
  for (next_ = std::max(next_, doc.items.first()); next_ < doc.items.size(); ++next_) {
    const Item &it = doc.items[next_];
    if (left_out(it, opt)) continue;
    line = out.size();
    try {
      item(it);
    } catch (...) {
      out.resize(std::min(line, out.size()));  // no part of a line left behind a failed item
      throw;
    }
  }
  if (sink && !out.empty()) {
    sink(out);
    out.clear();
  }
}

std::string render_json(const Document &doc, const RenderOptions &opt) {
  JsonRenderer r;
  r.add(doc, opt);
  return r.text();
}

}  // namespace stathost::output

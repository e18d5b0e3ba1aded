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

namespace {

// The severity of a report line as the log writes it.
const char *severity_word(char severity) {
  return severity == 'E' ? "ERROR" : severity == 'N' ? "NOTE" : "WARNING";
}

ojson num(double d) {
  if (const char *m = missing_text(d)) return ojson{{"missing", m}};
  return d;
}

ojson val(const Value &v) {
  switch (v.kind) {
  case Value::None: return nullptr;
  case Value::Int: return v.i;
  case Value::Double: return num(v.d);
  case Value::Bool: return v.i != 0;
  case Value::Char:
  case Value::Text: return report_text(v.s);
  }
  return nullptr;
}

// Every text of J as the reports show it (report_text), in place.
void clean_texts(ojson &j) {
  if (j.is_string()) {
    if (const auto &s = j.get_ref<const std::string &>(); !report_text_plain(s)) j = report_text(s);
  } else if (j.is_structured()) {
    for (auto &e : j) clean_texts(e);
  }
}

std::string dump(ojson j) {
  clean_texts(j);
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Appends V's JSON text to OUT, as dump(val(V)) writes it, without making a JSON value (the
// rows of a large table): numbers by the library's own shortest round-trip form, text without
// escapes as it is, any other text through the library.
void value_to(std::string &out, const Value &v) {
  char buf[64];
  switch (v.kind) {
  case Value::None: out += "null"; return;
  case Value::Int: {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.i);
    out.append(buf, static_cast<size_t>(end - buf));
    return;
  }
  case Value::Double:
    if (const char *m = missing_text(v.d)) {
      out += "{\"missing\":\"";   // plain letters and signs: nothing to escape
      out += m;
      out += "\"}";
    } else if (!std::isfinite(v.d)) {
      out += "null";
    } else {
      out.append(buf, static_cast<size_t>(nlohmann::detail::to_chars(buf, buf + sizeof buf, v.d) - buf));
    }
    return;
  case Value::Bool: out += v.i != 0 ? "true" : "false"; return;
  case Value::Char:
  case Value::Text:
    if (std::all_of(v.s.begin(), v.s.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; })) {
      out += '"';
      out += v.s;
      out += '"';
    } else {
      out += dump(v.s);
    }
    return;
  }
  out += "null";
}

ojson named(const NamedValues &nv) {
  ojson o = ojson::object();
  for (const auto &[n, v] : nv) o[n] = val(v);
  return o;
}

}  // namespace

void JsonRenderer::add(const Document &doc, const RenderOptions &opt, const Sink &sink) {
  constexpr size_t kPiece = size_t(1) << 20;
  std::string &out = out_;
  auto flush = [&] {
    if (sink && out.size() >= kPiece) {
      sink(out);
      out.clear();
    }
  };
  std::vector<std::string> &path = path_;
  // Items let go of unrendered (a render that ran out of memory) are passed over.
  for (next_ = std::max(next_, doc.items.first()); next_ < doc.items.size(); ++next_) {
    const Item &it = doc.items[next_];
    if (left_out(it, opt)) continue;
    ojson j;
    auto common = [&](const char *kind) {
      j["item"] = kind;
      j["step"] = it.step;
      j["path"] = path;
    };
    switch (it.kind) {
    case Item::StepBegin: {
      const StepInfo &st = doc.steps[it.index];
      common("step");
      j["number"] = st.number;
      j["procedure"] = st.procedure;
      j["file"] = st.file;
      j["line"] = st.line;
      j["dataset"] = st.dataset;
      j["text"] = step_heading(st);
      break;
    }
    case Item::LogRef: {
      common("log");
      ojson lines = ojson::array();
      for (const LogLine &l : doc.logs[it.index].lines)
        lines.push_back(ojson{{"severity", severity_word(l.severity)}, {"text", l.text}});
      j["lines"] = lines;
      break;
    }
    case Item::Title:
      common("title");
      j["kind"] = it.label;
      j["text"] = it.text;
      break;
    case Item::ByLine:
      common("byline");
      j["text"] = it.text;
      break;
    case Item::GroupBegin:
      path.push_back(it.text);
      common("group");
      j["name"] = it.text;
      j["label"] = it.label;
      break;
    case Item::GroupEnd:
      if (!path.empty()) path.pop_back();
      common("endgroup");
      break;
    case Item::TableRef: {
      const Table &t = doc.tables[it.index];
      common("table");
      j["index"] = it.index;
      j["name"] = t.name;
      j["label"] = t.label;
      j["template"] = t.path;
      j["graphdata"] = t.graphdata;
      j["hidden"] = t.hidden;
      j["unknown"] = t.unknown;
      j["footnote"] = t.footnote;
      j["datalink"] = t.datalink;
      ojson cols = ojson::array();
      for (const Column &c : t.columns)
        cols.push_back(ojson{{"name", c.name}, {"label", c.label}, {"type", c.type},
                             {"template_column", c.tcolumn}, {"width", c.width},
                             {"decimals", c.decimals}, {"length", c.textlen},
                             {"attributes", named(c.attrs)}});
      j["columns"] = cols;
      j["properties"] = named(t.props);
      j["dynamic"] = named(t.dynvars);
      j["options"] = named(t.options);
      // The rows last, written one by one after the rest of the line ("rows":[ ... ]}).
      j["rows"] = ojson::array();
      std::string head = dump(std::move(j));
      out.append(head, 0, head.size() - 2);
      for (size_t r = 0; r < t.rows.size(); ++r) {
        out += r ? ",[" : "[";
        for (size_t c = 0, w = t.rows.width(r); c < w; ++c) {
          if (c) out += ',';
          value_to(out, t.rows.cell(r, c));
        }
        out += ']';
        flush();
      }
      out += "]}\n";
      continue;
    }
    case Item::FactoidRef: {
      const Factoid &f = doc.factoids[it.index];
      common("factoid");
      j["name"] = f.name;
      j["label"] = f.label;
      j["rowlabel"] = f.rowlabel;
      j["template"] = f.path;
      j["unknown"] = f.unknown;
      ojson items = ojson::array();
      for (const FactoidItem &x : f.items)
        items.push_back(ojson{{"label", x.label}, {"value", val(x.value)},
                              {"decimals", x.decimals}, {"continuation", x.continuation}});
      j["items"] = items;
      break;
    }
    case Item::NoteRef:
      common("note");
      j["text"] = doc.notes[it.index].text;
      j["justify"] = std::string(1, doc.notes[it.index].just);
      break;
    case Item::MatrixRef: {
      const Matrix &m = doc.matrices[it.index];
      common("matrix");
      j["name"] = m.name;
      j["label"] = m.label;
      j["template"] = m.path;
      j["unknown"] = m.unknown;
      j["kind"] = m.kind;
      j["title"] = m.title;
      j["rowheader"] = m.rowheader;
      j["rows"] = m.rows;
      j["columns"] = m.cols;
      j["rowlabels"] = m.rowlabels;
      j["columnlabels"] = m.collabels;
      j["options"] = named(m.options);
      ojson data = ojson::array();
      for (int r = 0; r < m.rows; ++r) {
        ojson row = ojson::array();
        for (int c = 0; c < m.cols; ++c) row.push_back(num(m.data[static_cast<size_t>(r) * m.cols + c]));
        data.push_back(row);
      }
      j["data"] = data;
      break;
    }
    case Item::GraphRef: {
      const Graph &g = doc.graphs[it.index];
      common("graph");
      j["name"] = g.name;
      j["label"] = g.label;
      j["description"] = g.description;
      j["template"] = g.path;
      j["unknown"] = g.unknown;
      j["byline"] = g.byline;
      j["data"] = g.data;
      j["dynamic"] = named(g.dynvars);
      if (std::string f = graph_file_path(doc, static_cast<size_t>(it.index), opt); !f.empty())
        j["file"] = f;
      break;
    }
    }
    out += dump(std::move(j));
    out += '\n';
    flush();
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

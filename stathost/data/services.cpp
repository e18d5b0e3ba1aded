// The data area's host services: input data sets read through BY groups, variable lists,
// formats, output data sets written when the step succeeds, record stores and the record
// engine, value sort, tree-to-list and the matrix sweep. Installed into the host by the area's
// install function; the services reach the host with Host::current(). Each new BY group's BY
// line goes to the output area, and the output area's finished data objects (the posterior
// sample) become data sets here: read as inputs, written to their output data sets.
//
// One file per family: services_input.cpp (readers, BY groups, variable lists),
// services_format.cpp, services_output.cpp, services_store.cpp (record stores and the record
// engine), services_sort.cpp (value sort, tree-to-list, sweep), services_objects.cpp (data
// objects as data sets) and services_temp.cpp (temporary data sets). This file keeps the area's
// state, the step end, LIBNAME and the handles of handles.h, and installs the families.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <memory>
#include <new>
#include <vector>

#include "host/zsvc_core.h"
#include "stathost/core/text.h"
#include "stathost/data/format.h"
#include "stathost/data/handles.h"
#include "stathost/data/services_state.h"

namespace stathost::data {

namespace svc {

Host &H() { return *Host::current(); }

namespace {
// The last host's data state, looked up once per thread: the services run once or more for
// every observation read, and the host's look-up of an area's state goes through a map keyed
// by type. A destroyed DataState raises the epoch, so a cached pointer is never used after it
// (not even by a new host that happens to lie at the same address).
std::atomic<uint64_t> g_state_epoch{0};
struct StateCache {
  Host *host = nullptr;
  DataState *state = nullptr;
  uint64_t epoch = 0;
};
thread_local StateCache t_state_cache;
}  // namespace

DataState::~DataState() { g_state_epoch.fetch_add(1, std::memory_order_relaxed); }

DataState &state(Host &h) {
  StateCache &c = t_state_cache;
  const uint64_t epoch = g_state_epoch.load(std::memory_order_relaxed);
  if (c.host == &h && c.epoch == epoch) return *c.state;
  DataState &s = h.state<DataState>();
  c = StateCache{&h, &s, epoch};
  if (!s.libs_bound) {
    s.libs_bound = true;
    for (const auto &[name, dir] : h.config().libs) {
      try {
        s.libs.bind(name, dir);
      } catch (const DataError &e) {
        h.issue(2, 5, name.c_str(), e.what());
      }
    }
  }
  return s;
}

namespace {
// Position of the last handle found, per thread: observation services look up the same reader
// and list for every observation. Checked against the vector before use, so exact.
struct FoundAt {
  const void *p = nullptr;
  size_t at = 0;
};
thread_local FoundAt t_input_at, t_list_at;

template <class V, class Addr> auto *find_handle(V &v, const void *p, FoundAt &c, Addr addr) {
  if (c.p == p && c.at < v.size() && addr(*v[c.at]) == p) return v[c.at].get();
  for (size_t i = 0; i < v.size(); ++i)
    if (addr(*v[i]) == p) {
      c = FoundAt{p, i};
      return v[i].get();
    }
  return static_cast<decltype(v[0].get())>(nullptr);
}
}  // namespace

InputHandle *input(void *p) {
  if (!p) return nullptr;
  return find_handle(state(H()).inputs, p, t_input_at, [](const InputHandle &i) -> const void * { return &i.reader; });
}

ListState *list_of(void *p) {
  return find_handle(state(H()).lists, p, t_list_at, [](const ListState &l) -> const void * { return &l.list; });
}

OutputHandle *output(void *p) {
  for (auto &o : state(H()).outputs)
    if (o.get() == p) return o.get();
  return nullptr;
}

StoreHandle *store(void *p) {
  for (auto &s : state(H()).stores)
    if (s.get() == p) return s.get();
  return nullptr;
}

[[noreturn]] void end_step(int code) {
  auto fn = reinterpret_cast<vxStepEnd_t>(H().service(vxStepEnd_V, vxStepEnd_S));
  fn(code, 0);
  throw StepEndException{code};
}

std::string name_of(const InputHandle *in) { return in->ds.libname + "." + in->ds.member; }

// The name rule of the step's data sets: the VALIDVARNAME option as it stands now.
void take_name_rule(Host &h) {
  state(h).libs.set_name_rule(name_rule(h.options().text("VALIDVARNAME").value_or("V7")));
}

void step_begin(Host &h) { take_name_rule(h); }

// A message that refuses a character variable (its arguments begin with the name as length and
// text) says which cell of the CSV file made the variable character. The name is most often the
// one of the variable's descriptor, which tells its data set exactly (the data set and an
// ANNOTATE= or INITIAL= data set may each have a character variable of that name); else the
// first data set with a character variable of that name is taken.
std::string text_cause(Host &h, const std::string &text, va_list args) {
  const int len = va_arg(args, int);
  const char *name = va_arg(args, const char *);
  if (!name || len < 0) return text;
  const std::string_view want(name, size_t(len));
  auto cell = [&](const DataSet &ds, size_t j) {
    return text + "\n" +
           h.messages().format(2, 12, ds.first_text[j].line, ds.path.c_str(),
                               visible_nul(ds.first_text[j].cell).c_str());
  };
  const auto &inputs = state(h).inputs;
  for (const auto &in : inputs) {
    const DataSet &ds = in->ds;
    for (size_t j = 0; j < ds.first_text.size() && j < ds.vars.size(); ++j)
      if (ds.vars[j].name.c_str() == name) return ds.first_text[j].line > 0 ? cell(ds, j) : text;
  }
  for (const auto &in : inputs) {
    const DataSet &ds = in->ds;
    for (size_t j = 0; j < ds.first_text.size() && j < ds.vars.size(); ++j)
      if (ds.first_text[j].line > 0 && names_equal(ds.vars[j].name, want)) return cell(ds, j);
  }
  return text;
}

void output_not_written(Host &h, OutputSpec &sp, const std::string &why) {
  if (sp.lost) return;
  sp.lost = true;
  h.issue(2, 3, sp.name.c_str(), why.c_str());
  h.output_lost();
}

// The return code of a step that lost an output data set: its data could not be stored.
constexpr int kOutputLostCode = 1008;

// Step end: output data sets are written when the step ends with 0, 1 or 4 (1: a BY group
// failed, and the others keep their rows); everything is released. A data set that could not
// be created or written makes the step fail (kOutputLostCode), after the others are written.
void step_end(Host &h, int rc) {
  DataState &s = state(h);
  // Released however the step's end goes on: a want of memory while a line below is said must
  // not leave this step's output names to refuse the next step's.
  struct Release {
    DataState &s;
    ~Release() {
      s.outputs.clear();
      s.specs.clear();
      s.lists.clear();
      s.inputs.clear();
      s.stores.clear();
    }
  } release{s};
  for (auto &o : s.outputs) {
    if (o->temporary) continue;  // temporary data sets are dropped with the step
    OutputSpec *sp = o->spec ? o->spec : o->objects_for;
    if (sp && sp->lost) {
      o->out->discard();
    } else if (rc == 0 || rc == 1 || rc == 4) {
      try {
        o->out->commit();
        h.issue(2, 4, o->name.c_str(), (long long)o->out->data().nobs, int(o->out->data().vars.size()));
        s.last_written = Libraries::parse_name(o->name).text();
      } catch (const DataError &e) {
        if (sp) output_not_written(h, *sp, e.what());
      } catch (const std::bad_alloc &e) {
        // Out of memory, as anywhere in a step: its message and 1016; the data set is named too.
        h.no_memory(e);
        h.raise_step_code(1016);
        if (sp) output_not_written(h, *sp, "there is not enough memory to write it");
      }
    } else {
      o->out->discard();
      h.issue(2, 8, o->name.c_str());
    }
  }
  for (const auto &sp : s.specs)
    if (sp->lost) h.raise_step_code(kOutputLostCode);
}

// LIBNAME name 'directory'; binds a library for the rest of the run.
bool run_libname(Host &h, const Statement &s) {
  const auto &tk = s.tokens;
  if (tk.size() != 3 || tk[1].kind != TokKind::Name || tk[2].kind != TokKind::String) {
    h.issue(2, 11, s.line, s.file().c_str());
    return false;
  }
  return bind_library(h, tk[1].text, tk[2].text);
}

}  // namespace svc

using namespace svc;

void install_data(Host &h) {
  state(h);
  h.add_global("LIBNAME", &run_libname);
  install_input_services(h);
  install_format_services(h);
  install_output_services(h);
  install_store_services(h);
  install_sort_services(h);
  install_temp_services(h);
  h.on_step_begin(&step_begin);
  h.add_message_context(174, 8, &text_cause);    // a character variable as a continuous effect
  h.add_message_context(174, 25, &text_cause);   // ... as a numeric member of a design variable
  h.add_message_context(325, 9462, &text_cause);  // ... as a response, bound, events or trials
  h.on_step_end(&step_end);
  Host *hp = &h;
  output::set_dataset_hooks(
      h, [hp](const output::Table &t) { return open_data_object(*hp, t); },
      [hp](uint64_t ds) { close_data_object(*hp, ds); },
      [hp](const output::Table &t, uint64_t link) { return write_data_object(*hp, t, link); });
  output::set_default_input(h, [hp] { return last_written(*hp); });
  h.add_command("describe", [](Host &host, const std::string &arg) { return describe(host, arg, std::cout); });
}

Libraries &libraries(Host &h) { return state(h).libs; }

const std::string &last_written(Host &h) { return state(h).last_written; }

bool bind_library(Host &h, std::string_view name, const std::filesystem::path &dir) {
  try {
    state(h).libs.bind(name, dir);
    return true;
  } catch (const DataError &e) {
    h.issue(2, 5, std::string(name).c_str(), e.reason().c_str());
    return false;
  }
}

ZDsReader *open_input(Host &h, std::string_view name) {
  DataState &s = state(h);
  auto in = std::make_unique<InputHandle>();
  // A large numeric file is read on as many threads as the system options allow procedures.
  try {
    in->threads = h.options().threads();
    in->ds = s.libs.open(name, true, in->threads);
    in->open_name = std::string(name);
  } catch (const DataError &e) {
    h.issue(2, 2, std::string(name).c_str(), e.what());
    return nullptr;
  }
  // A file that is not UTF-8 is noted once in the step, however often the step opens it.
  const DataSet &ds = in->ds;
  if (ds.not_utf8.line && std::none_of(s.inputs.begin(), s.inputs.end(), [&](const auto &other) {
        return other->ds.path == ds.path;
      })) {
    const std::string where =
        ds.path + (ds.not_utf8.variable.empty() ? " (the header)"
                                                : " (variable " + ds.not_utf8.variable + ")");
    h.issue(2, 13, name_of(in.get()).c_str(), ds.not_utf8.line, where.c_str());
  }
  return &add_input(s, std::move(in))->reader;
}

bool set_by(Host &h, ZDsReader *ds, std::vector<ByVariable> vars, bool notsorted) {
  InputHandle *in = nullptr;
  for (auto &i : state(h).inputs)
    if (&i->reader == ds) in = i.get();
  if (!in) {
    h.issue(2, 7, "the BY statement");
    return false;
  }
  for (const auto &v : vars)
    if (in->ds.find(v.name) < 0) {
      h.issue(2, 9, name_of(in).c_str(), v.name.c_str());
      return false;
    }
  in->byvars = std::move(vars);
  in->notsorted = notsorted;
  in->by.reset();
  in->group_open = in->started = false;
  return true;
}

void *open_output(Host &h, std::string_view name) {
  DataState &s = state(h);
  try {
    DataSetName n = Libraries::parse_name(name);
    s.libs.directory(n.lib);
    // One name for two output data sets of the step: the one written last would stand in place
    // of the other without a word.
    const std::string key = upper(n.text());
    for (const auto &sp : s.specs)
      if (!sp->temporary && upper(Libraries::parse_name(sp->name).text()) == key) {
        h.issue(2, 3, std::string(name).c_str(),
                "another output data set of the step has this name; give each its own");
        return nullptr;
      }
  } catch (const DataError &e) {
    h.issue(2, 3, std::string(name).c_str(), e.reason().c_str());
    return nullptr;
  }
  auto sp = std::make_unique<OutputSpec>();
  sp->name = std::string(name);
  void *p = sp.get();
  s.specs.push_back(std::move(sp));
  return p;
}

const DataSet *dataset_of(const ZDsReader *ds) {
  return ds && ds->host ? &static_cast<const InputHandle *>(ds->host)->ds : nullptr;
}

int describe(Host &h, std::string_view name, std::ostream &out) {
  DataSet ds;
  take_name_rule(h);
  try {
    ds = state(h).libs.open(name, false);
  } catch (const DataError &e) {
    h.issue(2, 2, std::string(name).c_str(), e.what());
    return 1;
  }
  out << "Data set " << ds.libname << "." << ds.member << " (" << ds.path << ")\n";
  out << "Observations: " << ds.nobs << "\n";
  out << "Variables: " << ds.vars.size() << "\n\n";
  size_t wn = 8;
  for (const auto &v : ds.vars) wn = std::max(wn, v.name.size());
  out << std::left << std::setw(5) << "#" << std::setw(int(wn) + 2) << "Variable" << std::setw(6)
      << "Type" << std::setw(8) << "Len" << std::setw(10) << "Format"
      << "Label\n";
  for (size_t i = 0; i < ds.vars.size(); ++i) {
    const Variable &v = ds.vars[i];
    Format f = v.format.kind == Format::None ? default_format(v.numeric, v.length) : v.format;
    out << std::left << std::setw(5) << (i + 1) << std::setw(int(wn) + 2) << v.name << std::setw(6)
        << (v.numeric ? "Num" : "Char") << std::setw(8) << v.length << std::setw(10) << f.name()
        << v.label << "\n";
  }
  return 0;
}

// A step that is read but not run: its input readers and variable lists go, without a message;
// output data sets are left as they are (nothing is written or discarded).
void close_inputs(Host &h) {
  DataState &s = state(h);
  for (auto &o : s.outputs) o->input = nullptr;
  s.lists.clear();
  s.inputs.clear();
}

}  // namespace stathost::data

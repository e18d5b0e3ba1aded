// Output data objects as data sets (the output area's data-set hooks, output/area.h).
#include <algorithm>
#include <memory>

#include "stathost/data/dataobject.h"
#include "stathost/data/format.h"
#include "stathost/data/outds.h"
#include "stathost/data/services_state.h"

namespace stathost::data::svc {

uint64_t open_data_object(Host &h, const output::Table &t) {
  auto in = std::make_unique<InputHandle>();
  in->ds = dataset_from_table(t);
  in->data_object = true;
  return reinterpret_cast<uint64_t>(&add_input(state(h), std::move(in))->reader);
}

// Method 494: the data set of a data object handed back; its lists go with it.
void close_data_object(Host &h, uint64_t handle) {
  DataState &s = state(h);
  auto it = std::find_if(s.inputs.begin(), s.inputs.end(), [&](auto &i) {
    return i->data_object && reinterpret_cast<uint64_t>(&i->reader) == handle;
  });
  if (it == s.inputs.end()) return;
  InputHandle *in = it->get();
  std::erase_if(s.lists, [&](auto &l) { return l->in == in; });
  for (auto &o : s.outputs)
    if (o->input == in) o->input = nullptr;
  s.inputs.erase(it);
}

// The step's input that stands in a BY group, when it has BY variables; null otherwise.
InputHandle *bygroup_input(DataState &s) {
  for (auto &in : s.inputs)
    if (in->by && in->group_open && !in->byvars.empty() && !in->data_object) return in.get();
  return nullptr;
}

// Method 323: the rows of data object T go to the output data set whose handle (from
// open_output) is LINK. Rows of later BY groups are appended; the file is written at step end
// like every output data set. Under BY groups the rows carry the group's BY variables first, as
// the step's other output data sets do. A data set that cannot be created or written is
// reported once and left unwritten, and the hand-over goes on (the step fails at its end); a
// link to no data set fails.
bool write_data_object(Host &h, const output::Table &t, uint64_t link) {
  DataState &s = state(h);
  OutputSpec *sp = nullptr;
  for (auto &x : s.specs)
    if (reinterpret_cast<uint64_t>(x.get()) == link) sp = x.get();
  if (!sp) {
    h.issue(2, 7, "the data-object hand-over");
    return false;
  }
  if (sp->lost) return true;
  OutputHandle *oh = nullptr;
  for (auto &o : s.outputs)
    if (o->objects_for == sp) oh = o.get();
  DataSet ds = dataset_from_table(t);
  try {
    if (!oh) {
      auto n = std::make_unique<OutputHandle>();
      n->name = sp->name;
      n->objects_for = sp;
      n->out = std::make_unique<OutputDataSet>(s.libs, sp->name);
      s.outputs.push_back(std::move(n));
      oh = s.outputs.back().get();
    }
    auto column = [&](const Variable &v) {
      const int k = oh->out->data().find(v.name);
      return k >= 0 ? size_t(k) : oh->out->define(v);
    };
    // The BY variables (output column, input variable) and the group's first observation.
    InputHandle *by = bygroup_input(s);
    std::vector<std::pair<size_t, size_t>> keys;
    size_t first = 0;
    if (by) {
      first = by->by->group_first();
      ready_at(by, first);
      for (int k : by->by->by_index()) keys.emplace_back(column(by->ds.vars[size_t(k)]), size_t(k));
    }
    std::vector<size_t> at;
    for (const Variable &v : ds.vars) at.push_back(column(v));
    for (size_t i = 0; i < ds.nobs; ++i) {
      for (const auto &[col, var] : keys) {
        if (by->ds.vars[var].numeric)
          oh->out->set_number(col, by->ds.num[var][first]);
        else
          oh->out->set_text(col, level_text(by->ds.chr[var][first]));
      }
      for (size_t j = 0; j < ds.vars.size(); ++j) {
        if (ds.vars[j].numeric) oh->out->set_number(at[j], ds.num[j][i]);
        else oh->out->set_text(at[j], ds.chr[j][i]);
      }
      oh->out->emit_row();
    }
  } catch (const DataError &e) {
    output_not_written(h, *sp, e.what());
  }
  return true;
}

}  // namespace stathost::data::svc

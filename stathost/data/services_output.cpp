// Output data sets for the module: created from a spec, variables defined or copied from an
// input, observations written; the file is written when the step succeeds.
#include <algorithm>
#include <cstring>
#include <memory>

#include "stathost/data/format.h"
#include "stathost/data/outds.h"
#include "stathost/data/services_state.h"

namespace stathost::data::svc {

namespace {
// A fault of an output data set: a temporary copy only says so; a data set of the step's output
// is not written and fails the step (output_not_written).
void not_written(OutputHandle &oh, const DataError &e) {
  if (oh.temporary) H().issue(2, 3, oh.name.c_str(), e.what());
  else output_not_written(H(), *oh.spec, e.what());
}
}  // namespace

// Output data sets.
int sv_output_create(void *spec, int64_t, int64_t, void **out) {
  if (!out) return -1;
  OutputSpec *sp = nullptr;
  for (auto &s : state(H()).specs)
    if (s.get() == spec) sp = s.get();
  if (!sp) return -1;
  auto oh = std::make_unique<OutputHandle>();
  oh->name = sp->name;
  oh->spec = sp;
  oh->temporary = sp->temporary;
  try {
    oh->out = sp->temporary ? std::make_unique<OutputDataSet>(sp->name)
                            : std::make_unique<OutputDataSet>(state(H()).libs, sp->name);
    oh->out->set_dstype(sp->dstype);
    oh->out->set_label(sp->dslabel);
  } catch (const DataError &e) {
    not_written(*oh, e);
    return -1;
  }
  *out = oh.get();
  state(H()).outputs.push_back(std::move(oh));
  return 0;
}

int sv_var_def_init(ZVarDef *d) {
  if (!d) return -1;
  std::memset(d, 0, sizeof *d);
  d->type = 1;
  d->length = 8;
  return 0;
}

int sv_var_define(void *o, const void *def, int64_t, void *storage, int64_t width, int64_t, int64_t) {
  OutputHandle *oh = output(o);
  if (!oh || !def) return -1;
  Variable v;
  if (const ZVarDesc *desc = descriptor(def)) {
    // An input variable's descriptor: its definition as the input has it.
    v = static_cast<const InputHandle *>(desc->host)->ds.vars[size_t(desc->varnum - 1)];
  } else {
    const auto *d = static_cast<const ZVarDef *>(def);
    v.name.assign(d->name ? d->name : "", d->name ? size_t(d->namelen) : 0);
    if (d->label && d->labellen > 0) v.label.assign(d->label, size_t(d->labellen));
    v.numeric = d->type != 2;
    v.length = v.numeric ? 8 : std::max<uint32_t>(d->length, 1);
  }
  while (!v.name.empty() && v.name.back() == ' ') v.name.pop_back();
  while (!v.label.empty() && v.label.back() == ' ') v.label.pop_back();
  try {
    // A new variable named as one copied from the input (a data set that an earlier OUTPUT
    // statement wrote holds the same new variables) takes that variable's place: the new values
    // in its column, the input's not copied.
    const int at = oh->out->data().find(v.name);
    auto copied = std::find_if(oh->copied.begin(), oh->copied.end(),
                               [&](const OutputHandle::Copied &c) { return int(c.var) == at; });
    size_t i;
    if (at >= 0 && copied != oh->copied.end()) {
      i = size_t(at);
      oh->out->redefine(i, v);
      oh->copied.erase(copied);
      H().issue(2, 21, oh->out->data().vars[i].name.c_str(), oh->name.c_str());
    } else {
      i = oh->out->define(v);
    }
    oh->bound.push_back({i, storage, width > 0 ? width : int64_t(v.length)});
  } catch (const DataError &e) {
    not_written(*oh, e);
    return -1;
  }
  return 0;
}

int sv_output_bind(void *o, ZDsReader *ds, void *vars, int64_t count, int64_t) {
  OutputHandle *oh = output(o);
  InputHandle *in = input(ds);
  if (!oh || !in) return -1;
  oh->input = in;
  // A list of variables is the BY variables (the group's values), except for a temporary
  // copy, which takes the chosen variables of the current observation.
  oh->groupkeys = vars != nullptr && !oh->temporary;
  std::vector<int> which;
  if (vars) {
    auto *v = static_cast<const int32_t *>(vars);
    for (int64_t k = 0; k < count; ++k)
      if (v[k] >= 1 && size_t(v[k]) <= in->ds.vars.size()) which.push_back(v[k] - 1);
  } else {
    for (size_t k = 0; k < in->ds.vars.size(); ++k) which.push_back(int(k));
  }
  try {
    for (int k : which) oh->copied.push_back({oh->out->define(in->ds.vars[size_t(k)]), k});
  } catch (const DataError &e) {
    not_written(*oh, e);
    return -1;
  }
  return 0;
}

int sv_output_ready(void *o) { return output(o) ? 0 : -1; }

int sv_obs_write(void *o, int64_t) {
  OutputHandle *oh = output(o);
  if (!oh) return -1;
  const DataSet &d = oh->out->data();
  for (const auto &b : oh->bound) {
    if (!b.storage) continue;
    if (d.vars[b.var].numeric) {
      double x;
      std::memcpy(&x, b.storage, 8);
      oh->out->set_number(b.var, x);
    } else {
      std::string_view t(static_cast<const char *>(b.storage), size_t(b.width));
      while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.remove_suffix(1);
      oh->out->set_text(b.var, t);
    }
  }
  // A data set bound to the BY variables takes the current group's keys wherever the reader
  // stands in the group (the rows of a group are written after its observations were read).
  const bool keys = oh->groupkeys && oh->input && oh->input->by && oh->input->group_open;
  if (keys || (oh->input && has_current(oh->input))) {
    size_t obs = keys ? oh->input->by->group_first() : current_obs(oh->input);
    ready_at(oh->input, obs);
    for (const auto &c : oh->copied) {
      if (oh->input->ds.vars[size_t(c.input_var)].numeric)
        oh->out->set_number(c.var, oh->input->ds.num[size_t(c.input_var)][obs]);
      else
        oh->out->set_text(c.var,
                          keys ? level_text(oh->input->ds.chr[size_t(c.input_var)][obs])
                               : std::string_view(oh->input->ds.chr[size_t(c.input_var)][obs]));
    }
  }
  oh->out->emit_row();
  return 0;
}

int sv_write_end(void *o) { return output(o) ? 0 : -1; }

// Registers this file's services.
void install_output_services(Host &h) {
#define SET(name, fn) h.set_service(name##_V, name##_S, reinterpret_cast<void *>(fn))
  SET(vxDsOutputCreate, &sv_output_create);
  SET(vxDsOutputBind, &sv_output_bind);
  SET(vxDsVarDefInit, &sv_var_def_init);
  SET(vxDsVarDefine, &sv_var_define);
  SET(vxDsOutputReady, &sv_output_ready);
  SET(vxDsObsWrite, &sv_obs_write);
  SET(vxDsWriteEnd, &sv_write_end);
#undef SET
}

}  // namespace stathost::data::svc

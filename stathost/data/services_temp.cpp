// Temporary data sets: vxDsCall53 makes a data-set handle that vxDsOutputCreate takes
// like an output option's; the data set it creates keeps its rows in memory for the rest of the
// step and is dropped at the step's end without a file or a log line. The device's annotate
// service reads the ANNOTATE= copy that the module writes into one (set_annotate_data_hook).
#include <cmath>
#include <cstring>
#include <string>

#include "host/zsvc_data.h"
#include "stathost/data/bygroups.h"
#include "stathost/data/format.h"
#include "stathost/data/services_state.h"

namespace stathost::data::svc {

namespace {

int sv_call53(void *block, void **copy) {
  if (!block || !copy) return -1;
  ZDsTempRequest rq;
  std::memcpy(&rq, block, sizeof rq);
  if (rq.flags != 0x1000002u || rq.last != -1) return -1;
  DataState &s = state(H());
  auto sp = std::make_unique<OutputSpec>();
  sp->temporary = true;
  sp->name = "_TEMP" + std::to_string(s.specs.size() + 1);
  *copy = sp.get();
  s.specs.push_back(std::move(sp));
  return 0;
}

// The output handle written from the temporary data-set handle COPY (the last one made).
const OutputHandle *temporary(void *copy) {
  const OutputHandle *found = nullptr;
  for (auto &o : state(H()).outputs)
    if (o->temporary && o->spec == copy) found = o.get();
  return found;
}

// Which rows of ANN share the current BY group's values of the BY variables it carries
// (numbers equal, missing matching missing; texts as blank-padded fields). Empty (all of them)
// when the input has no BY group or the data set carries none of its BY variables.
std::vector<char> in_group(const InputHandle *in, const DataSet &ann) {
  if (!in || !in->by || in->by->group_number() == 0 || in->byvars.empty()) return {};
  const size_t key = in->by->group_first();
  if (key >= in->ds.nobs) return {};
  std::vector<std::pair<int, int>> cols;  // (input variable, annotate variable)
  for (const ByVariable &b : in->byvars) {
    const int vi = in->ds.find(b.name), va = ann.find(b.name);
    if (vi < 0 || va < 0) continue;
    if (in->ds.vars[size_t(vi)].numeric != ann.vars[size_t(va)].numeric) continue;  // types differ
    cols.emplace_back(vi, va);
  }
  if (cols.empty()) return {};
  std::vector<char> keep(ann.nobs, 0);
  for (size_t k = 0; k < ann.nobs; ++k) {
    bool same = true;
    for (const auto &[vi, va] : cols) {
      if (in->ds.vars[size_t(vi)].numeric) {
        const double a = in->ds.number(key, size_t(vi)), b = ann.number(k, size_t(va));
        same = std::isnan(a) ? std::isnan(b) : a == b;
      } else {
        same = compare_text(level_text(in->ds.text(key, size_t(vi))),
                            level_text(ann.text(k, size_t(va)))) == 0;
      }
      if (!same) break;
    }
    keep[k] = same;
  }
  return keep;
}

bool annotate_data(void *copy, void *inp, output::AnnotateData &out) {
  const OutputHandle *oh = temporary(copy);
  if (!oh) return false;
  const DataSet &d = oh->out->data();
  out = output::AnnotateData{};
  out.source = oh->input ? name_of(oh->input) : std::string();
  out.nobs = d.nobs;
  for (size_t j = 0; j < d.vars.size(); ++j) {
    out.names.push_back(d.vars[j].name);
    out.numeric.push_back(d.vars[j].numeric);
    out.num.emplace_back();
    out.text.emplace_back();
    for (size_t r = 0; r < d.nobs; ++r) {
      if (d.vars[j].numeric) out.num.back().push_back(d.number(r, j));
      else out.text.back().emplace_back(d.text(r, j));
    }
  }
  out.ingroup = in_group(input(inp), d);
  return true;
}

}  // namespace

void install_temp_services(Host &h) {
  h.set_service(vxDsCall53_V, vxDsCall53_S, reinterpret_cast<void *>(&sv_call53));
  output::set_annotate_data_hook(&annotate_data);
}

}  // namespace stathost::data::svc

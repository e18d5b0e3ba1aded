// The data area's host services: input data sets read through BY groups, variable lists,
// formats, output data sets written when the step succeeds, record stores and the record
// engine, value sort, tree-to-list and the matrix sweep. Installed into the host by the area's
// install function; the services reach the host with Host::current(). Each new BY group's BY
// line goes to the output area, and the output area's finished data objects (the posterior
// sample) become data sets here: read as inputs, written to their output data sets.
#include <algorithm>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

#include "host/zfmt.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "stathost/core/host.h"
#include "stathost/data/bygroups.h"
#include "stathost/data/dataobject.h"
#include "stathost/data/format.h"
#include "stathost/data/handles.h"
#include "stathost/data/missing.h"
#include "stathost/data/numfmt.h"
#include "stathost/data/outds.h"
#include "stathost/data/sort.h"
#include "stathost/data/store.h"
#include "stathost/data/sweep.h"
#include "stathost/output/area.h"

namespace stathost::data {

namespace {

constexpr uint32_t kEndOfRecords = 0x00000801u;  // 0x801 after masking with 0x803fffff
constexpr uint32_t kNoVariable = 0x8001f82du;
constexpr uint32_t kBadHandle = 0x80008026u;

struct InputHandle;

// A format bound to a variable (vxFormatRegister). Its address is the format handle: a host
// format item (host/zfmt.h) whose format function writes the value's formatted text.
struct FormatBinding {
  ZFmtItem item{};  // first
  Format format;
  bool numeric;
  uint32_t length;
};

// The format function of a format item: the binding's format in the item's width (and, for
// w.d, its decimals); the text goes to the item's output, at most its capacity.
int64_t format_item(ZFmtItem *it, int64_t) {
  auto *fb = static_cast<FormatBinding *>(it->host);
  it->outlen = 0;
  if (!fb || !it->value || !it->output) return -1;
  Format f = fb->format;
  if (it->width > 0) f.width = int(it->width);
  if (f.kind == Format::Fixed) f.decimals = std::min<int>(int(it->decimals), std::max(0, f.width - 1));
  std::string t;
  if (fb->numeric) {
    double x;
    std::memcpy(&x, it->value, 8);
    t = format_number(x, f);
  } else {
    t = format_char(std::string_view(static_cast<const char *>(it->value), it->valuelen), f);
  }
  size_t n = std::min<size_t>(t.size(), it->capacity);
  std::memcpy(it->output, t.data(), n);
  it->outlen = uint32_t(n);
  return 0;
}

struct InputHandle {
  ZDsReader reader{};  // first: the handle is the reader
  DataSet ds;
  std::vector<ByVariable> byvars;
  bool notsorted = false;
  std::unique_ptr<ByReader> by;
  bool group_open = false;
  bool started = false;  // a group was asked for since the last 'F' access
  std::vector<std::unique_ptr<ZVarDesc>> descs;
  std::vector<std::unique_ptr<FormatBinding>> formats;
  std::string byline;
  uint64_t token = 0;  // the current observation's address: &token while one is current
  bool data_object = false;  // made from an output data object (method 708), handed back by 494
};

struct ListEntry {
  int32_t var;  // 0-based
  int64_t offset;
  void *storage;
  int64_t length;
  int32_t kind;
};

struct ListState {
  ZDsVarList list{};  // first
  InputHandle *in = nullptr;
  std::vector<ListEntry> entries;
};

struct OutputSpec {
  uint64_t magic = 0x4f55545350454321ull;
  std::string name;
  std::string dstype, dslabel;   // items 21 and 22
};

struct OutputHandle {
  std::unique_ptr<OutputDataSet> out;
  std::string name;
  const OutputSpec *objects_for = nullptr;  // rows of data objects written to this data set
  bool groupkeys = false;  // bound to a variable list (the BY variables): the group's values
  struct Bound {
    size_t var;
    void *storage;
    int64_t width;
  };
  std::vector<Bound> bound;
  struct Copied {
    size_t var;
    int input_var;
  };
  InputHandle *input = nullptr;
  std::vector<Copied> copied;
};

struct StoreHandle {
  RecordStore store;
};

struct DataState {
  Libraries libs;
  bool libs_bound = false;
  std::vector<std::unique_ptr<InputHandle>> inputs;
  std::vector<std::unique_ptr<ListState>> lists;
  std::vector<std::unique_ptr<OutputSpec>> specs;
  std::vector<std::unique_ptr<OutputHandle>> outputs;
  std::vector<std::unique_ptr<StoreHandle>> stores;
};

Host &H() { return *Host::current(); }

DataState &state(Host &h) {
  DataState &s = h.state<DataState>();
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

InputHandle *input(void *p) {
  if (!p) return nullptr;
  for (auto &i : state(H()).inputs)
    if (&i->reader == p) return i.get();
  return nullptr;
}

ListState *list_of(void *p) {
  for (auto &l : state(H()).lists)
    if (&l->list == p) return l.get();
  return nullptr;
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

// Opens the next BY group (group_open false after the last); a data set out of BY order ends
// the step.
void open_next_group(InputHandle *in) {
  try {
    in->group_open = in->by->next_group();
  } catch (const DataError &e) {
    H().issue(2, 6, name_of(in).c_str(), e.what());
    end_step(1008);
  }
}

// Makes the next observation of the group current: true when there is one.
bool advance(InputHandle *in) {
  if (!in->by) return false;
  if (!in->group_open) {
    // Observation access before any group was opened: the data set is read from its start.
    // After the last group nothing more is read.
    if (in->started) return false;
    in->started = true;
    open_next_group(in);
    if (!in->group_open) return false;
  }
  bool ok = in->by->next_obs();
  in->reader.current = ok ? &in->token : nullptr;
  in->reader.current2 = in->reader.current;
  if (ok) in->token = in->by->current() + 1;
  return ok;
}

size_t current_obs(const InputHandle *in) { return in->by ? in->by->current() : 0; }

bool has_current(const InputHandle *in) {
  return in->by && in->group_open && in->by->current() < in->by->group_end() &&
         in->by->current() >= in->by->group_first() && in->reader.current;
}

// Reader method slot 0: performs a read request.
int reader_method(ZObsReadRequest *rq) {
  InputHandle *in = input(rq->reader);
  if (!in) return int(kBadHandle);
  if (rq->code == ZDSREQ_REWIND) {
    if (in->by && in->group_open) in->by->restart_group();
    in->reader.current = in->reader.current2 = nullptr;
    return 0;
  }
  if (advance(in)) {
    rq->obs = in->reader.current;
    return 0;
  }
  rq->obs = nullptr;
  rq->flags &= ~0x40u;  // nothing to count, nothing to post
  return 0;
}
ZDsReadMethod g_reader_methods[1] = {&reader_method};

void place_value(InputHandle *in, const ListEntry &e, uint8_t *dst) {
  size_t obs = current_obs(in);
  const Variable &v = in->ds.vars[size_t(e.var)];
  if (e.kind == ZVL_FORMATTED) {
    std::string t = in->ds.formatted(obs, size_t(e.var));
    size_t n = std::min<size_t>(t.size(), size_t(e.length));
    std::memcpy(dst, t.data(), n);
    std::memset(dst + n, ' ', size_t(e.length) - n);
  } else if (v.numeric) {
    double x = in->ds.num[size_t(e.var)][obs];
    std::memcpy(dst, &x, std::min<size_t>(8, size_t(e.length)));
  } else {
    const std::string &t = in->ds.chr[size_t(e.var)][obs];
    size_t n = std::min<size_t>(t.size(), size_t(e.length));
    std::memcpy(dst, t.data(), n);
    std::memset(dst + n, ' ', size_t(e.length) - n);
  }
}

// ---- services -------------------------------------------------------------------------------

int sv_access_set(ZDsReader *ds, int mode) {
  InputHandle *in = input(ds);
  if (!in) return -1;
  if (mode == 'F' || !in->by) {
    in->by = std::make_unique<ByReader>(in->ds, in->byvars, in->notsorted);
    in->group_open = in->started = false;
  } else if (in->group_open) {
    in->by->restart_group();
  }
  in->reader.current = in->reader.current2 = nullptr;
  return 0;
}

int sv_read_next(ZDsReader *ds) {
  InputHandle *in = input(ds);
  if (!in) return 0;
  if (!in->by) sv_access_set(ds, 'F');
  in->started = true;
  open_next_group(in);
  in->reader.current = in->reader.current2 = nullptr;
  in->byline = in->group_open ? in->by->by_line() : std::string();
  // The group's BY line heads its output; after the last group it is cleared.
  if (!in->byvars.empty()) output::output_by_line(H(), in->byline);
  return in->group_open ? 1 : 0;
}

int sv_call12(void *block, ZDsReader *reader) {
  auto *b = static_cast<uint8_t *>(block);
  InputHandle *in = input(reader ? reader : *reinterpret_cast<void **>(b));
  if (!in) return int(kBadHandle);
  uint32_t code;
  std::memcpy(&code, b + ZDS_REQUEST_CODE, 4);
  if (code == ZDSREQ_REWIND) {
    if (in->by && in->group_open) in->by->restart_group();
    in->reader.current = in->reader.current2 = nullptr;
    return 0;
  }
  return advance(in) ? 0 : int(kEndOfRecords);
}

int sv_call18(void *block, int64_t) {
  auto *b = static_cast<uint8_t *>(block);
  InputHandle *in = input(*reinterpret_cast<void **>(b));
  if (!in) return int(kBadHandle);
  uint32_t code;
  std::memcpy(&code, b + ZDS_REQUEST_CODE, 4);
  if (code == ZDSREQ_REWIND) {
    if (!in->by) sv_access_set(&in->reader, 'F');
    if (in->group_open) in->by->restart_group();
    in->reader.current = in->reader.current2 = nullptr;
    return 0;
  }
  return sv_call12(block, &in->reader);
}

int sv_ds_open(void *request) {
  auto *rq = static_cast<ZObsReadRequest *>(request);
  InputHandle *in = rq ? input(rq->reader) : nullptr;
  if (!in) return int(kBadHandle);
  bool ok = advance(in);
  rq->obs = in->reader.current;
  return ok ? 0 : int(kEndOfRecords);
}

int sv_list_fill(ZDsVarList *list, void *buffer) {
  ListState *ls = list_of(list);
  if (!ls || !ls->in) return -1;
  if (!has_current(ls->in)) return int(kEndOfRecords);
  auto *base = static_cast<uint8_t *>(buffer ? buffer : list->dest);
  for (const auto &e : ls->entries) {
    uint8_t *dst = e.storage ? static_cast<uint8_t *>(e.storage) : base ? base + e.offset : nullptr;
    if (dst) place_value(ls->in, e, dst);
  }
  return 0;
}

int sv_attr(void *ds, int item, void *value) {
  // On an output specification, items 21 and 22 set the data set's type (8 bytes) and label
  // (a 16-bit length, then the text).
  for (auto &sp : state(H()).specs)
    if (sp.get() == ds) {
      if (!value || (item != 21 && item != 22)) return -1;
      if (item == 21) {
        std::string t(static_cast<const char *>(value), 8);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
        sp->dstype = t;
      } else {
        struct {
          int16_t len;
          const char *text;
        } r;
        std::memcpy(&r, value, sizeof r);
        sp->dslabel.assign(r.text ? r.text : "", r.text && r.len > 0 ? size_t(r.len) : 0);
        while (!sp->dslabel.empty() && sp->dslabel.back() == ' ') sp->dslabel.pop_back();
      }
      return 0;
    }
  InputHandle *in = input(ds);
  if (!in || !value) return -1;
  switch (item) {
    case 1: *static_cast<int64_t *>(value) = int64_t(in->ds.nobs); return 0;
    case 11: {
      char *o = static_cast<char *>(value);
      std::memset(o, ' ', 8);
      std::memcpy(o, in->ds.libname.data(), std::min<size_t>(8, in->ds.libname.size()));
      return 0;
    }
    case 12: {
      auto *o = static_cast<uint8_t *>(value);
      int16_t n = int16_t(std::min<size_t>(32, in->ds.member.size()));
      std::memcpy(o, &n, 2);
      std::memcpy(o + 2, in->ds.member.data(), size_t(n));
      return 0;
    }
    case 22:
    case 166: {
      struct {
        int16_t len;
        const char *text;
      } r{int16_t(item == 166 ? in->ds.member.size() : 0), item == 166 ? in->ds.member.c_str() : ""};
      std::memcpy(value, &r, sizeof r);
      return 0;
    }
    case 21: std::memcpy(value, "DATA    ", 8); return 0;
    case 23: *static_cast<int32_t *>(value) = 1; return 0;
    case 97:
    case 167: *static_cast<int32_t *>(value) = int32_t(in->ds.vars.size()); return 0;
    default: return -1;
  }
}

int sv_var_count(ZDsReader *ds, int32_t *count) {
  InputHandle *in = input(ds);
  if (!in || !count) return -1;
  *count = int32_t(in->ds.vars.size());
  return 0;
}

int sv_var_find(ZDsReader *ds, const char *name, int64_t len, int32_t *varnum, int64_t) {
  InputHandle *in = input(ds);
  if (!in || !name || len < 0) return int(kNoVariable);
  std::string_view n(name, size_t(len));
  while (!n.empty() && n.back() == ' ') n.remove_suffix(1);
  int i = in->ds.find(n);
  if (i < 0) return int(kNoVariable);
  if (varnum) *varnum = i + 1;
  return 0;
}

int sv_var_desc_get(ZDsReader *ds, int32_t varnum, ZVarDesc **out) {
  InputHandle *in = input(ds);
  if (!in || !out || varnum < 1 || size_t(varnum) > in->ds.vars.size()) return -1;
  *out = in->descs[size_t(varnum - 1)].get();
  return 0;
}

int sv_list_create(ZDsReader *ds, int64_t capacity, ZDsVarList **list) {
  InputHandle *in = input(ds);
  if (!in || !list) return -1;
  auto ls = std::make_unique<ListState>();
  ls->in = in;
  ls->entries.reserve(size_t(std::max<int64_t>(capacity, 0)));
  *list = &ls->list;
  state(H()).lists.push_back(std::move(ls));
  return 0;
}

int sv_list_set(ZDsVarList *list, int32_t varnum, int64_t offset, void *storage, int64_t length,
                int32_t kind, int64_t, int64_t) {
  ListState *ls = list_of(list);
  if (!ls || varnum < 1 || size_t(varnum) > ls->in->ds.vars.size() || length < 0 || offset < 0)
    return -1;
  ls->entries.push_back({varnum - 1, offset, storage, length, kind == ZVL_FORMATTED ? ZVL_FORMATTED : ZVL_RAW});
  return 0;
}

int sv_list_commit(ZDsVarList *list) { return list_of(list) ? 0 : -1; }

int sv_aux_close(void *) { return 0; }
int sv_var_access_set(ZDsReader *, int, void *, int) { return 0; }
int64_t sv_release(ZDsReader *) { return 0; }
int sv_call214(void *, int64_t) { return 0; }

int sv_var_list_bind(ZDsReader *in, ZDsReader *other) { return input(in) && input(other) ? 0 : 2; }

int sv_obs_read(ZDsReader *in, ZDsReader *other) {
  InputHandle *o = input(other);
  if (!input(in) || !o) return 2;
  return o->ds.nobs ? 0 : 3;
}

int sv_num_get(ZDsReader *ds, int32_t varnum, double *value) {
  InputHandle *in = input(ds);
  if (!in || !value || varnum < 1 || size_t(varnum) > in->ds.vars.size() || !has_current(in)) return -1;
  const Variable &v = in->ds.vars[size_t(varnum - 1)];
  if (!v.numeric) return -1;
  *value = in->ds.num[size_t(varnum - 1)][current_obs(in)];
  return 0;
}

// The current observation's variable VARNUM (1-based) when there is one.
const Variable *current_var(InputHandle *in, int32_t varnum) {
  if (!in || varnum < 1 || size_t(varnum) > in->ds.vars.size() || !has_current(in)) return nullptr;
  return &in->ds.vars[size_t(varnum - 1)];
}

// TEXT in WIDTH bytes: cut, or padded on the right with blanks.
void put_field(std::string_view text, char *out, int64_t width) {
  const size_t w = size_t(width), n = std::min(text.size(), w);
  std::memcpy(out, text.data(), n);
  std::memset(out + n, ' ', w - n);
}

int sv_formatted_get(ZDsReader *ds, int32_t varnum, char *buffer, int64_t width) {
  InputHandle *in = input(ds);
  if (!buffer || width < 0 || !current_var(in, varnum)) return -1;
  put_field(in->ds.formatted(current_obs(in), size_t(varnum - 1)), buffer, width);
  return 0;
}

int sv_char_get(ZDsReader *ds, int32_t varnum, char *buffer, int64_t length) {
  InputHandle *in = input(ds);
  const Variable *v = current_var(in, varnum);
  if (!buffer || length < 0 || !v || v->numeric) return -1;
  put_field(in->ds.chr[size_t(varnum - 1)][current_obs(in)], buffer, length);
  return 0;
}

int sv_format_register(void *, uint64_t, ZDsReader *ds, int, int32_t *varnum, int, int64_t, void *) {
  InputHandle *in = input(ds);
  if (!in || !varnum || *varnum < 1 || size_t(*varnum) > in->ds.vars.size()) return -1;
  size_t i = size_t(*varnum - 1);
  const Variable &v = in->ds.vars[i];
  auto fb = std::make_unique<FormatBinding>();
  fb->format = v.format.kind == Format::None ? default_format(v.numeric, v.length) : v.format;
  if (fb->format.kind == Format::Char && fb->format.width == 0) fb->format.width = int(v.length);
  fb->numeric = v.numeric;
  fb->length = v.length;
  fb->item.width = uint32_t(v.display_width());
  fb->item.decimals = uint32_t(fb->format.kind == Format::Fixed ? fb->format.decimals : 0);
  fb->item.format = &format_item;
  fb->item.host = fb.get();
  ZVarDesc *d = in->descs[i].get();
  d->fmthandle = fb.get();
  d->fmtbinding = int32_t(in->formats.size() + 1);
  in->formats.push_back(std::move(fb));
  return 0;
}

int sv_format_release(void *, int32_t) { return 0; }

int64_t sv_format_apply(void *handle, const void *value, int64_t length, char *out, int64_t cap) {
  auto *fb = static_cast<FormatBinding *>(handle);
  if (!fb || !value || !out || cap <= 0) return 0;
  ZFmtItem it = fb->item;
  it.value = value;
  it.valuelen = uint32_t(fb->numeric ? 8 : std::max<int64_t>(length, 0));
  it.output = out;
  it.capacity = uint32_t(std::min<int64_t>(cap, UINT32_MAX));
  format_item(&it, 0);
  return it.outlen;
}

void sv_number_format(double v, int width, int code, char *out) {
  if (!out || width == 0) return;
  std::string s = number_format(v, width, code);
  std::memcpy(out, s.data(), s.size());
}

int sv_flag_set(void *, int) { return 0; }
int sv_call53(void *, void **) { return -1; }  // temporary data sets are not provided

int sv_aux_open(ZDsReader *ds, void **handle) {
  InputHandle *in = input(ds);
  if (!in) return 0;
  if (handle) *handle = const_cast<char *>(in->byline.c_str());
  return in->byvars.empty() ? 0 : 1;
}

// The descriptor at P when P is one of the input variables' descriptors.
const ZVarDesc *descriptor(const void *p) {
  for (auto &in : state(H()).inputs)
    for (auto &d : in->descs)
      if (d.get() == p) return d.get();
  return nullptr;
}

// Output data sets.
int sv_output_create(void *spec, int64_t, int64_t, void **out) {
  if (!out) return -1;
  OutputSpec *sp = nullptr;
  for (auto &s : state(H()).specs)
    if (s.get() == spec) sp = s.get();
  if (!sp) return -1;
  auto oh = std::make_unique<OutputHandle>();
  oh->name = sp->name;
  try {
    oh->out = std::make_unique<OutputDataSet>(state(H()).libs, sp->name);
    oh->out->set_dstype(sp->dstype);
    oh->out->set_label(sp->dslabel);
  } catch (const DataError &e) {
    H().issue(2, 3, sp->name.c_str(), e.what());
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
    size_t i = oh->out->define(v);
    oh->bound.push_back({i, storage, width > 0 ? width : int64_t(v.length)});
  } catch (const DataError &e) {
    H().issue(2, 3, oh->name.c_str(), e.what());
    return -1;
  }
  return 0;
}

int sv_output_bind(void *o, ZDsReader *ds, void *vars, int64_t count, int64_t) {
  OutputHandle *oh = output(o);
  InputHandle *in = input(ds);
  if (!oh || !in) return -1;
  oh->input = in;
  oh->groupkeys = vars != nullptr;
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
    H().issue(2, 3, oh->name.c_str(), e.what());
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
    for (const auto &c : oh->copied) {
      if (oh->input->ds.vars[size_t(c.input_var)].numeric)
        oh->out->set_number(c.var, oh->input->ds.num[size_t(c.input_var)][obs]);
      else
        oh->out->set_text(c.var, oh->input->ds.chr[size_t(c.input_var)][obs]);
    }
  }
  oh->out->emit_row();
  return 0;
}

int sv_write_end(void *o) { return output(o) ? 0 : -1; }

// Record stores.
int sv_store_open(void **s, void *) {
  if (!s) return -1;
  auto sh = std::make_unique<StoreHandle>();
  *s = sh.get();
  state(H()).stores.push_back(std::move(sh));
  return 0;
}

int sv_store_close(void *s, int) {
  auto &v = state(H()).stores;
  auto it = std::find_if(v.begin(), v.end(), [&](auto &p) { return p.get() == s; });
  if (it == v.end()) return -1;
  v.erase(it);
  return 0;
}

int sv_store_mode(void *s, int mode) {
  StoreHandle *sh = store(s);
  if (!sh) return -1;
  if (mode == -2) sh->store.clear();
  else sh->store.rewind();
  return 0;
}

int sv_store_write(void *s, const void *buf, int64_t n) {
  StoreHandle *sh = store(s);
  if (!sh || n < 0) return -1;
  if (!sh->store.write(buf, size_t(n))) {
    H().issue(2, 10, std::strerror(errno));
    return -1;
  }
  return 0;
}

int sv_store_read(void *s, void *buf, int64_t n) {
  StoreHandle *sh = store(s);
  if (!sh || n < 0) return -1;
  size_t got = sh->store.read(buf, size_t(n));
  if (got == 0 && n > 0) return int(kEndOfRecords);
  if (got < size_t(n)) std::memset(static_cast<uint8_t *>(buf) + got, 0, size_t(n) - got);
  return sh->store.failed() ? -1 : 0;
}

int sv_store_seek(void *s, double pos) {
  StoreHandle *sh = store(s);
  if (!sh || !(pos >= 0)) return -1;
  sh->store.seek(uint64_t(pos));
  return 0;
}

int sv_store_state(void *s, void *st) {
  StoreHandle *sh = store(s);
  if (!sh || !st) return -1;
  uint64_t p = sh->store.tell();
  std::memcpy(st, &p, 8);
  return 0;
}

int sv_request_status_post(void *request, uint32_t status, int) {
  // OUTPUT and OUTEST= post a failed row write on their output handle: nothing to record on a
  // reader there (the write error itself was reported when it happened).
  if (!request || output(request)) return 0;
  auto *rq = static_cast<ZObsReadRequest *>(request);
  if (rq && rq->reader)
    if (InputHandle *in = input(rq->reader)) in->reader.status = status;
  return 0;
}

// The record engine: start trampoline, then a stable sort of the input store by the keys.
int sv_engine_run(void *table) {
  if (!table) return -1;
  auto *t = static_cast<uint8_t *>(table);
  auto word = [&](int off) {
    void *p;
    std::memcpy(&p, t + off, 8);
    return p;
  };
  using Start = int64_t (*)(void *, void *, void *, void *);
  if (auto start = reinterpret_cast<Start>(word(16))) {
    int64_t rc = start(t + 32, nullptr, nullptr, nullptr);
    if (int32_t(rc) != 0) return int32_t(rc) < 0 ? int32_t(rc) : -1;
  }
  StoreHandle *in = store(word(ZRE_INPUT)), *out = store(word(ZRE_OUTPUT));
  auto *keys = static_cast<const ZRowKey *>(word(ZRE_KEYS));
  uint32_t nkeys, reclen;
  std::memcpy(&nkeys, t + ZRE_NKEYS, 4);
  std::memcpy(&reclen, t + ZRE_RECLEN, 4);
  if (!in || !out || (nkeys && !keys) || reclen == 0) return -1;
  std::vector<SortKey> k;
  for (uint32_t i = 0; i < nkeys; ++i) k.push_back({keys[i].offset, keys[i].length, keys[i].type, keys[i].order});
  out->store.clear();
  if (!sort_store(in->store, out->store, reclen, k)) return -1;
  out->store.rewind();
  return 0;
}

int64_t sv_engine_default(void *, void *, void *, void *) { return 0; }

int sv_values_sort(double *v, int64_t size, int64_t count, int64_t, int64_t, int64_t) {
  if (!v || size != 8 || count < 0) return 2;
  sort_values(v, size_t(count));
  return 0;
}

void sv_tree_to_list(void **root) {
  if (!root) return;
  // In-order walk with an explicit stack; nodes are linked through their first word.
  std::vector<void **> stack;
  void **node = static_cast<void **>(*root);
  void **head = nullptr, **tail = nullptr;
  while (node || !stack.empty()) {
    while (node) {
      stack.push_back(node);
      node = static_cast<void **>(node[0]);
    }
    node = stack.back();
    stack.pop_back();
    void **right = static_cast<void **>(node[1]);
    if (tail) tail[0] = node;
    else head = node;
    tail = node;
    node = right;
  }
  if (tail) tail[0] = nullptr;
  *root = head;
}

int sv_sweep(double *a, int32_t k, int32_t n, char *status, double *work, double tol) {
  return matrix_sweep(a, k, n, status, work, tol);
}

// Makes IN (its data set read) an input of the step: the reader and the variables' descriptors.
InputHandle *add_input(DataState &s, std::unique_ptr<InputHandle> in) {
  in->reader.methods = g_reader_methods;
  in->reader.host = in.get();
  for (size_t i = 0; i < in->ds.vars.size(); ++i) {
    const Variable &v = in->ds.vars[i];
    auto d = std::make_unique<ZVarDesc>();
    std::memset(d.get(), 0, sizeof(ZVarDesc));
    d->length = v.length;
    d->rawlen = v.length;
    d->namelen = int16_t(v.name.size());
    d->name = v.name.c_str();
    d->host = in.get();
    d->labellen = int16_t(v.label.size());
    d->label = v.label.c_str();
    d->varnum = int32_t(i + 1);
    d->type = v.numeric ? 1 : 2;
    Format f = v.format.kind == Format::None ? default_format(v.numeric, v.length) : v.format;
    std::string fn = v.format.kind == Format::None ? std::string() : f.name();
    d->fmtnamelen = int16_t(fn.size());
    d->fmtnamelen2 = d->fmtnamelen;
    std::memcpy(d->fmtname, fn.data(), std::min<size_t>(fn.size(), sizeof d->fmtname));
    d->fmtwidth = int16_t(v.display_width());
    d->fmtdecimals = int16_t(f.kind == Format::Fixed ? f.decimals : 0);
    d->defwidth = int32_t(v.numeric ? 12 : v.length);
    d->declen = int32_t(v.length);
    d->valuelen = int32_t(v.length);
    in->descs.push_back(std::move(d));
  }
  s.inputs.push_back(std::move(in));
  return s.inputs.back().get();
}

// Output data objects as data sets (the output area's data-set hooks, output/area.h).

// Method 708: the finished data object T as an input data set; its reader is the handle.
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

// Method 323: the rows of data object T go to the output data set whose handle (from
// open_output) is LINK. Rows of later BY groups are appended; the file is written at step end
// like every output data set.
bool write_data_object(Host &h, const output::Table &t, uint64_t link) {
  DataState &s = state(h);
  const OutputSpec *sp = nullptr;
  for (auto &x : s.specs)
    if (reinterpret_cast<uint64_t>(x.get()) == link) sp = x.get();
  if (!sp) {
    h.issue(2, 7, "the data-object hand-over");
    return false;
  }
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
    std::vector<size_t> at;
    for (const Variable &v : ds.vars) {
      int k = oh->out->data().find(v.name);
      at.push_back(k >= 0 ? size_t(k) : oh->out->define(v));
    }
    for (size_t i = 0; i < ds.nobs; ++i) {
      for (size_t j = 0; j < ds.vars.size(); ++j) {
        if (ds.vars[j].numeric) oh->out->set_number(at[j], ds.num[j][i]);
        else oh->out->set_text(at[j], ds.chr[j][i]);
      }
      oh->out->emit_row();
    }
  } catch (const DataError &e) {
    h.issue(2, 3, sp->name.c_str(), e.what());
    return false;
  }
  return true;
}

// Step end: output data sets are written when the step succeeded; everything is released.
void step_end(Host &h, int rc) {
  DataState &s = state(h);
  for (auto &o : s.outputs) {
    if (rc == 0 || rc == 4) {
      try {
        o->out->commit();
        h.issue(2, 4, o->name.c_str(), (long long)o->out->data().nobs, int(o->out->data().vars.size()));
      } catch (const DataError &e) {
        h.issue(2, 3, o->name.c_str(), e.what());
        h.output_lost();
      }
    } else {
      o->out->discard();
      h.issue(2, 8, o->name.c_str());
    }
  }
  s.outputs.clear();
  s.specs.clear();
  s.lists.clear();
  s.inputs.clear();
  s.stores.clear();
}

// LIBNAME name 'directory'; binds a library for the rest of the run.
bool run_libname(Host &h, const Statement &s) {
  const auto &tk = s.tokens;
  if (tk.size() != 3 || tk[1].kind != TokKind::Name || tk[2].kind != TokKind::String) {
    h.issue(2, 11, s.line, s.file.c_str());
    return false;
  }
  return bind_library(h, tk[1].text, tk[2].text);
}

void install_data(Host &h) {
  state(h);
  h.add_global("LIBNAME", &run_libname);
#define SET(name, fn) h.set_service(name##_V, name##_S, reinterpret_cast<void *>(fn))
  SET(vxDsAccessSet, &sv_access_set);
  SET(vxDsCall12, &sv_call12);
  SET(vxDsCall18, &sv_call18);
  SET(vxDsOpen, &sv_ds_open);
  SET(vxDsClose, &sv_list_fill);
  SET(vxDsAttr, &sv_attr);
  SET(vxDsVarCount, &sv_var_count);
  SET(vxDsVarFind, &sv_var_find);
  SET(vxDsVarListSet, &sv_list_set);
  SET(vxDsVarListCommit, &sv_list_commit);
  SET(vxDsVarListCreate, &sv_list_create);
  SET(vxDsCall214, &sv_call214);
  SET(vxStoreModeSet, &sv_store_mode);
  SET(vxStoreRead, &sv_store_read);
  SET(vxStoreWrite, &sv_store_write);
  SET(vxRequestStatusPost, &sv_request_status_post);
  SET(vxVarDescGet, &sv_var_desc_get);
  SET(vxMatrixSweep, &sv_sweep);
  SET(vxDsReadNext, &sv_read_next);
  SET(vxDsVarListBind, &sv_var_list_bind);
  SET(vxDsObsRead, &sv_obs_read);
  SET(vxDsAuxClose, &sv_aux_close);
  SET(vxVarAccessSet, &sv_var_access_set);
  SET(vxDsRelease, &sv_release);
  SET(vxDsOutputCreate, &sv_output_create);
  SET(vxDsOutputBind, &sv_output_bind);
  SET(vxDsVarDefInit, &sv_var_def_init);
  SET(vxDsVarDefine, &sv_var_define);
  SET(vxDsOutputReady, &sv_output_ready);
  SET(vxDsObsWrite, &sv_obs_write);
  SET(vxDsWriteEnd, &sv_write_end);
  SET(vxDsNumGet, &sv_num_get);
  SET(vxDsFormattedGet, &sv_formatted_get);
  SET(vxDsCharGet, &sv_char_get);
  SET(vxFormatRegister, &sv_format_register);
  SET(vxFormatRelease, &sv_format_release);
  SET(vxFormatApplyValue, &sv_format_apply);
  SET(vxNumberFormat, &sv_number_format);
  SET(vxDsFlagSet, &sv_flag_set);
  SET(vxDsAttrFlagSet, &sv_flag_set);
  SET(vxDsCall53, &sv_call53);
  SET(vxDsAuxOpen, &sv_aux_open);
  SET(vxStoreOpen, &sv_store_open);
  SET(vxStoreClose, &sv_store_close);
  SET(vxStoreSeek, &sv_store_seek);
  SET(vxStoreStateGet, &sv_store_state);
  SET(vxRecordEngineRun, &sv_engine_run);
  SET(vxRecordEngineDefault0, &sv_engine_default);
  SET(vxRecordEngineDefault1, &sv_engine_default);
  SET(vxRecordEngineDefault4, &sv_engine_default);
  SET(vxRecordEngineDefault5, &sv_engine_default);
  SET(vxRecordEngineDefault6, &sv_engine_default);
  SET(vxValuesSort, &sv_values_sort);
  SET(vxTreeToList, &sv_tree_to_list);
#undef SET
  h.on_step_end(&step_end);
  Host *hp = &h;
  output::set_dataset_hooks(
      h, [hp](const output::Table &t) { return open_data_object(*hp, t); },
      [hp](uint64_t ds) { close_data_object(*hp, ds); },
      [hp](const output::Table &t, uint64_t link) { return write_data_object(*hp, t, link); });
  h.add_command("describe", [](Host &host, const std::string &arg) { return describe(host, arg, std::cout); });
}

}  // namespace

Libraries &libraries(Host &h) { return state(h).libs; }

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
  try {
    in->ds = s.libs.open(name);
  } catch (const DataError &e) {
    h.issue(2, 2, std::string(name).c_str(), e.what());
    return nullptr;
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

}  // namespace stathost::data

STATHOST_AREA(data, 20, ::stathost::data::install_data)

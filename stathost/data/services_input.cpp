// Input data sets for the module: the reader and its BY groups, observation access, variable
// descriptors and variable lists.
#include <algorithm>
#include <cstring>
#include <memory>

#include "host/zsvc_data.h"
#include "stathost/core/text.h"
#include "stathost/data/format.h"
#include "stathost/data/services_state.h"

namespace stathost::data::svc {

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
  if (ok) ready_at(in, in->by->current());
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

// TEXT in WIDTH bytes: cut between two characters, or padded on the right with blanks.
void put_field(std::string_view text, char *out, int64_t width) {
  const size_t w = size_t(width), n = utf8_cut(text, w);
  std::memcpy(out, text.data(), n);
  std::memset(out + n, ' ', w - n);
}

// The formatted text of numeric variable V's value X, formatted once per distinct value.
const std::string &formatted_number(FormattedTexts &c, const Variable &v, double x) {
  const Format &g = v.format;
  if (g.kind != c.source.kind || g.width != c.source.width || g.decimals != c.source.decimals ||
      v.length != c.length || !c.valid) {
    c.texts.clear();
    c.nrecent = 0;
    c.source = g;
    c.length = v.length;
    c.format = g.kind == Format::None ? default_format(true, v.length) : g;
    c.valid = true;
  }
  uint64_t bits;
  std::memcpy(&bits, &x, 8);
  for (size_t i = 0; i < c.nrecent; ++i)
    if (c.recent_bits[i] == bits) return c.recent[i];
  if (c.nrecent < FormattedTexts::kRecent) {
    c.recent_bits[c.nrecent] = bits;
    c.recent[c.nrecent] = format_number(x, c.format);
    return c.recent[c.nrecent++];
  }
  auto it = c.texts.find(bits);
  if (it != c.texts.end()) return it->second;
  if (c.texts.size() >= FormattedTexts::kMaxTexts) c.texts.clear();
  return c.texts.emplace(bits, format_number(x, c.format)).first->second;
}

// Places entry E's value of observation OBS at DST.
inline void place_value(InputHandle *in, size_t obs, ListEntry &e, uint8_t *dst) {
  const size_t var = size_t(e.var);
  switch (e.placing) {
    case Placing::Number: std::memcpy(dst, &in->ds.num[var][obs], 8); break;
    case Placing::NumberPart: std::memcpy(dst, &in->ds.num[var][obs], size_t(e.length)); break;
    case Placing::NumberFormatted:
      if (!e.formatted) e.formatted = std::make_unique<FormattedTexts>();
      put_field(formatted_number(*e.formatted, in->ds.vars[var], in->ds.num[var][obs]),
                reinterpret_cast<char *>(dst), e.length);
      break;
    case Placing::Text: put_field(in->ds.chr[var][obs], reinterpret_cast<char *>(dst), e.length); break;
    case Placing::TextFormatted: {
      // A character value's formatted text is the value without its leading blanks (level_text)
      // cut or padded to the format's width: placed directly, without building the text.
      const std::string_view t = level_text(in->ds.chr[var][obs]);
      const int cw = in->ds.char_width(var);
      const size_t w = cw > 0 ? size_t(cw) : std::max<size_t>(t.size(), 1);
      put_field(t.substr(0, utf8_cut(t, w)), reinterpret_cast<char *>(dst),
                std::min<int64_t>(e.length, int64_t(w)));
      if (e.length > int64_t(w)) std::memset(dst + w, ' ', size_t(e.length) - w);
      break;
    }
  }
}

// ---- services -------------------------------------------------------------------------------

int sv_access_set(ZDsReader *ds, int mode) {
  InputHandle *in = input(ds);
  if (!in) return -1;
  if (mode == 'W') {
    // The whole data set as one group: a reader without BY variables.
    in->by = std::make_unique<ByReader>(in->ds);
    in->group_open = in->started = false;
  } else if (mode == 'F' || !in->by) {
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
  const size_t obs = current_obs(ls->in);
  const NumColumn *num = ls->in->ds.num.data();
  for (auto &e : ls->entries) {
    uint8_t *dst = e.storage ? static_cast<uint8_t *>(e.storage) : base ? base + e.offset : nullptr;
    if (!dst) continue;
    if (e.placing == Placing::Number) std::memcpy(dst, num[e.var].data() + obs, 8);  // most entries
    else place_value(ls->in, obs, e, dst);
  }
  return 0;
}

// Moves the reader through up to COUNT observations of its group, as COUNT read-next requests
// would (the last one stays current), placing nothing; *FIRST receives the data-set position
// (0-based) of the first. The number passed (fewer at the group's end, 0 after it), or -1.
int64_t sv_obs_skip(ZDsReader *ds, int64_t count, int64_t *first) {
  InputHandle *in = input(ds);
  if (!in || !first || count < 0) return -1;
  if (count == 0 || !advance(in)) return 0;
  *first = int64_t(current_obs(in));
  const size_t n = 1 + in->by->skip(size_t(count - 1));
  in->token = in->by->current() + 1;
  return int64_t(n);
}

// Places the values of LIST of the observations at data-set positions FIRST .. FIRST + COUNT - 1
// at BUFFER + I x STRIDE, without the reader: the data are only read, so several threads may
// place observations at once, each through its own list when the list has formatted entries
// (their texts are kept in the list). In runs of observations whose records stay in the cache
// while every entry is placed. The number placed, or -1 (a bad list or range, or a list with
// bound storage).
int64_t sv_list_fill_at(ZDsVarList *list, void *buffer, int64_t stride, int64_t first, int64_t count) {
  ListState *ls = list_of(list);
  if (!ls || !ls->in || !buffer || stride < 0 || first < 0 || count < 0 || uint64_t(first + count) > ls->in->ds.nobs)
    return -1;
  for (const auto &e : ls->entries)
    if (e.storage) return -1;
  InputHandle *in = ls->in;
  const size_t n = size_t(count), step = size_t(stride), from = size_t(first);
  // Observations let go are not read again from here (this may be another thread): none is asked.
  std::shared_lock lock(in->columns);
  if (from < in->dropped.load(std::memory_order_acquire)) return -1;
  constexpr size_t kRun = 64;
  for (size_t at = 0; at < n; at += kRun) {
    const size_t m = std::min(kRun, n - at);
    uint8_t *rows = static_cast<uint8_t *>(buffer) + at * step;
    for (auto &e : ls->entries) {
      uint8_t *dst = rows + e.offset;
      if (e.placing == Placing::Number) {
        const double *src = in->ds.num[size_t(e.var)].data() + from + at;
        for (size_t i = 0; i < m; ++i, dst += step) std::memcpy(dst, src + i, 8);
      } else {
        for (size_t i = 0; i < m; ++i, dst += step) place_value(in, from + at + i, e, dst);
      }
    }
  }
  return count;
}

int sv_attr(void *ds, int item, void *value) {
  // On an output option's handle, items 21 and 22 set the data set's type (8 bytes) and label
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
  const bool formatted = kind == ZVL_FORMATTED, numeric = ls->in->ds.vars[size_t(varnum - 1)].numeric;
  const Placing placing = numeric ? (formatted ? Placing::NumberFormatted : length >= 8 ? Placing::Number : Placing::NumberPart)
                                  : (formatted ? Placing::TextFormatted : Placing::Text);
  ls->entries.push_back({varnum - 1, offset, storage, length, formatted ? ZVL_FORMATTED : ZVL_RAW, placing});
  return 0;
}

int sv_list_commit(ZDsVarList *list) { return list_of(list) ? 0 : -1; }

int sv_aux_close(void *) { return 0; }
int sv_var_access_set(ZDsReader *, int, void *, int) { return 0; }
int64_t sv_release(ZDsReader *) { return 0; }
int sv_call214(void *, int64_t) { return 0; }

int sv_var_list_bind(ZDsReader *in, ZDsReader *other) { return input(in) && input(other) ? 0 : 2; }

// A data set read beside the input (INEST=), before its rows are read from the first by access
// 'B': with BY groups, when it has every BY variable (of the same type), its rows whose BY
// values are those of the input's current group become its current group, so that each group
// reads its own rows; 4 when it has none (the group goes without them). 3 when it has no rows.
int sv_obs_read(ZDsReader *in, ZDsReader *other) {
  InputHandle *i = input(in), *o = input(other);
  if (!i || !o) return 2;
  if (!o->ds.nobs) return 3;
  if (i->byvars.empty() || !i->by || !i->group_open || i == o) return 0;
  std::vector<std::pair<int, int>> vars;  // the BY variables in the input and in OTHER
  for (const auto &b : i->byvars) {
    const int a = i->ds.find(b.name), c = o->ds.find(b.name);
    if (a < 0 || c < 0 || i->ds.vars[size_t(a)].numeric != o->ds.vars[size_t(c)].numeric) return 0;
    vars.emplace_back(a, c);
  }
  const size_t key = i->by->group_first();
  auto same = [&](size_t row) {
    for (const auto &[a, c] : vars) {
      if (i->ds.vars[size_t(a)].numeric) {
        const double x = i->ds.num[size_t(a)][key], y = o->ds.num[size_t(c)][row];
        if (!(x == y) && std::memcmp(&x, &y, 8) != 0) return false;
      } else if (compare_text(level_text(i->ds.chr[size_t(a)][key]),
                              level_text(o->ds.chr[size_t(c)][row])) != 0) {
        return false;  // one value however its blanks fall, as the groups of the data take it
      }
    }
    return true;
  };
  std::vector<ByVariable> by;
  for (const auto &[a, c] : vars) by.push_back({o->ds.vars[size_t(c)].name, false});
  o->by = std::make_unique<ByReader>(o->ds, std::move(by), true);
  o->started = true;
  o->reader.current = o->reader.current2 = nullptr;
  while ((o->group_open = o->by->next_group()))
    if (same(o->by->group_first())) return 0;
  o->by.reset();
  return 4;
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

int sv_flag_set(void *, int) { return 0; }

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

// Registers this file's services.
void install_input_services(Host &h) {
#define SET(name, fn) h.set_service(name##_V, name##_S, reinterpret_cast<void *>(fn))
  SET(vxDsAccessSet, &sv_access_set);
  SET(vxDsCall12, &sv_call12);
  SET(vxDsCall18, &sv_call18);
  SET(vxDsOpen, &sv_ds_open);
  SET(vxDsClose, &sv_list_fill);
  SET(vxDsObsSkip, &sv_obs_skip);
  SET(vxDsListFillAt, &sv_list_fill_at);
  SET(vxDsObsDone, &sv_obs_done);
  SET(vxDsAttr, &sv_attr);
  SET(vxDsVarCount, &sv_var_count);
  SET(vxDsVarFind, &sv_var_find);
  SET(vxDsVarListSet, &sv_list_set);
  SET(vxDsVarListCommit, &sv_list_commit);
  SET(vxDsVarListCreate, &sv_list_create);
  SET(vxDsCall214, &sv_call214);
  SET(vxVarDescGet, &sv_var_desc_get);
  SET(vxDsReadNext, &sv_read_next);
  SET(vxDsVarListBind, &sv_var_list_bind);
  SET(vxDsObsRead, &sv_obs_read);
  SET(vxDsAuxClose, &sv_aux_close);
  SET(vxVarAccessSet, &sv_var_access_set);
  SET(vxDsRelease, &sv_release);
  SET(vxDsNumGet, &sv_num_get);
  SET(vxDsFormattedGet, &sv_formatted_get);
  SET(vxDsCharGet, &sv_char_get);
  SET(vxDsFlagSet, &sv_flag_set);
  SET(vxDsAttrFlagSet, &sv_flag_set);
  SET(vxDsAuxOpen, &sv_aux_open);
#undef SET
}

}  // namespace stathost::data::svc

// The host's output objects and their methods (see objects.h).
#include "stathost/output/objects.h"

#include "host/zsvc_gfx.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_set>

namespace stathost::output {

enum ObjKind { kRoot, kManager, kData, kFactoid, kGroup, kCollection, kBound };

struct HostObject {
  ZOutClass *cls = nullptr;  // first word: the class record
  OutputSystem *sys = nullptr;
  int kind = kData;
  // Data objects: the definition (columns, properties, rows not yet bound).
  Table def;
  // Data objects whose every column is a number with its storage: where each cell is read (made
  // at the first row emitted after a column is added).
  std::vector<const double *> numcells;
  bool plan = false;      // numcells (or its absence) worked out for the columns there are
  // The definition's name, label, columns and properties were moved to the table of the last
  // bind (doc table LAST), which keeps them as they are here while it is bound; they come back
  // (reclaim) when the object is used again unbound, or before that table is let go of.
  bool lent = false;
  bool numbers = false;   // every column a number with its storage
  int bound = -1;  // document table while bound
  int last = -1;   // last document table it was bound to
  uint64_t dataset = 0;
  // Factoids.
  int factoid = -1;
  // Collections: items by key (associative array) or in order (list).
  bool assoc = false;
  std::vector<std::pair<std::string, uint64_t>> items;
  // Bound outputs: their document table and the object bound.
  int table = -1;
  HostObject *owner = nullptr;
  // Groups: open until closed; factoids: open until closed or released.
  bool open = true;
  bool released = false;  // bound outputs: released (method 428 or the release entry)
  int by_group = 0;       // the BY group it was opened in (0: before the first one)
};

namespace {

int32_t method_fn(ZOutHandle *o, uint64_t data, uint32_t id, uint64_t n, ZOutAttr *a) {
  return reinterpret_cast<OutputSystem *>(data)->dispatch(reinterpret_cast<HostObject *>(o), id,
                                                          n, a);
}
int32_t attr_fn(ZOutHandle *o, uint64_t data, uint32_t code, uint64_t n, ZOutAttr *a) {
  return reinterpret_cast<OutputSystem *>(data)->attr_entry(reinterpret_cast<HostObject *>(o),
                                                            code, n, a);
}
int32_t release_fn(ZOutHandle *o, uint64_t data, uint32_t, uint64_t, ZOutAttr *) {
  return reinterpret_cast<OutputSystem *>(data)->release_entry(reinterpret_cast<HostObject *>(o));
}

constexpr uint32_t kMask = 15;

const ZOutAttr *find(uint64_t n, const ZOutAttr *a, uint16_t key) {
  for (uint64_t i = 0; i < n; ++i)
    if (a[i].key == key) return &a[i];
  return nullptr;
}

int64_t ival(const ZOutAttr &a) {
  switch (a.type) {
  case ZOT_INT32: return static_cast<int32_t>(a.value);
  case ZOT_BOOL: return zattrboolget(&a);
  case ZOT_CHAR: return static_cast<uint8_t>(a.value);
  default: return static_cast<int64_t>(a.value);
  }
}

int64_t ikey(uint64_t n, const ZOutAttr *a, uint16_t key, int64_t dflt) {
  const ZOutAttr *x = find(n, a, key);
  return x ? ival(*x) : dflt;
}

// The two key-0 handle records of a bind, a release or a child find (the first two there are).
struct Key0 {
  ZOutAttr *at[2] = {nullptr, nullptr};
  size_t n = 0;
  size_t size() const { return n; }
  bool empty() const { return n == 0; }
  ZOutAttr *operator[](size_t i) const { return at[i]; }
};
Key0 key0(uint64_t n, ZOutAttr *a) {
  Key0 r;
  for (uint64_t i = 0; i < n && r.n < 2; ++i)
    if (a[i].key == ZOK_HANDLE && a[i].type != 0) r.at[r.n++] = &a[i];
  return r;
}

}  // namespace

OutputSystem::OutputSystem(const Catalogue &catalogue, OutputHooks hooks)
    : cat_(catalogue), hooks_(std::move(hooks)) {
  ZOutClass *object = make_class("object", nullptr, {299, 316, 318, 323});
  make_class("data", object, {338, 298, 329, vxOutRowsEmit});
  make_class("factoid", object, {164});
  make_class("collection", object, {164, 175});
  ZOutClass *group = make_class("group", object, {147, 300});
  make_class("manager", group,
             {358, 388, 422, 428, 2826, 286, 435, 439, 451, 494, 708, 2385, 4966, 4968});
  make_class("root", object, {147});
  make_class("bound", object, {});
  root_ = make_object("root", kRoot);
}

OutputSystem::~OutputSystem() = default;

ZOutClass *OutputSystem::make_class(const char *name, ZOutClass *parent,
                                    std::vector<uint32_t> ids) {
  auto &buckets = buckets_.emplace_back(kMask + 1, nullptr);
  ZOutClass &c = classes_.emplace_back();
  std::memset(&c, 0, sizeof c);
  c.name = name;
  c.parent = parent;
  c.buckets = buckets.data();
  c.mask = kMask;
  for (uint32_t id : ids) {
    ZOutMethod &m = methods_.emplace_back();
    std::memset(&m, 0, sizeof m);
    m.fn = &method_fn;
    m.context = id;
    ZOutEntry &e = entries_.emplace_back();
    std::memset(&e, 0, sizeof e);
    e.data = reinterpret_cast<uint64_t>(this);
    e.method = &m;
    e.id = id;
    e.next = buckets[id & kMask];  // later entries go in front of the bucket
    buckets[id & kMask] = &e;
  }
  ZOutMethod &ae = methods_.emplace_back();
  std::memset(&ae, 0, sizeof ae);
  ae.fn = &attr_fn;
  ZOutMethod &re = methods_.emplace_back();
  std::memset(&re, 0, sizeof re);
  re.fn = &release_fn;
  c.attrentry = &ae;
  c.attrdata = reinterpret_cast<uint64_t>(this);
  c.relentry = &re;
  c.reldata = reinterpret_cast<uint64_t>(this);
  class_names_.emplace_back(name, &c);
  return &c;
}

ZOutClass *OutputSystem::class_of(const char *name) {
  for (auto &[n, c] : class_names_)
    if (n == name) return c;
  return nullptr;
}

HostObject *OutputSystem::make_object(const char *cls, int kind) {
  auto o = std::make_unique<HostObject>();
  ZOutClass *&c = class_by_kind_.at(static_cast<size_t>(kind));
  if (!c) c = class_of(cls);
  o->cls = c;
  o->sys = this;
  o->kind = kind;
  o->by_group = by_group_;
  objects_.push_back(std::move(o));
  return objects_.back().get();
}

ZOutHandle *OutputSystem::root() { return reinterpret_cast<ZOutHandle *>(root_); }

void OutputSystem::begin_step(int step_number, const StepInfo *info) {
  settle();
  step_ = step_number;
  by_group_ = 0;
  title_.clear();
  byline_.clear();
  suspend_data_ = false;
  if (info) {
    doc_.steps.push_back(*info);
    add_item(Item{Item::StepBegin, static_cast<int>(doc_.steps.size()) - 1, "", "", 0});
  }
}

void OutputSystem::take_log() {
  settle();
  if (!log_source_) return;
  std::vector<LogLine> lines = log_source_();
  // One block for each run of lines of one step.
  for (size_t i = 0; i < lines.size();) {
    LogBlock b;
    const int step = lines[i].step;
    for (; i < lines.size() && lines[i].step == step; ++i) b.lines.push_back(std::move(lines[i]));
    doc_.logs.push_back(std::move(b));
    doc_.items.push_back(Item{Item::LogRef, static_cast<int>(doc_.logs.size()) - 1, "", "", step});
  }
}

void OutputSystem::set_by_line(const std::string &text) {
  settle();
  ++by_group_;
  if (text == byline_) return;
  byline_ = text;
  if (!text.empty()) add_item(Item{Item::ByLine, -1, text, "", 0});
}

void OutputSystem::end_step() {
  // A failure appending rows the module has not been told of belongs to the step that ended.
  appender_.discard();
  while (!groups_.empty()) group_close(groups_.back());
  for (auto &o : objects_)
    if (o->kind == kData) o->bound = -1;
  manager_ = nullptr;
}

void OutputSystem::release_rendered() {
  settle();
  while (!groups_.empty()) group_close(groups_.back());
  manager_ = nullptr;
  std::erase_if(objects_, [&](const std::unique_ptr<HostObject> &o) { return o.get() != root_; });
  links_.clear();   // each step links its own data sets
  doc_.release();
}

bool OutputSystem::settled() const {
  settle();
  return std::none_of(objects_.begin(), objects_.end(), [](const std::unique_ptr<HostObject> &o) {
    return (o->kind == kData && o->bound >= 0) || (o->kind == kFactoid && o->open);
  });
}

void OutputSystem::release_groups() {
  settle();
  // What the module may still name: the root, the manager, objects opened before the first BY
  // group, open groups, bound outputs not released and the data objects they are bound from,
  // and whatever a collection that stays holds.
  std::unordered_set<const void *> keep;
  for (const auto &o : objects_)
    if (o->kind == kRoot || o->kind == kManager || o->by_group == 0 || (o->kind == kGroup && o->open) ||
        (o->kind == kBound && !o->released)) {
      keep.insert(o.get());
      if (o->owner) keep.insert(o->owner);
      if (o->kind == kCollection)
        for (const auto &item : o->items) keep.insert(reinterpret_cast<const void *>(item.second));
    }
  std::erase_if(objects_, [&](const std::unique_ptr<HostObject> &o) { return !keep.count(o.get()); });
  for (auto &o : objects_) reclaim(o.get());
  doc_.release();
  for (auto &o : objects_) {
    if (!doc_.tables.held(size_t(o->last))) o->last = -1;
    if (!doc_.factoids.held(size_t(o->factoid))) o->factoid = -1;
  }
}

void OutputSystem::warn(const std::string &text) const {
  if (hooks_.warning) hooks_.warning(text);
}

void OutputSystem::add_item(Item it) {
  take_log();
  it.step = step_;
  doc_.items.push_back(std::move(it));
}

std::string OutputSystem::str(const ZOutAttr &a) const {
  switch (a.type) {
  case ZOT_TEXT:
    return a.text ? std::string(static_cast<const char *>(a.text), a.len) : std::string();
  case ZOT_HSTRING:
    if (a.value && hooks_.string_text)
      if (std::optional<std::string> text = hooks_.string_text(a.value)) return std::move(*text);
    return "";
  case ZOT_CHAR: return std::string(1, static_cast<char>(a.value));
  default: return "";
  }
}

Value OutputSystem::value(const ZOutAttr &a) const {
  switch (a.type) {
  case ZOT_CHAR: return Value::character(static_cast<char>(a.value));
  case ZOT_INT64: return Value::integer(static_cast<int64_t>(a.value));
  case ZOT_INT32: return Value::integer(static_cast<int32_t>(a.value));
  case ZOT_DOUBLE: {
    double d;
    std::memcpy(&d, &a.value, 8);
    return Value::number(d);
  }
  case ZOT_BOOL: return Value::boolean(zattrboolget(&a));
  case ZOT_HSTRING:
    if (!a.value) return Value::none();
    return Value::text(str(a));
  case ZOT_TEXT: return Value::text(str(a));
  default: return Value::none();
  }
}

// Pairs of key 311 (name) and key 287 (value), in order; a name given again takes the new value.
void OutputSystem::pairs(uint64_t n, const ZOutAttr *a, NamedValues &out) const {
  std::string pending;
  bool have = false;
  for (uint64_t i = 0; i < n; ++i) {
    if (a[i].key == ZOK_PROPNAME) {
      pending = str(a[i]);
      have = true;
    } else if (a[i].key == ZOK_VALUE && have) {
      Value v = value(a[i]);
      auto it = std::find_if(out.begin(), out.end(), [&](auto &p) { return p.first == pending; });
      if (it != out.end()) it->second = v;
      else out.emplace_back(pending, v);
      have = false;
    }
  }
}

// False (with a warning) when PATH is not in the template catalogue.
bool OutputSystem::known_template(const std::string &path, const char *what,
                                  const std::string &name) const {
  if (cat_.find(path)) return true;
  warn("The template \"" + path + "\" is not in the template catalogue; the " + what + " \"" +
       name + "\" is printed in the generic layout.");
  return false;
}

int32_t OutputSystem::dispatch(HostObject *o, uint32_t id, uint64_t n, ZOutAttr *a) {
  // Rows still being appended are in their table before anything else is done.
  if (id != vxOutRowsEmit) appender_.finish();
  switch (id) {
  case vxOutObjectOpen: return open(o, n, a);
  case vxOutColumnDefine: return column(o, n, a);
  case vxOutPropertySet: return properties(o, n, a);
  case vxOutColumnsEnd:
    if (o->kind != kData) return kStatusBadObject;
    for (uint16_t k : {ZOK_OPT332, ZOK_OPT336})
      if (const ZOutAttr *x = find(n, a, k)) o->def.options.emplace_back(std::to_string(k), value(*x));
    return 0;
  case vxOutRowEmit: return row_emit(o);
  case vxOutRowsEmit: return rows_emit(o, n, a);
  case vxOutObjectClose:
    if (o->kind == kFactoid) o->open = false;
    if (o->kind == kData) {
      for (uint16_t k : {ZOK_CLOSE291, ZOK_CLOSE300})
        if (const ZOutAttr *x = find(n, a, k))
          (o->bound >= 0 ? bound_table(o).options : o->def.options)
              .emplace_back(std::to_string(k), value(*x));
    }
    return 0;
  case vxOutTemplateBind: return bind(n, a);
  case vxOutObjectRelease: return release(n, a);
  case vxOutFactoidAdd: return factoid_add(o, n, a);
  case vxOutChildFind: return child_find(o, n, a);
  case vxOutNoteAdd: return note(n, a);
  case vxOutMatrixEmit: return matrix(n, a);
  case vxOutGroupOpen: return group_open(n, a);
  case vxOutGraphDefine: return graph(n, a);
  case vxOutDataLink: {
    const ZOutAttr *name = find(n, a, ZOK_NAME), *link = find(n, a, ZOK_LINKDATA);
    if (!name || !link) return kStatusMissingAttr;
    links_.emplace_back(str(*name), link->value);
    return 0;
  }
  case vxOutDataBind: {
    const ZOutAttr *ds = find(n, a, ZOK_DATASET);
    if (!ds || !ds->value) return kStatusMissingAttr;
    o->dataset = *reinterpret_cast<const uint64_t *>(ds->value);
    return 0;
  }
  case vxOutDataCommit: {
    // Writes the data object held by the bound data set to the data set registered for it.
    const Table *src = nullptr;
    for (auto &obj : objects_)
      if (obj->kind == kData && obj->dataset == o->dataset && obj.get() != o && obj->last >= 0)
        src = &doc_.tables[obj->last];
    if (!src || !o->dataset) return kStatusNoData;
    // The latest registration of the name wins: each step links its own data set.
    for (auto it = links_.rbegin(); it != links_.rend(); ++it) {
      const auto &[name, link] = *it;
      if (name == src->name || name == src->datalink) {
        if (!hooks_.dataset_write || !hooks_.dataset_write(*src, link)) return kStatusNoData;
        return 0;
      }
    }
    return kStatusNoData;
  }
  case vxOutContextGet: return 0;
  case vxOutMethod439: return method439(n, a);
  case vxOutMethod451: {
    const ZOutAttr *x = find(n, a, ZOK_HANDLE);
    suspend_data_ = x && str(*x) == "DS";
    return 0;
  }
  case vxOutMethod708: return method708(n, a);
  case vxOutMethod494: {
    const ZOutAttr *ds = find(n, a, ZOK_DATASET);
    if (!ds || !ds->value) return kStatusMissingAttr;
    uint64_t h = *reinterpret_cast<const uint64_t *>(ds->value);
    if (h && hooks_.dataset_close) hooks_.dataset_close(h);
    for (auto &obj : objects_)
      if (obj->dataset == h) obj->dataset = 0;
    return 0;
  }
  case vxOutMethod2385: return gfx_destinations(n, a);
  case vxOutMethod4966: return gfx_register(n, a);
  case vxOutMethod4968: return gfx_release(n, a);
  default: return static_cast<int32_t>(ZOS_NOMETHOD);
  }
}

// The storage of one destination list handed to the module.
struct OutputSystem::DestStore {
  ZGfxDestList list{};
  std::vector<ZOutAttr> items;
  std::vector<ZGfxDestination> dests;
  std::vector<std::string> names, devices;
};

// Method 2385: the graphics destinations (key 4964 receives the list; 0 when there is none).
int32_t OutputSystem::gfx_destinations(uint64_t n, ZOutAttr *a) {
  ZOutAttr *x = const_cast<ZOutAttr *>(find(n, a, ZOK_GFXDEST));
  if (!x) return kStatusMissingAttr;
  x->value = 0;
  if (gfx_names_.empty()) return 0;
  auto st = std::make_unique<DestStore>();
  const size_t k = gfx_names_.size();
  st->names = gfx_names_;
  st->devices.assign(k, "SVG");
  st->dests.resize(k);
  st->items.resize(k);
  for (size_t i = 0; i < k; ++i) {
    ZGfxDestination &d = st->dests[i];
    std::memset(&d, 0, sizeof d);
    d.device = st->devices[i].data();
    d.devicelen = st->devices[i].size();
    d.name = st->names[i].data();
    d.namelen = st->names[i].size();
    zattraddr(&st->items[i], ZOK_HANDLE, ZOT_OBJECT, &d);
  }
  st->list.count = k;
  st->list.items = st->items.data();
  x->value = reinterpret_cast<uint64_t>(&st->list);
  gfx_lists_.push_back(std::move(st));
  return 0;
}

// Method 4968: releases a destination list.
int32_t OutputSystem::gfx_release(uint64_t n, ZOutAttr *a) {
  const ZOutAttr *x = find(n, a, ZOK_GFXDEST);
  if (!x) return kStatusMissingAttr;
  for (auto it = gfx_lists_.begin(); it != gfx_lists_.end(); ++it)
    if (reinterpret_cast<uint64_t>(&(*it)->list) == x->value) {
      gfx_lists_.erase(it);
      return 0;
    }
  return kStatusBadObject;
}

// Method 4966: the drawn graphs registered with the document, per destination of the list.
int32_t OutputSystem::gfx_register(uint64_t n, ZOutAttr *a) {
  const ZOutAttr *dl = find(n, a, ZOK_GFXDEST), *db = find(n, a, ZOK_GFXDOC);
  if (!dl || !db || !dl->value || !db->value) return kStatusMissingAttr;
  const auto *list = reinterpret_cast<const ZGfxDestList *>(dl->value);
  const auto *doc = reinterpret_cast<const ZGfxDestList *>(db->value);
  if (!doc->items || doc->count != list->count) return kStatusBadObject;
  for (uint64_t i = 0; i < doc->count; ++i) {
    const auto *d = reinterpret_cast<const ZGfxDestination *>(list->items[i].value);
    RegisteredDestination r;
    r.name = d && d->name ? std::string(d->name, d->namelen) : "";
    const ZOutAttr &rec = doc->items[i];
    const auto *graphs = static_cast<const ZOutAttr *>(rec.text);
    auto trim = [](std::string t) {
      while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
      return t;
    };
    for (uint64_t j = 0; graphs && j < rec.len; ++j) {
      const auto *g = reinterpret_cast<const ZGraphRecord *>(graphs[j].value);
      if (!g) continue;
      r.entries.emplace_back(g->entry, g->entry + std::min<size_t>(g->entrylen, 8));
      const std::string lib = trim(std::string(g->libref, 8));
      const std::string cat = trim(std::string(g->catalog, std::min<size_t>(g->catlen, 32)));
      r.catalogs.push_back(lib.empty() ? cat : lib + "." + cat);
    }
    registered_.push_back(std::move(r));
  }
  return 0;
}

int32_t OutputSystem::open(HostObject *parent, uint64_t n, ZOutAttr *a) {
  ZOutAttr *out = const_cast<ZOutAttr *>(find(n, a, ZOK_NEWOBJ));
  const ZOutAttr *kind = find(n, a, ZOK_KIND), *sys = find(n, a, ZOK_SYSTEM);
  if (!out || !kind) return kStatusMissingAttr;
  std::string k = str(*kind), s = sys ? str(*sys) : "kwp";
  for (auto &c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  HostObject *obj = nullptr;
  if (k == "manager") {
    if (parent->kind != kRoot) return kStatusBadObject;
    obj = make_object("manager", kManager);
    manager_ = obj;
  } else if (parent->kind == kRoot && s != "collection") {
    return kStatusBadObject;
  } else if (k == "associativearray" || k == "list") {
    obj = make_object("collection", kCollection);
    obj->assoc = k == "associativearray";
  } else if (k == "data") {
    obj = make_object("data", kData);
    if (const ZOutAttr *x = find(n, a, ZOK_NAME)) obj->def.name = str(*x);
    if (const ZOutAttr *x = find(n, a, ZOK_LABEL)) obj->def.label = str(*x);
    for (uint16_t key : {ZOK_OPEN148, ZOK_OPT333, ZOK_OPT336})
      if (const ZOutAttr *x = find(n, a, key))
        obj->def.options.emplace_back(std::to_string(key), value(*x));
  } else if (k == "factoid") {
    obj = make_object("factoid", kFactoid);
    Factoid f;
    if (const ZOutAttr *x = find(n, a, ZOK_TEMPLATE)) f.path = str(*x);
    if (const ZOutAttr *x = find(n, a, ZOK_NAME)) f.name = str(*x);
    if (const ZOutAttr *x = find(n, a, ZOK_LABEL)) f.label = str(*x);
    f.unknown = !known_template(f.path, "factoid", f.name);
    obj->factoid = static_cast<int>(doc_.factoids.size());
    doc_.factoids.push_back(std::move(f));
    add_item(Item{Item::FactoidRef, obj->factoid, "", "", 0});
  } else {
    return kStatusBadAttr;
  }
  out->value = reinterpret_cast<uint64_t>(obj);
  return 0;
}

int32_t OutputSystem::column(HostObject *o, uint64_t n, ZOutAttr *a) {
  if (o->kind != kData) return kStatusBadObject;
  // One pass over the attributes: the first of each key counts (as find gives it).
  const ZOutAttr *name = nullptr, *label = nullptr, *tcolumn = nullptr, *type = nullptr,
                 *width = nullptr, *decimals = nullptr, *textlen = nullptr, *storage = nullptr;
  bool named = false;  // a 311/287 pair may follow
  for (uint64_t i = 0; i < n; ++i) {
    const ZOutAttr *x = &a[i];
    auto first = [x](const ZOutAttr *&slot) {
      if (!slot) slot = x;
    };
    switch (x->key) {
    case ZOK_NAME: first(name); break;
    case ZOK_LABEL: first(label); break;
    case ZOK_TEMPLATE: first(tcolumn); break;
    case ZOK_COLTYPE: first(type); break;
    case ZOK_WIDTH: first(width); break;
    case ZOK_DECIMALS: first(decimals); break;
    case ZOK_TEXTLEN: first(textlen); break;
    case ZOK_STORAGE: first(storage); break;
    case ZOK_PROPNAME: named = true; break;
    default: break;
    }
  }
  Column c;
  c.type = type ? static_cast<int>(ival(*type)) : 5;
  if (c.type != 3 && c.type != 4 && c.type != 5 && c.type != 6 && c.type != 66)
    return kStatusBadAttr;
  if (name) c.name = str(*name);
  if (label) c.label = str(*label);
  if (tcolumn) c.tcolumn = str(*tcolumn);
  c.width = width ? static_cast<int>(ival(*width)) : 0;
  c.decimals = decimals ? static_cast<int>(ival(*decimals)) : -1;
  c.textlen = textlen ? static_cast<int>(ival(*textlen)) : 0;
  if (c.type == 6 && c.textlen <= 0) c.textlen = c.width > 0 ? c.width : 8;
  if (storage) c.storage = storage->value;
  if (named) pairs(n, a, c.attrs);
  o->plan = false;
  if (o->bound >= 0 && o->lent) {
    bound_table(o).columns.push_back(std::move(c));
    return 0;
  }
  reclaim(o);
  if (o->def.columns.empty()) o->def.columns.reserve(8);
  o->def.columns.push_back(std::move(c));
  if (o->bound >= 0) bound_table(o).columns = o->def.columns;
  return 0;
}

int32_t OutputSystem::properties(HostObject *o, uint64_t n, ZOutAttr *a) {
  if (o->kind != kData) return kStatusBadObject;
  if (o->bound >= 0 && o->lent) {
    pairs(n, a, bound_table(o).props);
    return 0;
  }
  reclaim(o);
  pairs(n, a, o->def.props);
  if (o->bound >= 0) pairs(n, a, bound_table(o).props);
  return 0;
}

Table &OutputSystem::bound_table(HostObject *o) { return doc_.tables[o->bound]; }

void OutputSystem::reclaim(HostObject *o) {
  if (!o->lent) return;
  o->lent = false;
  if (!doc_.tables.held(size_t(o->last))) return;
  const Table &t = doc_.tables[o->last];
  o->def.name = t.name;
  o->def.label = t.label;
  o->def.columns = t.columns;
  o->def.props = t.props;
}

const std::vector<Column> &OutputSystem::columns_of(HostObject *o) {
  if (o->bound >= 0 && o->lent) return bound_table(o).columns;
  reclaim(o);
  return o->def.columns;
}

void OutputSystem::release_bound(HostObject *b) {
  if (b->owner && b->owner->bound == b->table) b->owner->bound = -1;
  b->released = true;
  if (b->table >= 0 && size_t(b->table) < doc_.tables.size())
    doc_.tables[b->table].rows.trim();   // no more rows come: the room for them goes back
}

// The cell of column C stored at P (none without storage): a number or an integer as it is, a
// fixed-width text seen where it stands; only a host string is copied (into TEXT).
CellRef OutputSystem::read_cell(const Column &c, const void *p, std::string &text) const {
  if (!p) return CellRef();
  switch (c.type) {
  case 3:
  case 4: {
    // Integer cells are 32-bit words, or 64-bit words whose value fits them.
    int32_t v;
    std::memcpy(&v, p, 4);
    return CellRef::integer(v);
  }
  case 5: {
    double d;
    std::memcpy(&d, p, 8);
    return CellRef::number(d);
  }
  case 6: {
    // Fixed-width text is blank-padded: the value is the text without its trailing blanks.
    std::string_view s(static_cast<const char *>(p), static_cast<size_t>(c.textlen));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    return CellRef::text(s);
  }
  case 66: {
    uint64_t h;
    std::memcpy(&h, p, 8);
    ZOutAttr tmp{};
    tmp.type = ZOT_HSTRING;
    tmp.value = h;
    text = str(tmp);
    return CellRef::text(text);
  }
  }
  return CellRef();
}

int32_t OutputSystem::row_emit(HostObject *o) {
  if (o->kind != kData) return kStatusBadObject;
  Rows &rows = o->bound >= 0 ? bound_table(o).rows : o->def.rows;
  if (!o->plan) {
    o->numcells.clear();
    o->numbers = true;
    for (const Column &c : columns_of(o)) {
      o->numbers = o->numbers && c.type == 5 && c.storage;
      o->numcells.push_back(reinterpret_cast<const double *>(c.storage));
    }
    o->plan = true;
  }
  if (o->numbers) {
    // A row of numbers (a graph's data rows): each read as it stands.
    const size_t n = o->numcells.size();
    numbuf_.resize(n);
    for (size_t k = 0; k < n; ++k) std::memcpy(&numbuf_[k], o->numcells[k], sizeof(double));
    rows.push_numbers(numbuf_.data(), n);
    return 0;
  }
  // The cells are read from their storage straight into the table's columns.
  const std::vector<Column> &cols = columns_of(o);
  cellbuf_.resize(cols.size());
  if (textbuf_.size() < cols.size()) textbuf_.resize(cols.size());
  for (size_t k = 0; k < cols.size(); ++k)
    cellbuf_[k] = read_cell(cols[k], reinterpret_cast<const void *>(cols[k].storage), textbuf_[k]);
  rows.push_back(cellbuf_.data(), cellbuf_.size());
  return 0;
}

// A piece of rows at once: key 60001 the rows, key 60002 where each column's cells lie (one
// record a column defined, in their order; a null record gives the column no cell, as a column
// without storage has). The rows are those that emitting them one by one would give.
int32_t OutputSystem::rows_emit(HostObject *o, uint64_t n, ZOutAttr *a) {
  if (o->kind != kData) return kStatusBadObject;
  const ZOutAttr *count = find(n, a, ZOK_ROWCOUNT), *where = find(n, a, ZOK_ROWCELLS);
  if (!count || !where) return kStatusMissingAttr;
  const std::vector<Column> &cols = columns_of(o);
  const int64_t nrows = ival(*count);
  if (where->type != ZOT_CELLS || nrows < 0 || where->len != cols.size() || (where->len > 0 && !where->text))
    return kStatusBadAttr;
  const auto *cells = static_cast<const ZOutCells *>(where->text);
  for (size_t k = 0; k < cols.size(); ++k)
    if (cells[k].stride < 0) return kStatusBadAttr;
  if (nrows == 0) return 0;
  Rows &rows = o->bound >= 0 ? bound_table(o).rows : o->def.rows;
  // Columns of numbers are appended in one go (a graph's data rows); the cells of the others are
  // read one by one.
  std::vector<StridedCells> &strided = strided_;
  strided.assign(cols.size(), StridedCells{});
  bool numbers = true;
  for (size_t k = 0; k < cols.size(); ++k) {
    if (cols[k].type == 5 && cells[k].cells)
      strided[k] = StridedCells{static_cast<const char *>(cells[k].cells), static_cast<size_t>(cells[k].stride)};
    else numbers = false;
  }
  // Rows of numbers only go to the appending threads with threads (the table is theirs until
  // the next call).
  if (numbers && threads_ > 1 && !cols.empty()) {
    appender_.add(rows, strided.data(), strided.size(), static_cast<size_t>(nrows));
    return 0;
  }
  appender_.finish();
  if (textbuf_.size() < cols.size()) textbuf_.resize(cols.size());
  rows.push_columns(strided.data(), strided.size(), static_cast<size_t>(nrows), [&](size_t k, size_t r) {
    const char *p = static_cast<const char *>(cells[k].cells);
    return read_cell(cols[k], p ? p + r * static_cast<size_t>(cells[k].stride) : nullptr, textbuf_[k]);
  });
  return 0;
}

int32_t OutputSystem::bind(uint64_t n, ZOutAttr *a) {
  auto handles = key0(n, a);
  ZOutAttr *out = handles.empty() ? nullptr : handles[0];
  const ZOutAttr *objattr = find(n, a, ZOK_BINDOBJ);
  if (!objattr && handles.size() > 1) objattr = handles[1];
  const ZOutAttr *path = find(n, a, ZOK_TEMPLATE);
  if (!out || !objattr || !path) return kStatusMissingAttr;
  auto *o = reinterpret_cast<HostObject *>(objattr->value);
  if (!o || o->kind != kData) return kStatusBadObject;
  if (o->bound >= 0) return kStatusBadObject;  // still bound: release first

  // The definition with its rows goes to the table: the object keeps no rows once bound, and
  // lends the table its name, label, columns and properties rather than copying them (see
  // HostObject::lent); its options stay its own as well.
  reclaim(o);
  Table t;
  t.name = std::move(o->def.name);
  t.label = std::move(o->def.label);
  t.columns = std::move(o->def.columns);
  t.props = std::move(o->def.props);
  t.options = o->def.options;
  t.rows = std::move(o->def.rows);
  o->def.name.clear();
  o->def.label.clear();
  o->def.columns.clear();
  o->def.props.clear();
  o->def.rows.clear();
  t.path = str(*path);
  if (const ZOutAttr *x = find(n, a, ZOK_FOOTNOTE)) t.footnote = str(*x);
  t.graphdata = ikey(n, a, ZOK_GRAPHDATA, 0) != 0;
  t.hidden = suspend_data_ && !t.graphdata;
  pairs(n, a, t.dynvars);
  const TemplateSpec *spec = cat_.find(t.path);
  t.unknown = !spec && !known_template(t.path, "table", t.name);

  auto *b = make_object("bound", kBound);
  int idx = static_cast<int>(doc_.tables.size());
  b->table = idx;
  b->owner = o;

  // Key 784: the name the data object is known by, or the slot that receives the bound output.
  ZOutAttr *link = const_cast<ZOutAttr *>(find(n, a, ZOK_DATALINK));
  if (link && link->type == ZOT_HSTRING) {
    t.datalink = str(*link);
  } else if (link && link->type == ZOT_PHSTRINGS && link->value) {
    // The template says which: a data template either names its object (the posterior
    // sample) or hands the bound output back for a graph's data list. Unknown templates leave
    // the slot alone.
    auto *slot = reinterpret_cast<uint64_t *>(link->value);
    if (spec && spec->link == "name") {
      if (*slot && hooks_.string_text) t.datalink = hooks_.string_text(*slot).value_or("");
    } else if (spec && spec->link == "out") {
      *slot = reinterpret_cast<uint64_t>(b);
    }
  }
  doc_.tables.push_back(std::move(t));
  o->bound = o->last = idx;
  o->lent = true;
  add_item(Item{Item::TableRef, idx, "", "", 0});
  out->value = reinterpret_cast<uint64_t>(b);
  return 0;
}

int32_t OutputSystem::release(uint64_t n, ZOutAttr *a) {
  auto handles = key0(n, a);
  if (handles.empty()) return kStatusMissingAttr;
  auto *b = reinterpret_cast<HostObject *>(handles[0]->value);
  if (!b || b->kind != kBound) return kStatusBadObject;
  release_bound(b);
  return 0;
}

int32_t OutputSystem::factoid_add(HostObject *o, uint64_t n, ZOutAttr *a) {
  if (o->kind == kCollection) {
    auto handles = key0(n, a);
    if (o->assoc) {
      if (handles.size() < 2) return kStatusMissingAttr;
      o->items.emplace_back(str(*handles[0]), handles[1]->value);
    } else {
      if (handles.empty()) return kStatusMissingAttr;
      o->items.emplace_back("", handles[0]->value);
    }
    return 0;
  }
  if (o->kind != kFactoid) return kStatusBadObject;
  FactoidItem it;
  for (uint16_t k : {ZOK_LABEL, ZOK_NAME, ZOK_ROWLABEL})
    if (const ZOutAttr *x = find(n, a, k)) {
      it.label = str(*x);
      break;
    }
  if (const ZOutAttr *x = find(n, a, ZOK_VALUE)) it.value = value(*x);
  it.decimals = static_cast<int>(ikey(n, a, ZOK_DECIMALS, -1));
  it.continuation = ikey(n, a, ZOK_CONTINUE, 0) == 2;
  if (!doc_.factoids.held(size_t(o->factoid))) return kStatusBadObject;
  std::vector<FactoidItem> &items = doc_.factoids[o->factoid].items;
  if (items.empty()) items.reserve(8);
  items.push_back(std::move(it));
  return 0;
}

int32_t OutputSystem::child_find(HostObject *o, uint64_t n, ZOutAttr *a) {
  if (o->kind != kCollection) return kStatusBadObject;
  auto handles = key0(n, a);
  if (handles.size() < 2) return kStatusMissingAttr;
  const ZOutAttr &k = *handles[0];
  ZOutAttr &out = *handles[1];
  if (k.type == ZOT_INT64 || k.type == ZOT_INT32) {
    int64_t i = ival(k);
    if (i < 1 || i > static_cast<int64_t>(o->items.size())) return kStatusNoData;
    out.value = o->items[i - 1].second;
    return 0;
  }
  std::string key = str(k);
  for (auto &[name, v] : o->items)
    if (name == key) {
      out.value = v;
      return 0;
    }
  return kStatusNoData;
}

int32_t OutputSystem::note(uint64_t n, ZOutAttr *a) {
  const ZOutAttr *t = find(n, a, ZOK_NOTE);
  if (!t) return kStatusMissingAttr;
  Note nt;
  nt.text = str(*t);
  if (const ZOutAttr *j = find(n, a, ZOK_JUST)) nt.just = static_cast<char>(j->value);
  doc_.notes.push_back(std::move(nt));
  add_item(Item{Item::NoteRef, static_cast<int>(doc_.notes.size()) - 1, "", "", 0});
  return 0;
}

int32_t OutputSystem::matrix(uint64_t n, ZOutAttr *a) {
  Matrix m;
  if (const ZOutAttr *x = find(n, a, ZOK_TEMPLATE)) m.path = str(*x);
  if (const ZOutAttr *x = find(n, a, ZOK_NAME)) m.name = str(*x);
  if (const ZOutAttr *x = find(n, a, ZOK_LABEL)) m.label = str(*x);
  if (const ZOutAttr *x = find(n, a, ZOK_MATKIND)) m.kind = str(*x);
  if (const ZOutAttr *x = find(n, a, ZOK_ROWLABEL)) m.rowheader = str(*x);
  if (const ZOutAttr *x = find(n, a, ZOK_MATTITLE)) m.title = str(*x);
  m.rows = static_cast<int>(ikey(n, a, ZOK_MATROWS, -1));
  m.cols = static_cast<int>(ikey(n, a, ZOK_MATCOLS, -1));
  const ZOutAttr *data = find(n, a, ZOK_MATDATA);
  if (!data || m.rows < 0 || m.cols < 0) return kStatusMissingAttr;
  // A matrix is printed whole: one of more than 10^7 elements is refused.
  size_t cells = static_cast<size_t>(m.rows) * static_cast<size_t>(m.cols);
  if (cells > 10000000) return kStatusBadAttr;
  const auto *p = reinterpret_cast<const double *>(data->value);
  if (!p && cells > 0) return kStatusBadAttr;
  bool packed = (m.kind == "s" || m.kind == "sa") && m.rows == m.cols;
  m.data.resize(static_cast<size_t>(m.rows) * m.cols);
  for (int i = 0; i < m.rows; ++i)
    for (int j = 0; j < m.cols; ++j) {
      int hi = std::max(i, j), lo = std::min(i, j);
      size_t k = packed ? static_cast<size_t>(hi) * (hi + 1) / 2 + lo
                        : static_cast<size_t>(i) * m.cols + j;
      m.data[static_cast<size_t>(i) * m.cols + j] = p[k];
    }
  auto labels = [&](uint16_t strkey, uint16_t reckey, int count, std::vector<std::string> &out) {
    if (const ZOutAttr *x = find(n, a, strkey); x && x->value) {
      const auto *arr = reinterpret_cast<const uint64_t *>(x->value);
      for (int i = 0; i < count; ++i) {
        ZOutAttr tmp{};
        tmp.type = ZOT_HSTRING;
        tmp.value = arr[i];
        out.push_back(str(tmp));
      }
    } else if (const ZOutAttr *y = find(n, a, reckey); y && y->value) {
      const auto *rec = reinterpret_cast<const ZOutLabelRec *>(y->value);
      for (int i = 0; i < count; ++i)
        out.emplace_back(rec[i].text ? std::string(rec[i].text, std::max<int64_t>(rec[i].len, 0))
                                     : std::string());
    }
  };
  labels(ZOK_ROWLABELS, ZOK_ROWLABELOBJ, m.rows, m.rowlabels);
  labels(ZOK_COLLABELS, ZOK_COLLABELOBJ, m.cols, m.collabels);
  for (uint16_t k : {ZOK_MATOPT278, ZOK_OPT280, ZOK_OPT366, ZOK_OPT371, ZOK_MATOPT414,
                     ZOK_MATOPT415})
    if (const ZOutAttr *x = find(n, a, k)) m.options.emplace_back(std::to_string(k), value(*x));
  if (const ZOutAttr *x = find(n, a, ZOK_MATOPT393); x && x->value)
    m.options.emplace_back("393", Value::integer(*reinterpret_cast<const int32_t *>(x->value)));
  m.unknown = !known_template(m.path, "matrix", m.name);
  doc_.matrices.push_back(std::move(m));
  add_item(Item{Item::MatrixRef, static_cast<int>(doc_.matrices.size()) - 1, "", "", 0});
  return 0;
}

int32_t OutputSystem::group_open(uint64_t n, ZOutAttr *a) {
  ZOutAttr *out = const_cast<ZOutAttr *>(find(n, a, ZOK_NEWOBJ));
  if (!out) return kStatusMissingAttr;
  const ZOutAttr *name = find(n, a, ZOK_NAME), *label = find(n, a, ZOK_LABEL),
                 *gname = find(n, a, ZOK_GROUPNAME);
  Item it{Item::GroupBegin, -1, "", "", 0};
  // "Model": key 288 names the group and key 138 is its label; otherwise key 138 names it.
  if (label || !gname) {
    it.text = name ? str(*name) : "";
    it.label = label ? str(*label) : "";
  } else {
    it.text = str(*gname);
    it.label = name ? str(*name) : "";
  }
  auto *g = make_object("group", kGroup);
  groups_.push_back(g);
  add_item(std::move(it));
  out->value = reinterpret_cast<uint64_t>(g);
  return 0;
}

void OutputSystem::group_close(HostObject *g) {
  auto it = std::find(groups_.begin(), groups_.end(), g);
  if (it == groups_.end()) return;
  // Groups opened inside it close with it.
  while (groups_.back() != g) {
    groups_.back()->open = false;
    groups_.pop_back();
    add_item(Item{Item::GroupEnd, -1, "", "", 0});
  }
  g->open = false;
  groups_.pop_back();
  add_item(Item{Item::GroupEnd, -1, "", "", 0});
}

int32_t OutputSystem::graph(uint64_t n, ZOutAttr *a) {
  Graph g;
  if (const ZOutAttr *x = find(n, a, ZOK_NAME)) g.name = str(*x);
  if (const ZOutAttr *x = find(n, a, ZOK_LABEL)) g.label = str(*x);
  if (const ZOutAttr *x = find(n, a, ZOK_DESCRIPTION)) g.description = str(*x);
  if (const ZOutAttr *x = find(n, a, ZOK_TEMPLATE)) g.path = str(*x);
  if (const ZOutAttr *x = find(n, a, ZOK_GRAPHOBJS); x && x->len && x->text) {
    const auto *hs = static_cast<const uint64_t *>(x->text);
    for (uint64_t i = 0; i < x->len; ++i) {
      auto *h = reinterpret_cast<HostObject *>(hs[i]);
      bool known = std::any_of(objects_.begin(), objects_.end(),
                               [&](auto &p) { return p.get() == h; });
      if (!known) return kStatusBadObject;
      if (h->kind == kBound) g.data.push_back(h->table);
      else if (h->kind == kData && (h->bound >= 0 || h->last >= 0))
        g.data.push_back(h->bound >= 0 ? h->bound : h->last);
      else return kStatusBadObject;
    }
  }
  pairs(n, a, g.dynvars);
  g.byline = byline_;
  if (const ZOutAttr *x = find(n, a, ZOK_GRAPHATTRS); x && x->len && x->text)
    pairs(x->len, static_cast<const ZOutAttr *>(x->text), g.dynvars);
  g.unknown = !known_template(g.path, "graph", g.name);
  doc_.graphs.push_back(std::move(g));
  add_item(Item{Item::GraphRef, static_cast<int>(doc_.graphs.size()) - 1, "", "", 0});
  return 0;
}

void OutputSystem::add_graph(Graph g, std::vector<Table> data) {
  settle();
  for (Table &t : data) {
    t.graphdata = true;
    doc_.tables.push_back(std::move(t));
    const int k = static_cast<int>(doc_.tables.size()) - 1;
    g.data.push_back(k);
    add_item(Item{Item::TableRef, k, "", "", 0});
  }
  add_graph(std::move(g));
}

void OutputSystem::add_graph(Graph g) {
  settle();
  if (g.byline.empty()) g.byline = byline_;
  doc_.graphs.push_back(std::move(g));
  add_item(Item{Item::GraphRef, static_cast<int>(doc_.graphs.size()) - 1, "", "", 0});
}

int32_t OutputSystem::method439(uint64_t n, ZOutAttr *a) {
  // With a title (key 577): the procedure title (key 2558 true) or the title of a section of
  // the procedure's output. Other uses (key 442) carry nothing the output shows.
  const ZOutAttr *t = find(n, a, ZOK_NOTE);
  if (!t) return 0;
  std::string text = str(*t);
  if (text.empty() || text == title_) return 0;
  title_ = text;
  add_item(Item{Item::Title, -1, text, ikey(n, a, ZOK_OPT2558, 0) ? "procedure" : "section", 0});
  return 0;
}

int32_t OutputSystem::method708(uint64_t n, ZOutAttr *a) {
  const ZOutAttr *name = find(n, a, ZOK_DATALINK), *ds = find(n, a, ZOK_DATASET);
  if (!name || !ds || !ds->value) return kStatusMissingAttr;
  std::string key = str(*name);
  const Table *src = nullptr;
  HostObject *owner = nullptr;
  for (auto &obj : objects_)
    if (obj->kind == kData && obj->last >= 0) {
      const Table &t = doc_.tables[obj->last];
      if (t.graphdata || (t.datalink != key && t.name != key)) continue;
      if (!src || obj->last > owner->last) {
        src = &t;
        owner = obj.get();
      }
    }
  if (!src || !hooks_.dataset_open) return kStatusNoData;
  uint64_t h = hooks_.dataset_open(*src);
  if (!h) return kStatusNoData;
  owner->dataset = h;
  *reinterpret_cast<uint64_t *>(ds->value) = h;
  return 0;
}

int32_t OutputSystem::attr_entry(HostObject *o, uint32_t code, uint64_t n, ZOutAttr *a) {
  appender_.finish();
  if (code == ZOE_SET) {
    if (o->kind == kFactoid) {
      if (!doc_.factoids.held(size_t(o->factoid))) return kStatusBadObject;
      Factoid &f = doc_.factoids[o->factoid];
      if (const ZOutAttr *x = find(n, a, ZOK_NAME)) f.name = str(*x);
      if (const ZOutAttr *x = find(n, a, ZOK_ROWLABEL)) f.rowlabel = str(*x);
      if (const ZOutAttr *x = find(n, a, ZOK_LABEL)) f.label = str(*x);
      return 0;
    }
    if (o->kind == kData) {
      for (uint64_t i = 0; i < n; ++i)
        if (a[i].key) o->def.options.emplace_back(std::to_string(a[i].key), value(a[i]));
      return 0;
    }
    return kStatusBadObject;
  }
  if (code == ZOE_QUERY) {
    if (n != 1) return kStatusBadAttr;
    if (a[0].key == ZOK_STATGRAPH && o->kind == kManager) {
      uint32_t w = statgraphics_ ? 1u : 0u;
      std::memcpy(reinterpret_cast<char *>(&a[0]) + 12, &w, 4);
      return 0;
    }
    if (a[0].key == ZOK_COUNT && o->kind == kCollection) {
      a[0].value = o->items.size();
      return 0;
    }
    return kStatusBadAttr;
  }
  return kStatusBadAttr;
}

int32_t OutputSystem::release_entry(HostObject *o) {
  appender_.finish();
  switch (o->kind) {
  case kManager:
    while (!groups_.empty()) group_close(groups_.back());
    if (manager_ == o) manager_ = nullptr;
    return 0;
  case kGroup:
    if (!o->open) return kStatusBadObject;
    group_close(o);
    return 0;
  case kBound:
    release_bound(o);
    return 0;
  case kFactoid:
    o->open = false;
    return 0;
  default: return 0;
  }
}

}  // namespace stathost::output

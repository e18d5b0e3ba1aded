// Formats for the module: format items bound to variables and number formatting.
#include <algorithm>
#include <cstring>
#include <string>

#include "host/zfmt.h"
#include "host/zsvc_data.h"
#include "stathost/core/text.h"
#include "stathost/data/format.h"
#include "stathost/data/numfmt.h"
#include "stathost/data/services_state.h"

namespace stathost::data::svc {

// The format function of a format item: the binding's format in the item's width (and, for
// w.d, its decimals), a character value's applied to it without its leading blanks (level_text);
// the text goes to the item's output, at most its capacity.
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
    t = format_char(
        level_text(std::string_view(static_cast<const char *>(it->value), it->valuelen)), f);
  }
  size_t n = utf8_cut(t, it->capacity);  // between two characters
  std::memcpy(it->output, t.data(), n);
  it->outlen = uint32_t(n);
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
  fb->number = ++state(H()).last_binding;
  ZVarDesc *d = in->descs[i].get();
  d->fmthandle = fb.get();
  d->fmtbinding = fb->number;
  in->formats.push_back(std::move(fb));
  return 0;
}

// The binding is dropped (its format handle is no longer valid); an unknown number is let be.
int sv_format_release(void *, int32_t binding) {
  if (binding <= 0) return 0;
  for (auto &in : state(H()).inputs) {
    if (!in) continue;
    auto &f = in->formats;
    for (auto it = f.begin(); it != f.end(); ++it)
      if (*it && (*it)->number == binding) {
        f.erase(it);
        return 0;
      }
  }
  return 0;
}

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

// Registers this file's services.
void install_format_services(Host &h) {
#define SET(name, fn) h.set_service(name##_V, name##_S, reinterpret_cast<void *>(fn))
  SET(vxFormatRegister, &sv_format_register);
  SET(vxFormatRelease, &sv_format_release);
  SET(vxFormatApplyValue, &sv_format_apply);
  SET(vxNumberFormat, &sv_number_format);
#undef SET
}

}  // namespace stathost::data::svc

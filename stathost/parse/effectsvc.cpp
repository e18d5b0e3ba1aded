// Host services that the module's effect machinery calls while statements are parsed: the
// normal form of a name token, the character services of the session's encoding (UTF-8 for
// encoding number 20, single bytes otherwise), and the items of a parsed text list.
#include <algorithm>
#include <cstring>

#include "host/zsvc_core.h"
#include "host/zsvc_parse.h"
#include "stathost/core/host.h"
#include "stathost/parse/parser.h"

namespace stathost::parse {
namespace {

constexpr uint32_t kUtf8 = ZENCODING_UTF8;

// The encoding descriptions and their text objects (the object is the description).
const ZNlsEncoding *encoding(uint32_t number) {
  static const ZNlsEncoding utf8 = [] {
    ZNlsEncoding e{};
    e.maxbytes = 4;
    return e;
  }();
  static const ZNlsEncoding single = [] {
    ZNlsEncoding e{};
    e.maxbytes = 1;
    return e;
  }();
  return number == kUtf8 ? &utf8 : &single;
}
bool is_utf8(const ZTextObj *o) { return reinterpret_cast<const ZNlsEncoding *>(o)->maxbytes > 1; }
bool lead(char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }

// A name token as a name: a name literal 'text'n loses its quotes. Names longer than the buffer
// cannot be normalised (-1; the first SIZE - 1 bytes are written).
int name_normalize(const void *token, char *buffer, int size, int) {
  auto *t = static_cast<const ZToken *>(token);
  if (!t || !buffer || size < 1) return -1;
  const char *text = t->text ? t->text : "";
  int len = t->len;
  if (len >= 3 && (text[len - 1] == 'n' || text[len - 1] == 'N') && (text[0] == '\'' || text[0] == '"') &&
      text[len - 2] == text[0]) {
    ++text;
    len -= 3;
  }
  int n = std::min(len, size - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return len > size - 1 ? -1 : n;
}

int nls_transcode(void *, uint32_t number, const ZNlsEncoding **desc, ZHostContext *) {
  if (!desc) return 1;
  *desc = encoding(number);
  return 0;
}

int nls_convert(void *, uint32_t number, int64_t, ZTextObj **obj) {
  if (!obj) return 1;
  *obj = reinterpret_cast<ZTextObj *>(const_cast<ZNlsEncoding *>(encoding(number)));
  return 0;
}

int char_count(ZTextObj *obj, const char *text, int64_t bytes, int64_t *count, int64_t, int64_t) {
  if (!obj || !count || bytes < 0 || (bytes > 0 && !text)) return 1;
  if (!is_utf8(obj)) {
    *count = bytes;
    return 0;
  }
  *count = std::count_if(text, text + bytes, lead);
  return 0;
}

int64_t char_bytes(ZTextObj *obj, ZTextDesc *d, int64_t n, int64_t) {
  if (!obj || !d || !d->text || d->bytes <= 0 || n <= 0) return 0;
  if (!is_utf8(obj)) return std::min(n, d->bytes);
  int64_t i = 0, chars = 0;
  for (; i < d->bytes; ++i)
    if (lead(d->text[i]) && chars++ == n) break;
  return i;
}

void obj_release(ZTextObj *) {}

const char *list_item(const ZStmtSlot *slot, int32_t index, int32_t *length) {
  if (!slot || slot->set != ZSLOT_LIST || !slot->ptr || index < 0 || index >= slot->value.list.count)
    return nullptr;
  const ZStmtText *t = static_cast<ZStmtText *const *>(slot->ptr)[index];
  if (!t) return nullptr;
  if (length) *length = t->len;
  return t->text;
}

} // namespace

void install_effect_services(Host &h) {
  h.set_service(vxNameNormalize_V, vxNameNormalize_S, reinterpret_cast<void *>(&name_normalize));
  h.set_service(vxNlsTranscode_V, vxNlsTranscode_S, reinterpret_cast<void *>(&nls_transcode));
  h.set_service(vxNlsConvert_V, vxNlsConvert_S, reinterpret_cast<void *>(&nls_convert));
  h.set_service(vxTextCharCount_V, vxTextCharCount_S, reinterpret_cast<void *>(&char_count));
  h.set_service(vxTextCharBytes_V, vxTextCharBytes_S, reinterpret_cast<void *>(&char_bytes));
  h.set_service(vxTextObjRelease_V, vxTextObjRelease_S, reinterpret_cast<void *>(&obj_release));
  h.set_service(vxListItemGet_V, vxListItemGet_S, reinterpret_cast<void *>(&list_item));
}

} // namespace stathost::parse

// The name-value registry.
#include "stathost/core/registry.h"

#include <cstring>

namespace stathost {

// Folds only a to z, so "Path" and "PATH" share an entry while é and É stay apart. Storing, lookup
// and erasure must all fold names here, or entries would be missed.
std::u16string Registry::key(const std::u16string &name) {
  std::u16string k = name;
  for (auto &c : k)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return k;
}

void Registry::set(const std::u16string &name, Value v) { entries_[key(name)] = std::move(v); }

// The pointer refers into the map: adding other names leaves it valid, erasing this one does not,
// and setting it again changes the value seen.
const Registry::Value *Registry::get(const std::u16string &name) const {
  auto it = entries_.find(key(name));
  return it == entries_.end() ? nullptr : &it->second;
}

bool Registry::erase(const std::u16string &name) { return entries_.erase(key(name)) > 0; }

void Registry::set_text(const std::string &name, const std::string &text) {
  set(widen(name), widen(text));
}

// A numeric entry gives nullopt just as a missing one does; nothing is converted to text.
std::optional<std::string> Registry::text(const std::string &name) const {
  const Value *v = get(widen(name));
  if (!v || !std::holds_alternative<std::u16string>(*v)) return std::nullopt;
  return narrow(std::get<std::u16string>(*v));
}

void Registry::load_environment(char **envp) {
  if (!envp) return;
  for (char **e = envp; *e; ++e) {
    const char *eq = std::strchr(*e, '=');
    // The first '=' splits, so "A=b=c" stores "b=c" under OSENV.A; entries without '=' or with an
    // empty name are skipped.
    if (!eq || eq == *e) continue;
    set_text("OSENV." + std::string(*e, static_cast<size_t>(eq - *e)), eq + 1);
  }
}

std::u16string Registry::widen(const std::string &s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    int n;
    // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so n is 2 and cp starts as 3;
    // 0xA9 then makes it 0xE9.
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c >> 5) == 6) { cp = c & 0x1F; n = 2; }
    else if ((c >> 4) == 14) { cp = c & 0x0F; n = 3; }
    else if ((c >> 3) == 30) { cp = c & 0x07; n = 4; }
    else { out += u'\uFFFD'; ++i; continue; }
    if (i + n > s.size()) { out += u'\uFFFD'; break; }
    bool ok = true;
    for (int k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) { ok = false; break; }
      cp = (cp << 6) | (d & 0x3F);
    }
    // Only the lead byte is consumed, so C3 41 yields U+FFFD and then 'A'.
    if (!ok) { out += u'\uFFFD'; ++i; continue; }
    i += n;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, split into D83D and DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Registry::narrow(const std::u16string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    // Joins a high surrogate only with a low one right after it; the extra ++i keeps that half
    // from being encoded again.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

} // namespace stathost

// UTF-16 printf-style formatting for the toolkit's log object.
#include "stathost/core/wformat.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "stathost/core/registry.h"

namespace stathost {

namespace {

template <class C> std::u16string format_impl(const C *f, va_list *ap) {
  std::u16string out;
  if (!f) return out;
  auto put_narrow = [&](const std::string &s) { out += Registry::widen(s); };
  for (size_t i = 0; f[i];) {
    if (f[i] != '%') { out += static_cast<char16_t>(f[i]); ++i; continue; }
    size_t start = i++;
    if (f[i] == '%') { out += u'%'; ++i; continue; }
    std::string spec = "%";
    while (f[i] && std::strchr("-+ #0", static_cast<char>(f[i]))) spec += static_cast<char>(f[i++]);
    int width = -1, prec = -1;
    if (f[i] == '*') { width = va_arg(*ap, int); ++i; }
    else if (f[i] >= '0' && f[i] <= '9') {
      width = 0;
      while (f[i] >= '0' && f[i] <= '9') width = width * 10 + (f[i++] - '0');
    }
    if (f[i] == '.') {
      ++i;
      if (f[i] == '*') { prec = va_arg(*ap, int); ++i; }
      else { prec = 0; while (f[i] >= '0' && f[i] <= '9') prec = prec * 10 + (f[i++] - '0'); }
    }
    int h = 0, l = 0;
    while (f[i] == 'h' || f[i] == 'l' || f[i] == 'z' || f[i] == 'j' || f[i] == 'I') {
      if (f[i] == 'h') ++h; else ++l;
      ++i;
    }
    char conv = static_cast<char>(f[i]);
    if (!conv) { for (size_t k = start; k < i; ++k) out += static_cast<char16_t>(f[k]); break; }
    ++i;
    auto pad = [&](std::u16string s) {
      if (width >= 0 && static_cast<int>(s.size()) < width) {
        std::u16string p(width - s.size(), u' ');
        s = spec.find('-') != std::string::npos ? s + p : p + s;
      }
      out += s;
    };
    char buf[128];
    std::string nspec = spec;
    if (width >= 0) nspec += std::to_string(width);
    if (prec >= 0) nspec += "." + std::to_string(prec);
    switch (conv) {
    case 's': case 'S': {
      std::u16string s;
      if (h) {
        const char *p = va_arg(*ap, const char *);
        std::string n = p ? (prec >= 0 ? std::string(p, strnlen(p, prec)) : std::string(p)) : "(null)";
        s = Registry::widen(n);
      } else {
        const char16_t *p = va_arg(*ap, const char16_t *);
        if (!p) s = u"(null)";
        else if (prec >= 0) { size_t n = 0; while (n < static_cast<size_t>(prec) && p[n]) ++n; s.assign(p, n); }
        else s = p;
      }
      pad(s);
      break;
    }
    case 'c': {
      int c = va_arg(*ap, int);
      pad(std::u16string(1, static_cast<char16_t>(c)));
      break;
    }
    case 'd': case 'i': {
      long long v = l >= 2 || l == 1 ? va_arg(*ap, long long) : va_arg(*ap, int);
      std::snprintf(buf, sizeof buf, (nspec + "lld").c_str(), v);
      put_narrow(buf);
      break;
    }
    case 'u': case 'x': case 'X': case 'o': {
      unsigned long long v = l ? va_arg(*ap, unsigned long long) : va_arg(*ap, unsigned);
      std::snprintf(buf, sizeof buf, (nspec + "ll" + conv).c_str(), v);
      put_narrow(buf);
      break;
    }
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': {
      double v = va_arg(*ap, double);
      std::snprintf(buf, sizeof buf, (nspec + conv).c_str(), v);
      put_narrow(buf);
      break;
    }
    case 'p': {
      void *v = va_arg(*ap, void *);
      std::snprintf(buf, sizeof buf, "%p", v);
      put_narrow(buf);
      break;
    }
    default:
      for (size_t k = start; k < i; ++k) out += static_cast<char16_t>(f[k]);
    }
  }
  return out;
}

} // namespace

std::u16string wformat(const char16_t *fmt, va_list *args) { return format_impl(fmt, args); }
std::u16string wformat(const char *fmt, va_list *args) { return format_impl(fmt, args); }

} // namespace stathost

// UTF-16 printf-style formatting for the toolkit's log object.
#include "stathost/core/wformat.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "stathost/core/printfwalk.h"
#include "stathost/core/registry.h"

namespace stathost {

namespace {

// Serves both format widths. The conversions read their arguments through AP in the order they
// stand, so each branch must take exactly the type its conversion calls for, or the values after
// it are read wrongly. A null format gives an empty string.
template <class C> std::u16string format_impl(const C *f, va_list *ap) {
  std::u16string out;
  if (!f) return out;
  auto put_narrow = [&](const std::string &s) { out += Registry::widen(s); };
  const std::basic_string_view<C> fmt(f);
  auto text = [&](std::basic_string_view<C> t) {
    for (C c : t) out += static_cast<char16_t>(c);
    return true;
  };
  auto conversion = [&](const Conversion &c) {
    // The conversion as it stands, for one this does not render (or cut short by the end).
    auto literal = [&] { return text(fmt.substr(c.begin, c.end - c.begin)); };
    // text returns true, so "&& false" appends the fragment and still hands false to walk_format.
    if (!c.conv) return literal() && false;
    // Length letters of no toolkit format: the conversion stands as written.
    if (c.length.find_first_of("Lqt") != std::string::npos) return literal();
    // Star arguments stand before the value in the list, width first, so both are taken before the
    // switch reads the value.
    const int width = c.width_star ? va_arg(*ap, int) : c.width;
    const int prec = c.precision_star ? va_arg(*ap, int) : c.precision;
    // "h" asks for narrow text; the other length letters for 64-bit integers.
    const bool h = c.length.find('h') != std::string::npos,
               l = c.length.find_first_not_of('h') != std::string::npos;
    // Pads %s, %S and %c, counting UTF-16 units: width 5 with "ab" puts three blanks in front, or
    // behind with the '-' flag; longer text stays whole. Numbers get their width from snprintf
    // instead.
    auto pad = [&](std::u16string s) {
      if (width >= 0 && static_cast<int>(s.size()) < width) {
        std::u16string p(width - s.size(), u' ');
        s = c.flags.find('-') != std::string::npos ? s + p : p + s;
      }
      out += s;
    };
    char buf[128];
    // Rebuilt without stars or length letters: flag "-", width 8 and precision 2 give "%-8.2", to
    // which a numeric case adds its own letters.
    std::string nspec = "%" + c.flags;
    if (width >= 0) nspec += std::to_string(width);
    if (prec >= 0) nspec += "." + std::to_string(prec);
    switch (c.conv) {
    case 's':
    case 'S': {
      std::u16string s;
      if (h) {
        const char *p = va_arg(*ap, const char *);
        // strnlen looks at no more than PREC bytes, so a text given with a precision needs no
        // terminator.
        std::string n = p ? (prec >= 0 ? std::string(p, strnlen(p, prec)) : std::string(p)) : "(null)";
        s = Registry::widen(n);
      } else {
        const char16_t *p = va_arg(*ap, const char16_t *);
        if (!p)
          s = u"(null)";
        else if (prec >= 0) {
          size_t n = 0;
          while (n < static_cast<size_t>(prec) && p[n]) ++n;
          s.assign(p, n);
        } else
          s = p;
      }
      pad(s);
      break;
    }
    case 'c': {
      int v = va_arg(*ap, int);
      pad(std::u16string(1, static_cast<char16_t>(v)));
      break;
    }
    case 'd':
    case 'i': {
      long long v = l ? va_arg(*ap, long long) : va_arg(*ap, int);
      std::snprintf(buf, sizeof buf, (nspec + "lld").c_str(), v);
      put_narrow(buf);
      break;
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      // An int -1 under %x is read as unsigned and widened with zeros, so it prints ffffffff, not
      // sixteen f's.
      unsigned long long v = l ? va_arg(*ap, unsigned long long) : va_arg(*ap, unsigned);
      std::snprintf(buf, sizeof buf, (nspec + "ll" + c.conv).c_str(), v);
      put_narrow(buf);
      break;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G': {
      double v = va_arg(*ap, double);
      std::snprintf(buf, sizeof buf, (nspec + c.conv).c_str(), v);
      put_narrow(buf);
      break;
    }
    case 'p': {
      void *v = va_arg(*ap, void *);
      std::snprintf(buf, sizeof buf, "%p", v);
      put_narrow(buf);
      break;
    }
    default: literal();
    }
    return true;
  };
  walk_format(fmt, text, conversion);
  return out;
}

} // namespace

std::u16string wformat(const char16_t *fmt, va_list *args) { return format_impl(fmt, args); }
std::u16string wformat(const char *fmt, va_list *args) { return format_impl(fmt, args); }

} // namespace stathost

// zticklabel: tick label text. The host formatter writes the value left-aligned in 10 columns
// (0 and -0.0 are written as "0" here); shortening then drops one redundant zero form:
//   "0.25" -> ".25", "-0.25" -> "-.25", "1.0E5" -> "1E5", "-1.0E5" -> "-1E5".
// The digit count is measured between the point and the exponent letter (or the end of the
// text), and an exponent form fixes the axis's format code at minus that count.
#include "plots/zticklabel.h"

#include <cstring>

#include "host/zfield.h"
#include "host/zsvc_data.h"

namespace {

constexpr int kField = 10;

// Removes N bytes at POS of the field, shifting the rest left and padding with blanks.
void zcut(char *f, int pos, int n) {
  std::memmove(f + pos, f + pos + n, static_cast<size_t>(kField - pos - n));
  std::memset(f + kField - n, ' ', static_cast<size_t>(n));
}

}  // namespace

int32_t zticklabel(char *out, double value, int32_t *digits, int32_t *code, int32_t shorten) {
  char f[kField];
  std::memset(f, ' ', kField);
  if (value == 0) f[0] = '0';
  else vxNumberFormat(value, -kField, *code, f);
  int32_t len = static_cast<int32_t>(ztrimlen(f, kField));

  if (shorten) {
    if (len >= 2 && f[0] == '0' && f[1] == '.') {
      zcut(f, 0, 1);
      len -= 1;
    } else if (len >= 3 && f[0] == '-' && f[1] == '0' && f[2] == '.') {
      zcut(f, 1, 1);
      len -= 1;
    } else if (len >= 4 && f[1] == '.' && f[2] == '0' && f[3] == 'E') {
      zcut(f, 1, 2);
      len -= 2;
    } else if (len >= 5 && f[0] == '-' && f[2] == '.' && f[3] == '0' && f[4] == 'E') {
      zcut(f, 2, 2);
      len -= 2;
    }
  }

  const char *e = static_cast<const char *>(std::memchr(f, 'E', kField));
  const char *p = static_cast<const char *>(std::memchr(f, '.', kField));
  if (e && e > f) {
    if (p) {
      *digits = static_cast<int32_t>(e - p - 1);
      *code = -*digits;
    } else {
      *digits = 0;
      *code = -1;
    }
  } else {
    *digits = p ? len - static_cast<int32_t>(p - f) - 1 : 0;
  }
  if (out) std::memcpy(out, f, kField);
  return len;
}

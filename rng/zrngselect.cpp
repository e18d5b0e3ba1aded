// Method selection by name and by OSENV.MYR_RNG_METHOD (see zrngselect.h).
#include "rng/zrngselect.h"

#include "host/zfield.h"
#include "host/zvxnr.h"
#include "host/zwcs.h"
#include "rng/zrdrand.h"

namespace {

using InitFn = void (*)(ZRngDescriptor *, uint64_t);

// Accepted names in the order they are tried. Only RDRAND needs the RDRAND instruction (the
// key size 0 that RLEHMER and XORGENS share with it does not make them fall back).
struct MethodName {
  const char16_t *name;
  InitFn init;
};
// Several names may share one init. A new name must have fewer than 16 characters, and its first
// letter must be among those that zrngmethodselect tests before it searches the table.
const MethodName names[] = {
    {u"FRY2X32", zfry2x32init},      {u"FRY2X64", zfry2x64init},      {u"FRY4X64", zfry4x64init},
    {u"HARD", zrdrandinit},          {u"HARDWARE", zrdrandinit},      {u"MH3", zmh3init},
    {u"MT", zmt64init},              {u"MT1998", zmt1998init},        {u"MT2002", zmt2002init},
    {u"MT32", zmt2002init},          {u"MT64", zmt64init},            {u"MTHYBRID", zmthybridinit},
    {u"PCG", zpcg64iinit},           {u"PCG32I", zpcg32iinit},        {u"PCG64I", zpcg64iinit},
    {u"RLEHMER", zrlehmerinit},      {u"RDRAND", zrdrandinit},        {u"SUBKEY32", zsubkey32init},
    {u"SUBKEY64", zsubkey64init},    {u"TF", zfry4x64init},           {u"TF2", zfry2x64init},
    {u"TF4", zfry4x64init},          {u"THREEFRY", zfry4x64init},     {u"THREEFRY2X32", zfry2x32init},
    {u"THREEFRY2X64", zfry2x64init}, {u"THREEFRY4X64", zfry4x64init}, {u"TRNG", zrdrandinit},
    {u"XOR64", zxor64init},          {u"XOR128", zxor128init},        {u"XOR1024", zxor1024init},
    {u"XOR4096", zxor4096init},      {u"XORGENS", zxorgensinit},
};

// Changes the ASCII letters a to z only; other units pass through unchanged.
char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Hands the status back so that an error path can fill the descriptor and return in one statement.
// The caller thus gets a filled descriptor even when the name was refused.
uint32_t fallback(ZRngDescriptor *d, uint32_t status) {
  zmthybridinit(d, 0);
  return status;
}

} // namespace

// Writes no terminator; the caller adds it at the returned position. The cast to unsigned char
// stops sign extension, so that byte 0xE9 becomes 0x00E9 and not 0xFFE9.
int64_t zstrtowcs(const char *text, char16_t *out, int64_t count) {
  int64_t n = 0;
  for (; n < count && text[n]; ++n) out[n] = static_cast<unsigned char>(text[n]);
  return n;
}

// Trims blanks at both ends, puts the name into d->wname, takes the registry value if nothing is
// left, and then searches the table. Bit 0 of flags fixes how name is read, so a wrong bit
// misreads the text.
uint32_t zrngmethodselect(const void *name, int32_t length, ZRngDescriptor *d, uint64_t flags) {
  if (!d) return 0;
  const bool wide = flags & 1;
  const auto *w = static_cast<const char16_t *>(name);
  const auto *b = static_cast<const char *>(name);
  auto unit = [&](int64_t i) -> char16_t {
    return wide ? w[i] : static_cast<char16_t>(static_cast<unsigned char>(b[i]));
  };
  int64_t len = 0, start = 0;
  if (name) {
    len = length >= 0 ? length : (wide ? static_cast<int64_t>(zwcslen0(w)) : static_cast<int64_t>(zstrlen0(b)));
    while (len > 0 && unit(len - 1) == u' ') --len;
    while (start < len && unit(start) == u' ') ++start;
    // At most 15 units may remain, which leaves room for the terminator in the 16 units of the
    // wide name. The length is taken after trimming, so outer blanks do not count: "  PCG " has
    // start 2, len 5 and 3 units.
    if (len - start >= 16) return fallback(d, ZRNG_BADMETHOD);
  }
  // The name being looked up goes into the wide-name field.
  int64_t n = 0;
  if (wide) {
    for (; start + n < len; ++n) d->wname[n] = w[start + n];
  } else if (len > start) {
    // buf is zero-filled and holds at most 15 bytes, so it is always terminated. A NUL inside a
    // name of given length ends the copy early, and n is then the shorter count.
    char buf[16] = {};
    for (int64_t i = start; i < len; ++i) buf[i - start] = b[i];
    n = zstrtowcs(buf, d->wname, len - start);
  }
  d->wname[n] = 0;
  // A name made only of blanks arrives here with n = 0 and is treated like no name. An unset
  // registry value is no error either: the default method is filled with status 0.
  if (n == 0) {
    n = vxnrtget(u"OSENV.MYR_RNG_METHOD", 20, d->wname, 15);
    if (n == 0) return fallback(d, 0);
  }
  // A cheap refusal before the table search; the list has to cover the first letter of every table
  // entry.
  const char16_t first = upper(d->wname[0]);
  if (first != u'F' && first != u'H' && first != u'M' && first != u'P' && first != u'R' &&
      first != u'S' && first != u'T' && first != u'X')
    return fallback(d, ZRNG_BADMETHOD);
  for (const MethodName &m : names) {
    if (upper(m.name[0]) != first) continue;
    if (!zwcsieq(d->wname, static_cast<uint64_t>(n), m.name,
                          zwcslen0(m.name)))
      continue;
    m.init(d, flags);
    // Comparing the init function instead of the name covers HARD, HARDWARE, RDRAND and TRNG
    // together. The descriptor has already been filled for RDRAND here, and fallback fills it
    // again for MTHYBRID.
    if (m.init == zrdrandinit && !zrdrandok()) return fallback(d, ZRNG_NORDRAND);
    return 0;
  }
  return fallback(d, ZRNG_BADMETHOD);
}

/* Reference sequences of the xorshift and xorgens generators, transcribed from the published
 * code independently of the library:
 *   - S. Vigna: xorshift64*, xorshift128+ (shift triple 23, 17, 26), xorshift1024* and
 *     xorshift4096* (the original multipliers 2685821657736338717, 1181783497276652981 and
 *     8372773778140471301), from xorshift64star.c, xorshift128plus.c, xorshift1024star.c and
 *     xorshift4096star.c.
 *   - R. P. Brent: xorgens 3.05 xor4096i with wlen = 64 (r = 64, s = 53, a = 33, b = 26, c = 27,
 *     d = 29, ws = 27, Weyl 0x61c8864680b583eb), its own initialisation from a nonzero seed.
 * The states are filled as the library seeds them: word 0 the seed, word i fmix64(seed + i)
 * (MurmurHash3's 64-bit finaliser), array index 0.
 * Build and run:  cc -O2 -o /tmp/rng_xorshift_reference rng_xorshift_reference.c &&
 *                 /tmp/rng_xorshift_reference > tests/rng/data/xorshift.txt
 * Output lines: NAME SEED followed by 40 outputs in hexadecimal. */
#include <inttypes.h>
#include <stdio.h>

static uint64_t fmix64(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return k;
}

/* ---- xorshift64* ---- */
static uint64_t x64;
static uint64_t next64star(void) {
  x64 ^= x64 >> 12; /* a */
  x64 ^= x64 << 25; /* b */
  x64 ^= x64 >> 27; /* c */
  return x64 * 2685821657736338717ULL;
}

/* ---- xorshift128+ ---- */
static uint64_t s128[2];
static uint64_t next128plus(void) {
  uint64_t s1 = s128[0];
  const uint64_t s0 = s128[1];
  s128[0] = s0;
  s1 ^= s1 << 23;                                  /* a */
  s128[1] = s1 ^ s0 ^ (s1 >> 17) ^ (s0 >> 26);     /* b, c */
  return s128[1] + s0;
}

/* ---- xorshift1024* ---- */
static uint64_t s1024[16];
static int p1024;
static uint64_t next1024star(void) {
  const uint64_t s0 = s1024[p1024];
  uint64_t s1 = s1024[p1024 = (p1024 + 1) & 15];
  s1 ^= s1 << 31;                                           /* a */
  s1024[p1024] = s1 ^ s0 ^ (s1 >> 11) ^ (s0 >> 30);        /* b, c */
  return s1024[p1024] * 1181783497276652981ULL;
}

/* ---- xorshift4096* ---- */
static uint64_t s4096[64];
static int p4096;
static uint64_t next4096star(void) {
  const uint64_t s0 = s4096[p4096];
  uint64_t s1 = s4096[p4096 = (p4096 + 1) & 63];
  s1 ^= s1 << 25;                                           /* a */
  s4096[p4096] = s1 ^ s0 ^ (s1 >> 3) ^ (s0 >> 49);         /* b, c */
  return s4096[p4096] * 8372773778140471301ULL;
}

/* ---- xorgens xor4096i, wlen = 64 ---- */
typedef uint64_t UINT;
#define wlen 64
#define r 64
#define s 53
#define a 33
#define b 26
#define c 27
#define d 29
#define ws 27
static UINT xor4096i(UINT seed) {
  static UINT w, weyl, zero = 0, x[r];
  UINT t, v;
  static int i = -1;
  int k;
  if ((i < 0) || (seed != zero)) {
    weyl = ((((UINT)0x61c88646) << 16) << 16) + (UINT)0x80b583eb;
    v = (seed != zero) ? seed : ~seed;
    for (k = wlen; k > 0; k--) {
      v ^= v << 10;
      v ^= v >> 15;
      v ^= v << 4;
      v ^= v >> 13;
    }
    for (w = v, k = 0; k < r; k++) {
      v ^= v << 10;
      v ^= v >> 15;
      v ^= v << 4;
      v ^= v >> 13;
      x[k] = v + (w += weyl);
    }
    for (i = r - 1, k = 4 * r; k > 0; k--) {
      t = x[i = (i + 1) & (r - 1)];
      t ^= t << a;
      t ^= t >> b;
      v = x[(i + (r - s)) & (r - 1)];
      v ^= v << c;
      v ^= v >> d;
      x[i] = t ^ v;
    }
  }
  t = x[i = (i + 1) & (r - 1)];
  t ^= t << a;
  t ^= t >> b;
  v = x[(i + (r - s)) & (r - 1)];
  v ^= v << c;
  v ^= v >> d;
  x[i] = (v ^= t);
  w += weyl;
  return (v + (w ^ (w >> ws)));
}

#define NOUT 40

/* The library's seeding of an array generator: word 0 the seed, word i fmix64(seed + i). */
static void seedarray(uint64_t *w, int n, uint64_t seed) {
  int k;
  w[0] = seed;
  for (k = 1; k < n; ++k) w[k] = fmix64(seed + (uint64_t)k);
}

int main(void) {
  static const uint64_t seeds[] = {1, 2, 5, 12345, 4294967295ULL, 0x123456789ABCDEFULL,
                                   0x8000000000000000ULL, 0xFFFFFFFFFFFFFFFFULL};
  const int nseeds = sizeof seeds / sizeof seeds[0];
  int j, k;
  for (j = 0; j < nseeds; ++j) {
    const uint64_t n = seeds[j];
    x64 = n;
    printf("XOR64 %" PRIu64, n);
    for (k = 0; k < NOUT; ++k) printf(" %016" PRIx64, next64star());
    printf("\n");
    s128[0] = n;
    s128[1] = fmix64(n + 1);
    printf("XOR128 %" PRIu64, n);
    for (k = 0; k < NOUT; ++k) printf(" %016" PRIx64, next128plus());
    printf("\n");
    seedarray(s1024, 16, n);
    p1024 = 0;
    printf("XOR1024 %" PRIu64, n);
    for (k = 0; k < NOUT; ++k) printf(" %016" PRIx64, next1024star());
    printf("\n");
    seedarray(s4096, 64, n);
    p4096 = 0;
    printf("XOR4096 %" PRIu64, n);
    for (k = 0; k < NOUT; ++k) printf(" %016" PRIx64, next4096star());
    printf("\n");
    printf("XORGENS %" PRIu64 " %016" PRIx64, n, xor4096i(n));
    for (k = 1; k < NOUT; ++k) printf(" %016" PRIx64, xor4096i(0));
    printf("\n");
  }
  return 0;
}

/* Reference values for the random-number library's tests, written from the published
 * algorithms independently of the library:
 *   - MT19937 (Matsumoto & Nishimura 1998; mt19937ar.c of 2002): init_genrand, init_by_array,
 *     genrand_int32; and the 1998 seeding sgenrand (each word 69069 times the one before).
 *   - MT19937-64 (Nishimura 2000; mt19937-64.c of 2004): init_genrand64, init_by_array64,
 *     genrand64_int64.
 *   - MurmurHash3_x86_32 and MurmurHash3_x64_128 (Appleby, SMHasher), with SMHasher's
 *     verification value of each.
 * Build and run:  cc -O2 -o /tmp/rng_mt_reference rng_mt_reference.c && /tmp/rng_mt_reference DIR
 * It writes DIR/mt19937ar_by_array.txt, DIR/mt19937_64_by_array.txt, DIR/mt1998_4357.txt and
 * DIR/murmur3.txt, and checks its first outputs against the published mt19937ar.out and
 * mt19937-64.out. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- MT19937 ---------------------------------------------------------------------------- */
#define N 624
/* The twist pairs word kk with the one M places ahead. N - M = 227 is where that partner index
   would pass the end of the array and has to wrap. */
#define M 397
static uint32_t mt[N];
/* Index of the next word to hand out. Any value of N or more makes genrand_int32 rebuild the array
   first. A seeding function must run before the first draw, since an all-zero mt yields only
   zeros. */
static int mti = N + 1;

/* Uses mti itself as the loop counter, so it ends at N and the next draw regenerates. Adding the
   index keeps a zero seed from giving a zero array: seed 0 makes mt[1] = 1. */
static void init_genrand(uint32_t s) {
  mt[0] = s;
  for (mti = 1; mti < N; mti++) mt[mti] = 1812433253u * (mt[mti - 1] ^ (mt[mti - 1] >> 30)) + (uint32_t)mti;
}

/* A plain product modulo 2^32 with no index added, so seed 0 would leave the whole array zero.
   Seed 4357 gives mt[1] = 300933633. mti has to be set by hand because the loop counts with i. */
static void sgenrand1998(uint32_t seed) {
  int i;
  mt[0] = seed;
  for (i = 1; i < N; i++) mt[i] = 69069u * mt[i - 1];
  mti = N;
}

/* Needs len of at least 1, as key[0] is read before j is checked. Relies on init_genrand to fill
   the array and to leave mti at N. */
static void init_by_array(const uint32_t *key, int len) {
  int i = 1, j = 0, k;
  init_genrand(19650218u);
  /* Runs max(N, len) steps so that each state word and each key word is used. With len 4 that is
     624 steps: i goes 1 to 623, wraps, and mt[1] is mixed a second time, so the next loop starts
     at i = 2. */
  for (k = (N > len ? N : len); k; k--) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + key[j] + (uint32_t)j;
    i++; j++;
    /* Each step reads mt[i - 1]. Copying the last word into slot 0 keeps the chain unbroken when i
       restarts at 1. */
    if (i >= N) { mt[0] = mt[N - 1]; i = 1; }
    if (j >= len) j = 0;
  }
  for (k = N - 1; k; k--) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) - (uint32_t)i;
    i++;
    if (i >= N) { mt[0] = mt[N - 1]; i = 1; }
  }
  /* Guarantees a nonzero state whatever the key. The next regeneration uses only the top bit of
     this word, because mt[0] has been replaced by the time its low bits are read. */
  mt[0] = 0x80000000u;
}

static uint32_t genrand_int32(void) {
  static const uint32_t mag01[2] = {0u, 0x9908b0dfu};
  uint32_t y;
  /* All 624 words are rebuilt in place once the array is used up. The order of the three parts
     matters, since later words depend on ones already renewed. */
  if (mti >= N) {
    int kk;
    /* For kk from 0 to 226 the partner kk + 397 is at most 623 and still holds its old value. */
    for (kk = 0; kk < N - M; kk++) {
      y = (mt[kk] & 0x80000000u) | (mt[kk + 1] & 0x7fffffffu);
      mt[kk] = mt[kk + M] ^ (y >> 1) ^ mag01[y & 1u];
    }
    /* From kk = 227 the partner index wraps to kk - 227, so these steps read words renewed earlier
       in this same pass. */
    for (; kk < N - 1; kk++) {
      y = (mt[kk] & 0x80000000u) | (mt[kk + 1] & 0x7fffffffu);
      mt[kk] = mt[kk + (M - N)] ^ (y >> 1) ^ mag01[y & 1u];
    }
    /* The last word's successor is mt[0], already the new value here. */
    y = (mt[N - 1] & 0x80000000u) | (mt[0] & 0x7fffffffu);
    mt[N - 1] = mt[M - 1] ^ (y >> 1) ^ mag01[y & 1u];
    mti = 0;
  }
  y = mt[mti++];
  /* Tempering alters only the returned copy. The stored word stays as it is, so the state words
     main writes differ from the outputs. */
  y ^= (y >> 11);
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= (y >> 18);
  return y;
}

/* ---- MT19937-64 ------------------------------------------------------------------------- */
#define NN 312
#define MM 156
#define MATRIX_A 0xB5026F5AA96619E9ULL
/* UM and LM split a word into its upper 33 and lower 31 bits; together they cover all 64 with no
   overlap. */
#define UM 0xFFFFFFFF80000000ULL
#define LM 0x7FFFFFFFULL
static uint64_t mt64[NN];
static int mti64 = NN + 1;

static void init_genrand64(uint64_t seed) {
  mt64[0] = seed;
  for (mti64 = 1; mti64 < NN; mti64++)
    mt64[mti64] = 6364136223846793005ULL * (mt64[mti64 - 1] ^ (mt64[mti64 - 1] >> 62)) + (uint64_t)mti64;
}

/* Same scheme as init_by_array, and len must likewise be nonzero. With len 4 the first loop takes
   312 steps and leaves i = 2. */
static void init_by_array64(const uint64_t *key, uint64_t len) {
  uint64_t i = 1, j = 0, k;
  init_genrand64(19650218ULL);
  for (k = (NN > len ? NN : len); k; k--) {
    mt64[i] = (mt64[i] ^ ((mt64[i - 1] ^ (mt64[i - 1] >> 62)) * 3935559000370003845ULL)) + key[j] + j;
    i++; j++;
    if (i >= NN) { mt64[0] = mt64[NN - 1]; i = 1; }
    if (j >= len) j = 0;
  }
  for (k = NN - 1; k; k--) {
    mt64[i] = (mt64[i] ^ ((mt64[i - 1] ^ (mt64[i - 1] >> 62)) * 2862933555777941757ULL)) - i;
    i++;
    if (i >= NN) { mt64[0] = mt64[NN - 1]; i = 1; }
  }
  /* The top bit lies within UM, so it survives into the next regeneration and the state cannot be
     all zero. */
  mt64[0] = 1ULL << 63;
}

static uint64_t genrand64_int64(void) {
  int i;
  uint64_t x;
  static const uint64_t mag01[2] = {0ULL, MATRIX_A};
  if (mti64 >= NN) {
    /* N and M halve the array here: words 0 to 155 use old partners 156 to 311, then words 156 to
       310 use the renewed words 0 to 154. */
    for (i = 0; i < NN - MM; i++) {
      x = (mt64[i] & UM) | (mt64[i + 1] & LM);
      mt64[i] = mt64[i + MM] ^ (x >> 1) ^ mag01[(int)(x & 1ULL)];
    }
    for (; i < NN - 1; i++) {
      x = (mt64[i] & UM) | (mt64[i + 1] & LM);
      mt64[i] = mt64[i + (MM - NN)] ^ (x >> 1) ^ mag01[(int)(x & 1ULL)];
    }
    x = (mt64[NN - 1] & UM) | (mt64[0] & LM);
    mt64[NN - 1] = mt64[MM - 1] ^ (x >> 1) ^ mag01[(int)(x & 1ULL)];
    mti64 = 0;
  }
  x = mt64[mti64++];
  x ^= (x >> 29) & 0x5555555555555555ULL;
  x ^= (x << 17) & 0x71D67FFFEDA60000ULL;
  x ^= (x << 37) & 0xFFF7EEE000000000ULL;
  x ^= (x >> 43);
  return x;
}

/* ---- MurmurHash3 ------------------------------------------------------------------------ */
static uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
/* r must lie strictly between 0 and 64, since a shift by the full width is undefined. The callers
   pass constants from 27 to 33. */
static uint64_t rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
/* Each xor-shift and each odd multiplication is reversible, so distinct inputs stay distinct. Zero
   maps to zero. */
static uint32_t fmix32(uint32_t h) {
  h ^= h >> 16; h *= 0x85ebca6bu; h ^= h >> 13; h *= 0xc2b2ae35u; h ^= h >> 16; return h;
}
static uint64_t fmix64(uint64_t k) {
  k ^= k >> 33; k *= 0xff51afd7ed558ccdULL; k ^= k >> 33; k *= 0xc4ceb9fe1a85ec53ULL; k ^= k >> 33;
  return k;
}

static void MurmurHash3_x86_32(const void *key, int len, uint32_t seed, void *out) {
  const uint8_t *data = (const uint8_t *)key;
  const int nblocks = len / 4;
  uint32_t h1 = seed, k1;
  const uint32_t c1 = 0xcc9e2d51u, c2 = 0x1b873593u;
  int i;
  for (i = 0; i < nblocks; i++) {
    /* Built byte by byte, so the key needs no alignment and the block value does not depend on the
       host's byte order. */
    k1 = (uint32_t)data[4 * i] | ((uint32_t)data[4 * i + 1] << 8) | ((uint32_t)data[4 * i + 2] << 16) |
         ((uint32_t)data[4 * i + 3] << 24);
    k1 *= c1; k1 = rotl32(k1, 15); k1 *= c2;
    h1 ^= k1; h1 = rotl32(h1, 13); h1 = h1 * 5 + 0xe6546b64u;
  }
  const uint8_t *tail = data + nblocks * 4;
  k1 = 0;
  /* Takes the 0 to 3 bytes left after the whole blocks. For len 7, case 3 falls through all three
     cases and reads bytes 6, 5 and 4; for a multiple of 4 nothing is mixed. */
  switch (len & 3) {
  case 3: k1 ^= (uint32_t)tail[2] << 16; /* fall through */
  case 2: k1 ^= (uint32_t)tail[1] << 8; /* fall through */
  case 1: k1 ^= tail[0]; k1 *= c1; k1 = rotl32(k1, 15); k1 *= c2; h1 ^= k1;
  }
  /* A zero tail leaves h1 unchanged, so only the length separates the key {0} from the empty key. */
  h1 ^= (uint32_t)len;
  h1 = fmix32(h1);
  memcpy(out, &h1, 4);
}

/* Starts at p[7] so that p[0] ends up lowest: bytes 1, 0, 0, 0, 0, 0, 0, 0 give 1. */
static uint64_t getblock64(const uint8_t *p) {
  uint64_t v = 0;
  int b;
  for (b = 7; b >= 0; b--) v = (v << 8) | p[b];
  return v;
}

/* Both halves start from the full 64-bit seed, which main's third seed needs. */
static void MurmurHash3_x64_128(const void *key, int len, uint32_t seed32, uint64_t seed, void *out) {
  const uint8_t *data = (const uint8_t *)key;
  const int nblocks = len / 16;
  uint64_t h1 = seed, h2 = seed, k1, k2;
  const uint64_t c1 = 0x87c37b91114253d5ULL, c2 = 0x4cf5ad432745937fULL;
  int i;
  (void)seed32;
  for (i = 0; i < nblocks; i++) {
    k1 = getblock64(data + 16 * i);
    k2 = getblock64(data + 16 * i + 8);
    k1 *= c1; k1 = rotl64(k1, 31); k1 *= c2; h1 ^= k1;
    /* h1 takes in the old h2, and two lines on h2 takes in the new h1. Swapping the order changes
       the hash. */
    h1 = rotl64(h1, 27); h1 += h2; h1 = h1 * 5 + 0x52dce729;
    k2 *= c2; k2 = rotl64(k2, 33); k2 *= c1; h2 ^= k2;
    h2 = rotl64(h2, 31); h2 += h1; h2 = h2 * 5 + 0x38495ab5;
  }
  const uint8_t *tail = data + nblocks * 16;
  k1 = 0; k2 = 0;
  /* Tail bytes 8 to 14 go to k2 and bytes 0 to 7 to k1. For len 26 the tail is 10 bytes: case 10
     enters at tail[9], case 9 finishes k2, then all eight bytes of k1 follow. */
  switch (len & 15) {
  case 15: k2 ^= (uint64_t)tail[14] << 48; /* fall through */
  case 14: k2 ^= (uint64_t)tail[13] << 40; /* fall through */
  case 13: k2 ^= (uint64_t)tail[12] << 32; /* fall through */
  case 12: k2 ^= (uint64_t)tail[11] << 24; /* fall through */
  case 11: k2 ^= (uint64_t)tail[10] << 16; /* fall through */
  case 10: k2 ^= (uint64_t)tail[9] << 8; /* fall through */
  case 9: k2 ^= (uint64_t)tail[8]; k2 *= c2; k2 = rotl64(k2, 33); k2 *= c1; h2 ^= k2; /* fall through */
  case 8: k1 ^= (uint64_t)tail[7] << 56; /* fall through */
  case 7: k1 ^= (uint64_t)tail[6] << 48; /* fall through */
  case 6: k1 ^= (uint64_t)tail[5] << 40; /* fall through */
  case 5: k1 ^= (uint64_t)tail[4] << 32; /* fall through */
  case 4: k1 ^= (uint64_t)tail[3] << 24; /* fall through */
  case 3: k1 ^= (uint64_t)tail[2] << 16; /* fall through */
  case 2: k1 ^= (uint64_t)tail[1] << 8; /* fall through */
  case 1: k1 ^= (uint64_t)tail[0]; k1 *= c1; k1 = rotl64(k1, 31); k1 *= c2; h1 ^= k1;
  }
  h1 ^= (uint64_t)len; h2 ^= (uint64_t)len;
  /* Crosses the halves before and after fmix64, so both results depend on both. An empty key with
     seed 0 stays zero throughout and hashes to two zeros. */
  h1 += h2; h2 += h1;
  h1 = fmix64(h1); h2 = fmix64(h2);
  h1 += h2; h2 += h1;
  memcpy(out, &h1, 8);
  memcpy((uint8_t *)out + 8, &h2, 8);
}

/* SMHasher's VerificationTest: hash keys {0}, {0,1}, ... of 0..255 bytes with seed 256 - n,
 * hash the concatenated results with seed 0; the first four bytes, little-endian. */
static uint32_t verify(int hashbytes, int is64) {
  /* hashes has room for 256 results of 16 bytes. hashbytes must match the function is64 selects, 4
     or 16, or the results would overlap or leave gaps. */
  uint8_t key[256], hashes[256 * 16], final[16];
  int i;
  for (i = 0; i < 256; i++) {
    /* Length i covers only key[0] to key[i - 1], so the byte set here is first hashed in the next
       round. Round 0 hashes an empty key with seed 256. */
    key[i] = (uint8_t)i;
    if (is64) MurmurHash3_x64_128(key, i, 0, (uint64_t)(uint32_t)(256 - i), hashes + i * hashbytes);
    else MurmurHash3_x86_32(key, i, (uint32_t)(256 - i), hashes + i * hashbytes);
  }
  if (is64) MurmurHash3_x64_128(hashes, hashbytes * 256, 0, 0, final);
  else MurmurHash3_x86_32(hashes, hashbytes * 256, 0, final);
  return (uint32_t)final[0] | ((uint32_t)final[1] << 8) | ((uint32_t)final[2] << 16) | ((uint32_t)final[3] << 24);
}

/* Ends the program if the file cannot be opened, so callers use the result unchecked. The
   directory must already exist, and the caller closes the file. */
static FILE *openout(const char *dir, const char *name) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  FILE *f = fopen(path, "w");
  if (!f) { perror(path); exit(1); }
  return f;
}

int main(int argc, char **argv) {
  const char *dir = argc > 1 ? argv[1] : ".";
  int i;
  FILE *f;

  /* MT19937, init_by_array {0x123, 0x234, 0x345, 0x456}: the vector after seeding (the first
   * draw regenerates), then the first 1000 outputs. */
  {
    static const uint32_t key[4] = {0x123, 0x234, 0x345, 0x456};
    static const uint32_t published[5] = {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u};
    init_by_array(key, 4);
    f = openout(dir, "mt19937ar_by_array.txt");
    fprintf(f, "# MT19937 init_by_array({0x123,0x234,0x345,0x456}): 624 state words, then 1000 outputs\n");
    for (i = 0; i < N; i++) fprintf(f, "%" PRIu32 "\n", mt[i]);
    /* 1000 draws take 624 words from the first regeneration and 376 from a second, so the file
       covers a twist of an already twisted state. */
    for (i = 0; i < 1000; i++) {
      uint32_t v = genrand_int32();
      /* A mismatch ends the run with status 1 before the later files are opened. */
      if (i < 5 && v != published[i]) { fprintf(stderr, "MT19937 disagrees with mt19937ar.out\n"); return 1; }
      fprintf(f, "%" PRIu32 "\n", v);
    }
    fclose(f);
  }

  /* MT19937-64, init_by_array64 {0x12345, 0x23456, 0x34567, 0x45678}. */
  {
    static const uint64_t key[4] = {0x12345ULL, 0x23456ULL, 0x34567ULL, 0x45678ULL};
    static const uint64_t published[5] = {7266447313870364031ULL, 4946485549665804864ULL,
                                          16945909448695747420ULL, 16394063075524226720ULL,
                                          4873882236456199058ULL};
    init_by_array64(key, 4);
    f = openout(dir, "mt19937_64_by_array.txt");
    fprintf(f, "# MT19937-64 init_by_array64({0x12345,0x23456,0x34567,0x45678}): 312 state words, then 1000 outputs\n");
    for (i = 0; i < NN; i++) fprintf(f, "%" PRIu64 "\n", mt64[i]);
    /* With 312 words per regeneration, these draws span four of them, using 64 words of the last. */
    for (i = 0; i < 1000; i++) {
      uint64_t v = genrand64_int64();
      if (i < 5 && v != published[i]) { fprintf(stderr, "MT19937-64 disagrees with mt19937-64.out\n"); return 1; }
      fprintf(f, "%" PRIu64 "\n", v);
    }
    fclose(f);
  }

  /* MT19937 with the 1998 seeding, seed 4357 (the 1998 program's default), 1000 outputs with
   * zero words left out (none occur here). */
  sgenrand1998(4357u);
  f = openout(dir, "mt1998_4357.txt");
  fprintf(f, "# MT19937 seeded by the 1998 procedure with 4357: 1000 outputs\n");
  /* The seeding above replaced the whole array and mti, so the earlier draws do not affect these.
     Every draw is written as it comes. */
  for (i = 0; i < 1000; i++) fprintf(f, "%" PRIu32 "\n", genrand_int32());
  fclose(f);

  /* MurmurHash3: verification values and hashes of whole-word keys. */
  f = openout(dir, "murmur3.txt");
  fprintf(f, "# verify32 <SMHasher verification of MurmurHash3_x86_32>\n");
  fprintf(f, "# verify128 <SMHasher verification of MurmurHash3_x64_128>\n");
  fprintf(f, "# x64_128 <seed> <nwords> <words...> <h1> <h2>   (published hash of the 8*nwords bytes)\n");
  fprintf(f, "verify32 %" PRIu32 "\n", verify(4, 0));
  fprintf(f, "verify128 %" PRIu32 "\n", verify(16, 1));
  {
    uint64_t words[6];
    uint64_t out[2];
    int n, s;
    static const uint64_t seeds[3] = {0ULL, 1ULL, 0x9E3779B97F4A7C15ULL};
    for (s = 0; s < 3; s++) {
      /* An even n gives whole 16-byte blocks, so the tail switch is never entered. n = 0 covers
         the empty key, and n = 6 fills words exactly. */
      for (n = 0; n <= 6; n += 2) {
        for (i = 0; i < n; i++) words[i] = 0x0123456789ABCDEFULL * (uint64_t)(i + 1) + (uint64_t)s;
        MurmurHash3_x64_128(words, 8 * n, 0, seeds[s], out);
        fprintf(f, "x64_128 %" PRIu64 " %d", seeds[s], n);
        for (i = 0; i < n; i++) fprintf(f, " %" PRIu64, words[i]);
        fprintf(f, " %" PRIu64 " %" PRIu64 "\n", out[0], out[1]);
      }
      /* One word w with seed s: the published hash of w followed by fmix64(s). */
      words[0] = 0xFEDCBA9876543210ULL + (uint64_t)s;
      /* The word adds the index s, while fmix64 takes the seed value itself. For seed 0 this
         second word is 0. */
      words[1] = fmix64(seeds[s]);
      MurmurHash3_x64_128(words, 16, 0, seeds[s], out);
      /* Only the first word is printed, with a count of 1; a reader must derive the second from
         the seed to reproduce the hash. */
      fprintf(f, "x64_128odd %" PRIu64 " 1 %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", seeds[s], words[0], out[0], out[1]);
    }
  }
  fclose(f);
  return 0;
}

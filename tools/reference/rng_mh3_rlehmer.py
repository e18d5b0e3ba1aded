#!/usr/bin/env python3
"""Reference sequences of the MH3 and RLEHMER generators in exact integer arithmetic, written
independently of the library:
  - MH3: x = fmix64(x), MurmurHash3's 64-bit finaliser (Appleby), from the seed word.
  - RLEHMER: x = 397204094 x mod (2^31 - 1) from x = seed (a seed that is a multiple of
    2^31 - 1 starts from 1).
Also the Threefry known answers at 20 rounds from Random123's kat_vectors (librandom123-doc).
Run:  python3 tools/reference/rng_mh3_rlehmer.py tests/rng/data
Writes DIR/mh3_rlehmer.txt (NAME SEED outputs...) and DIR/threefry_kat.txt
(NAME ROUNDS counter words, key words, output words, hexadecimal)."""
import gzip
import sys

M64 = (1 << 64) - 1


def fmix64(k):
    k ^= k >> 33
    k = (k * 0xFF51AFD7ED558CCD) & M64
    k ^= k >> 33
    k = (k * 0xC4CEB9FE1A85EC53) & M64
    k ^= k >> 33
    return k


def main(out):
    with open(out + "/mh3_rlehmer.txt", "w") as f:
        f.write("# NAME SEED then 40 outputs (hexadecimal MH3 words, decimal RLEHMER x)\n")
        for seed in [1, 2, 5, 12345, 0xFFFFFFFF, 0x123456789ABCDEF, 0xFFFFFFFFFFFFFFFF]:
            x, out_words = seed, []
            for _ in range(40):
                x = fmix64(x)
                out_words.append("%016x" % x)
            f.write("MH3 %d %s\n" % (seed, " ".join(out_words)))
        for seed in [1, 5, 12345, 2147483646, 2147483648, 4294967295]:
            x = seed if seed % 2147483647 else 1
            vals = []
            for _ in range(40):
                x = (x * 397204094) % 2147483647
                vals.append(str(x))
            f.write("RLEHMER %d %s\n" % (seed, " ".join(vals)))
    kat = "/usr/share/doc/librandom123-dev/tests/kat_vectors.gz"
    with gzip.open(kat, "rt") as g, open(out + "/threefry_kat.txt", "w") as f:
        f.write("# Random123 kat_vectors, Threefry at 20 rounds: NAME ROUNDS ctr... key... out...\n")
        for line in g:
            w = line.split()
            if len(w) > 2 and w[0] in ("threefry2x32", "threefry2x64", "threefry4x64") and w[1] == "20":
                f.write(" ".join(w) + "\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tests/rng/data")

// Reference sequences of the PCG generators, computed with pcg-cpp (libpcg-cpp-dev) as the
// oracle for the step and the RXS M XS output:
//   PCG32I: pcg32_once_insecure (setseq_rxs_m_xs_32_32, multiplier 747796405)
//   PCG64I: pcg64_once_insecure (setseq_rxs_m_xs_64_64, multiplier 6364136223846793005)
// The library's seeding gives state = seed + 1, inc = 1; a stream m != 0 then gives
// inc = 2m + 1, state += 2m. pcg-cpp outputs the permutation of the state before each step at
// these sizes, the library that of the state after it; so the reference engine is loaded with
// the library's multiplier, increment and its state advanced one step (through the engine's
// stream input "multiplier increment state"), and then its outputs are the library's.
// Build and run:  g++ -O2 -std=c++17 -o /tmp/rng_pcg_reference rng_pcg_reference.cpp &&
//                 /tmp/rng_pcg_reference > tests/rng/data/pcg.txt
// Output lines: NAME SEED STREAM followed by 24 outputs in hexadecimal.
#include <pcg_random.hpp>

#include <cinttypes>
#include <cstdio>
#include <sstream>

template <class Engine, class T> void emit(const char *name, T seed, T stream, T mult) {
  T state = static_cast<T>(seed + 1), inc = 1;
  if (stream != 0) {
    inc = static_cast<T>(2 * stream + 1);
    state = static_cast<T>(state + 2 * stream);
  }
  const T advanced = static_cast<T>(state * mult + inc);
  Engine e;
  std::stringstream io;
  io << static_cast<uint64_t>(mult) << ' ' << static_cast<uint64_t>(inc) << ' '
     << static_cast<uint64_t>(advanced);
  io >> e;
  if (io.fail()) {
    std::fprintf(stderr, "engine state not accepted\n");
    return;
  }
  std::printf("%s %" PRIu64 " %" PRIu64, name, static_cast<uint64_t>(seed), static_cast<uint64_t>(stream));
  for (int k = 0; k < 24; ++k) std::printf(" %" PRIx64, static_cast<uint64_t>(e()));
  std::printf("\n");
}

int main() {
  const uint64_t seeds[] = {1, 2, 5, 12345, 2147483647, 4294967295u, 0x123456789ABCDEFull,
                            0xFFFFFFFFFFFFFFFFull};
  const uint64_t streams[] = {0, 1, 2, 3, 1000, 0x7FFFFFFF, 0x123456789ull, 0x7FFFFFFFFFFFFFFFull};
  for (uint64_t s : seeds)
    for (uint64_t m : streams) {
      if (s <= 0xFFFFFFFFu && m <= 0x7FFFFFFFu)
        emit<pcg32_once_insecure, uint32_t>("PCG32I", static_cast<uint32_t>(s), static_cast<uint32_t>(m),
                                            747796405u);
      emit<pcg64_once_insecure, uint64_t>("PCG64I", s, m, 6364136223846793005ull);
    }
  return 0;
}

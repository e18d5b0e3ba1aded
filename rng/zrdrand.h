// The processor's RDRAND instruction: the availability test, raw reads, and the RDRAND method,
// a generator without state, seed or streams whose words come straight from the instruction.
#pragma once

#include <cstdint>

#include "rng/zrngdesc.h"

// 1 when the host's processor-identification record reports RDRAND (CPUID leaf 1 ECX bit 30),
// else 0. Asks the host every time.
int32_t zrdrandok();
// One value of the instruction, repeated until the processor reports a valid one.
uint32_t zrdrand32();
uint64_t zrdrand64();
// nearest(zrdrand64()) 2^-64, in [0, 1].
double zrdrandreal();

// Thread settings of a procedure (zthreadopts.cpp).
#pragma once

#include <cstdint>

// THREADS option and the CPU count; whether a routine runs threaded.
void zthreadopts(uint8_t *threads, int32_t *cpucount);
int32_t ztestthread(const char *routine, int32_t length);

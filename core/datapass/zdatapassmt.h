// The data pass of a plain design in batches of observations, on the host's thread puddle (see
// zdatapassmt.cpp).
#pragma once

#include "core/datapass/zdatapassobs.h"

// Reads the group's observations (from the current one on) and writes their rows, their counts
// and sums into TOTAL (empty), on up to THREADS puddle threads. With rows held in memory
// (fs->direct) they go straight into compact chunks laid out by VARYVALUE and VARYINT (per slot:
// may differ between rows). False, with nothing read, when the group's plan (env.fs->plan) does
// not batch the pass or the pool cannot give the layout (the plan then says so): the general
// pass runs.
bool zdatapassplain(const ZPassEnv &env, ZPassSums &total, ZAggFetch &af, int threads, const uint8_t *varyvalue,
                    const uint8_t *varyint);

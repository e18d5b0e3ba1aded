// A log response's values as the data hold them, carried beside their logs as small integers.
//
// A positive value t and its log y = log t: zrawoffset gives t as its offset from the value that
// y alone gives back (the difference of the two as integers of their bits), zrawvalue gives t
// again from y and the offset, bit for bit, for every positive t (subnormal, DBL_MAX and +inf
// included). The offset is small: y holds t to about |y| 2^-53 of it, so that it counts a few
// units in the last place (a few thousand at most); a 32-bit integer keeps it.
#pragma once

#include <cstdint>

int32_t zrawoffset(double t, double y);
double zrawvalue(double y, int32_t offset);

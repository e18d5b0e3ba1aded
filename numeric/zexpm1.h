// e^x - 1 and ln(1 - e^x), accurate near 0.
#pragma once

double zexpm1(double x);
// ln(1 - e^x) for x <= 0, accurate over the whole range (Maechler, "Accurately computing
// log(1 - exp(-|a|))", 2012): ln(-expm1(x)) from -ln 2 up, where 1 - e^x cancels; ln1p(-e^x) below.
double zlog1mexp(double x);
// ln(1 - e^l), the complementary tail of a log probability l: zlog1mexp, except that where e^l
// rounds to 1 the tail is taken as empty, the library's log of zero (ZLOGZERO).
double zlogcomp(double l);

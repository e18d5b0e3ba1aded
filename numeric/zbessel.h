// Modified Bessel functions: I_nu(x) of real order and K_{1/4}(x).
#pragma once

#include <cstdint>

// Modes of zbesseli.
enum : int32_t { ZBESSEL_VALUE = 0, ZBESSEL_SCALED = 1, ZBESSEL_LOG = 2 };

struct ZBesselRequest {
  double x;             // in: x >= 0
  double halfx;         // engine: x/2
  double quartersq;     // engine: (x/2)^2
  double order;         // in: nu >= 0
  double fraction;      // engine: nu less its integer part
  double twooverx;      // engine: 2/x
  double workingorder;  // engine: the order whose series is being summed
  double logupper;      // engine: ln I at the higher starting order of the recurrence
  double loglower;      // engine: ln I at the lower starting order
  double result;        // out
  int32_t intorder;     // engine: nu truncated toward zero
  int32_t startindex;   // engine: integer part of the lower starting order
  int32_t scaled;       // engine: 1 when the logarithm formed excludes e^x
  int32_t mode;         // in: 0 I_nu(x), 1 e^-x I_nu(x), 2 ln I_nu(x)
  int32_t status;       // out: 1 series stopped on its term limit, overflow, or bad input
};

// I_nu(x) as the request's mode asks; returns the status (also stored in the request).
int32_t zbesseli(ZBesselRequest *r);
// K_{1/4}(x); -1 for x <= 0 or when the Chebyshev evaluation fails.
double zbesselk14(double x);

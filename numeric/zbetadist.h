// Beta distribution service on the logarithmic scale: log tails, log density and quantiles.
#pragma once

#include <cstdint>

#include "numeric/zgammadist.h"  // mode bits ZDIST_*

struct ZBetaRequest {
  uint32_t mode;          // ZDIST_* bits; 0 is taken as ZDIST_LOGTAILS and written back
  double x;               // the point, or the quantile found
  double a;
  double b;
  double logI;            // out: ln I_x(a, b)
  double logupper;        // out: ln(1 - I_x(a, b))
  double logdensity;      // out
  double tolerance;       // raised to at least 5.551115123125785e-16
  double lastvalue;       // working: log of the tail last computed
  double reflectedx;      // working
  double unshiftedshape;  // working
  double shapesum;        // working
  double savedx, saveda, savedb;
  double probability;     // mode 4: lower-tail probability
  uint32_t shifted, reflected;
  uint32_t refinedstart;  // the quantile start came from Abramowitz and Stegun 26.5.22
  uint32_t momentscached;
  double mean;
  double sd;
  double smallfloor;      // raised to at least 1.491668147e-154
  double steptol;         // 1e-7, set by the fallback search
  double start;           // working: start of the quantile search
  double targettail;      // working: the smaller tail of the target
  double upperprob;       // mode 8: upper-tail probability
  double searchshapes[2];
  uint8_t clampflag;      // 0 inside the limits, 1 at the lower, 2 at the upper limit
  uint8_t tailreflected;
  double lowerlimit, upperlimit;
  double logtarget;       // ln of the lower-tail target
  double Ilower, Iupper;  // I at the limits
};

int zbetadist(ZBetaRequest *r);
// log I, log upper and log density at (x, a, b): 0 or 1.
int zbetaincl(ZBetaRequest *r);
// Bracketing and secant search of the quantile on u = -ln(-ln x): 0 or 1.
int zbetaqsearch(ZBetaRequest *r);

// Adaptive rejection Metropolis sampling (ARMS; Gilks, Best and Tan 1995) of one parameter from
// a log density known up to a constant, and the starting abscissae and bounds of the sampler's
// envelopes (zbayesrange, in zbayesrange.cpp).
//
// The envelope is piecewise exponential over the chords of the log density at the evaluated
// points; heights are kept as exp(y - maxLog + 50) so that every height is finite. Rejected
// proposals refine the envelope; with the Metropolis step on, a final Metropolis-Hastings test
// against the chain's previous value keeps the draw exact where the density is not log-concave.
#pragma once

#include <cstdint>

struct ZRngStream;

struct ZArsPoint {
  double x;           // abscissa
  double y;           // log height
  double ey;          // scaled height exp(y - maxLog + 50)
  double cum;         // area of the scaled envelope from the leftmost point to here
  int32_t onDensity;  // 1: y is an evaluated log density; 0: chord intersection or bound
  ZArsPoint *left;
  ZArsPoint *right;
};

typedef double (*ZArsTargetFn)(double x, void *arg);

struct ZArsState {
  double *abscissae;          // starting abscissae, increasing, between the bounds
  int32_t abscissaCount;      // n >= 3; the hull starts with 2n + 1 points
  double lowerBound;
  double upperBound;
  ZArsTargetFn target;
  void *targetArg;
  double convexity;           // convexity allowance of the Metropolis variant (1.0)
  int32_t hullCapacity;       // ZArsPoint records in hullPoints (at least 2n + 1)
  int32_t metropolis;         // non-zero: Metropolis step on
  double currentValue;        // the chain's current value (Metropolis step)
  double *draws;              // output, drawCount values
  int32_t drawCount;
  double *percents;           // envelope quantiles wanted (0 to 100)
  double *percentiles;        // output, one per percentage
  int32_t percentileCount;
  int32_t evalCount;          // target calls of this call
  ZRngStream *stream;         // uniforms
  ZArsPoint *hullPoints;      // caller's storage
  int32_t proposalsPerDraw;   // proposals allowed per wanted value
};

struct ZArsHull {
  int32_t used;
  int32_t capacity;
  int32_t *evalCount;
  double maxLog;
  ZArsPoint *points;
  const double *convexity;
};

struct ZArsMetropolis {
  int32_t on;
  double previous;
  double previousY;
};

struct ZArsTargetRef {
  void *arg;
  ZArsTargetFn target;
};

// Status codes of zarssample.
enum : int32_t { ZARS_OK = 0, ZARS_OUTSIDE = 1007, ZARS_HULL = 2000, ZARS_BUDGET = -101 };

// Hull records needed for N starting abscissae with room for the refinements of one draw.
inline int32_t zarshullsize(int32_t n) { return 2 * n + 1 + 40; }

int32_t zarssample(ZArsState *s);
int32_t zarsmeet(ZArsPoint *q, ZArsHull *h, ZArsMetropolis *m);
int32_t zarsinsert(ZArsHull *h, ZArsPoint *p, ZArsTargetRef *t, ZArsMetropolis *m);
void zarsdraw(double prob, ZArsHull *h, ZArsPoint *p);

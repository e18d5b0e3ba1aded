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
// The log density at COUNT points together, each value the one the target gives at that point.
typedef void (*ZArsTargetsFn)(const double *x, double *y, int32_t count, void *arg);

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
  // Target evaluations of this call as the sampler counts them: the abscissae, the current value
  // (Metropolis step; counted also when its log density was known and not evaluated again),
  // every proposal evaluated and every point evaluated again on insertion. The tail check's
  // evaluations are not counted.
  int32_t evalCount;
  // Out: the evaluations the count leaves out (the tail check's positions, and the current value
  // where its log density was not known).
  int32_t uncountedEvals;
  ZRngStream *stream;         // uniforms
  ZArsPoint *hullPoints;      // caller's storage
  int32_t proposalsPerDraw;   // proposals allowed per wanted value
  const char *name;           // the parameter drawn, for the message of a geometry fault
  int32_t namelen;
  // Tail check, off while tailGap is 0. Before the envelope is built, a bound whose log density
  // is not tailGap below the largest at the abscissae moves outward a step at a time (tailStep
  // subtracted from the lower bound and added to the upper, or with tailRatio the lower divided
  // by it and the upper multiplied) and stops at the first position far enough below, or after
  // tailLimit steps; a log density at or below tailFloor (outside the support) is far enough. A
  // bound that moved brings its last two positions into the envelope as evaluated points, so
  // that the envelope follows the density out there. The bounds used are written back.
  double tailGap;
  double tailStep;
  int32_t tailRatio;
  // Bit 0 for the lower bound, bit 1 for the upper (without tailRatio): each step twice the one
  // before (tailStep, 2 tailStep, 4 tailStep, ...), for a density whose width the step may
  // underrate by orders of magnitude on that side.
  int32_t tailGrow;
  int32_t tailLimit;
  double tailFloor;
  // In: the steps the last draw took at the lower and the upper bound (the positions short of
  // them are evaluated together with the abscissae); out: the steps this draw took.
  int32_t tailMoved[2];
  int32_t tailCut;  // out: bit 0 lower, bit 1 upper bound still too high at the limit
  // Non-zero: the log density is concave over the range (as a coefficient's full conditional
  // under a log-concave kernel is): beyond the abscissae the positions too high then form a
  // run from the bound outward, so that the tail check evaluates only the last two positions of
  // the last draw's walk (and walks from there), and finds the bounds and the envelope's points
  // a walk one step at a time finds.
  int32_t concave;
  ZArsTargetsFn targets;  // optional: points evaluated together
  // The log density at currentValue when currentKnown is set (the Metropolis step then does not
  // evaluate it), and out, the log density at the value drawn when the draw evaluated it.
  int32_t currentKnown;
  double currentLogDensity;
  int32_t drawKnown;
  double drawLogDensity;
};

struct ZArsHull {
  int32_t used;
  int32_t capacity;
  int32_t *evalCount;
  double maxLog;
  ZArsPoint *points;
  const double *convexity;
  const char *name;  // the parameter drawn (messages)
  int32_t namelen;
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
// ZARS_GEOMETRY: the envelope's geometry failed beyond rounding (the caller names the parameter).
enum : int32_t {
  ZARS_OK = 0,
  ZARS_OUTSIDE = 1007,
  ZARS_HULL = 2000,
  ZARS_BUDGET = -101,
  ZARS_GEOMETRY = 2001
};

// Hull records needed for N starting abscissae and two tail points at either bound, with room
// for the refinements of one draw.
inline int32_t zarshullsize(int32_t n) { return 2 * n + 9 + 40; }

int32_t zarssample(ZArsState *s);
int32_t zarsmeet(ZArsPoint *q, ZArsHull *h, ZArsMetropolis *m);
int32_t zarsinsert(ZArsHull *h, ZArsPoint *p, ZArsTargetRef *t, ZArsMetropolis *m);
void zarsdraw(double prob, ZArsHull *h, ZArsPoint *p);

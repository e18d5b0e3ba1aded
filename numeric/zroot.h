// Quantile root finder: bracketing by geometric steps and secant steps on the log-odds.
#pragma once

#include <cstdint>

struct ZRootRequest;
using ZRootCallback = int (*)(ZRootRequest *r);

// How the probability slot is read.
enum : int32_t {
  ZROOT_PROB = 0,       // a probability
  ZROOT_LOGLOWER = 1,   // ln of a lower-tail probability
  ZROOT_LOGUPPER = 2,   // ln of an upper-tail probability
};
// Step kinds.
enum : int32_t { ZROOT_LINEAR = 1, ZROOT_LOGX = 2 };
// Status: the start is not usable.
inline constexpr int32_t ZROOT_BADSTART = 12345677;

// Request of zrootfind; the caller zeroes it and sets the fields it needs.
struct ZRootRequest {
  int32_t scale;
  int32_t stepkind;
  int32_t status;          // out: 0 converged, 1 not converged, ZROOT_BADSTART
  int32_t bracketgiven;
  double tolerance;        // raised to at least 1.053671212772351e-8
  double stoptol;          // relative tolerance on the log-odds for stopping unevaluated
  double *slot;            // target on entry; the evaluation callback's value afterwards
  double current;          // clamped value of the last evaluation (the target when bracketgiven)
  double valuebelow;
  double valueabove;
  double lodds;
  double loddsbelow;
  double loddsabove;
  double targetlodds;
  double target;
  double factorup;         // > 1, set by the start callback
  double factordown;       // in (0, 1), set by the start callback
  double xbelow;
  double x;                // where the evaluation callback evaluates; the result
  double xabove;
  double start;
  double lowerbound;
  void *user;
  uint8_t found;
  ZRootCallback startcb;   // optional
  ZRootCallback evalcb;
  uint8_t safeguard;       // a bisection step beside every secant step
};

// 0 the root was found (x holds it), 1 failure (the status tells which).
int zrootfind(ZRootRequest *r);

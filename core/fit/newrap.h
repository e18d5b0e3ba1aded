// Newton-Raphson optimiser with ridging, backtracking and an active set for simple bounds or
// linear equality and inequality constraints.
//
// newrap minimises an objective given by callbacks: value(user) returns it at work->x,
// derivative(user) writes the gradient and the packed Hessian (lower triangle, row by row) into
// work->gradient and work->hessian, report(user) is called once per completed iteration and
// answers 0 (converged), a positive value (continue) or -(k+1) (release the k-th active
// constraint, k counted in work->activeList, and continue). *ridge always holds the ridge factor
// of the current iteration.
//
// Return codes: 0 converged; 1 iteration limit, or no progress in n + 2 successive iterations;
// 3 the ridge needed exceeds ridgeMax (x restored to the iteration's start); 4 converged with a
// ridge but the Hessian at the solution is not positive definite; 5 infeasible start.
//
// Workspace (work->space, doubles), with m = equalities + inequalities:
//   bounds:  n(n+1)/2 + 3n, followed by room for n integers when work->activeList is null;
//   linear:  max(n^2, n + n(n+1)/2) + n + n*m + m + n, followed by room for m integers when
//            work->activeList is null.
// In the bounds case work->state may be null (it is then carved from the workspace too);
// work->lower and work->upper are the caller's (+-1.7976931348623157e308 for none). In the
// linear case work->constraints holds m rows of n doubles (equalities first) meaning
// a_i.x = b_i or a_i.x >= b_i with b = work->rhs; newrap reorders rows, right-hand sides and the
// active list so that the active constraints come first.
#pragma once

#include <cstdint>

struct ZNewrapOptions {
  int32_t n;                  // number of parameters
  int32_t active;             // number of active constraints (kept by newrap)
  int32_t equalities;         // linear equality constraints: the first rows
  int32_t inequalities;       // linear inequality constraints: the rows after them
  int32_t bounds;             // non-zero: simple bounds instead of linear constraints
  int32_t defaults;           // non-zero: store the defaults below first
  int32_t maxIter;            // 50
  int32_t finalDerivatives;   // 0
  int32_t noExpand;           // 1: an accepted step is not lengthened
  double singular;            // 1e-6, relative to each pivot's own diagonal element
  double ridgeMax;            // 1024
  double ridgeFirst;          // 0.3125
  double ridgeGrow;           // 4
};

struct ZNewrapWork {
  double *space;              // workspace, see above
  double *hessian;            // packed n x n Hessian (derivative callback)
  double *gradient;           // n (derivative callback)
  double *start;              // x at the start of the iteration
  double *x;                  // current parameters
  double *constraints;        // linear: m rows of n
  double *rhs;                // linear: m right-hand sides
  double *reduced;            // packed reduced Hessian and its factor (from space)
  double *state;              // bounds: 1.0 free, 0.0 held at a bound
  double *lower, *upper;      // bounds
  double *householder;        // linear: reflections of the active rows (from space)
  double *householderScale;   // linear: their scale factors (from space)
  double f;                   // current objective value
  double fPrevious;           // objective value before the last accepted step
  int32_t *activeList;        // active constraint or bound per slot; -1 for none
};

typedef double (*ZNewrapValueFn)(void *user);
typedef int32_t (*ZNewrapDerivFn)(void *user);
typedef int32_t (*ZNewrapReportFn)(void *user);

int32_t newrap(void *user, ZNewrapWork *work, ZNewrapOptions *opts, double *ridge,
               ZNewrapValueFn value, ZNewrapDerivFn derivative, ZNewrapReportFn report);

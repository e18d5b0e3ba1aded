// Records of spline and polynomial design variables (EFFECT statements of types 3 and 4) and
// the routines that build them: the spline option record and its checks, the polynomial terms,
// their labels and the binomial coefficient that counts them; also the moment sums that
// standardised polynomials read.
//
// The design build fills the option and term records; the completion passes of the levelization
// fill the knot vectors, the column counts, the means and scales; the design rows read them.
// Every array comes from the host main pool unless a field says otherwise.
#pragma once

#include <cstdint>

struct ZDesign;
struct ZDesignVar;
struct ZStmtNode;

// Options of a spline design variable. The first design variable of a statement owns the record
// that zsplineopts fills; every later one has its own copy with per-member arrays of one entry.
struct ZSplineOpts {
  uint8_t natural;          // natural cubic spline (switch 1)
  uint8_t separate;         // one design variable per variable (switch 2, onecol, knot method 2)
  uint8_t knotmethod;       // 1 equally spaced, 2 multiscale, 3 interior knots given, 4 range
                            // fractions given, 5 percentiles, 6 full knot vector given
  uint8_t basis;            // 1 B-spline (knot vectors of the completion), 2 truncated power;
                            // the statement's 3 (automatic) is resolved by zsplineopts
  uint8_t leading;          // boundary handling, the leading terms of a truncated-power basis:
                            // 2 a column 1.0 and x's powers, 1 x's powers, 0 none
  uint8_t extspacing;       // boundary switch (switch 7): repeated boundary knots outside the data
  uint8_t onecol;           // one design variable per basis function: the variable is one column
  int32_t startscale;       // multiscale: first and last scale
  int32_t endscale;
  int32_t knotcount;        // K: knots (methods 1, 3, 4, 6) or percentiles (method 5)
  int32_t totalknots;       // completion: knots over all members
  int32_t *nknots;          // per member: its knot count (completion)
  int32_t *scale;           // multiscale sub-variable: its scale (one entry), K = 2^scale[0]; else null
  int32_t degree;
  int32_t colspermember;    // completion: basis columns of one member
  double *work;             // completion: evaluation vector
  double bounds[2];         // lower and upper boundary values (missing when not given)
  double *given;            // knot list of the statement, ascending, repeats beyond degree + 1
                            // removed: interior knots (3), fractions (4), full vector (6)
  double *boundwork;        // completion: boundary work vector (2 degree)
  double **knots;           // per member: its knot vector (completion)
  uint8_t pctmode;          // method 5: 2 knotcount percentiles equally spaced, else pcts
  double *pcts;             // method 5: knotcount percentiles (in percent), ascending
};

// Terms of a polynomial design variable: every product of the n members up to the degree
// (a member at most maxexp times in one term), degree by degree, each degree in lexicographic
// order of its non-decreasing factor lists. One record per statement.
struct ZPolyTerms {
  uint8_t onevar;           // all terms in one design variable (switch 20)
  uint8_t standardize;      // method: 0 none, 1 centre, 2 scale, 3 centre and scale
  uint8_t unused;
  uint8_t notation;         // 0 power labels (x^2), 1 repeated products (x*x)
  uint8_t nameprefix;       // term variables are named statement_term
  uint8_t source;           // statistics of a standardisation: 1 plain moment sums (map A),
                            // 2 weighted moment sums (map B), 3 the members' own centre and scale
  int32_t nmembers;         // n
  int32_t degree;           // d
  int32_t maxexp;           // largest power of one member in a term
  int32_t nterms;
  int32_t *perdegree;       // d: terms of degree 1..d
  int32_t *cumterms;        // d + 1: terms before degree 1..d, then the total (starts at 0)
  int32_t *factors;         // the factor lists of all terms in order: numeric-table indices, a term
                            // of degree k holding k of them (the term at cumterms[k - 1] + i of
                            // degree k starts at factor sum_{j<k} j perdegree[j] + k i);
                            // factors[0..n-1] are the members
  int32_t *termpos;         // n x d: [(k - 1) n + j] the position of the first term of degree k
                            // whose first factor is member j or a later one (cumterms[k] if none)
  void *unused2;
  double *means;            // n: method 1 or 3 (completion)
  double *scales;           // n: method 2 or 3 (completion)
  double *values;           // n: the standardised members of the current observation
  char *prefix;             // term-name prefix of standardised members ("s_")
  int32_t prefixlen;
  char *power;              // power label ("^")
  int32_t powerlen;
  char *product;            // product label ("*", none with switch 26)
  int32_t productlen;
};

// Moment sums of numeric variables, plain (frequency-weighted) or weighted (frequency x weight).
// The design build makes them for polynomials standardised from moment sums: the design's map A
// and moments[0] are the plain record, map B and moments[1] the weighted one.
struct ZMomentSums {
  double *sums;             // per numeric variable (the design's numeric table)
  double *sumsq;            // per numeric variable
  double freqtotal;
  double nobs;
  double weighttotal;       // the frequency total in the plain record
  int32_t nlisted;          // numeric variables that are numeric members of a design variable
  int32_t *listed;          // their numeric-table indices, ascending
};

// Fills OPTS of a spline statement over NVARS variables (the statement's options, checked):
// 0, or 1 after an error (knot method 6 with too few knots, a repeated knot of a natural spline)
// or 3 (a percentile outside [0, 100]); the message is issued and the return code raised.
int zsplineopts(ZDesign *design, ZSplineOpts *opts, int nvars, const ZStmtNode *stmt, const char *name, int namelen);
// Labels of a polynomial design variable: a term variable's name is its term (after the
// statement name and "_" with the name prefix); a one-variable polynomial gets one label per
// term. Returns 0; does nothing for other types or when the labels exist.
int zpolynames(ZDesign *design, ZDesignVar *dv, const char *name, int namelen);
// The text of the term of K factors FACTORS into OUT (NUL-terminated); returns its length.
// With OUT null only the length. Names are those of the numeric variables' descriptors.
int zpolyterm(ZDesign *design, const ZPolyTerms *terms, int k, const int32_t *factors, char *out);
// C(n, k) as an int: 2147483647 when it would exceed it.
int zbinom(int n, int k);

// Integer slot K of an EFFECT statement: its number, DFLT when not given (or NaN); held at the
// ends of the int range.
int zeffslotint(const ZStmtNode *stmt, int k, int dflt);

// Counting and building passes of spline statements (the counting pass resolves the options as
// the building pass does, so both agree on the number of design variables).
// zsplinecount: the checks of the counting pass on statement STMT of NVARS variables and the
// number of design variables it makes into COUNT: 0, or 1 after an error (message issued, the
// return code raised).
int zsplinecount(ZDesign *design, const ZStmtNode *stmt, int nvars, const char *name, int namelen, int *count);
// Design variables of a spline of NVARS variables with options OPTS: 1 when it makes one,
// else NVARS x the sum over its scales of zsplinegroupfns.
int zsplinesubvars(const ZDesign *design, const ZSplineOpts *opts, int nvars);
// Scales of the options (end - start + 1 for multiscale knots, else 1).
int zsplinescales(const ZSplineOpts *opts);
// Design variables of one (variable, scale) group at scale index S: its basis functions when
// there is one per basis function, else 1.
int zsplinegroupfns(const ZSplineOpts *opts, int s);

// Counting and building passes of polynomial statements.
// Terms of N members up to degree D with no member more than E times in a term (the count of
// the building pass), 2147483647 when beyond the int range.
int zpolycount(int n, int d, int e);
// The term record of polynomial statement STMT over the numeric-table indices MEMBERS (N):
// terms, labels and options.
ZPolyTerms *zpolybuild(ZDesign *design, const ZStmtNode *stmt, const int32_t *members, int n);

// Design completion: the passes over the data that settle what constructed design variables
// need of it (percentile stores, moment sums, key combinations of indexed variables), the
// completion of each design variable by its type, and the knot vectors of B-spline variables.
#pragma once

#include <cstdint>

#include "design/levels/zlev.h"

// Percentile stores of one completion: per numeric variable that a percentile-placed spline
// needs, a host temporary store of its values (with their floored frequencies when the request
// has a frequency variable) and the same records sorted by value.
struct ZPctlStores {
  ZLevRequest *req;       // the request whose data the stores hold
  int32_t status;         // last status of a host store service
  int32_t count;          // variables with stores
  int32_t *positions;     // store position -> numeric-variable index
  int32_t *posmap;        // numeric-variable index -> store position (-1 none)
  void **unsorted;
  void **sorted;
  double nobs;            // observations used
  double freqtotal;       // sum of their floored frequencies; 0 without a frequency variable
  // Reading state of the frequency form (one forward walk per variable and knot list).
  int32_t cursorpos;      // store position being walked, -1 none
  double cursorstart;     // frequencies of the records before the current one
  double cursorsum;       // frequencies of the records read
  double cursorvalue;     // value of the last record read
};

// Result codes of zdesignfinish.
enum : int { ZFIN_OK = 0, ZFIN_KNOTS = 3, ZFIN_POLY = 4, ZFIN_INDEXED = 5 };

// Percentile pass: fills the stores of the marked variables and sorts them; 0, or 3 when no
// observation was usable. A failing store service ends the step (1020). Without marked
// variables it reads nothing (count 0).
int zpctlpass(ZLevRequest *req, ZPctlStores *ps);
// Closes every open store and releases the block's arrays.
void zpctlclose(ZLevRequest *req, ZPctlStores *ps);
// The knot at fraction P of numeric variable V read from its sorted store (percentile rule);
// the missing value when the variable has no store.
double zpctlknot(ZPctlStores *ps, int v, double p);

// The most recent full spline variable of the completion walk and the buffer entry of its next
// one-column component.
struct ZSplineRun {
  ZDesignVar *owner;
  int32_t next;
};
// Completion of one design variable by its type; 0, or the result of zdesignfinish (3, 4, 5).
int zdvarcomplete(ZLevRequest *req, ZDesignVar *dv, ZPctlStores *ps, ZSplineRun *run);
// The table of one indexed variable from the data (the type-5 completion): 0, or 5 after its
// message. DATA1 and DATA2 name the data sets in the messages of the library entry; null
// for the completion's own messages.
int zdvarindexfill(ZLevRequest *req, ZIndexSpec *x, ZDesignVar *dv, const char *data1, const char *data2);
// Knot vectors of a B-spline variable: 0, or 1 after 174/63 or 174/91 (or a member whose range
// is not finite).
int zbsplineknots(ZDesignVar *dv, ZDesign *d, ZPool *pool, ZPctlStores *ps);

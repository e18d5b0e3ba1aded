// The routine table: the routines of the subsystems above the procedure core (result tables and
// output data sets, probability plots and their device graphics, the Bayesian analysis) that a
// run calls, one entry per call site, grouped by the stage of the run that calls it; and the
// core's own BY-group driver as a test seam. The module fills one table (module/zmodinit.cpp)
// and hands it over when it is loaded; zctxinit puts it into the procedure context, and every
// call goes through ctx->routines. Each field carries the name of the routine it holds; a test
// replaces a routine by setting its field in a table of its own.
#pragma once

#include <cstdint>

struct ZProcContext;
struct ZStmtNode;

struct ZRoutineTable {
  // The set-up, once per step. The context set-up (zctxinit), when plots are asked for while
  // printing without statistical graphics: whether device graphics can be drawn (0 to go on,
  // else the step's return code). The model set-up (zmodelsetup): the Bayesian analysis's run
  // record and output objects; the OUTEST= data set's definition.
  int (*zdevgraphics)(ZProcContext *ctx, uint8_t nodevice);
  int (*zbayesdefine)(ZProcContext *ctx);
  void (*zoutestdef)(ZProcContext *ctx);
  // The levelization's set-up (zclasslevels): the names no design column may take, as the step
  // writes OUTEST= (output/). It puts its names at NAMES unless that is null and returns their
  // count (0 when the step does not write OUTEST=).
  int (*zoutestreserved)(ZProcContext *ctx, const char **names);

  // The test seam: one BY group (core/entry/zbygroup.cpp). It belongs to the core, which could
  // call it by name; zprocmain calls it through the table so that a test can run a whole step
  // with a recorder of the context in its place.
  int (*zbygroup)(ZProcContext *ctx, ZStmtNode *model);

  // A BY group after its fit (zbygroup): the result tables and OUTEST= rows, in their order and
  // under their conditions (output/); the Bayesian analysis.
  void (*zgrouptables)(ZProcContext *ctx, ZStmtNode *model);
  int (*zbayesmain)(ZProcContext *ctx);
  // After the last BY group of a step with a BAYES statement.
  void (*zbayesend)(ZProcContext *ctx);

  // After a group whose fit is usable (zprocmain): the OUT= data set of one OUTPUT statement;
  // one plot statement or (null statement) the default plot of the context's plot kind.
  int (*zoutputds)(ZProcContext *ctx, ZStmtNode *output);
  int (*zplotstmt)(ZProcContext *ctx, ZStmtNode *plot);
};

// The table the module handed over (zmodinit); null until then.
extern const ZRoutineTable *zroutines;

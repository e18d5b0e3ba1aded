// The routine table: the routines that the procedure run calls in the subsystems above the
// procedure core (result tables and output data sets, probability plots and their device
// graphics, the Bayesian analysis), with the BY-group driver. The module fills one table
// (module/zmodinit.cpp) and hands it over when it is loaded; zctxinit puts it into the procedure
// context, and every call goes through ctx->routines. Each field carries the name of the routine
// it holds; a test replaces a routine by setting its field in a table of its own.
#pragma once

#include <cstdint>

struct ZProcContext;
struct ZStmtNode;
struct ZGfxOutput;
struct ZGfxState;
struct ZGfxDestination;

struct ZRoutineTable {
  // The run (zprocmain): one BY group, the OUT= data set of one OUTPUT statement, one plot
  // statement or (null statement) the default plot of the context's plot kind.
  int (*zbygroup)(ZProcContext *ctx, ZStmtNode *model);
  int (*zoutputds)(ZProcContext *ctx, ZStmtNode *output);
  int (*zplotstmt)(ZProcContext *ctx, ZStmtNode *plot);
  // The model set-up (zmodelsetup): the Bayesian analysis's run record and output objects; the
  // OUTEST= data set's definition.
  int (*zbayesdefine)(ZProcContext *ctx);
  void (*zoutestdef)(ZProcContext *ctx);
  // A BY group after its fit (zbygroup): the result tables, the OUTEST= rows, the Bayesian
  // analysis.
  void (*zmodelinfotab)(ZProcContext *ctx);
  void (*zconvstattab)(ZProcContext *ctx);
  void (*zoutestrows)(ZProcContext *ctx, ZStmtNode *model);
  void (*zparmesttab)(ZProcContext *ctx);
  void (*zmusigmatab)(ZProcContext *ctx);
  int (*zbayesmain)(ZProcContext *ctx);
  // The device-graphics check of the context set-up (zctxinit): the graph collection over the
  // output manager's destinations, the first destination applied to the graphics state, the
  // graphics libraries, the release.
  int (*zgsubcoll)(ZGfxOutput *out);
  void (*zgdestapply)(ZGfxState *st, const ZGfxDestination *d);
  int (*zgsublibload)(void *state, int mode, int force);
  void (*zgsubclose)(ZGfxOutput *out);
};

// The table the module handed over (zmodinit); null until then.
extern const ZRoutineTable *zroutines;

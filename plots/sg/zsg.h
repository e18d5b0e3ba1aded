// Statistical-graphics probability plots: the "Phantom" data object of one plot (observation
// rows and fitted-curve rows), the "PhantomRefLines" object of its reference lines, and the
// graph bound to its template with the axes, ticks, titles and switches as dynamic variables.
#pragma once

#include <cstdint>

#include "core/zfitstate.h"
#include "core/zprocctx.h"
#include "host/zobj.h"
#include "host/zstmt.h"
#include "plots/zplotfit.h"
#include "plots/zplotinset.h"

// The Phantom storage: one double per column, in storage order. A row is whatever the storage
// holds when it is emitted.
struct ZPhantomRow {
  double yplot, yvalue2, plabel, pyval, pupper, plower, yupper, ylower;
  double yupper2, ylower2, xplot, xvalue2, xlower2, xupper2, freq, censor;
};
static_assert(sizeof(ZPhantomRow) == 16 * 8);

// The bound outputs of one plot's data objects, handed to the graph.
struct ZBoundList {
  uint64_t h[4];
  uint64_t n;
};

// The head of a graph's attributes into A: its name, label, description and template, the bound
// data objects of LIST and the NINSET inset attributes. Returns the count written (6).
int zsggraphhead(ZOutAttr *a, const char *name, ZHostString *label, ZHostString *desc, const char *tmpl,
                 const ZBoundList *list, ZOutAttr *inset, int32_t ninset);

// The text of the graph's "_XOffset" or "_YOffset" from HOFFSET= or VOFFSET= (value slot SLOT
// of the plot statement ST, null for a default plot): the value as "%g", or "Auto" without it.
ZHostString *zsgoffset(const ZStmtNode *st, ZSlotNo slot);

// One survival probability plot (survival mode, a response that is not events/trials) drawn
// through its statistical-graphics template. STMT is the plot statement (null: a default plot).
// Returns 0 (a failing output-object call ends the step).
int zsgprobplot(ZProcContext *ctx, ZStmtNode *stmt);

// The fitted line of the survival probability plot with its confidence limits, appended to the
// open Phantom object whose storage is ROW. Returns 0, or 1 when a variance is negative or the
// evaluation row cannot be had.
int zsgcurves(ZProcContext *ctx, ZPhantomRow *row);

// The reference-line object of a survival plot (HREF=, VREF=, their crossings with the fitted
// line); its bound output joins LIST.
// ORD: the level selection of an ordinal PROBIT plot, or null.
struct ZSgOrdinal;
void zsgreflines(ZProcContext *ctx, ZBoundList *list, const ZSgOrdinal *ord = nullptr);

// The tick texts of the percent list: "_Ticks" the standardized quantiles Q[0..N-1] as "%g"
// joined by single blanks, "_TickLabels" the percents P as quoted "'%g'" texts joined likewise.
// Each text is written within its own room (the quantiles can need 13 characters and the
// separator). Both come from the work pool; null when it cannot give them.
void zsgnumlist(ZProcContext *ctx, const double *q, const double *p, int32_t n, char **ticks,
                char **labels);

// ---- Shared pieces of the plot routines ----------------------------------------------------

// Opens a data object NAME with LABEL on the output manager (it becomes the context's open
// table), defines its columns and binds it to "stat.velmora.Phantom" as data for graphs, the
// bound output going into LIST's next slot (and the context's bound output).
struct ZSgColumn {
  const char *name;
  const char *tcolumn;   // template column
  int32_t type;          // 5 double, 6 text
  int32_t textlen;
  const void *storage;
};
void zsgobjopen(ZProcContext *ctx, const char *name, const char *label, const ZSgColumn *cols,
                int32_t ncols, ZBoundList *list);
// A row of the open data object, and its close (ztabemit and ztabclose on the context's table):
// the rows of the plots' data objects go through zsgrowemit, but for the survival probability
// plot's data rows, handed over a piece at a time (ZOutPiece).
void zsgrowemit(ZProcContext *ctx);
void zsgobjclose(ZProcContext *ctx);

// The storage of the Phantom object's sixteen columns in ROW, in column order.
void zsgphantomstorage(const ZPhantomRow *row, const void **storage);

// Opens the Phantom object of one plot with its sixteen columns on fresh storage (work pool) at
// their start values (missing, Freq 1); null after vxNoMemoryReport.
// EXTRA columns (NEXTRA of them) follow the sixteen.
ZPhantomRow *zsgphantomopen(ZProcContext *ctx, ZBoundList *list, const ZSgColumn *extra = nullptr,
                            int32_t nextra = 0);

// ---- Ordinal PROBIT response ----------------------------------------------------------------

// The level selection of an ordinal plot and the storage of its level columns.
struct ZSgOrdinal {
  int32_t L;                   // response levels
  int32_t nsel;                // selected levels
  int32_t *sel;                // their level numbers (1 .. L), in list order
  int32_t width;               // room of the Group and GroupObs texts (the longest level text)
  char *group, *groupobs;      // storage of Group (the curve's level) and GroupObs
  int32_t index;               // storage of Index (the observation's level number)
};
// The selection: the first level of a two-level response, else the LEVEL= list of the PLOTS=
// request of the plot's kind matched against the level texts. False after 325/557 (no list) or
// a memory report.
bool zsgordsel(ZProcContext *ctx, ZSgOrdinal *o);
// The level text shown for level J (message 325/248) blank-padded into OUT (o->width bytes).
void zsgordlabel(ZProcContext *ctx, const ZSgOrdinal *o, int32_t j, char *out);
// Observation rows and the trackers' start values (XR, YR: lo, hi).
void zsgordrows(ZProcContext *ctx, ZPhantomRow *row, ZSgOrdinal *o, double *xr, double *yr);
// Curves of the selected levels over the horizontal data range LO .. HI; 1 on a negative variance.
// The linear predictors of LPREDPLOT widen YR (lo, hi; may be null).
int zsgordcurves(ZProcContext *ctx, ZPhantomRow *row, ZSgOrdinal *o, double lo, double hi,
                 double *yr = nullptr);

// ---- Inset ---------------------------------------------------------------------------------

// The inset request of one plot, from the INSET statement after the plot statement.
struct ZInsetRequest {
  uint32_t headerlen;
  char header[40];
  uint8_t frameoff;          // NOFRAME
  ZInsetPos pos;
  uint32_t nentries;
  ZInsetEntry *first;
};

// Reads the INSET statement into a request (work pool) at *OUT. 0, or 1016 after
// vxNoMemoryReport when a block cannot be had.
int zsginsetvals(ZProcContext *ctx, ZInsetRequest **out);
// The inset's dynamic variables (work pool) at *ATTRS with their count at *NATTRS (0: none).
void zsginset(ZProcContext *ctx, const ZInsetRequest *rq, ZOutAttr **attrs, int32_t *nattrs);

// ---- PROBIT ----------------------------------------------------------------------------------

// The predicted-probability (PREDPPLOT) and linear-predictor (LPREDPLOT) plots of an
// events/trials response through their templates. Returns 0.
int zsgprobitplot(ZProcContext *ctx, ZStmtNode *stmt);

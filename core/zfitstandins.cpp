// Weak stand-ins for the tables, OUTEST= rows and Bayesian analysis of a BY group; the real
// routines replace them when they are linked in.
#include "core/zfitstandins.h"
#include "design/zlev.h"

__attribute__((weak)) void zmodelinfotab(ZProcContext *) {}
__attribute__((weak)) void zconvstattab(ZProcContext *) {}
__attribute__((weak)) void zoutestrows(ZProcContext *, ZStmtNode *) {}
__attribute__((weak)) void zparmesttab(ZProcContext *) {}
__attribute__((weak)) void zmusigmatab(ZProcContext *) {}
__attribute__((weak)) int zbayesmain(ZProcContext *) { return 0; }

// The design row of one observation: until the effects library's is linked in, no observation
// can be coded (status 2, an explanatory value unusable), so a BY group has no usable row.
__attribute__((weak)) uint32_t zdesignrow(ZLevRequest *, double *, double *, double *) { return 2; }

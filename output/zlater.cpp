// Weak stand-ins for the goodness-of-fit and Type 3 tables (see zlater.h).
#include "output/zlater.h"

__attribute__((weak)) void zgoftab(ZProcContext *) {}
__attribute__((weak)) int ztype3tab(ZProcContext *, double **) { return 0; }

// Weak stand-in for the Type 3 tables (see zlater.h).
#include "output/zlater.h"

__attribute__((weak)) int ztype3tab(ZProcContext *, double **) { return 0; }

// The class-level pass on threads is not built: the observed level combinations of every effect
// are found on the procedure thread (zlevcombpass).
#include "design/zlev.h"

// zlevpassmt: 0, the pass runs on the procedure thread.
int zlevpassmt(ZLevRequest *) { return 0; }

// zlevpassfree: nothing was made.
void zlevpassfree(ZLevRequest *) {}

// Worker threads of the levelization and the design completion passes. Neither is built yet:
// the level collection and the class-level pass run on the calling thread, and a design
// without constructed design variables needs no completion pass.
#include "design/zlev.h"

// zlevmt: no worker threads; the caller levelizes on its own thread.
int zlevmt(ZLevRequest *, ZLevContext *) { return 0; }

// zlevpassmt: the class-level pass runs on the procedure thread.
int zlevpassmt(ZLevRequest *) { return 0; }

// zlevpassfree: nothing was made.
void zlevpassfree(ZLevRequest *) {}

// zdesignfinish: no completion pass is needed.
int zdesignfinish(ZLevRequest *) { return 0; }

// Design completion passes of constructed design variables: not built; a design without them
// needs none.
#include "design/zlev.h"

// zdesignfinish: 0, no completion pass is needed.
int zdesignfinish(ZLevRequest *) { return 0; }

// zprocmain: the procedure entry that the module descriptor names. Until the procedure run is
// built, it ends the step with a message saying so.
#include "core/zentry.h"
#include "host/zsvc_core.h"

int zprocmain() {
  auto *info = static_cast<const ZProcInfo *>(vxProcInfoGet(vxProcCurrentGet()));
  const char *name = info && info->proc && info->proc->name ? info->proc->name : "";
  char line[160];
  vxStringPrintf(line, static_cast<int>(sizeof line),
                 "The %s procedure is not built yet in this module; the step ends.", name);
  vxInternalErrorLog(line);
  return vxStepEnd(1012, 0);
}

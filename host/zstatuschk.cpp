// zstatuschk: the status check that follows every failed output-object method.
#include "host/zmem.h"
#include "host/zobj.h"
#include "host/zsvc_core.h"

uint32_t zstatuschk(uint32_t status) {
  vxStatusReport(0, status);
  if ((status & ZOS_FACILITY_MASK) == ZOS_FACILITY_OUT &&
      (status & ZOS_CODE_MASK) == ZOS_CODE_TOLERATED)
    return ZOS_FACILITY_OUT;
  // With an error code the step ends here and the call does not return.
  vxStepEnd(ZRC_OBJECT, 0);
  return status;
}

// Host services of the output system and graphics devices (vector 247, see zsvcnum.h).
#pragma once

#include "host/zhostctx.h"
#include "host/zsvcnum.h"

// (0, item, 2) -> for item 3, a value whose low byte is non-zero when no graphics device can be
// used; for item 1, 0 when a graphics device can be used.
ZSVC(vxDeviceQuery, ZSV_GFX, 0, int64_t, int64_t zero, int64_t item, int64_t two)
// () -> non-zero when a graphics device is still active at the end of the run.
ZSVC(vxGfxActive, ZSV_GFX, 1, int64_t)

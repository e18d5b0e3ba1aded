// Host services of messages, options, procedure, pools and floating point (see zsvcnum.h).
#pragma once

#include "host/zhostctx.h"
#include "host/zsvcnum.h"

// Floating-point exceptions: the module's one routine for raising an exception hands the
// exception code to this host hook, which records it and returns.
ZSVC(vxFpExceptionRaise, ZSV_FPE, 0, void, uint32_t code)

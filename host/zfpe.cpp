// zraiseexception: every exception the module raises goes through here to the host's hook.
#include "host/zfpe.h"
#include "host/zsvc_core.h"

void zraiseexception(uint32_t code) { vxFpExceptionRaise(code); }

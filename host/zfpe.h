// Raising floating-point and module exceptions through the host.
#pragma once

#include <cstdint>

// Exception codes.
enum : uint32_t {
  ZEXC_FLT_DIVIDE_BY_ZERO = 0xC000008E,
  ZEXC_FLT_INVALID_OPERATION = 0xC0000090,
  ZEXC_FLT_OVERFLOW = 0xC0000091,
  ZEXC_DOMAIN = 0xE0000001,   // the module's own domain exception
};

// Raises exception CODE: the host's hook records it and execution continues after the call.
void zraiseexception(uint32_t code);

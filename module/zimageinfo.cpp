// The image-information block and the module descriptor, laid out as the host reads them.
#include "module/zentry.h"

#ifndef VELMORA_RELEASE
#define VELMORA_RELEASE "1.0"
#endif
#ifndef VELMORA_BUILD_ID
#define VELMORA_BUILD_ID "velmora-1.0"
#endif

namespace {
const char znotice[] = "myrvelmo: parametric survival and dose-response regression module";
}

const ZModuleDescriptor zmoddesc = {
    0, 0xFFFF, 0x400, 0x400, {'m', 'y', 'r', 'v', 'e', 'l', 'm', 'o'}, {0, 0, 0, 0},
    &zprocmain, 3, 9683, 1151246, 15};

// The build date is the compiler's __DATE__: "Mmm dd yyyy", the day padded with a blank.
const ZImageBlock zimageblock = {
    {{'M', 'Y', 'R', '_', 'I', 'm', 'a', 'g', 'e', '_', 'I', 'n', 'f', 'o', 'r', 'm', 'a', 't',
      'i', 'o', 'n', '='},
     {0, 0},
     ZIMAGE_MAGIC,
     8,
     VELMORA_RELEASE,
     VELMORA_BUILD_ID,
     __DATE__,
     zimageblock.list,
     znotice,
     "001",
     {0, 0, 0, 0}},
    {&zmoddesc, nullptr}};

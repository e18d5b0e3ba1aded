// The image-information block and the module descriptor: how a host finds a module's procedure
// entry. mcn_main returns the image-information block; vxvercn1 copies the version record.
#pragma once

#include <cstddef>
#include <cstdint>

struct ZHostContext;

// Module descriptor (48 bytes).
struct ZModuleDescriptor {
  uint16_t zero;          // 0
  uint16_t ffff;          // 0xFFFF
  uint32_t size_a;        // 0x400
  uint32_t size_b;        // 0x400
  char name[8];           // "myrvelmo", no terminator
  uint8_t pad[4];         // zero
  int (*entry)();         // the procedure entry
  uint32_t word_a;        // 3
  uint32_t word_b;        // 9683
  uint32_t word_c;        // 1151246
  uint32_t word_d;        // 15
};
static_assert(sizeof(ZModuleDescriptor) == 48);
static_assert(offsetof(ZModuleDescriptor, name) == 0x0C);
static_assert(offsetof(ZModuleDescriptor, entry) == 0x18);
static_assert(offsetof(ZModuleDescriptor, word_d) == 0x2C);

// Image-information block (112 bytes), immediately followed by the descriptor list (a
// null-terminated array of descriptor addresses; exactly one entry).
struct ZImageInfo {
  char marker[22];                           // "MYR_Image_Information=", no terminator
  uint8_t zero1[2];
  uint32_t magic;                            // 0xB0BDEBED
  uint32_t eight;                            // 8
  char release[6];                           // NUL-terminated, NUL-padded
  char build_id[20];                         // NUL-padded
  char build_date[30];                       // "Mmm dd yyyy", NUL-padded
  const ZModuleDescriptor *const *descriptors;  // 0x58
  const char *notice;                        // 0x60
  char version[4];                           // "001" with its NUL
  uint8_t zero2[4];
};
static_assert(sizeof(ZImageInfo) == 112);
static_assert(offsetof(ZImageInfo, magic) == 0x18);
static_assert(offsetof(ZImageInfo, release) == 0x20);
static_assert(offsetof(ZImageInfo, build_id) == 0x26);
static_assert(offsetof(ZImageInfo, build_date) == 0x3A);
static_assert(offsetof(ZImageInfo, descriptors) == 0x58);
static_assert(offsetof(ZImageInfo, notice) == 0x60);
static_assert(offsetof(ZImageInfo, version) == 0x68);

// The image-information block with its descriptor list, as the module lays it out.
struct ZImageBlock {
  ZImageInfo info;
  const ZModuleDescriptor *list[2];   // the descriptor, then null
};
static_assert(offsetof(ZImageBlock, list) == 0x70);

inline constexpr uint32_t ZIMAGE_MAGIC = 0xB0BDEBED;
inline constexpr size_t ZVERSION_RECORD_SIZE = 208;

// The module's exports.
using ZMcnMainFn = const ZImageInfo *(*)(ZHostContext *ctx, void *module_handle);
using ZVerFn = void (*)(void *buffer);

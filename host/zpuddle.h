// Thread puddle, thread calls, clock and system queries: thin wrappers over the host toolkit.
//
// A puddle (extension "vxepdl") runs queued work items on its own threads: zpudi creates it,
// zpudlenq queues an item (the caller's own record, handed to the worker routine as its second
// argument), zpudlwt waits until every item is done and zpudlfree stops and releases it.
#pragma once

#include <cstdint>

// The caller's puddle words: the extension, then the puddle object (both the host's).
struct ZPuddle {
  uint64_t *ext;
  uint64_t *puddle;
};

// Worker routine of a puddle: (puddle object, item).
using ZPuddleWorkFn = void (*)(void *puddle, void *item);

// Puddle create block (13 words).
struct ZPuddleCreate {
  uint64_t threads;
  uint64_t threads2;
  uint64_t one;
  uint64_t routine;
  uint64_t zero[2];
  uint32_t flags;       // 0x80000000
  uint8_t rest[52];
};
static_assert(sizeof(ZPuddleCreate) == 104);

// Puddle object slots.
enum : int { ZPUD_RELEASE = 2, ZPUD_ENQUEUE = 3, ZPUD_STOP = 4, ZPUD_FINISH = 5, ZPUD_SIGNAL = 7 };

// 0 created; 1 the extension did not load; 2 the puddle was not created. With FLAGS bit 0 a
// failure ends the step with 1012 instead.
int zpudi(ZPuddle *p, int threads, uint32_t flags, ZPuddleWorkFn worker);
// Queues ITEM; a refusal ends the step with 1012.
void zpudlenq(ZPuddle *p, void *item);
// Waits until every queued item is done; the puddle's finish status.
int64_t zpudlwt(ZPuddle *p);
// Stops and releases the puddle, then the extension.
void zpudlfree(ZPuddle *p);

// Slot 14 of the thread object (the current one when OBJ is null or the kernel object):
// (object, a, b, c, d, e); 0x803fc009 when there is no thread object.
uint32_t zthrcall(void *obj, int64_t a, void *b, void *c, uint8_t d, int32_t e);
// The 32-bit answer of system query item 33.
uint32_t zsysquery33();
// Elapsed time in seconds.
double zclockelapsed();
// Fills BLOCK with the answer of system query item 16 under flag 0x10200000 (a ZSysInfoBlock of
// host/zkernel.h: the wall clock, then the processor-identification record).
void zclockget(struct ZSysInfoBlock *block);

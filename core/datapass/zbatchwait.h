// The hand-back of a batch run on a puddle thread: the thread posts the batch's done word, the
// procedure thread waits for it. A short spin, then the waiting thread sleeps on the word (a
// futex) instead of spinning: with every puddle thread busy, a spinning procedure thread takes a
// processor from the batches it waits for.
//
//   zbatchpost(done)   sets *DONE to 1 (release) and wakes a thread sleeping on it
//   zbatchwait(done)   returns once *DONE is 1 (acquire)
//   zwordpost, zwordwait   the same for any word and values
//   ZPuddleStop        stops and joins a puddle's threads when the step's end leaves its frame
#pragma once

#include <cstdint>
#if defined(__linux__)
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#else
#include <sched.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "host/zpuddle.h"

// The word at W set to VALUE (release), waking one thread sleeping on it, or all with ALL.
inline void zwordpost(int32_t *w, int32_t value, bool all) {
  __atomic_store_n(w, value, __ATOMIC_SEQ_CST);
#if defined(__linux__)
  syscall(SYS_futex, w, FUTEX_WAKE_PRIVATE, all ? INT_MAX : 1, nullptr, nullptr, 0);
#endif
}

// Returns once the word at W is no longer BUSY (acquire).
inline void zwordwait(int32_t *w, int32_t busy) {
  for (int spin = 0; spin < 256; spin++) {
    if (__atomic_load_n(w, __ATOMIC_ACQUIRE) != busy) return;
#if defined(__x86_64__)
    _mm_pause();
#endif
  }
  while (__atomic_load_n(w, __ATOMIC_SEQ_CST) == busy) {
#if defined(__linux__)
    // Sleeps only while the word is still BUSY (the kernel checks it), so a post in between is seen.
    syscall(SYS_futex, w, FUTEX_WAIT_PRIVATE, busy, nullptr, nullptr, 0);
#else
    sched_yield();
#endif
  }
}

inline void zbatchpost(int32_t *done) { zwordpost(done, 1, false); }
inline void zbatchwait(int32_t *done) { zwordwait(done, 0); }

// The threads of a puddle that items in the frames of the procedure thread, or blocks it gives
// back, are stopped and joined before the step's end leaves the frame that holds this record:
// the host ends a step (vxStepEnd, a host service out of memory, a worker's failure seen in a
// wait) by unwinding the procedure thread's frames up to its step runner, and a thread still at
// an item would go on into what they held. No thread of the puddle runs after (zpudlfree). PUD
// is set once the puddle runs and cleared once the caller has stopped it itself (on the way that
// does not end the step, its items are waited for first: zpudlwt).
struct ZPuddleStop {
  ZPuddle *pud;
  ~ZPuddleStop() {
    if (pud && pud->puddle) zpudlfree(pud);
  }
};

// The hand-back of a batch run on a puddle thread: the thread posts the batch's done word, the
// procedure thread waits for it. A short spin, then the waiting thread sleeps on the word (a
// futex) instead of spinning: with every puddle thread busy, a spinning procedure thread takes a
// processor from the batches it waits for.
//
//   zbatchpost(done)   sets *DONE to 1 (release) and wakes a thread sleeping on it
//   zbatchwait(done)   returns once *DONE is 1 (acquire)
#pragma once

#include <cstdint>
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#else
#include <sched.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

inline void zbatchpost(int32_t *done) {
  __atomic_store_n(done, 1, __ATOMIC_SEQ_CST);
#if defined(__linux__)
  syscall(SYS_futex, done, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#endif
}

inline void zbatchwait(int32_t *done) {
  for (int spin = 0; spin < 256; spin++) {
    if (__atomic_load_n(done, __ATOMIC_ACQUIRE)) return;
#if defined(__x86_64__)
    _mm_pause();
#endif
  }
  while (!__atomic_load_n(done, __ATOMIC_SEQ_CST)) {
#if defined(__linux__)
    // Sleeps only while the word is still 0 (the kernel checks it), so a post in between is seen.
    syscall(SYS_futex, done, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
#else
    sched_yield();
#endif
  }
}

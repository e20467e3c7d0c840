/*
 * Implements sleeping and waking on a 32-bit word through the Linux futex call, and a counting
 * semaphore whose count is that word. Signalling raises the count and wakes one sleeper; waiting
 * takes a count by compare-and-swap and sleeps only while it is zero. Timeouts are turned into
 * deadlines on the monotonic clock, so repeated sleeps share one time limit.
 */
#include "lib/platform/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void _fatal(const char* call, int error) {
  std::fprintf(stderr, "[FATAL] --- %s failure (errno %d)\n", call, error);
  std::abort();
}

}  // namespace

int64_t clock_monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

int64_t clock_realtime_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

bool futex_wait(Wait_Word* word, uint32_t expected, int64_t timeout_ns) {
  int64_t deadline = timeout_ns >= 0 ? clock_monotonic_ns() + timeout_ns : 0;
  for (;;) {
    if (word->load(std::memory_order_acquire) != expected) return true;
    timespec ts{};
    timespec* tp = nullptr;
    if (timeout_ns >= 0) {
      int64_t left = deadline - clock_monotonic_ns();
      if (left <= 0) return false;
      ts.tv_sec = left / 1000000000;
      ts.tv_nsec = left % 1000000000;
      tp = &ts;
    }
    long r = syscall(SYS_futex, (uint32_t*)word, FUTEX_WAIT_PRIVATE, expected, tp, nullptr, 0);
    // A wake-up does not prove that the word changed, so callers must test their condition again,
    // as semaphore_wait_for does.
    if (r == 0) return true;
    int e = errno;
    if (e == EAGAIN) return true;  // the word had already changed
    // The deadline stays fixed across interruptions, so the retry sleeps only for the time left.
    if (e == EINTR) continue;
    if (e == ETIMEDOUT) return false;
    _fatal("futex wait", e);
  }
}

void futex_wake(Wait_Word* word, int count) {
  for (;;) {
    long r = syscall(SYS_futex, (uint32_t*)word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
    if (r >= 0) return;
    int e = errno;
    if (e == EINTR) continue;
    if (e == EFAULT) return;
    _fatal("futex wake", e);
  }
}

void semaphore_signal(Wait_Word* semaphore) {
  // The count must rise before the wake. A waiter that saw zero but is not yet asleep then finds
  // the word changed, and the kernel refuses to put it to sleep.
  semaphore->fetch_add(1, std::memory_order_release);
  futex_wake(semaphore, 1);
}

bool semaphore_wait_for(Wait_Word* semaphore, int64_t timeout_ns) {
  int64_t deadline = timeout_ns >= 0 ? clock_monotonic_ns() + timeout_ns : 0;
  for (;;) {
    uint32_t count = semaphore->load(std::memory_order_acquire);
    if (count > 0) {
      // The exchange fails if another thread changed the count, and may fail spuriously; either
      // way the count is read afresh.
      if (semaphore->compare_exchange_weak(count, count - 1, std::memory_order_acquire)) return true;
      continue;
    }
    int64_t left = -1;
    if (timeout_ns >= 0) {
      left = deadline - clock_monotonic_ns();
      if (left <= 0) return false;
    }
    futex_wait(semaphore, 0, left);
  }
}

void semaphore_wait(Wait_Word* semaphore) { semaphore_wait_for(semaphore, -1); }

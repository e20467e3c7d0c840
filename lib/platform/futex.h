#pragma once
// Wait and wake on 32-bit words (futex, private to the process), and the
// counting semaphore built on them. Unexpected errors end the program with a
// fatal message: a broken wait would otherwise spin or sleep forever.

#include <atomic>
#include <cstdint>

using Wait_Word = std::atomic<uint32_t>;

// Sleeps while *word == expected, at most `timeout_ns` (< 0: no limit).
// Returns false when the time ran out.
bool futex_wait(Wait_Word* word, uint32_t expected, int64_t timeout_ns);
void futex_wake(Wait_Word* word, int count);

void semaphore_signal(Wait_Word* semaphore);
void semaphore_wait(Wait_Word* semaphore);
// False when `timeout_ns` passed without a count to take.
bool semaphore_wait_for(Wait_Word* semaphore, int64_t timeout_ns);

int64_t clock_monotonic_ns();
int64_t clock_realtime_ns();

#pragma once
// Single-producer single-consumer ring of fixed records. The counters only
// grow; an entry is counter mod N. The producer publishes a written record with
// a release store, the consumer frees its slot the same way, so neither side
// takes a lock and neither allocates.

#include <atomic>
#include <cstdint>

template <typename T, int64_t N>
struct Spsc_Ring {
  static_assert(N > 0 && (N & (N - 1)) == 0, "ring size must be a power of two");
  T entries[N];
  alignas(64) std::atomic<int64_t> write;
  alignas(64) std::atomic<int64_t> read;
};

// False (and nothing written) when the ring is full.
template <typename T, int64_t N>
bool ring_push(Spsc_Ring<T, N>* ring, const T& record) {
  int64_t w = ring->write.load(std::memory_order_relaxed);
  int64_t r = ring->read.load(std::memory_order_acquire);
  if (w - r > N - 1) return false;
  ring->entries[w & (N - 1)] = record;
  ring->write.store(w + 1, std::memory_order_release);
  return true;
}

template <typename T, int64_t N>
bool ring_pop(Spsc_Ring<T, N>* ring, T* out) {
  int64_t r = ring->read.load(std::memory_order_relaxed);
  int64_t w = ring->write.load(std::memory_order_acquire);
  if (r == w) return false;
  *out = ring->entries[r & (N - 1)];
  ring->read.store(r + 1, std::memory_order_release);
  return true;
}

// Records waiting, as the consumer sees them.
template <typename T, int64_t N>
int64_t ring_count(const Spsc_Ring<T, N>* ring) {
  return ring->write.load(std::memory_order_acquire) - ring->read.load(std::memory_order_acquire);
}

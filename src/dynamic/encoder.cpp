/*
 * Hands composite requests between threads through a fixed ring without locks. It needs exactly
 * one pushing and one taking thread, because each count has a single writer.
 */
#include "src/dynamic/encoder.h"

void encoder_thread_probe_support(Pool_Task*) {}

bool encoder_composite_ring_push(Encoder_Composite_Ring* ring, const Encoder_Composite_Entry& e) {
  uint64_t w = ring->write.load(std::memory_order_relaxed);
  if (w - ring->read.load(std::memory_order_acquire) >= (uint64_t)ENCODER_COMPOSITE_RING_SIZE) {
    return false;
  }
  ring->entries[w % ENCODER_COMPOSITE_RING_SIZE] = e;
  // Published after the copy, so the taker never sees a half-written entry.
  ring->write.store(w + 1, std::memory_order_release);
  return true;
}

int64_t encoder_composite_ring_take(Encoder_Composite_Ring* ring, GFX_Composite_Request* out,
                                    int64_t max) {
  uint64_t r = ring->read.load(std::memory_order_relaxed);
  uint64_t w = ring->write.load(std::memory_order_acquire);
  int64_t n = 0;
  for (; r != w && n < max; r++, n++) {
    const Encoder_Composite_Entry& e = ring->entries[r % ENCODER_COMPOSITE_RING_SIZE];
    out[n] = {};
    out[n].layers = e.layers;
    out[n].layer_count = e.layer_count;
    out[n].apply_srgb = e.apply_srgb;
    out[n].planar_target = e.planar_target;
  }
  // Released after the loop, so the pusher cannot reuse slots still being copied.
  ring->read.store(r, std::memory_order_release);
  return n;
}

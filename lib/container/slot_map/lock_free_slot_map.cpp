/*
 * Keeps the free slots as a linked stack of indices under one atomic head, and each slot's live
 * bit and generation in a second array. Pop takes the head and then marks the slot live; release
 * ends the live state first and then pushes the slot. These two may run at once on many threads,
 * but init and destroy write plain fields and need the map to themselves.
 */
#include "lib/container/slot_map/lock_free_slot_map.h"

Lf_Error lf_base_init(Lock_Free_Slot_Map_Base* base, int64_t capacity) {
  if (!base || capacity < 3 || capacity > 0x7FFFFFFF) return Lf_Error::invalid_argument;
  // Rounded up to a multiple of the alignment: 5 slots need 20 bytes and get 32.
  size_t bytes = (((size_t)capacity * sizeof(uint32_t)) + 15) / 16 * 16;
  auto* next = (std::atomic<uint32_t>*)std::aligned_alloc(16, bytes);
  auto* generation = (std::atomic<uint32_t>*)std::aligned_alloc(16, bytes);
  if (!next || !generation) {
    std::free(next);
    std::free(generation);
    return Lf_Error::out_of_memory;
  }
  for (int64_t i = 0; i < capacity; i++) {
    new (&generation[i]) std::atomic<uint32_t>(0);
    // With capacity 4 the links run 1, 2, 3 and then 0, the end.
    new (&next[i]) std::atomic<uint32_t>(i + 1 < capacity ? (uint32_t)(i + 1) : 0);
  }
  next[0].store(0, std::memory_order_relaxed);
  base->next = next;
  base->generation = generation;
  base->capacity = capacity;
  base->_.first_free.store(Tagged_Index::make(1, 0).value, std::memory_order_release);
  return Lf_Error::none;
}

void lf_base_destroy(Lock_Free_Slot_Map_Base* base) {
  std::free(base->next);
  std::free(base->generation);
  base->next = nullptr;
  base->generation = nullptr;
  base->capacity = 0;
}

uint32_t lf_base_pop(Lock_Free_Slot_Map_Base* base, uint32_t* out_generation) {
  Tagged_Index head{base->_.first_free.load(std::memory_order_acquire)};
  for (;;) {
    uint32_t index = head.index();
    if (index == 0) return 0;
    // This link may be outdated if another thread took the slot meanwhile; the exchange then
    // fails, reloads the head and the loop tries again.
    uint32_t next = base->next[index].load(std::memory_order_relaxed);
    Tagged_Index new_head = Tagged_Index::make(next, head.tag() + 1);
    if (base->_.first_free.compare_exchange_weak(head.value, new_head.value,
                                                 std::memory_order_acq_rel,
                                                 std::memory_order_acquire)) {
      uint32_t g = base->generation[index].load(std::memory_order_relaxed);
      base->generation[index].store(g | LF_LIVE_BIT, std::memory_order_release);
      *out_generation = g;
      return index;
    }
  }
}

bool lf_base_release(Lock_Free_Slot_Map_Base* base, uint32_t index, uint32_t generation,
                     uint32_t generation_mask) {
  uint32_t expected = generation | LF_LIVE_BIT;
  uint32_t released = (generation + 1) & generation_mask;
  // Of several releases of one handle only one wins this exchange, so a slot is not pushed twice.
  // With a 16-bit mask, generation 65535 is followed by 0.
  if (!base->generation[index].compare_exchange_strong(expected, released,
                                                       std::memory_order_acq_rel)) {
    return false;
  }
  Tagged_Index head{base->_.first_free.load(std::memory_order_acquire)};
  for (;;) {
    // The link must be in place before the exchange publishes the slot as head.
    base->next[index].store(head.index(), std::memory_order_relaxed);
    Tagged_Index new_head = Tagged_Index::make(index, head.tag() + 1);
    if (base->_.first_free.compare_exchange_weak(head.value, new_head.value,
                                                 std::memory_order_acq_rel,
                                                 std::memory_order_acquire)) {
      return true;
    }
  }
}

#pragma once
// A fixed array of values addressed by generational handles, shared between
// threads: allocation and release are lock-free, so GPU textures and decoders
// can be taken and returned from any thread. A handle to a released slot is
// recognised as stale instead of reaching the slot's next occupant.
//
// Handles: a 64-bit handle holds the slot index in its low 32 bits and the
// generation in its high 32; a 32-bit handle holds 16 and 16 (the generation
// then wraps within 16 bits). Slot 0 is never handed out, so 0 means none.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

enum class Lf_Error : uint8_t { none, invalid_argument, out_of_memory };

// index in the low half, tag in the high half; the tag counts every change of
// the head so that a compare-and-swap cannot succeed against a head that was
// popped and pushed back in between (ABA).
struct Tagged_Index {
  uint64_t value;
  uint32_t index() const { return (uint32_t)value; }
  uint32_t tag() const { return (uint32_t)(value >> 32); }
  static Tagged_Index make(uint32_t index, uint32_t tag) { return {(uint64_t)tag << 32 | index}; }
};

struct Lock_Free_Slot_Map_Base {
  struct alignas(64) Head {
    std::atomic<uint64_t> first_free;
  } _;
  int64_t capacity;
  // free-list link of each free slot (0 ends the list); atomic because a
  // popping thread may read a link while another thread rewrites it.
  std::atomic<uint32_t>* next;
  // bit 31 set while the slot is live, the low bits its generation
  std::atomic<uint32_t>* generation;
};

constexpr uint32_t LF_LIVE_BIT = 0x80000000u;

template <typename H>
struct Lf_Handle_Traits {
  static_assert(sizeof(H) == 8 || sizeof(H) == 4, "handles are 32 or 64 bits");
  using Raw = std::conditional_t<sizeof(H) == 8, uint64_t, uint32_t>;
  static constexpr int index_bits = sizeof(H) == 8 ? 32 : 16;
  static constexpr uint32_t generation_mask = sizeof(H) == 8 ? 0x7FFFFFFFu : 0xFFFFu;
  static constexpr int64_t max_capacity = sizeof(H) == 8 ? 0x7FFFFFFF : 0x10000;
  static H make(uint32_t index, uint32_t generation) {
    return (H)(((Raw)generation << index_bits) | (Raw)index);
  }
  static uint32_t index(H h) {
    return (uint32_t)((Raw)h & (((Raw)1 << index_bits) - 1));
  }
  static uint32_t generation(H h) { return (uint32_t)((Raw)h >> index_bits) & generation_mask; }
};

template <typename H, typename V>
struct Lock_Free_Slot_Map {
  Lock_Free_Slot_Map_Base base;
  V* items;
};

Lf_Error lf_base_init(Lock_Free_Slot_Map_Base* base, int64_t capacity);
void lf_base_destroy(Lock_Free_Slot_Map_Base* base);
// Pops a free slot and marks it live; returns 0 when the map is full.
uint32_t lf_base_pop(Lock_Free_Slot_Map_Base* base, uint32_t* out_generation);
// Marks the slot free and pushes it back; false when (index, gen) is not live.
bool lf_base_release(Lock_Free_Slot_Map_Base* base, uint32_t index, uint32_t generation,
                     uint32_t generation_mask);

// Capacity counts slot 0, which is never used, and must be at least 3.
template <typename H, typename V>
Lf_Error lf_init(Lock_Free_Slot_Map<H, V>* map, int64_t capacity) {
  using T = Lf_Handle_Traits<H>;
  if (!map || capacity > T::max_capacity) return Lf_Error::invalid_argument;
  map->items = nullptr;
  if (Lf_Error e = lf_base_init(&map->base, capacity); e != Lf_Error::none) return e;
  void* items = std::aligned_alloc(alignof(V) > 8 ? alignof(V) : 8,
                                   ((sizeof(V) * (size_t)capacity + 63) / 64) * 64);
  if (!items) {
    lf_base_destroy(&map->base);
    return Lf_Error::out_of_memory;
  }
  map->items = (V*)items;
  for (int64_t i = 0; i < capacity; i++) new (&map->items[i]) V{};
  return Lf_Error::none;
}

template <typename H, typename V>
void lf_destroy(Lock_Free_Slot_Map<H, V>* map) {
  if (map->items) {
    for (int64_t i = 0; i < map->base.capacity; i++) map->items[i].~V();
    std::free(map->items);
    map->items = nullptr;
  }
  lf_base_destroy(&map->base);
}

// Returns a live handle, or 0 when no slot is free.
template <typename H, typename V>
H lf_alloc(Lock_Free_Slot_Map<H, V>* map) {
  uint32_t generation = 0;
  uint32_t index = lf_base_pop(&map->base, &generation);
  if (index == 0) return (H)0;
  return Lf_Handle_Traits<H>::make(index, generation);
}

// The value's address when the handle is live, nullptr otherwise.
template <typename H, typename V>
V* lf_get(Lock_Free_Slot_Map<H, V>* map, H handle) {
  using T = Lf_Handle_Traits<H>;
  uint32_t index = T::index(handle);
  if (index == 0 || (int64_t)index >= map->base.capacity) return nullptr;
  uint32_t g = map->base.generation[index].load(std::memory_order_acquire);
  if (g != (T::generation(handle) | LF_LIVE_BIT)) return nullptr;
  return &map->items[index];
}

// Releases a live handle; a stale or repeated release changes nothing.
template <typename H, typename V>
bool lf_free(Lock_Free_Slot_Map<H, V>* map, H handle) {
  using T = Lf_Handle_Traits<H>;
  uint32_t index = T::index(handle);
  if (index == 0 || (int64_t)index >= map->base.capacity) return false;
  return lf_base_release(&map->base, index, T::generation(handle), T::generation_mask);
}

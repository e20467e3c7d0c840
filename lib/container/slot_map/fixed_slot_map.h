#pragma once
// Fixed-capacity generational pool used by one thread only (the document's
// clips, effects, tracks and transitions, and the panel pool). Slot 0 is never
// handed out, so a pool of N slots holds N - 1 records and handle 0 is none.
// Freed indices go on top of a stack; a rebuild puts the lowest free index on
// top so that loads and undo refill the pool in index order.

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "lib/container/slot_map/lock_free_slot_map.h"

template <typename T, int64_t N, typename H = uint64_t>
struct Fixed_Slot_Map {
  static_assert(N >= 2 && N % 64 == 0, "pool sizes are multiples of 64");
  static_assert(std::is_trivially_copyable_v<T>, "pool records are copied as bytes");
  static constexpr int64_t capacity = N;

  int64_t free_count;
  int64_t highest_index;  // highest index ever in use since the last clear
  uint32_t free_stack[N];
  uint64_t live[N / 64];
  uint32_t generation[N];
  T records[N];
};

template <typename T, int64_t N, typename H>
bool fixed_slot_map_is_live(const Fixed_Slot_Map<T, N, H>* map, int64_t index) {
  return index > 0 && index < N && (map->live[index >> 6] >> (index & 63) & 1) != 0;
}

template <typename T, int64_t N, typename H>
void fixed_slot_map_set_live(Fixed_Slot_Map<T, N, H>* map, int64_t index, bool live) {
  uint64_t bit = (uint64_t)1 << (index & 63);
  if (live) map->live[index >> 6] |= bit;
  else map->live[index >> 6] &= ~bit;
}

// Calls f(index) for every live slot, ascending.
template <typename T, int64_t N, typename H, typename F>
void fixed_slot_map_each_live(const Fixed_Slot_Map<T, N, H>* map, F f) {
  for (int64_t w = 0; w <= map->highest_index >> 6; w++) {
    uint64_t bits = map->live[w];
    while (bits) {
      int64_t i = w * 64 + std::countr_zero(bits);
      bits &= bits - 1;
      f(i);
    }
  }
}

// Pushes every free index so that the lowest ends on top: N - 1 at the bottom.
template <typename T, int64_t N, typename H>
void fixed_slot_map_rebuild(Fixed_Slot_Map<T, N, H>* map) {
  map->free_count = 0;
  for (int64_t i = N - 1; i >= 1; i--) {
    if (i > map->highest_index || !fixed_slot_map_is_live(map, i)) {
      map->free_stack[map->free_count++] = (uint32_t)i;
    }
  }
}

// Zeroes the records up to the highest index, all generations and live flags,
// and leaves every slot free (the first allocation takes slot 1).
template <typename T, int64_t N, typename H>
void fixed_slot_map_clear(Fixed_Slot_Map<T, N, H>* map) {
  std::memset((void*)map->records, 0, sizeof(T) * (size_t)(map->highest_index + 1));
  std::memset(map->live, 0, sizeof map->live);
  std::memset(map->generation, 0, sizeof map->generation);
  map->highest_index = 0;
  fixed_slot_map_rebuild(map);
}

// Zero-initialised memory is "nothing ever used"; this finishes it.
template <typename T, int64_t N, typename H>
void fixed_slot_map_init(Fixed_Slot_Map<T, N, H>* map) {
  map->highest_index = 0;
  fixed_slot_map_rebuild(map);
}

template <typename T, int64_t N, typename H>
H fixed_slot_map_handle(const Fixed_Slot_Map<T, N, H>* map, int64_t index) {
  return Lf_Handle_Traits<H>::make((uint32_t)index, map->generation[index]);
}

// Takes the top free slot and zeroes its record; 0 when the pool is full.
template <typename T, int64_t N, typename H>
H fixed_slot_map_alloc(Fixed_Slot_Map<T, N, H>* map) {
  if (map->free_count <= 0) return (H)0;
  int64_t index = map->free_stack[--map->free_count];
  std::memset((void*)&map->records[index], 0, sizeof(T));
  if (index > map->highest_index) map->highest_index = index;
  fixed_slot_map_set_live(map, index, true);
  return fixed_slot_map_handle(map, index);
}

// The record of a live handle whose generation matches, nullptr otherwise.
template <typename T, int64_t N, typename H>
T* fixed_slot_map_get(Fixed_Slot_Map<T, N, H>* map, H handle) {
  using Tr = Lf_Handle_Traits<H>;
  int64_t index = Tr::index(handle);
  if (!fixed_slot_map_is_live(map, index)) return nullptr;
  if (map->generation[index] != Tr::generation(handle)) return nullptr;
  return &map->records[index];
}

template <typename T, int64_t N, typename H>
const T* fixed_slot_map_get(const Fixed_Slot_Map<T, N, H>* map, H handle) {
  return fixed_slot_map_get(const_cast<Fixed_Slot_Map<T, N, H>*>(map), handle);
}

// Frees a live handle: its generation moves on so old handles go stale.
template <typename T, int64_t N, typename H>
bool fixed_slot_map_free(Fixed_Slot_Map<T, N, H>* map, H handle) {
  if (!fixed_slot_map_get(map, handle)) return false;
  int64_t index = Lf_Handle_Traits<H>::index(handle);
  fixed_slot_map_set_live(map, index, false);
  map->generation[index] = (map->generation[index] + 1) & Lf_Handle_Traits<H>::generation_mask;
  map->free_stack[map->free_count++] = (uint32_t)index;
  return true;
}

// Puts a record at a given index with a given generation (project load and
// undo restore records this way, then call fixed_slot_map_rebuild).
template <typename T, int64_t N, typename H>
T* fixed_slot_map_place(Fixed_Slot_Map<T, N, H>* map, int64_t index, uint32_t generation) {
  if (index <= 0 || index >= N) return nullptr;
  fixed_slot_map_set_live(map, index, true);
  map->generation[index] = generation & Lf_Handle_Traits<H>::generation_mask;
  if (index > map->highest_index) map->highest_index = index;
  return &map->records[index];
}

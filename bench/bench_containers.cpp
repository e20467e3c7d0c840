/*
 * Times allocate-and-free pairs on a lock-free slot map, a fixed slot map and an offset allocator.
 * Each timed pass frees what it has just taken, so a run of any length leaves occupancy as it
 * found it. Filling and fragmenting come before the loop and are not timed.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "lib/container/offset_allocator/offset_allocator.h"
#include "lib/container/slot_map/fixed_slot_map.h"
#include "lib/container/slot_map/lock_free_slot_map.h"

namespace {

struct Texture {
  uint64_t payload[4];
};
enum class Texture_Handle : uint32_t {};

void BM_LockFreeSlotMapAllocFree(benchmark::State& state) {
  Lock_Free_Slot_Map<Texture_Handle, Texture> map{};
  lf_init(&map, 16384);
  // Some live slots so the free list is not trivially short.
  for (int i = 0; i < 1000; i++) lf_alloc(&map);
  for (auto _ : state) {
    Texture_Handle h = lf_alloc(&map);
    benchmark::DoNotOptimize(h);
    lf_free(&map, h);
  }
  lf_destroy(&map);
}
BENCHMARK(BM_LockFreeSlotMapAllocFree);

void BM_LockFreeSlotMapAllocFreeContended(benchmark::State& state) {
  // Static because the benchmark library calls this function once per thread and all four must
  // share one map. Thread 0 can set it up and tear it down because the threads wait for each other
  // at the start and end of the timed loop.
  static Lock_Free_Slot_Map<Texture_Handle, Texture> map{};
  if (state.thread_index() == 0) lf_init(&map, 16384);
  for (auto _ : state) {
    Texture_Handle h = lf_alloc(&map);
    benchmark::DoNotOptimize(h);
    lf_free(&map, h);
  }
  if (state.thread_index() == 0) lf_destroy(&map);
}
BENCHMARK(BM_LockFreeSlotMapAllocFreeContended)->Threads(4);

struct Clip_Like {
  uint8_t bytes[256];
};

void BM_FixedSlotMapAllocFree(benchmark::State& state) {
  using Pool = Fixed_Slot_Map<Clip_Like, 32768>;
  auto pool = std::make_unique<Pool>();
  // Must come before the init, whose setup it would wipe. Writing the whole object also takes its
  // first-touch page faults ahead of the timing.
  std::memset((void*)pool.get(), 0, sizeof(Pool));
  fixed_slot_map_init(pool.get());
  for (auto _ : state) {
    uint64_t h = fixed_slot_map_alloc(pool.get());
    benchmark::DoNotOptimize(h);
    fixed_slot_map_free(pool.get(), h);
  }
}
BENCHMARK(BM_FixedSlotMapAllocFree);

void BM_OffsetAllocatorAllocFree(benchmark::State& state) {
  Offset_Allocator a{};
  offset_allocator_init(&a, 256u << 20, 65536);
  // A fragmented space: every other small range stays allocated.
  for (int i = 0; i < 2000; i++) {
    // Sizes cycle from 4,096 to 7,168 in steps of 512, so the 1,000 ranges that stay differ in
    // length.
    Offset_Allocation x = offset_allocator_allocate(&a, 4096 + (uint32_t)(i % 7) * 512);
    if (i % 2) offset_allocator_free(&a, x.packed());
  }
  uint32_t size = 1;
  for (auto _ : state) {
    size = size * 1664525u + 1013904223u;
    // Bits 12 to 27 of the wrapping generator give sizes from 256 to 65,791, the first being
    // 51,589. The fixed seed repeats the same sequence in each run.
    Offset_Allocation x = offset_allocator_allocate(&a, 256 + (size >> 12) % 65536);
    benchmark::DoNotOptimize(x);
    offset_allocator_free(&a, x.packed());
  }
  offset_allocator_destroy(&a);
}
BENCHMARK(BM_OffsetAllocatorAllocFree);

}  // namespace

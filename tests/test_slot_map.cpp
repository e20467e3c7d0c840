/*
 * Tests two slot maps, one lock-free and one of fixed size. Both hand out handles with a slot
 * index in the low bits and a generation in the high bits, and return 0 when they are full.
 * Freeing a slot retires its generation, so an old handle no longer resolves even after the slot
 * is taken again. The lock-free tests end with threads competing for slots, while the fixed ones
 * also look into the free stack itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "lib/container/slot_map/fixed_slot_map.h"
#include "lib/container/slot_map/lock_free_slot_map.h"

namespace {

struct Value {
  int64_t owner;
  int64_t payload;
};
enum class Narrow_Handle : uint32_t {};

using Map64 = Lock_Free_Slot_Map<uint64_t, Value>;
using Map32 = Lock_Free_Slot_Map<Narrow_Handle, Value>;

// The cast keeps the low 32 bits and the shift below takes the high ones, so 1 << 32 | 1 splits
// into index 1 and generation 1. Map32 handles are split at bit 16 instead.
uint32_t index_of(uint64_t h) { return (uint32_t)h; }
uint32_t generation_of(uint64_t h) { return (uint32_t)(h >> 32); }

TEST(LockFreeSlotMap, HandsOutLowIndicesAndReusesWithNextGeneration) {
  Map64 map{};
  ASSERT_EQ(lf_init(&map, 8), Lf_Error::none);
  uint64_t a = lf_alloc(&map), b = lf_alloc(&map);
  EXPECT_EQ(index_of(a), 1u);
  EXPECT_EQ(generation_of(a), 0u);
  EXPECT_EQ(index_of(b), 2u);
  EXPECT_TRUE(lf_free(&map, a));
  uint64_t c = lf_alloc(&map);
  EXPECT_EQ(index_of(c), 1u);
  EXPECT_EQ(generation_of(c), 1u);
  EXPECT_EQ(lf_get(&map, a), nullptr) << "a stale handle must not reach the new occupant";
  EXPECT_NE(lf_get(&map, c), nullptr);
  lf_destroy(&map);
}

TEST(LockFreeSlotMap, DoubleFreeChangesNothing) {
  Map64 map{};
  ASSERT_EQ(lf_init(&map, 8), Lf_Error::none);
  uint64_t a = lf_alloc(&map);
  uint64_t b = lf_alloc(&map);
  EXPECT_TRUE(lf_free(&map, a));
  EXPECT_FALSE(lf_free(&map, a));
  // The slot went back on the free list once: two allocations give 1, then 3.
  EXPECT_EQ(index_of(lf_alloc(&map)), 1u);
  EXPECT_EQ(index_of(lf_alloc(&map)), 3u);
  EXPECT_NE(lf_get(&map, b), nullptr);
  lf_destroy(&map);
}

TEST(LockFreeSlotMap, CapacityFourHoldsThree) {
  Map64 map{};
  ASSERT_EQ(lf_init(&map, 4), Lf_Error::none);
  // Slot 0 is never handed out, as index 0 with generation 0 would equal the failure value.
  for (int i = 0; i < 3; i++) EXPECT_NE(lf_alloc(&map), 0u);
  EXPECT_EQ(lf_alloc(&map), 0u);
  lf_destroy(&map);
}

TEST(LockFreeSlotMap, RefusesBadArgumentsAndHandles) {
  Map64 map{};
  EXPECT_EQ(lf_init(&map, 2), Lf_Error::invalid_argument);
  ASSERT_EQ(lf_init(&map, 4), Lf_Error::none);
  // In turn: the null handle, the first index past the capacity, one far beyond it, and an index
  // in range under a generation the slot has not reached.
  const uint64_t bad[] = {0, 4, 99, (uint64_t)7 << 32 | 1};
  for (uint64_t h : bad) {
    EXPECT_EQ(lf_get(&map, h), nullptr) << h;
    EXPECT_FALSE(lf_free(&map, h)) << h;
  }
  lf_destroy(&map);
}

TEST(LockFreeSlotMap, NarrowHandlesWrapTheirGeneration) {
  Map32 map{};
  ASSERT_EQ(lf_init(&map, 16), Lf_Error::none);
  // 70,000 cycles pass the 16-bit generation limit; the slot must keep working.
  Narrow_Handle last{};
  for (int i = 0; i < 70000; i++) {
    Narrow_Handle h = lf_alloc(&map);
    ASSERT_NE((uint32_t)h, 0u);
    ASSERT_NE(lf_get(&map, h), nullptr);
    ASSERT_TRUE(lf_free(&map, h));
    ASSERT_EQ(lf_get(&map, h), nullptr);
    last = h;
  }
  // One slot serves every cycle, so the index stays 1. The last handle comes after 69999 frees,
  // and its 16-bit generation is 69999 - 65536 = 4463.
  EXPECT_EQ((uint32_t)last & 0xFFFF, 1u);
  EXPECT_EQ((uint32_t)last >> 16, (70000 - 1) & 0xFFFF);
  lf_destroy(&map);
}

TEST(LockFreeSlotMap, ConcurrentAllocateAndFreeNeverShareASlot) {
  // Each thread holds at most 6 handles, so 8 threads need 48 of the 63 usable slots.
  constexpr int threads = 8, rounds = 20000, capacity = 64;
  Map64 map{};
  ASSERT_EQ(lf_init(&map, capacity), Lf_Error::none);
  std::atomic<int> conflicts{0}, full{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++) {
    pool.emplace_back([&, t] {
      std::vector<uint64_t> held;
      for (int r = 0; r < rounds; r++) {
        if (held.size() < 6) {
          uint64_t h = lf_alloc(&map);
          if (!h) {
            full++;
            continue;
          }
          Value* v = lf_get(&map, h);
          // The owner field is ours alone while we hold the handle.
          if (!v || v->owner != 0) conflicts++;
          if (v) v->owner = t + 1;
          held.push_back(h);
        } else {
          for (uint64_t h : held) {
            Value* v = lf_get(&map, h);
            if (!v || v->owner != t + 1) conflicts++;
            // The owner must be cleared before the free: once the slot is back, another thread may
            // take it and expects to read 0.
            if (v) v->owner = 0;
            if (!lf_free(&map, h)) conflicts++;
          }
          held.clear();
        }
      }
      // Six allocations and one freeing round make a cycle of 7, and 20000 = 7 * 2857 + 1, so a
      // thread normally leaves the loop with one handle to give back.
      for (uint64_t h : held) {
        lf_get(&map, h)->owner = 0;
        lf_free(&map, h);
      }
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(conflicts.load(), 0);
  // Everything came back: the map hands out all capacity - 1 slots again.
  std::set<uint32_t> seen;
  for (int i = 0; i < capacity - 1; i++) {
    uint64_t h = lf_alloc(&map);
    ASSERT_NE(h, 0u);
    seen.insert(index_of(h));
  }
  EXPECT_EQ(seen.size(), (size_t)capacity - 1);
  EXPECT_EQ(lf_alloc(&map), 0u);
  lf_destroy(&map);
}

struct Record {
  int64_t value;
};
using Track_Pool = Fixed_Slot_Map<Record, 2048>;

// Zeroing comes before the init, since clearing afterwards would wipe the free stack that the init
// fills.
std::unique_ptr<Track_Pool> make_pool() {
  auto pool = std::make_unique<Track_Pool>();
  std::memset((void*)pool.get(), 0, sizeof(Track_Pool));
  fixed_slot_map_init(pool.get());
  return pool;
}

TEST(FixedSlotMap, AllFreeTakesSlotOneFirst) {
  auto pool = make_pool();
  EXPECT_EQ(pool->free_count, 2047);
  // Allocation pops from the end of the stack, so the lowest index has to lie there.
  EXPECT_EQ(pool->free_stack[0], 2047u);
  EXPECT_EQ(pool->free_stack[2046], 1u);
  uint64_t a = fixed_slot_map_alloc(pool.get());
  uint64_t b = fixed_slot_map_alloc(pool.get());
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(pool->highest_index, 2);
}

TEST(FixedSlotMap, RebuildPutsLowestFreeIndexOnTop) {
  auto pool = make_pool();
  // The index comes first, then the generation: slot 3 at generation 5 answers to 5 << 32 | 3
  // below. The rebuild must follow, as it leaves the placed slots out of the free stack: 2047 - 2
  // = 2045.
  fixed_slot_map_place(pool.get(), 1, 0);
  fixed_slot_map_place(pool.get(), 3, 5);
  fixed_slot_map_rebuild(pool.get());
  EXPECT_EQ(pool->free_count, 2045);
  EXPECT_EQ(pool->free_stack[0], 2047u);
  EXPECT_EQ(pool->free_stack[2043], 4u);
  EXPECT_EQ(pool->free_stack[2044], 2u);
  EXPECT_EQ(fixed_slot_map_alloc(pool.get()), 2u);
  EXPECT_NE(fixed_slot_map_get(pool.get(), (uint64_t)5 << 32 | 3), nullptr);
}

TEST(FixedSlotMap, FreedHandleGoesStaleAndAllocZeroesTheRecord) {
  auto pool = make_pool();
  uint64_t a = fixed_slot_map_alloc(pool.get());
  fixed_slot_map_get(pool.get(), a)->value = 42;
  EXPECT_TRUE(fixed_slot_map_free(pool.get(), a));
  EXPECT_FALSE(fixed_slot_map_free(pool.get(), a));
  EXPECT_EQ(fixed_slot_map_get(pool.get(), a), nullptr);
  uint64_t b = fixed_slot_map_alloc(pool.get());
  // Same slot, next generation, so b differs from the stale a.
  EXPECT_EQ(b, (uint64_t)1 << 32 | 1);
  EXPECT_EQ(fixed_slot_map_get(pool.get(), b)->value, 0);
}

TEST(FixedSlotMap, FullPoolRefusesAndClearRestarts) {
  auto pool = make_pool();
  for (int i = 0; i < 2047; i++) ASSERT_NE(fixed_slot_map_alloc(pool.get()), 0u);
  EXPECT_EQ(fixed_slot_map_alloc(pool.get()), 0u);
  fixed_slot_map_clear(pool.get());
  EXPECT_EQ(pool->highest_index, 0);
  EXPECT_EQ(fixed_slot_map_alloc(pool.get()), 1u);
}

}  // namespace

/*
 * Tests an allocator that hands out ranges of an address space as offsets, without touching any
 * memory. Allocator_Fixture pairs init with destroy, and the tests read the allocator's own fields
 * through it. Where the inner structure matters they call check_chain, which walks the linked
 * nodes and compares them with the counters. The random test keeps its own map of live ranges
 * beside the allocator and compares the two after its steps.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "lib/container/offset_allocator/offset_allocator.h"

namespace {

struct Allocator_Fixture {
  Offset_Allocator a{};
  // EXPECT and not ASSERT, because a fatal assertion returns from its function, which a
  // constructor does not allow.
  Allocator_Fixture(uint64_t size, uint64_t count) {
    EXPECT_EQ(offset_allocator_init(&a, size, count), Offset_Allocator_Error::none);
  }
  ~Allocator_Fixture() { offset_allocator_destroy(&a); }
};

// Walks the address chain: ranges are contiguous, cover the space, and no two
// free ranges are adjacent (full coalescing).
void check_chain(const Offset_Allocator& a) {
  // The node array has max_allocations + 1 entries, hence the <= in the loop below. Entries listed
  // in free_nodes are unused and not part of the chain, so their links must not be read as a
  // chain's start.
  std::vector<bool> spare(a.max_allocations + 1, false);
  for (uint32_t i = 0; i < a.free_node_count; i++) spare[a.free_nodes[i]] = true;
  uint32_t start = OFFSET_ALLOCATOR_NONE;
  for (uint32_t i = 0; i <= a.max_allocations; i++) {
    // The node without a predecessor starts the chain. A second one would mean a range has been
    // cut off from the rest.
    if (!spare[i] && a.nodes[i].prev == OFFSET_ALLOCATOR_NONE) {
      ASSERT_EQ(start, OFFSET_ALLOCATOR_NONE) << "two chains";
      start = i;
    }
  }
  ASSERT_NE(start, OFFSET_ALLOCATOR_NONE);
  uint64_t expect_offset = 0;
  bool prev_free = false;
  int64_t free_total = 0;
  for (uint32_t i = start; i != OFFSET_ALLOCATOR_NONE; i = a.nodes[i].next) {
    const auto& n = a.nodes[i];
    // Each range must begin where the sizes before it add up to, which rules out gaps and overlaps
    // in one comparison.
    ASSERT_EQ(n.data_offset, expect_offset);
    if (!n.used) {
      ASSERT_FALSE(prev_free) << "two free neighbours were not merged";
      free_total += n.data_size;
    }
    prev_free = !n.used;
    expect_offset += n.data_size;
  }
  EXPECT_EQ(expect_offset, a.max_size);
  EXPECT_EQ(free_total, a.free_storage);
}

TEST(OffsetAllocator, TwoAllocationsMergeBackInEitherOrder) {
  // Either order must end in one range, by different merges. With y first, 100-200 joins the free
  // tail and x then joins that. With x first, 0-100 stays alone until y joins it to the tail on
  // its other side.
  for (bool reverse : {false, true}) {
    Allocator_Fixture f(1000, 16);
    Offset_Allocation x = offset_allocator_allocate(&f.a, 100);
    Offset_Allocation y = offset_allocator_allocate(&f.a, 100);
    EXPECT_EQ(x.offset, 0u);
    EXPECT_EQ(x.metadata, 0u);
    EXPECT_EQ(y.offset, 100u);
    EXPECT_EQ(y.metadata, 1u);
    EXPECT_TRUE(offset_allocator_free(&f.a, (reverse ? y : x).packed()));
    EXPECT_TRUE(offset_allocator_free(&f.a, (reverse ? x : y).packed()));
    EXPECT_EQ(f.a.free_storage, 1000);
    EXPECT_EQ(f.a.allocation_count, 0u);
    check_chain(f.a);
    // One free range again: its bin holds the whole space.
    uint32_t bin = offset_allocator_bin_round_down(1000);
    ASSERT_NE(f.a.bin_indices[bin], OFFSET_ALLOCATOR_NONE);
    EXPECT_EQ(f.a.nodes[f.a.bin_indices[bin]].data_size, 1000u);
  }
}

// A packed handle holds the node index in the upper 32 bits and the offset in the lower. Each case
// spoils one part. With 16 allocations the nodes are 0 to 16, so 17 is the first outside. Node 2
// is the free tail at 200: its offset is right, so only its being free can give it away.
TEST(OffsetAllocator, RefusesBadReleases) {
  Allocator_Fixture f(1000, 16);
  Offset_Allocation x = offset_allocator_allocate(&f.a, 100);
  offset_allocator_allocate(&f.a, 100);
  struct {
    uint64_t packed;
    const char* why;
  } cases[] = {
      {(uint64_t)x.metadata << 32 | 5, "wrong offset"},
      {(uint64_t)OFFSET_ALLOCATOR_NONE << 32, "no node"},
      {(uint64_t)17 << 32, "node beyond the nodes"},
      {(uint64_t)2 << 32 | 200, "a free node"},
  };
  for (auto& c : cases) EXPECT_FALSE(offset_allocator_free(&f.a, c.packed)) << c.why;
  EXPECT_TRUE(offset_allocator_free(&f.a, x.packed()));
  EXPECT_FALSE(offset_allocator_free(&f.a, x.packed())) << "double release";
  // The refused releases must not lower the count: the second allocation is still live.
  EXPECT_EQ(f.a.allocation_count, 1u);
  check_chain(f.a);
}

TEST(OffsetAllocator, InitRefusesOutOfRangeArguments) {
  Offset_Allocator a{};
  EXPECT_EQ(offset_allocator_init(nullptr, 10, 1), Offset_Allocator_Error::invalid_argument);
  EXPECT_EQ(offset_allocator_init(&a, 0, 1), Offset_Allocator_Error::invalid_argument);
  EXPECT_EQ(offset_allocator_init(&a, 0x100000000ull, 1), Offset_Allocator_Error::invalid_argument);
  EXPECT_EQ(offset_allocator_init(&a, 10, 0), Offset_Allocator_Error::invalid_argument);
  // One node more than the count is needed, and 0xFFFFFFFF + 1 would wrap to 0 in 32 bits.
  EXPECT_EQ(offset_allocator_init(&a, 10, 0xFFFFFFFFull), Offset_Allocator_Error::invalid_argument);
}

TEST(OffsetAllocator, OneAllocationAllowed) {
  Allocator_Fixture f(1000, 1);
  EXPECT_EQ(offset_allocator_allocate(&f.a, 10).offset, 0u);
  // Refused for want of an allocation, not of space: 990 units are still free.
  EXPECT_EQ(offset_allocator_allocate(&f.a, 10).offset, OFFSET_ALLOCATOR_NONE);
}

TEST(OffsetAllocator, RefusesTooLargeAndEmptyRequests) {
  Allocator_Fixture f(1000, 4);
  EXPECT_EQ(offset_allocator_allocate(&f.a, 1001).offset, OFFSET_ALLOCATOR_NONE);
  EXPECT_EQ(offset_allocator_allocate(&f.a, 0).offset, OFFSET_ALLOCATOR_NONE);
  EXPECT_EQ(f.a.free_storage, 1000);
}

TEST(OffsetAllocator, SizeBins) {
  // Sizes up to 16 have a bin of their own number, and from there each doubling is split into
  // eight bins. So 16 and 17 share bin 16 when rounded down, while 17 rounds up to bin 17, which
  // starts at 18. The largest size stays in bin 239 both ways.
  struct {
    uint32_t size, down, up;
  } cases[] = {
      {0, 0, 0},   {1, 1, 1},     {7, 7, 7},     {8, 8, 8},     {15, 15, 15},
      {16, 16, 16}, {17, 16, 17}, {18, 17, 17},  {31, 23, 24},  {32, 24, 24},
      {0xFFFFFFFFu, 239, 239},
  };
  for (auto& c : cases) {
    EXPECT_EQ(offset_allocator_bin_round_down(c.size), c.down) << c.size;
    EXPECT_EQ(offset_allocator_bin_round_up(c.size), c.up) << c.size;
  }
}

TEST(OffsetAllocator, RandomisedAgainstReference) {
  std::mt19937 rng(12345);
  constexpr uint32_t space = 1 << 20;
  Allocator_Fixture f(space, 256);
  // Sorted by offset, so the neighbours of a new range in the map are also its neighbours in the
  // address space.
  std::map<uint32_t, std::pair<uint32_t, uint64_t>> live;  // offset -> size, packed
  for (int step = 0; step < 20000; step++) {
    // An empty map forces an allocation, which also keeps the release branch from taking a
    // remainder by zero.
    bool do_alloc = live.empty() || (rng() % 100 < 55 && live.size() < 256);
    if (do_alloc) {
      uint32_t size = 1 + rng() % (rng() % 4 == 0 ? 65536 : 512);
      Offset_Allocation a = offset_allocator_allocate(&f.a, size);
      // A refusal is allowed here, since the free space may be split into pieces too small for the
      // request.
      if (a.offset == OFFSET_ALLOCATOR_NONE) continue;
      ASSERT_LE((uint64_t)a.offset + size, space);
      // lower_bound also finds a live range at the very same offset; as size is at least 1, the
      // check below then fails as it should.
      auto next = live.lower_bound(a.offset);
      if (next != live.end()) {
        ASSERT_LE(a.offset + size, next->first) << "overlaps the next range";
      }
      if (next != live.begin()) {
        auto prev = std::prev(next);
        ASSERT_LE(prev->first + prev->second.first, a.offset) << "overlaps the previous range";
      }
      live[a.offset] = {size, a.packed()};
    } else {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      ASSERT_TRUE(offset_allocator_free(&f.a, it->second.second));
      live.erase(it);
    }
    int64_t used = 0;
    for (auto& [o, s] : live) used += s.first;
    ASSERT_EQ(f.a.free_storage, (int64_t)space - used);
  }
  check_chain(f.a);
  for (auto& [o, s] : live) ASSERT_TRUE(offset_allocator_free(&f.a, s.second));
  EXPECT_EQ(f.a.free_storage, space);
  EXPECT_EQ(f.a.allocation_count, 0u);
  // A power of two sits on a bin boundary, so rounding up or down gives the same bin, and the
  // request for the whole space can succeed if everything has merged.
  EXPECT_EQ(offset_allocator_allocate(&f.a, space).offset, 0u) << "not coalesced into one range";
}

}  // namespace

// Arenas: committing on demand, large-page arenas, and giving memory back.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "lib/memory/arena.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define ARENA_TEST_LEAK_CHECK 1
#endif

namespace {

constexpr size_t MIB = size_t(1) << 20;

// Pages of [p, p + size) that are backed by memory now.
size_t resident_bytes(const uint8_t* p, size_t size) {
  size_t page = (size_t)sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> in(size / page);
  if (mincore((void*)p, size, in.data()) != 0) return SIZE_MAX;
  size_t n = 0;
  for (unsigned char c : in) n += (c & 1) ? page : 0;
  return n;
}

TEST(Arena, LargeArenasCommitInLargePageSteps) {
  Arena a = {};
  ASSERT_TRUE(arena_init_large(&a, size_t(1) << 32, MIB));
  EXPECT_EQ((uintptr_t)a.base % ARENA_LARGE_PAGE, 0u) << "large pages need an aligned base";
  EXPECT_EQ(a.committed, ARENA_LARGE_PAGE) << "the first commit is rounded up to a whole large page";
  ASSERT_NE(arena_push(&a, 5 * MIB, 16), nullptr);
  EXPECT_EQ(a.committed % ARENA_LARGE_PAGE, 0u);
  EXPECT_GE(a.committed, 5 * MIB);
  arena_destroy(&a);

  Arena small = {};
  ASSERT_TRUE(arena_init(&small, size_t(1) << 30, 4096));
  ASSERT_NE(arena_push(&small, 100 * 1024, 16), nullptr);
  EXPECT_LT(small.committed, ARENA_LARGE_PAGE) << "plain arenas keep their small steps";
  arena_destroy(&small);
}

TEST(Arena, DecommitGivesPagesBackAndTheArenaGrowsAgain) {
  for (bool large : {false, true}) {
    SCOPED_TRACE(large);
    Arena a = {};
    ASSERT_TRUE(large ? arena_init_large(&a, size_t(1) << 32, MIB) : arena_init(&a, size_t(1) << 32, MIB));
    auto* p = (uint8_t*)arena_push(&a, 48 * MIB, 1);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAB, 48 * MIB);
    EXPECT_GE(resident_bytes(a.base, 48 * MIB), 40 * MIB);

    // in use: nothing below the position goes
    arena_decommit(&a, 0);
    EXPECT_GE(a.committed, 48 * MIB);
    EXPECT_EQ(p[48 * MIB - 1], 0xAB);

    arena_reset(&a);
    arena_decommit(&a, 8 * MIB);
    EXPECT_EQ(a.committed, 8 * MIB);
    EXPECT_LE(resident_bytes(a.base + 8 * MIB, 40 * MIB), 2 * MIB) << "the pages went back";
    EXPECT_EQ(p[8 * MIB - 1], 0xAB) << "what is kept stays as it was";

    p = (uint8_t*)arena_push(&a, 32 * MIB, 1);
    ASSERT_NE(p, nullptr) << "the arena commits again when it grows";
    p[32 * MIB - 1] = 1;
    EXPECT_FALSE(a.out_of_memory);
    arena_destroy(&a);
  }
}

#ifdef ARENA_TEST_LEAK_CHECK
// A heap block whose only pointer lies in an arena is held, not lost: a leak
// check in the middle of a run (as a fuzzer makes) must not report it.
TEST(Arena, AHeapBlockHeldOnlyByAnArenaIsNoLeak) {
  Arena a;
  ASSERT_TRUE(arena_init(&a, 16 * MIB, 64 * 1024));
  void** slot = (void**)arena_push(&a, sizeof(void*), alignof(void*));
  ASSERT_NE(slot, nullptr);
  *slot = malloc(40);
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  free(*slot);
  arena_destroy(&a);
}
#endif

}  // namespace

/*
 * Checks that a cache block starts zeroed, stays in place while requests fit, and keeps its bytes
 * when it grows, with the added part zeroed.
 */
#include <gtest/gtest.h>

#include "lib/cache/memory_cache.h"

namespace {

TEST(MemoryCache, SameIdSameBlockAndGrowthKeepsBytes) {
  Memory_Cache cache;
  uint8_t* a = memory_get(&cache, 7, 4);
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 4; i++) EXPECT_EQ(a[i], 0);
  a[0] = 1, a[3] = 4;
  EXPECT_EQ(memory_get(&cache, 7, 4), a);
  EXPECT_EQ(memory_get(&cache, 7, 2), a) << "a shorter request returns the block as it is";
  // From here only b is read, since growing may move the block.
  uint8_t* b = memory_get(&cache, 7, 64);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[3], 4);
  for (int i = 4; i < 64; i++) EXPECT_EQ(b[i], 0) << i;
  EXPECT_NE(memory_get(&cache, 8, 4), b) << "other ids get their own block";
  memory_cache_destroy(&cache);
}

}  // namespace

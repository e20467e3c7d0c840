#include <gtest/gtest.h>

#include "lib/hash/hash.h"

namespace {

TEST(Hash, Crc32MatchesIeeeCheckValues) {
  EXPECT_EQ(hash_crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(hash_crc32("", 0), 0u);
  uint32_t part = hash_crc32("12345", 5);
  EXPECT_EQ(hash_crc32("6789", 4, part), 0xCBF43926u) << "a running checksum continues";
}

TEST(Hash, Fnv1a64) {
  EXPECT_EQ(hash_fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(hash_fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(hash_fnv1a64("foobar"), 0x85944171f73967e8ull);
}

}  // namespace

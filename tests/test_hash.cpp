/*
 * Checks the CRC-32, 64-bit FNV-1a and SHA-256 functions against fixed expected values, with the
 * CRC and one SHA-256 digest also computed from input fed in pieces.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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

// The FIPS 180-2 examples, one of them streamed in uneven pieces.
TEST(Hash, Sha256) {
  EXPECT_EQ(hash_sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash_sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string million(1000000, 'a');
  Hash_Sha256 h;
  ASSERT_TRUE(hash_sha256_begin(&h));
  // The step runs 1, 4, 13, 40 and so on; the remainder plus 1 keeps it between 1 and 65537, so
  // the loop always advances, and std::min cuts the last piece to what is left.
  for (size_t at = 0, step = 1; at < million.size(); at += step, step = step * 3 % 65537 + 1) {
    hash_sha256_update(&h, million.data() + at, std::min(step, million.size() - at));
  }
  // 64 hex digits and the terminating zero that EXPECT_STREQ needs.
  char hex[65];
  ASSERT_TRUE(hash_sha256_end(&h, hex));
  EXPECT_STREQ(hex, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(h.state, nullptr) << "the end frees the state";
  char none[65];
  EXPECT_FALSE(hash_sha256_end(&h, none)) << "an ended hash has no digest";
}

}  // namespace

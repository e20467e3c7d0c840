/*
 * Checks the CBOR library by sending hex vectors, hand-built trees and generated trees through
 * decoding and encoding, then comparing bytes, values or error codes. The fixture's arena holds
 * both the built and the decoded nodes, and its two helpers turn a tree into hex and bytes into a
 * tree. Tests that need a prefilled output, a memory limit or a thread runner call the library
 * directly. The last tests use records that are built only during encoding; their builder reports
 * through two global atomics, because it may run on several threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/cbor/cbor.h"
#include "tests/cbor_fixture.h"

namespace {

struct Cbor_Test : Cbor_Tree_Test {
  // A refused encode is recorded as a failure but does not stop the test; the hex returned is then
  // that of an output left empty.
  std::string encode(const Cbor_Value& v) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(cbor_encode(v, &out));
    return to_hex(out);
  }
  // Returns the error instead of checking it, so the same helper serves inputs that must be
  // refused. Nodes from repeated calls pile up in the fixture's arena.
  Cbor_Decode_Error decode(const std::vector<uint8_t>& bytes, Cbor_Value* out) {
    return cbor_decode(bytes.data(), bytes.size(), &arena, out);
  }
};

// Vectors from RFC 8949 Appendix A that definite-length, shortest-form encoding
// produces: each must decode, and encode back to the same bytes.
const char* const rfc_vectors[] = {
    "00", "01", "0a", "17", "1818", "1819", "1864", "1903e8", "1a000f4240",
    "1b000000e8d4a51000", "1bffffffffffffffff", "3bffffffffffffffff", "20", "29", "3863",
    "3903e7", "f90000", "f98000", "f93c00", "fb3ff199999999999a", "f93e00", "f97bff",
    "fa47c35000", "fa7f7fffff", "fb7e37e43c8800759c", "f90001", "f90400", "f9c400",
    "fbc010666666666666", "f97c00", "f97e00", "f9fc00", "f4", "f5", "f6", "f7", "f0", "f8ff",
    "c074323031332d30332d32315432303a30343a30305a", "c11a514b67b0", "c1fb41d452d9ec200000",
    "d74401020304", "d818456449455446",
    "d82076687474703a2f2f7777772e6578616d706c652e636f6d", "40", "4401020304", "60", "6161",
    "6449455446", "62225c", "62c3bc", "63e6b0b4", "64f0908591", "80", "83010203",
    "8301820203820405",
    "98190102030405060708090a0b0c0d0e0f101112131415161718181819", "a0", "a201020304",
    "a26161016162820203", "826161a161626163", "a56161614161626142616361436164614461656145",
};

TEST_F(Cbor_Test, RfcVectorsRoundTrip) {
  for (const char* hex : rfc_vectors) {
    Cbor_Value v;
    ASSERT_EQ(decode(from_hex(hex), &v), Cbor_Decode_Error::none) << hex;
    // Comparing text also checks the width chosen for floats: 1.5 (f93e00) has to stay a half,
    // while 100000.0 (fa47c35000) is beyond the largest half, 65504, and has to stay a single.
    EXPECT_EQ(encode(v), hex);
  }
}

TEST_F(Cbor_Test, RfcIndefiniteVectorsDecodeToTheirDefiniteForm) {
  struct {
    const char* indefinite;
    const char* definite;
  } cases[] = {
      {"5f42010243030405ff", "450102030405"},
      {"7f657374726561646d696e67ff", "6973747265616d696e67"},
      {"9fff", "80"},
      {"9f018202039f0405ffff", "8301820203820405"},
      {"9f01820203820405ff", "8301820203820405"},
      {"83018202039f0405ff", "8301820203820405"},
      {"bf61610161629f0203ffff", "a26161016162820203"},
      {"826161bf61626163ff", "826161a161626163"},
      {"bf6346756ef563416d7421ff", "a26346756ef563416d7421"},
  };
  // The chunks of an indefinite string are joined on decoding: 42 0102 and 43 030405 become one
  // string of 2 + 3 = 5 bytes, written with the head 45.
  for (auto& c : cases) {
    Cbor_Value v;
    ASSERT_EQ(decode(from_hex(c.indefinite), &v), Cbor_Decode_Error::none) << c.indefinite;
    EXPECT_EQ(encode(v), c.definite) << c.indefinite;
  }
}

TEST_F(Cbor_Test, EncodesBuiltValuesInShortestForm) {
  // A negative integer v is written as -1 - v, so -25 becomes 24 and takes one extra byte (38 18),
  // and the lowest int64_t becomes 2^63 - 1. A float takes the narrowest width that holds it
  // exactly: 65505.0 is one above the largest half but fits a single. 2^-24 is the smallest half
  // subnormal, and 1.5 times that has no half form, so it becomes a single too.
  struct {
    Cbor_Value value;
    const char* hex;
  } cases[] = {
      {cbor_u64(0), "00"},
      {cbor_u64(5), "05"},
      {cbor_u64(24), "1818"},
      {cbor_u64(0x10000), "1a00010000"},
      {cbor_i64(-1), "20"},
      {cbor_i64(-25), "3818"},
      {cbor_i64(std::numeric_limits<int64_t>::min()), "3b7fffffffffffffff"},
      {cbor_f32(0.5f), "f93800"},
      {cbor_f32(1.0f), "f93c00"},
      {cbor_f32(1.1f), "fa3f8ccccd"},
      {cbor_f32(-0.0f), "f98000"},
      {cbor_f64(1.0 / 3.0), "fb3fd5555555555555"},
      {cbor_f64(65505.0), "fa477fe100"},
      {cbor_f32(std::ldexp(1.0f, -24)), "f90001"},
      {cbor_f32(std::ldexp(3.0f, -25)), "fa33c00000"},  // between half subnormals
      {cbor_bool(false), "f4"},
      {cbor_null(), "f6"},
      {cbor_simple(255), "f8ff"},
      {cbor_string("IETF", &arena), "6449455446"},
      {cbor_string("", &arena), "60"},
  };
  for (auto& c : cases) EXPECT_EQ(encode(c.value), c.hex) << c.hex;
}

TEST_F(Cbor_Test, MapKeysKeepInsertionOrder) {
  Cbor_Entry entries[] = {
      cbor_entry("z", cbor_u64(1), &arena),
      cbor_entry("a", cbor_u64(2), &arena),
  };
  Cbor_Value map = cbor_map(entries, 2, &arena);
  // The keys are not sorted: 617a ("z") comes before 6161 ("a"), just as the entries were given.
  EXPECT_EQ(encode(map), "a2617a01616102");

  cbor_map_set(&map, "z", cbor_u64(3), &arena);  // existing key keeps its place
  EXPECT_EQ(encode(map), "a2617a03616102");
  cbor_map_set(&map, "m", cbor_u64(4), &arena);  // a new key goes last
  EXPECT_EQ(encode(map), "a3617a03616102616d04");
  cbor_map_remove(&map, "z");
  cbor_map_set(&map, "z", cbor_u64(5), &arena);  // removed and set again: now last
  EXPECT_EQ(encode(map), "a3616102616d04617a05");
  // Removing a key the map does not have changes nothing, so the count stays at 3.
  cbor_map_remove(&map, "nothing");
  EXPECT_EQ(map.map.count, 3);
}

TEST_F(Cbor_Test, MapLookupFindsFirstDuplicateAndLooksThroughTags) {
  // The first key is "k" inside a tag and still matches, so the lookup gives 1 and not the 2 of
  // the plain "k" after it. A byte string key matches as text does, but the integer key 7 does not
  // match "7".
  Cbor_Entry entries[] = {
      {cbor_tag(32, cbor_string("k", &arena), &arena), cbor_u64(1)},
      cbor_entry("k", cbor_u64(2), &arena),
      {cbor_bytes("b", 1, &arena), cbor_u64(3)},
      {cbor_u64(7), cbor_u64(4)},
  };
  Cbor_Value map = cbor_map(entries, 4, &arena);
  EXPECT_EQ(cbor_value_to_u64(cbor_map_get(map, "k")), 1u);
  EXPECT_EQ(cbor_value_to_u64(cbor_map_get(map, "b")), 3u);
  EXPECT_TRUE(cbor_is_absent(cbor_map_get(map, "7")));
  // A lookup in something that is not a map gives an absent value, not an error.
  EXPECT_TRUE(cbor_is_absent(cbor_map_get(cbor_u64(1), "k")));
}

TEST_F(Cbor_Test, LenientReaders) {
  Cbor_Value neg = cbor_i64(-5);
  Cbor_Value big_neg{};
  // Set by hand to reach the edge of the range: taken as the n of a CBOR negative integer -1 - n,
  // 2^63 - 1 stands for -2^63, the lowest int64_t.
  big_neg.kind = Cbor_Kind::neg64;
  big_neg.u = 0x7FFFFFFFFFFFFFFFull;
  // A reader given a kind it does not take returns zero or false instead of failing. So the text
  // "true" is no true flag, and the integer 2 reads as 0.0 when a float is wanted.
  struct {
    Cbor_Value v;
    uint64_t u;
    int64_t i;
    bool b;
    double f;
    uint64_t small;
  } cases[] = {
      {cbor_u64(2), 2, 2, true, 0.0, 2},
      {cbor_u64(0), 0, 0, false, 0.0, 0},
      {neg, 0, -5, false, 0.0, 0},
      {big_neg, 0, std::numeric_limits<int64_t>::min(), false, 0.0, 0},
      {cbor_simple(7), 7, 0, true, 0.0, 7},
      {cbor_bool(true), 0, 0, true, 0.0, 0},
      {cbor_f32(1.5f), 0, 0, false, 1.5, 0},
      {cbor_f64(2.25), 0, 0, false, 2.25, 0},
      {cbor_string("true", &arena), 0, 0, false, 0.0, 0},
      {Cbor_Value{}, 0, 0, false, 0.0, 0},
  };
  // The index goes into the failure messages, because the values have no short text of their own.
  for (size_t k = 0; k < std::size(cases); k++) {
    auto& c = cases[k];
    EXPECT_EQ(cbor_value_to_u64(c.v), c.u) << k;
    EXPECT_EQ(cbor_value_to_i64(c.v), c.i) << k;
    EXPECT_EQ(cbor_value_to_bool(c.v), c.b) << k;
    EXPECT_EQ(cbor_value_to_f64(c.v), c.f) << k;
    EXPECT_EQ(cbor_value_to_small(c.v), c.small) << k;
  }
  // A float field stored as the integer 1 reads as 0.0, even after a round trip.
  Cbor_Value decoded;
  ASSERT_EQ(decode(from_hex("01"), &decoded), Cbor_Decode_Error::none);
  EXPECT_EQ(cbor_value_to_f64(decoded), 0.0);
  // A decoded u8 reads as its low byte; a 16-bit one as its value.
  ASSERT_EQ(decode(from_hex("190102"), &decoded), Cbor_Decode_Error::none);
  EXPECT_EQ(cbor_value_to_small(decoded), 0x102u);
  // Text through tags; other kinds give the empty text; arrays only from arrays.
  EXPECT_EQ(cbor_value_to_text(cbor_tag(1, cbor_string("x", &arena), &arena)), "x");
  EXPECT_EQ(cbor_value_to_text(cbor_u64(1)), "");
  EXPECT_EQ(cbor_array_count(cbor_u64(3)), 0);
}

// Every reader of files and payloads goes through these: the same bytes give
// the same value wherever they are read. Tags are looked through for every
// kind; a negative integer is no flag; enumerations take unsigned kinds only.
TEST_F(Cbor_Test, SharedReadersOnTheSameBytes) {
  struct {
    const char* hex;
    uint64_t u;
    int64_t i;
    bool b;
    double f64;
    float f32;
    const char* text;
    uint64_t enumeration;  // the last member is 5
  } cases[] = {
      {"05", 5, 5, true, 0.0, 0.0f, "", 5},
      {"c105", 5, 5, true, 0.0, 0.0f, "", 5},
      {"d820c11818", 24, 24, true, 0.0, 0.0f, "", 0},  // nested tags; above the last member
      {"20", 0, -1, false, 0.0, 0.0f, "", 0},          // negative: no flag
      {"c13863", 0, -100, false, 0.0, 0.0f, "", 0},
      {"f0", 16, 0, true, 0.0, 0.0f, "", 0},  // simple: unsigned and flag, no enumeration
      {"f5", 0, 0, true, 0.0, 0.0f, "", 0},
      {"c1f5", 0, 0, true, 0.0, 0.0f, "", 0},
      {"f4", 0, 0, false, 0.0, 0.0f, "", 0},
      {"f93e00", 0, 0, false, 1.5, 1.5f, "", 0},
      {"c1fa3fc00000", 0, 0, false, 1.5, 1.5f, "", 0},
      {"fb7e37e43c8800759c", 0, 0, false, 1e300, 0.0f, "", 0},  // beyond single precision
      {"f97c00", 0, 0, false, INFINITY, 0.0f, "", 0},
      {"01", 1, 1, true, 0.0, 0.0f, "", 1},  // an integer is no float
      {"c1626869", 0, 0, false, 0.0, 0.0f, "hi", 0},
      {"d9fde6426869", 0, 0, false, 0.0, 0.0f, "hi", 0},
      {"f6", 0, 0, false, 0.0, 0.0f, "", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.hex);
    Cbor_Value v;
    ASSERT_EQ(decode(from_hex(c.hex), &v), Cbor_Decode_Error::none);
    EXPECT_EQ(cbor_value_to_u64(v), c.u);
    EXPECT_EQ(cbor_value_to_i64(v), c.i);
    EXPECT_EQ(cbor_value_to_bool(v), c.b);
    EXPECT_EQ(cbor_value_to_f64(v), c.f64);
    // The single-precision reader gives 0.0f for 1e300 and for infinity, where the double reader
    // above keeps both.
    EXPECT_EQ(cbor_value_to_f32(v), c.f32);
    EXPECT_EQ(cbor_value_to_text(v), c.text);
    // The second argument is the highest member accepted: 5 comes back as 5, but 24 falls back to
    // 0.
    EXPECT_EQ(cbor_value_to_enum(v, 5), c.enumeration);
    // the same value as a map's entry, the map itself tagged
    std::vector<uint8_t> record = from_hex("c1a1616b");
    // These bytes are tag 1, a map of one pair and the key "k", so appending the case's bytes
    // completes the document: 05 gives c1 a1 61 6b 05.
    std::vector<uint8_t> bytes = from_hex(c.hex);
    record.insert(record.end(), bytes.begin(), bytes.end());
    Cbor_Value map;
    ASSERT_EQ(decode(record, &map), Cbor_Decode_Error::none);
    EXPECT_TRUE(cbor_has(map, "k"));
    EXPECT_EQ(cbor_get_u64(map, "k"), c.u);
    EXPECT_EQ(cbor_get_i64(map, "k"), c.i);
    EXPECT_EQ(cbor_get_bool(map, "k"), c.b);
    EXPECT_EQ(cbor_get_f32(map, "k"), c.f32);
    EXPECT_EQ(cbor_get_text(map, "k"), c.text);
    EXPECT_EQ(cbor_get_enum(map, "k", 5), c.enumeration);
  }
}

TEST_F(Cbor_Test, ContainersAreReadAndEditedThroughTags) {
  // tag(array of [tag(map {k: 1}), map {k: 2}])
  Cbor_Value v;
  ASSERT_EQ(decode(from_hex("c182c1a1616b01a1616b02"), &v), Cbor_Decode_Error::none);
  EXPECT_EQ(cbor_array_count(v), 2);
  std::vector<uint64_t> read;
  for (const Cbor_Value& item : cbor_items(v)) {
    // The first item carries a tag of its own in the bytes, so seeing the map kind here shows that
    // the iteration strips tags from the items as well as from the array.
    EXPECT_EQ(item.kind, Cbor_Kind::map);
    read.push_back(cbor_get_u64(item, "k"));
  }
  EXPECT_EQ(read, (std::vector<uint64_t>{1, 2}));
  // Numbers too large for 32 bits are held at the nearest limit. Cutting 2^40 down to its low 32
  // bits would give 0 instead.
  EXPECT_EQ(cbor_get_i32(map({{"n", cbor_i64(-(int64_t(1) << 40))}}), "n"), INT32_MIN);
  EXPECT_EQ(cbor_get_i32(map({{"n", cbor_u64(uint64_t(1) << 40)}}), "n"), INT32_MAX);
  Cbor_Value tagged = cbor_tag(9, map({{"a", cbor_u64(1)}}), &arena);
  // The edits reach the map inside the tag, and the tag itself stays: c9 is followed by a map with
  // only "b" left.
  cbor_map_set(&tagged, "b", cbor_u64(2), &arena);
  cbor_map_remove(&tagged, "a");
  EXPECT_EQ(encode(tagged), "c9a1616202");
}

TEST_F(Cbor_Test, BuildersReportExhaustedArena) {
  Arena tiny{};
  ASSERT_TRUE(arena_init(&tiny, 4096, 4096));
  // Twice the 4096 bytes the arena was given, so the copy cannot fit.
  std::string big(8192, 'x');
  Cbor_Value s = cbor_string(big, &tiny);
  EXPECT_EQ(s.kind, Cbor_Kind::text);
  // What comes back is an ordinary empty text, which looks like real data. Only the arena's
  // out_of_memory flag tells that something was lost, so it has to be checked before the tree is
  // used.
  EXPECT_EQ(s.string.length, 0);
  EXPECT_TRUE(tiny.out_of_memory) << "a writer must be able to tell the tree is incomplete";
  arena_destroy(&tiny);
}

TEST_F(Cbor_Test, EncoderRefusesAbsentValuesAndLeavesOutputAsItWas) {
  Cbor_Value items[] = {cbor_u64(1), Cbor_Value{}};
  // The byte already in the output shows that a refused encode neither clears it nor leaves a
  // partial array after it.
  std::vector<uint8_t> out = {0xAA};
  EXPECT_FALSE(cbor_encode(cbor_array(items, 2, &arena), &out));
  EXPECT_EQ(out, std::vector<uint8_t>{0xAA});
  // 25 lies in the range 24 to 31, which CBOR reserves, so there is no well-formed way to write
  // it.
  EXPECT_FALSE(cbor_encode(cbor_simple(25), &out));
}

TEST_F(Cbor_Test, HostileInputIsRefused) {
  // A count is checked against the bytes that remain before any items are read. 830102 promises
  // three items with two bytes left and is too_long. 8301820203 promises three with four bytes
  // left and passes that check, then the inner array uses up the input and the third item is
  // truncated.
  struct {
    const char* hex;
    Cbor_Decode_Error error;
  } cases[] = {
      {"", Cbor_Decode_Error::truncated},
      {"19", Cbor_Decode_Error::truncated},
      {"1a0000", Cbor_Decode_Error::truncated},
      {"83010203" "04", Cbor_Decode_Error::trailing_bytes},
      {"830102", Cbor_Decode_Error::too_long},
      {"8301820203", Cbor_Decode_Error::truncated},
      {"9bffffffffffffffff", Cbor_Decode_Error::too_long},
      {"9a40000000", Cbor_Decode_Error::too_long},
      {"bb7fffffffffffffff", Cbor_Decode_Error::too_long},
      {"a201", Cbor_Decode_Error::too_long},
      {"5bffffffffffffffff", Cbor_Decode_Error::too_long},
      {"7a40000000616263", Cbor_Decode_Error::too_long},
      {"1c", Cbor_Decode_Error::malformed},
      {"ff", Cbor_Decode_Error::malformed},
      {"1f", Cbor_Decode_Error::malformed},
      {"df00", Cbor_Decode_Error::malformed},
      {"f810", Cbor_Decode_Error::malformed},
      {"5f6161ff", Cbor_Decode_Error::malformed},   // text chunk in a byte string
      {"5f5f4101ffff", Cbor_Decode_Error::malformed},  // nested indefinite chunk
      {"5f4101", Cbor_Decode_Error::truncated},
      {"9f01", Cbor_Decode_Error::truncated},
      {"bf01ff", Cbor_Decode_Error::malformed},  // odd number of map items
  };
  for (auto& c : cases) {
    Cbor_Value v;
    EXPECT_EQ(decode(from_hex(c.hex), &v), c.error) << c.hex;
  }
}

TEST_F(Cbor_Test, NestingDepthIsLimited) {
  for (int depth : {64, 65, 100000}) {
    // 0x81 is the head of an array with one item, so depth of them nest that deep around the final
    // zero. 64 is the deepest accepted, and 100000 would threaten the stack of a recursive decoder
    // that had no limit.
    std::vector<uint8_t> bytes(depth, 0x81);
    bytes.push_back(0x00);
    Cbor_Value v;
    Cbor_Decode_Error e = decode(bytes, &v);
    EXPECT_EQ(e, depth <= 64 ? Cbor_Decode_Error::none : Cbor_Decode_Error::too_deep) << depth;
  }
  // A tag wraps one value and so counts as a level too; a chain of tags is no way round the depth
  // limit.
  std::vector<uint8_t> tags(1000, 0xC1);
  tags.push_back(0x00);
  Cbor_Value v;
  EXPECT_EQ(decode(tags, &v), Cbor_Decode_Error::too_deep);
}

TEST_F(Cbor_Test, EveryTruncationOfADocumentFailsCleanly) {
  Cbor_Entry inner[] = {cbor_entry("name", cbor_string("clip", &arena), &arena),
                        cbor_entry("speed", cbor_f32(1.25f), &arena)};
  Cbor_Value items[] = {cbor_map(inner, 2, &arena), cbor_i64(-300000), cbor_f64(0.1)};
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(cbor_encode(cbor_array(items, 3, &arena), &bytes));
  // Stops one byte short of the whole document. The outer array announces three items, so no
  // shorter prefix can be complete. The kind of error depends on where the cut falls, hence only
  // the check against none.
  for (size_t n = 0; n < bytes.size(); n++) {
    Cbor_Value v;
    EXPECT_NE(cbor_decode(bytes.data(), n, &arena, &v), Cbor_Decode_Error::none) << n;
  }
}

// Our own output decodes and re-encodes to the same bytes.
Cbor_Value random_tree(std::mt19937& rng, Arena* arena, int depth) {
  // Below depth 4 all nine kinds can come up; from depth 4 on only the seven without children, so
  // the recursion ends there. The containers are drawn with 0 to 5 children, which covers empty
  // ones as well.
  int kind = (int)(rng() % (depth > 3 ? 7 : 9));
  switch (kind) {
    case 0: return cbor_u64(rng() % 3 == 0 ? rng() : (uint64_t)rng() << 32 | rng());
    // The remainder is 0 to 99999, so the result runs from -1 down to -100000 and is never zero.
    case 1: return cbor_i64(-(int64_t)(rng() % 100000) - 1);
    case 2: return cbor_f32((float)(int)(rng() % 1000) / 8.0f);
    case 3: return cbor_f64((double)rng() / 7.0);
    case 4: return cbor_bool(rng() & 1);
    // The order in which the two arguments draw from rng is not fixed by the language, so the same
    // seed may give other trees on another toolchain. The tests using them rely only on
    // comparisons, not on particular trees.
    case 5: return cbor_string(std::string(rng() % 40, (char)('a' + rng() % 26)), arena);
    case 6: return cbor_null();
    case 7: {
      std::vector<Cbor_Value> v(rng() % 6);
      for (auto& x : v) x = random_tree(rng, arena, depth + 1);
      return cbor_array(v.data(), (int64_t)v.size(), arena);
    }
    default: {
      std::vector<Cbor_Entry> e(rng() % 6);
      for (size_t i = 0; i < e.size(); i++) {
        // The index makes the keys k0, k1 and so on, so no map holds a key twice.
        e[i] = cbor_entry(std::string("k").append(std::to_string(i)), random_tree(rng, arena, depth + 1), arena);
      }
      return cbor_map(e.data(), (int64_t)e.size(), arena);
    }
  }
}

TEST_F(Cbor_Test, OwnOutputRoundTripsByteForByte) {
  // A fixed seed makes a failing tree come up again on the next run of the same build.
  std::mt19937 rng(7);
  for (int i = 0; i < 300; i++) {
    std::vector<uint8_t> first, second;
    ASSERT_TRUE(cbor_encode(random_tree(rng, &arena, 0), &first));
    Cbor_Value decoded;
    ASSERT_EQ(decode(first, &decoded), Cbor_Decode_Error::none);
    ASSERT_TRUE(cbor_encode(decoded, &second));
    ASSERT_EQ(to_hex(first), to_hex(second));
  }
}

TEST_F(Cbor_Test, DecodedStringsDoNotReferToTheInput) {
  std::vector<uint8_t> bytes = from_hex("6449455446");
  Cbor_Value v;
  ASSERT_EQ(decode(bytes, &v), Cbor_Decode_Error::none);
  // Overwrites the input in place; a decoded text that still pointed into this buffer would now
  // read as zeros.
  bytes.assign(bytes.size(), 0);
  EXPECT_EQ(cbor_value_to_text(v), "IETF");
}

// Small items cost far more as nodes than as bytes; a caller's limit keeps a
// crafted input from taking memory out of proportion to its size.
TEST_F(Cbor_Test, DecodeMemoryStaysWithinTheCallersLimit) {
  constexpr size_t N = 100000;
  // Writes a head whose count follows in four bytes, highest byte first. For an array of 100000
  // items (0x186A0) that is 9A 00 01 86 A0.
  auto counted = [](uint8_t head, size_t count) {
    std::vector<uint8_t> b = {(uint8_t)(head | 26), (uint8_t)(count >> 24), (uint8_t)(count >> 16),
                              (uint8_t)(count >> 8), (uint8_t)count};
    return b;
  };
  auto repeat = [](std::vector<uint8_t> b, std::vector<uint8_t> item, size_t n) {
    for (size_t i = 0; i < n; i++) b.insert(b.end(), item.begin(), item.end());
    return b;
  };
  // This form announces no count, so the decoder cannot judge its size from the head and has to
  // notice the limit while items come in.
  std::vector<uint8_t> indefinite = repeat({0x9F}, {0x00}, N);
  indefinite.push_back(0xFF);
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"array of zeros", repeat(counted(0x80, N), {0x00}, N)},
      {"map of zero pairs", repeat(counted(0xA0, N / 2), {0x00, 0x00}, N / 2)},
      {"array of empty arrays", repeat(counted(0x80, N), {0x80}, N)},
      {"array of tagged zeros", repeat(counted(0x80, N / 4), {0xC0, 0xC0, 0xC0, 0x00}, N / 4)},
      {"indefinite array of zeros", indefinite},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cbor_Decode_Limits limits;
    limits.max_bytes = 8 * c.bytes.size();
    // Without the reset, the position checked below would include nodes from the case before.
    arena_reset(&arena);
    Cbor_Value v;
    EXPECT_EQ(cbor_decode(c.bytes.data(), c.bytes.size(), &arena, &v, limits), Cbor_Decode_Error::out_of_memory);
    EXPECT_LE(arena.position, limits.max_bytes);
    // A decode that fails halfway hands out no partial tree.
    EXPECT_EQ(v.kind, Cbor_Kind::absent);
    // Gives the unlimited decode the whole arena again, so the same bytes are shown to be valid
    // and only the limit refused them.
    arena_reset(&arena);
    EXPECT_EQ(decode(c.bytes, &v), Cbor_Decode_Error::none) << "without a limit only the arena bounds it";
  }
  // records of text keys and values fit a few bytes of tree per byte
  std::vector<Cbor_Value> records;
  for (int i = 0; i < 1000; i++) {
    records.push_back(map({{"handle", cbor_u64(0x100000000ull + (uint64_t)i)},
                           {"time_ns", cbor_i64(i * 40000000ll)},
                           {"value", cbor_f32(0.5f * (float)i)},
                           {"name", text("clip")}}));
  }
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(cbor_encode(cbor_array_of(records, &arena), &bytes));
  Cbor_Decode_Limits limits;
  limits.max_bytes = 8 * bytes.size();
  Cbor_Value v;
  // The arena still holds the last case's tree and these records, together more than max_bytes.
  // Success therefore means that the limit counts only what this decode adds.
  EXPECT_EQ(cbor_decode(bytes.data(), bytes.size(), &arena, &v, limits), Cbor_Decode_Error::none);
}

TEST_F(Cbor_Test, RecordKeysAreBorrowedAndEncodeLikeCopies) {
  // A borrowed text refers to the caller's characters, so they have to outlive the tree; string
  // literals do.
  EXPECT_EQ(encode(cbor_text_borrowed("name")), encode(text("name")));
  EXPECT_EQ(encode(cbor_text_borrowed("")), encode(text("")));
  size_t before = arena.position;
  Cbor_Record r{&arena, {}};
  r.u("a_rather_long_key_name", 1);
  r.t("another_rather_long_key", "v");
  Cbor_Value m = r.map();
  // The two keys are 22 and 23 characters long. Copying them would take at least 45 bytes, far
  // above the 16 left here for the value "v" and alignment.
  EXPECT_LE(arena.position - before, 2 * sizeof(Cbor_Entry) + 16) << "only the entries and the value are stored";
  EXPECT_EQ(encode(m), encode(map({{"a_rather_long_key_name", cbor_u64(1)}, {"another_rather_long_key", text("v")}})));
}

// A record built from a compact copy only when the encoder reaches it.
struct Point {
  int64_t x, y;
  // Makes build_point refuse this record, to test how a failure travels up through the encoder.
  bool fail;
};

// The scratch position on entry to the two latest builds, chosen by whether the build number is
// even or odd. Both globals are atomic because the parallel test calls the builder from several
// threads.
std::atomic<size_t> g_scratch_at_build[2];
std::atomic<int> g_builds;

bool build_point(const void* data, Arena* scratch, Cbor_Value* out) {
  const Point& p = *(const Point*)data;
  // Has to come before the record allocates anything, or the positions of two builds could not be
  // compared. The increment also gives concurrent calls different build numbers.
  g_scratch_at_build[g_builds++ % 2] = scratch->position;
  if (p.fail) return false;
  Cbor_Record r{scratch, {}};
  r.i("x", p.x);
  r.i("y", p.y);
  r.t("label", std::string(100, 'p'));  // a copy in the scratch, dropped after the write
  *out = r.map();
  return true;
}

TEST_F(Cbor_Test, DeferredValuesEncodeAsTheTreesTheyBuild) {
  Point points[] = {{1, -2, false}, {300, 70000, false}};
  Cbor_Value deferred[] = {cbor_deferred(build_point, &points[0], &arena), cbor_deferred(build_point, &points[1], &arena)};
  Cbor_Value plain[2];
  for (int i = 0; i < 2; i++) {
    plain[i] = map({{"x", cbor_i64(points[i].x)}, {"y", cbor_i64(points[i].y)}, {"label", text(std::string(100, 'p').c_str())}});
  }
  // Starts the numbering at 0, so the two builds of the next encode fill slots 0 and 1 in order
  // and the count below is exact.
  g_builds = 0;
  EXPECT_EQ(encode(cbor_array(deferred, 2, &arena)), encode(cbor_array(plain, 2, &arena)));
  // Two builds for two records: the encoder builds a record once, with no separate pass to measure
  // it.
  EXPECT_EQ(g_builds, 2);
  // Equal positions mean the first record's nodes and its 100-character label were released before
  // the second build began.
  EXPECT_EQ(g_scratch_at_build[0], g_scratch_at_build[1]) << "each record's nodes go once it is written";
  EXPECT_EQ(cbor_map_get(deferred[0], "x").kind, Cbor_Kind::absent) << "readers do not build";

  // inside a map, and a record that cannot be built fails the whole encode
  Cbor_Value wrapped = map({{"points", cbor_array(deferred, 2, &arena)}});
  std::vector<uint8_t> out = {0xAA};
  ASSERT_TRUE(cbor_encode(wrapped, &out));
  // The deferred value refers to the point instead of copying it, so a change made after wrapped
  // was put together still affects the next encode. The points must therefore outlive any encode
  // of the tree.
  points[1].fail = true;
  out = {0xAA};
  EXPECT_FALSE(cbor_encode(wrapped, &out));
  EXPECT_EQ(out, std::vector<uint8_t>{0xAA});
}

// Long arrays written in parts on several threads give the same bytes.
TEST_F(Cbor_Test, ParallelEncodingGivesTheSameBytes) {
  // Starts one thread for each task and joins them all before returning, so the parts are finished
  // when the encoder carries on.
  auto threads = [](void*, int64_t count, void (*task)(void*, int64_t), void* data) {
    std::vector<std::thread> t;
    for (int64_t i = 0; i < count; i++) t.emplace_back(task, data, i);
    for (auto& x : t) x.join();
  };
  // Outlives the single encodes, so buffers left from one count meet the next, larger one; stale
  // bytes in them would show up as a difference.
  std::vector<std::vector<uint8_t>> kept;
  const Cbor_Parallel parallel = {threads, nullptr, 100, nullptr};
  const Cbor_Parallel reusing = {threads, nullptr, 100, &kept};
  // Given its full size at once, because the deferred items keep pointers to its elements and
  // growing the vector would move them.
  std::vector<Point> points(1000);
  std::vector<Cbor_Value> items;
  std::mt19937 rng(3);
  for (size_t i = 0; i < points.size(); i++) {
    points[i] = {(int64_t)i * 977 - 5000, -(int64_t)i, false};
    // Two of three items are deferred and the third is a ready tree, so the parts mix both sorts
    // and differ in length.
    items.push_back(i % 3 ? cbor_deferred(build_point, &points[i], &arena) : random_tree(rng, &arena, 1));
  }
  // 99, 100 and 101 lie on both sides of the 100 set in the two Cbor_Parallel values, and 0 covers
  // the empty array.
  for (int64_t count : {0, 1, 99, 100, 101, 1000}) {
    SCOPED_TRACE(count);
    // The same array appears directly in the map and again inside another array, so long arrays
    // are met at two depths of one encode.
    Cbor_Value tree = map({{"head", cbor_u64(7)}, {"items", cbor_array(items.data(), count, &arena)},
                           {"nested", arr({cbor_array(items.data(), count, &arena)})}});
    std::vector<uint8_t> serial = {0xAA}, spread = {0xAA}, again = {0xAA};
    ASSERT_TRUE(cbor_encode(tree, &serial));
    ASSERT_TRUE(cbor_encode(tree, &spread, parallel));
    ASSERT_EQ(to_hex(serial), to_hex(spread));
    ASSERT_TRUE(cbor_encode(tree, &again, reusing));
    ASSERT_EQ(to_hex(serial), to_hex(again)) << "with the buffers of the encode before";
  }
  // 500 leaves a remainder of 2 when divided by 3, so item 500 is one of the deferred ones and its
  // builder does run. Item 501 would be a ready tree and would not fail.
  points[500].fail = true;
  std::vector<uint8_t> out = {0xAA};
  EXPECT_FALSE(cbor_encode(cbor_array(items.data(), 1000, &arena), &out, parallel));
  // A failure inside one part has to undo the whole output, just as it does without threads.
  EXPECT_EQ(out, std::vector<uint8_t>{0xAA});
}

}  // namespace

#pragma once
// Hex views of encoded bytes and an arena with small builders for hand-made
// CBOR trees, shared by the tests of the codec and of the records built on it.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/cbor/cbor.h"

inline std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back((uint8_t)std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

inline std::string to_hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

struct Cbor_Tree_Test : ::testing::Test {
  Arena arena{};
  void SetUp() override { ASSERT_TRUE(arena_init(&arena, 1ull << 30, 1 << 20)); }
  void TearDown() override { arena_destroy(&arena); }

  using KV = std::pair<const char*, Cbor_Value>;
  Cbor_Value map(std::initializer_list<KV> kv) {
    std::vector<Cbor_Entry> e;
    for (const KV& p : kv) e.push_back(cbor_entry(p.first, p.second, &arena));
    return cbor_map(e.data(), (int64_t)e.size(), &arena);
  }
  Cbor_Value arr(std::initializer_list<Cbor_Value> items) {
    return cbor_array(items.begin(), (int64_t)items.size(), &arena);
  }
  Cbor_Value text(const char* s) { return cbor_string(s, &arena); }
};

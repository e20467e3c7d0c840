#pragma once
// Persistent byte blocks addressed by a 32-bit id: widgets of the immediate-
// mode interface keep their state here from frame to frame (scroll positions,
// text editing state) without owning storage. Blocks live until the cache is
// destroyed; their address may change when a block grows.

#include <cstdint>
#include <unordered_map>

struct Memory_Cache_Block {
  uint8_t* data;
  int64_t length;
};

struct Memory_Cache {
  std::unordered_map<uint32_t, Memory_Cache_Block> blocks;
};

// The id's block, at least `length` bytes long; new bytes are zero. Returns
// nullptr only when the memory cannot be had.
uint8_t* memory_get(Memory_Cache* cache, uint32_t id, int64_t length);
void memory_cache_destroy(Memory_Cache* cache);

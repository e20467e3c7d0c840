/*
 * Keeps one zero-filled heap block per id, made on first request and grown in place of the old
 * one.
 */
#include "lib/cache/memory_cache.h"

#include <cstdlib>
#include <cstring>

uint8_t* memory_get(Memory_Cache* cache, uint32_t id, int64_t length) {
  if (length < 0) return nullptr;
  auto it = cache->blocks.find(id);
  if (it == cache->blocks.end()) {
    auto* data = (uint8_t*)std::calloc((size_t)(length ? length : 1), 1);
    if (!data) return nullptr;
    cache->blocks.emplace(id, Memory_Cache_Block{data, length});
    return data;
  }
  Memory_Cache_Block& b = it->second;
  if (b.length < length) {
    // The bytes already stored survive; on failure the old block stays valid and registered, so
    // the widget's state is not lost.
    auto* grown = (uint8_t*)std::realloc(b.data, (size_t)length);
    if (!grown) return nullptr;
    std::memset(grown + b.length, 0, (size_t)(length - b.length));
    b.data = grown;
    b.length = length;
  }
  return b.data;
}

void memory_cache_destroy(Memory_Cache* cache) {
  for (auto& [id, b] : cache->blocks) std::free(b.data);
  cache->blocks.clear();
}

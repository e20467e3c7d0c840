#pragma once
// Little-endian integers in byte buffers: the layout of our cache files.

#include <cstdint>
#include <vector>

// Appends the low `bytes` bytes of `v`, least significant first.
inline void bytes_put_le(std::vector<uint8_t>* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) out->push_back((uint8_t)(v >> (8 * i)));
}

// Reads `bytes` bytes at `p` as an unsigned little-endian integer.
inline uint64_t bytes_get_le(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v |= (uint64_t)p[i] << (8 * i);
  return v;
}

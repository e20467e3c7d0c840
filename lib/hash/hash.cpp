#include "lib/hash/hash.h"

#include <zlib.h>

uint32_t hash_crc32(const void* data, size_t size, uint32_t crc) {
  const auto* p = (const Bytef*)data;
  // zlib takes 32-bit lengths; feed larger inputs in pieces.
  while (size > 0) {
    uInt n = size > 0x40000000u ? 0x40000000u : (uInt)size;
    crc = (uint32_t)crc32(crc, p, n);
    p += n;
    size -= n;
  }
  return crc;
}

uint64_t hash_fnv1a64(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

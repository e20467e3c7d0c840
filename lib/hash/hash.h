#pragma once
// Checksums and hashes shared by several formats.

#include <cstddef>
#include <cstdint>
#include <string_view>

// CRC-32 (IEEE 802.3, as zlib's crc32): frames of the script server and of
// packet chunk files. `crc` continues a running checksum; start with 0.
uint32_t hash_crc32(const void* data, size_t size, uint32_t crc = 0);

// FNV-1a, 64 bits: the key of a media or font file is this hash of its path.
uint64_t hash_fnv1a64(std::string_view bytes);

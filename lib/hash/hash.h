#pragma once
// Checksums and hashes shared by several formats.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// CRC-32 (IEEE 802.3, as zlib's crc32): frames of the script server and of
// packet chunk files. `crc` continues a running checksum; start with 0.
uint32_t hash_crc32(const void* data, size_t size, uint32_t crc = 0);

// FNV-1a, 64 bits: the key of a media or font file is this hash of its path.
uint64_t hash_fnv1a64(std::string_view bytes);

// SHA-256, streamed: `hash_sha256_begin`, any number of updates, then
// `hash_sha256_end` (which also frees the state, as `hash_sha256_free` does
// for a hash abandoned early). OpenSSL's, which uses the processor's SHA
// instructions where it has them.
struct Hash_Sha256 {
  void* state;  // EVP_MD_CTX
};
bool hash_sha256_begin(Hash_Sha256* h);
void hash_sha256_update(Hash_Sha256* h, const void* data, size_t size);
// The digest as 64 lower-case hexadecimal characters; false when it failed.
bool hash_sha256_end(Hash_Sha256* h, char hex[65]);
void hash_sha256_free(Hash_Sha256* h);
// The digest of `bytes` in lower-case hexadecimal; empty when it failed.
std::string hash_sha256_hex(std::string_view bytes);

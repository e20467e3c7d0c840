/*
 * Computes CRC-32 through zlib, FNV-1a in a plain loop and SHA-256 through OpenSSL's EVP calls.
 * The streamed SHA-256 keeps its success in the `state` pointer: null after a failure, which later
 * updates skip and the end reports, so checking the last result is enough.
 */
#include "lib/hash/hash.h"

#include <openssl/evp.h>
#include <zlib.h>

uint32_t hash_crc32(const void* data, size_t size, uint32_t crc) {
  const auto* p = (const Bytef*)data;
  // zlib takes 32-bit lengths; feed larger inputs in pieces.
  while (size > 0) {
    // The running `crc` joins the pieces: 2.5 GiB goes in as 1, 1 and 0.5 GiB.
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

bool hash_sha256_begin(Hash_Sha256* h) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    ctx = nullptr;
  }
  h->state = ctx;
  return ctx != nullptr;
}

void hash_sha256_update(Hash_Sha256* h, const void* data, size_t size) {
  // A failed update leaves no state, so the end reports the failure.
  if (h->state && size > 0 && EVP_DigestUpdate((EVP_MD_CTX*)h->state, data, size) != 1) hash_sha256_free(h);
}

bool hash_sha256_end(Hash_Sha256* h, char hex[65]) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  bool ok = h->state && EVP_DigestFinal_ex((EVP_MD_CTX*)h->state, digest, &length) == 1 && length == 32;
  // Freed on success and failure alike; a second end then finds null and returns false.
  hash_sha256_free(h);
  static const char digits[] = "0123456789abcdef";
  for (unsigned int i = 0; i < 32; i++) {
    // After a failure `digest` may be unset, so zeros are written without reading it. The high
    // nibble comes first: 0xAF gives "af".
    hex[2 * i] = ok ? digits[digest[i] >> 4] : '0';
    hex[2 * i + 1] = ok ? digits[digest[i] & 15] : '0';
  }
  hex[64] = 0;
  return ok;
}

void hash_sha256_free(Hash_Sha256* h) {
  EVP_MD_CTX_free((EVP_MD_CTX*)h->state);
  h->state = nullptr;
}

std::string hash_sha256_hex(std::string_view bytes) {
  Hash_Sha256 h;
  char hex[65];
  if (!hash_sha256_begin(&h)) return {};
  hash_sha256_update(&h, bytes.data(), bytes.size());
  return hash_sha256_end(&h, hex) ? std::string(hex, 64) : std::string();
}

/*
 * Writes compute shaders into one byte pack and reads such a pack back without copying. Building
 * appends little-endian counts, padded names and code to a vector; parsing walks the same layout
 * with one offset and checks a length before touching the bytes it covers. Parsed blobs borrow the
 * input, so it must outlive them.
 */
#include <cstring>

#include "src/dynamic/graphics/vulkan_shaders.h"

static void _put_u32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; i++) out->push_back((uint8_t)(v >> (8 * i)));
}

std::vector<uint8_t> vulkan_shader_pack_build(const Vulkan_Shader_Blob* blobs, int64_t count) {
  std::vector<uint8_t> out = {'T', 'S', 'P', 'V'};
  _put_u32(&out, (uint32_t)count);
  for (int64_t i = 0; i < count; i++) {
    size_t name_length = strlen(blobs[i].name);
    // A 16-character name takes 20 bytes with four NULs, and a 5-character name takes 8 with
    // three.
    size_t padded = (name_length + 4) / 4 * 4;  // closing NULs keep the code 4-byte aligned
    _put_u32(&out, (uint32_t)padded);
    out.insert(out.end(), blobs[i].name, blobs[i].name + name_length);
    out.insert(out.end(), padded - name_length, 0);
    // The size is written as given, and the parser rejects code whose length is zero or not a
    // multiple of 4.
    _put_u32(&out, (uint32_t)blobs[i].size);
    out.insert(out.end(), blobs[i].bytes, blobs[i].bytes + blobs[i].size);
  }
  return out;
}

static bool _get_u32(const uint8_t* bytes, size_t size, size_t* at, uint32_t* v) {
  // Subtracting avoids the overflow that adding to the offset could cause, but it relies on the
  // offset not exceeding size.
  if (size - *at < 4) return false;
  *v = (uint32_t)bytes[*at] | (uint32_t)bytes[*at + 1] << 8 | (uint32_t)bytes[*at + 2] << 16 |
       (uint32_t)bytes[*at + 3] << 24;
  *at += 4;
  return true;
}

bool vulkan_shader_pack_parse(const uint8_t* bytes, size_t size, std::vector<Vulkan_Shader_Blob>* out) {
  out->clear();
  size_t at = 4;
  uint32_t count = 0;
  if (size < 8 || memcmp(bytes, "TSPV", 4) != 0 || !_get_u32(bytes, size, &at, &count)) return false;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t name_length = 0, code_length = 0;
    // The order matters: the length tests must pass before the first and last name bytes are read.
    // The final NUL lets the name be used in place as a C string.
    if (!_get_u32(bytes, size, &at, &name_length) || name_length < 4 || name_length % 4 != 0 ||
        size - at < name_length || bytes[at] == 0 || bytes[at + name_length - 1] != 0) {
      out->clear();
      return false;
    }
    const char* name = (const char*)bytes + at;
    at += name_length;
    // SPIR-V words are read in place, so the code must start 4-byte aligned.
    if (!_get_u32(bytes, size, &at, &code_length) || code_length == 0 || code_length % 4 != 0 ||
        size - at < code_length || ((uintptr_t)(bytes + at) & 3) != 0) {
      out->clear();
      return false;
    }
    out->push_back({name, bytes + at, code_length});
    at += code_length;
  }
  // Bytes left over after the last entry make the whole pack malformed.
  if (at != size) out->clear();
  return at == size;
}

#pragma once
// The compute shaders, compiled to SPIR-V when the program is built, and the
// pack format that lets a debug build replace them while it runs.

#include <cstddef>
#include <cstdint>
#include <vector>

struct Vulkan_Shader_Blob {
  const char* name;  // the entry's shader name, e.g. "cs_clear_texture"
  const unsigned char* bytes;
  size_t size;
};

extern const Vulkan_Shader_Blob vulkan_shader_blobs[];
extern const int64_t vulkan_shader_blob_count;

// "shaders.spv": the bytes "TSPV", a u32 entry count, then per entry a u32
// name length, the name padded with NULs to a multiple of 4 (at least one),
// a u32 code length (a multiple of 4) and the SPIR-V words; little-endian.
std::vector<uint8_t> vulkan_shader_pack_build(const Vulkan_Shader_Blob* blobs, int64_t count);
// The blobs point into `bytes`; false (and no blobs) for a malformed pack.
bool vulkan_shader_pack_parse(const uint8_t* bytes, size_t size, std::vector<Vulkan_Shader_Blob>* out);

#pragma once
// The compute shaders, compiled to SPIR-V when the program is built.

#include <cstddef>
#include <cstdint>

struct Vulkan_Shader_Blob {
  const char* name;  // the entry's shader name, e.g. "cs_clear_texture"
  const unsigned char* bytes;
  size_t size;
};

extern const Vulkan_Shader_Blob vulkan_shader_blobs[];
extern const int64_t vulkan_shader_blob_count;

#pragma once
// One large block of device memory that texture images are bound into at
// offsets handed out by the offset allocator, so steady-state texture churn
// makes no Vulkan memory allocation. An image that does not fit (heap full,
// incompatible memory type) gets its own dedicated memory instead.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <mutex>

#include "src/dynamic/graphics/vulkan_offset_buffer.h"

struct Vulkan_Placement_Heap {
  VkDevice device;
  VkDeviceMemory memory;
  uint32_t memory_type;
  uint64_t size;
  Offset_Allocator allocator;
  std::mutex mutex;  // every range allocation and release
  const GFX_Services* services;  // where its lines go; may be null
};

Offset_Allocator_Error vulkan_placement_heap_init(Vulkan_Placement_Heap* heap, VkDevice device,
                                                  const VkPhysicalDeviceMemoryProperties* properties,
                                                  uint32_t memory_type, uint64_t size,
                                                  const GFX_Services* services);
void vulkan_placement_heap_destroy(Vulkan_Placement_Heap* heap);

// Creates the image and binds it: inside the heap (valid lifetime) or, as a
// fallback, to dedicated memory returned in `standalone` (lifetime not valid).
// On failure `image` is VK_NULL_HANDLE.
Vulkan_Offset_Lifetime vulkan_placement_heap_alloc_image(
    Vulkan_Placement_Heap* heap, const VkPhysicalDeviceMemoryProperties* properties,
    const VkImageCreateInfo* info, VkImage* image, VkDeviceMemory* standalone);
void vulkan_placement_heap_release(Vulkan_Placement_Heap* heap, Vulkan_Offset_Lifetime* lifetime);

/*
 * Places images inside one large block of device memory, handing out ranges with the offset
 * allocator. An image that the block cannot take gets its own memory instead, so a caller has to
 * handle both kinds of result. Allocation and release share the allocator under the heap's mutex;
 * init and destroy take no lock, so they must not overlap with other use.
 */
#include "src/dynamic/graphics/vulkan_placement_heap.h"

Offset_Allocator_Error vulkan_placement_heap_init(Vulkan_Placement_Heap* heap, VkDevice device,
                                                  const VkPhysicalDeviceMemoryProperties* properties,
                                                  uint32_t memory_type, uint64_t size,
                                                  const GFX_Services* services) {
  // Sizes above UINT32_MAX are refused because a lifetime stores its offset and size in 32 bits.
  if (!heap || device == VK_NULL_HANDLE || memory_type >= properties->memoryTypeCount ||
      size > UINT32_MAX)
    return Offset_Allocator_Error::invalid_argument;
  Offset_Allocator_Error e = offset_allocator_init(&heap->allocator, size, 16384);
  if (e != Offset_Allocator_Error::none) return e;
  VkMemoryAllocateInfo alloc = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.allocationSize = size;
  alloc.memoryTypeIndex = memory_type;
  if (vkAllocateMemory(device, &alloc, nullptr, &heap->memory) != VK_SUCCESS) {
    // The allocator was set up first, so it is undone here and a failed init leaves no allocator
    // behind.
    offset_allocator_destroy(&heap->allocator);
    heap->allocator = {};
    return Offset_Allocator_Error::out_of_memory;
  }
  heap->device = device;
  heap->memory_type = memory_type;
  heap->size = size;
  heap->services = services;
  return Offset_Allocator_Error::none;
}

void vulkan_placement_heap_destroy(Vulkan_Placement_Heap* heap) {
  if (heap->memory) vkFreeMemory(heap->device, heap->memory, nullptr);
  heap->memory = VK_NULL_HANDLE;
  offset_allocator_destroy(&heap->allocator);
  heap->allocator = {};
}

// Has three outcomes. A valid lifetime means the image sits in the heap; an empty one with
// `*image` set means the caller owns the memory in `*standalone`; a null `*image` means failure.
// Callers must therefore test `*image`, not `valid`, to detect failure.
Vulkan_Offset_Lifetime vulkan_placement_heap_alloc_image(
    Vulkan_Placement_Heap* heap, const VkPhysicalDeviceMemoryProperties* properties,
    const VkImageCreateInfo* info, VkImage* image, VkDeviceMemory* standalone) {
  *image = VK_NULL_HANDLE;
  *standalone = VK_NULL_HANDLE;
  if (vkCreateImage(heap->device, info, nullptr, image) != VK_SUCCESS) {
    *image = VK_NULL_HANDLE;
    vulkan_log(heap->services, GFX_Log_Level::error, "image creation failed (%ux%u, format %d)",
               info->extent.width, info->extent.height, (int)info->format);
    return {};
  }
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(heap->device, *image, &req);
  // Bit i of `memoryTypeBits` allows memory type i, so a heap of type 3 needs the bit with value
  // 8.
  if (heap->memory && (req.memoryTypeBits & (1u << heap->memory_type))) {
    std::lock_guard<std::mutex> lock(heap->mutex);
    Vulkan_Offset_Lifetime lifetime;
    if (vulkan_offset_allocate_aligned(&heap->allocator, req.size, req.alignment, &lifetime)) {
      if (vkBindImageMemory(heap->device, *image, heap->memory, lifetime.byte_offset) == VK_SUCCESS)
        return lifetime;
      // The bind failed, so the range goes back and the image tries standalone memory below.
      if (!offset_allocator_free(&heap->allocator, lifetime.token.packed()))
        vulkan_fatal(heap->services, "offset_allocator_free(&heap->allocator, lifetime->token)");
    }
  }
  uint32_t type = vulkan_find_memory_type(properties, req.memoryTypeBits,
                                          VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  // Device-local memory is preferred, but any type that the image accepts will do.
  if (type == UINT32_MAX) type = vulkan_find_memory_type(properties, req.memoryTypeBits, 0);
  VkMemoryDedicatedAllocateInfo dedicated = {VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO};
  dedicated.image = *image;
  VkMemoryAllocateInfo alloc = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &dedicated};
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = type;
  if (type != UINT32_MAX && vkAllocateMemory(heap->device, &alloc, nullptr, standalone) == VK_SUCCESS &&
      vkBindImageMemory(heap->device, *image, *standalone, 0) == VK_SUCCESS) {
    vulkan_log(heap->services, GFX_Log_Level::warning,
               "texture heap allocation failed; allocated standalone fallback texture (%llu bytes)",
               (unsigned long long)req.size);
    return {};
  }
  vulkan_log(heap->services, GFX_Log_Level::error, "texture allocation failed (%llu bytes)",
             (unsigned long long)req.size);
  // Set when the allocation succeeded but the bind did not.
  if (*standalone) vkFreeMemory(heap->device, *standalone, nullptr);
  vkDestroyImage(heap->device, *image, nullptr);
  *image = VK_NULL_HANDLE;
  *standalone = VK_NULL_HANDLE;
  return {};
}

// Returns the range at once without looking at `last_use_submission_index`, so the GPU must
// already be done with it. Empty lifetimes, as standalone images have, are ignored, and clearing
// the lifetime makes a second call harmless.
void vulkan_placement_heap_release(Vulkan_Placement_Heap* heap, Vulkan_Offset_Lifetime* lifetime) {
  if (!lifetime->valid) return;
  std::lock_guard<std::mutex> lock(heap->mutex);
  if (!offset_allocator_free(&heap->allocator, lifetime->token.packed()))
    vulkan_fatal(heap->services, "offset_allocator_free(&heap->allocator, lifetime->token)");
  *lifetime = {};
}

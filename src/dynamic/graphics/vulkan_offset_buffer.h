#pragma once
// Host-visible Vulkan buffers that are mapped once and sub-allocated with the
// offset allocator: the persistent, upload-staging and readback pools. A range
// the GPU may still read is retired with the number of the submission that
// last used it and handed back only once that submission has completed.

#include <vulkan/vulkan.h>

#include <cstdint>

#include "lib/container/offset_allocator/offset_allocator.h"
#include "src/dynamic/graphics/graphics.h"

// One sub-allocation of a pool or of the placement heap.
struct Vulkan_Offset_Lifetime {
  Offset_Allocation token;
  uint32_t byte_offset;  // aligned start inside the pool
  uint32_t byte_size;    // the size asked for
  uint64_t last_use_submission_index;  // 0 = never used by the GPU
  bool valid;
};

struct Vulkan_Retired_Offset {
  Offset_Allocation token;
  uint64_t retire_after_submission_index;
};

// A mapped buffer with its memory and device address.
struct Vulkan_Host_Buffer {
  VkBuffer buffer;
  VkDeviceMemory memory;
  uint8_t* cpu;
  uint64_t gpu;
  uint64_t size;
};

struct Vulkan_Offset_Buffer {
  Vulkan_Host_Buffer host;
  uint32_t capacity;
  Offset_Allocator allocator;
  Vulkan_Retired_Offset* retired;  // one entry per possible allocation, so it cannot fill
  uint32_t retired_count;
  uint32_t retired_capacity;
  uint64_t completed_submission_index;
  const GFX_Services* services;  // where internal faults are reported; may be null
};

// One line of the backend's log, with the area "vulkan".
void vulkan_log(const GFX_Services* services, GFX_Log_Level level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Stops the program on an internal fault, naming the check that failed; the
// line goes to the log first, so it lands in the crash log.
[[noreturn]] void vulkan_fatal(const GFX_Services* services, const char* expression);

// UINT32_MAX when no memory type of `type_bits` has all of `required`.
uint32_t vulkan_find_memory_type(const VkPhysicalDeviceMemoryProperties* properties,
                                 uint32_t type_bits, VkMemoryPropertyFlags required);

bool vulkan_host_buffer_create(VkDevice device, const VkPhysicalDeviceMemoryProperties* properties,
                               uint64_t size, VkBufferUsageFlags usage, Vulkan_Host_Buffer* out);
void vulkan_host_buffer_destroy(VkDevice device, Vulkan_Host_Buffer* buffer);

// The allocator part alone (tests use it without a device).
Offset_Allocator_Error vulkan_offset_pool_init(Vulkan_Offset_Buffer* pool, uint32_t size,
                                               uint32_t max_allocations, const GFX_Services* services);
// The pool with its mapped buffer; `device` VK_NULL_HANDLE is refused.
Offset_Allocator_Error vulkan_offset_buffer_init(Vulkan_Offset_Buffer* pool, VkDevice device,
                                                 const VkPhysicalDeviceMemoryProperties* properties,
                                                 uint32_t size, uint32_t max_allocations,
                                                 const GFX_Services* services);
void vulkan_offset_buffer_destroy(Vulkan_Offset_Buffer* pool, VkDevice device);

bool vulkan_offset_allocate_aligned(Offset_Allocator* allocator, uint64_t size, uint64_t alignment,
                                    Vulkan_Offset_Lifetime* out);
void vulkan_offset_mark_used(Vulkan_Offset_Buffer* pool, Vulkan_Offset_Lifetime* lifetime,
                             uint64_t submission_index);
// Frees at once when the pool already knows the last use completed.
void vulkan_offset_buffer_retire(Vulkan_Offset_Buffer* pool, Vulkan_Offset_Lifetime* lifetime);
void vulkan_offset_buffer_release_unused(Vulkan_Offset_Buffer* pool,
                                         Vulkan_Offset_Lifetime* lifetime);
void vulkan_offset_buffer_collect(Vulkan_Offset_Buffer* pool, uint64_t completed);

/*
 * Sub-allocates ranges from one persistently mapped, host-coherent Vulkan buffer and delays their
 * reuse until the GPU has finished with them. A range is allocated, stamped with the submissions
 * that read it, then retired. Retiring frees it at once if its last submission is known to have
 * completed, else parks it in a list that the collect step empties as the completed index rises.
 * The bookkeeping needs no device, so a pool can also run without a Vulkan buffer. The pool
 * procedures take no lock, so calls on one pool must not overlap.
 */
#include "src/dynamic/graphics/vulkan_offset_buffer.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

void vulkan_log(const GFX_Services* services, GFX_Log_Level level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  gfx_logv(services, level, "vulkan", format, args);
  va_end(args);
}

// Does not return. Callers rely on that: the full-list check in retire, for instance, would
// otherwise go on to write past the array.
void vulkan_fatal(const GFX_Services* services, const char* expression) {
  vulkan_log(services, GFX_Log_Level::error, "internal fault: %s", expression);
  std::abort();
}

// Bit i of type_bits stands for memory type i. The first type holding all the required flags wins,
// extra flags being allowed; UINT32_MAX means none fits and must be checked before allocating.
uint32_t vulkan_find_memory_type(const VkPhysicalDeviceMemoryProperties* properties,
                                 uint32_t type_bits, VkMemoryPropertyFlags required) {
  for (uint32_t i = 0; i < properties->memoryTypeCount; i++) {
    if ((type_bits & (1u << i)) && (properties->memoryTypes[i].propertyFlags & required) == required)
      return i;
  }
  return UINT32_MAX;
}

// On success the memory stays mapped until the buffer is destroyed, so cpu and gpu name the same
// bytes for its whole life.
bool vulkan_host_buffer_create(VkDevice device, const VkPhysicalDeviceMemoryProperties* properties,
                               uint64_t size, VkBufferUsageFlags usage, Vulkan_Host_Buffer* out) {
  *out = {};
  VkBufferCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = size;
  info.usage = usage | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vkCreateBuffer(device, &info, nullptr, &out->buffer) != VK_SUCCESS) return false;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(device, out->buffer, &req);
  uint32_t type = vulkan_find_memory_type(
      properties, req.memoryTypeBits,
      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkMemoryAllocateFlagsInfo flags = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO};
  // Vulkan requires this flag on memory bound to a buffer whose device address is queried.
  flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
  VkMemoryAllocateInfo alloc = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &flags};
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = type;
  void* mapped = nullptr;
  // The type test comes first, so an invalid index never reaches vkAllocateMemory. A failure at
  // any step releases what the earlier steps made, as handles not yet created are still null.
  if (type == UINT32_MAX || vkAllocateMemory(device, &alloc, nullptr, &out->memory) != VK_SUCCESS ||
      vkBindBufferMemory(device, out->buffer, out->memory, 0) != VK_SUCCESS ||
      vkMapMemory(device, out->memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) {
    vulkan_host_buffer_destroy(device, out);
    return false;
  }
  VkBufferDeviceAddressInfo address = {VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
  address.buffer = out->buffer;
  out->gpu = vkGetBufferDeviceAddress(device, &address);
  out->cpu = (uint8_t*)mapped;
  out->size = size;
  return true;
}

void vulkan_host_buffer_destroy(VkDevice device, Vulkan_Host_Buffer* buffer) {
  if (buffer->buffer) vkDestroyBuffer(device, buffer->buffer, nullptr);
  if (buffer->memory) vkFreeMemory(device, buffer->memory, nullptr);  // unmaps too
  *buffer = {};
}

Offset_Allocator_Error vulkan_offset_pool_init(Vulkan_Offset_Buffer* pool, uint32_t size,
                                               uint32_t max_allocations, const GFX_Services* services) {
  if (!pool) return Offset_Allocator_Error::invalid_argument;
  *pool = {};
  Offset_Allocator_Error e = offset_allocator_init(&pool->allocator, size, max_allocations);
  if (e != Offset_Allocator_Error::none) return e;
  // A parked range keeps its allocation until it is collected, so one entry per possible
  // allocation is enough.
  pool->retired = (Vulkan_Retired_Offset*)std::calloc(max_allocations, sizeof(Vulkan_Retired_Offset));
  if (!pool->retired) {
    offset_allocator_destroy(&pool->allocator);
    *pool = {};
    return Offset_Allocator_Error::out_of_memory;
  }
  pool->retired_capacity = max_allocations;
  pool->capacity = size;
  pool->services = services;
  return Offset_Allocator_Error::none;
}

Offset_Allocator_Error vulkan_offset_buffer_init(Vulkan_Offset_Buffer* pool, VkDevice device,
                                                 const VkPhysicalDeviceMemoryProperties* properties,
                                                 uint32_t size, uint32_t max_allocations,
                                                 const GFX_Services* services) {
  if (!pool || device == VK_NULL_HANDLE) return Offset_Allocator_Error::invalid_argument;
  Offset_Allocator_Error e = vulkan_offset_pool_init(pool, size, max_allocations, services);
  if (e != Offset_Allocator_Error::none) return e;
  VkBufferUsageFlags usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                             VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (!vulkan_host_buffer_create(device, properties, size, usage, &pool->host)) {
    // The failed creation has already cleaned up its own Vulkan objects; the null device limits
    // this call to the processor-side state.
    vulkan_offset_buffer_destroy(pool, VK_NULL_HANDLE);
    return Offset_Allocator_Error::out_of_memory;
  }
  return Offset_Allocator_Error::none;
}

// Parked ranges are dropped without waiting, so the GPU must be done with the buffer by now.
void vulkan_offset_buffer_destroy(Vulkan_Offset_Buffer* pool, VkDevice device) {
  if (device) vulkan_host_buffer_destroy(device, &pool->host);
  std::free(pool->retired);
  offset_allocator_destroy(&pool->allocator);
  *pool = {};
}

bool vulkan_offset_allocate_aligned(Offset_Allocator* allocator, uint64_t size, uint64_t alignment,
                                    Vulkan_Offset_Lifetime* out) {
  *out = {};
  // The power-of-two test is needed by the rounding mask below, and the last test keeps the padded
  // size within 32 bits.
  if (!allocator || size == 0 || alignment == 0 || size > UINT32_MAX || alignment > UINT32_MAX ||
      (alignment & (alignment - 1)) != 0 || size > (1ull << 32) - alignment)
    return false;
  // Padding by alignment - 1 leaves room to round the start up. Size 100 at alignment 64 asks for
  // 163 bytes; a block at 70 then starts at 128 and ends at 228, inside the block's end at 233.
  uint64_t ask = size + alignment - 1;
  if (ask > UINT32_MAX) return false;
  Offset_Allocation block = offset_allocator_allocate(allocator, (uint32_t)ask);
  if (block.offset == OFFSET_ALLOCATOR_NONE) return false;
  uint64_t start = ((uint64_t)block.offset + alignment - 1) & ~(alignment - 1);
  if (start + size >= (1ull << 32)) {
    offset_allocator_free(allocator, block.packed());  // cannot fail: the block was just allocated
    return false;
  }
  // The token names the padded block and is what gets freed; byte_offset is the aligned start and
  // may lie past the block's own offset.
  out->token = block;
  out->byte_offset = (uint32_t)start;
  out->byte_size = (uint32_t)size;
  out->valid = true;
  return true;
}

void vulkan_offset_mark_used(Vulkan_Offset_Buffer* pool, Vulkan_Offset_Lifetime* lifetime,
                             uint64_t submission_index) {
  if (!lifetime->valid || submission_index == 0)
    vulkan_fatal(pool->services, "lifetime->valid && submission_index != 0");
  // Only ever raised, so marks arriving out of order cannot shorten the wait. Index 0 is refused
  // because it stands for a range never used.
  if (submission_index > lifetime->last_use_submission_index)
    lifetime->last_use_submission_index = submission_index;
}

void vulkan_offset_buffer_retire(Vulkan_Offset_Buffer* pool, Vulkan_Offset_Lifetime* lifetime) {
  if (!lifetime->valid) return;
  // The completed index is the one last passed to collect, so a range may be parked although its
  // submission has just finished.
  if (lifetime->last_use_submission_index > pool->completed_submission_index) {
    if (pool->retired_count >= pool->retired_capacity)
      vulkan_fatal(pool->services, "pool->retired_count < pool->retired_capacity");
    pool->retired[pool->retired_count++] = {lifetime->token, lifetime->last_use_submission_index};
  } else if (!offset_allocator_free(&pool->allocator, lifetime->token.packed())) {
    vulkan_fatal(pool->services, "offset_allocator_free(&pool->allocator, lifetime->token)");
  }
  *lifetime = {};
}

// For ranges no submission has read: they skip the retired list, and one that was marked used is a
// fatal error.
void vulkan_offset_buffer_release_unused(Vulkan_Offset_Buffer* pool,
                                         Vulkan_Offset_Lifetime* lifetime) {
  if (!lifetime->valid) return;
  if (lifetime->last_use_submission_index != 0 ||
      !offset_allocator_free(&pool->allocator, lifetime->token.packed()))
    vulkan_fatal(pool->services, "lifetime->last_use_submission_index == 0 && "
                                 "offset_allocator_free(&pool->allocator, lifetime->token)");
  *lifetime = {};
}

void vulkan_offset_buffer_collect(Vulkan_Offset_Buffer* pool, uint64_t completed) {
  // A late call with a lower index must not move the pool's progress backwards.
  if (completed > pool->completed_submission_index) pool->completed_submission_index = completed;
  uint32_t i = 0;
  while (i < pool->retired_count) {
    Vulkan_Retired_Offset& entry = pool->retired[i];
    if (entry.retire_after_submission_index > pool->completed_submission_index) {
      i++;
      continue;
    }
    if (!offset_allocator_free(&pool->allocator, entry.token.packed()))
      vulkan_fatal(pool->services, "offset_allocator_free(&pool->allocator, entry.token)");
    // The last entry fills the gap and i stays put, so the moved entry is tested next. With
    // entries waiting for 5, 9 and 7 and 7 completed, 5 is freed and 7 takes its place, then 7 is
    // freed and 9 moves in and stays.
    pool->retired_count--;
    entry = pool->retired[pool->retired_count];
    pool->retired[pool->retired_count] = {};
  }
}

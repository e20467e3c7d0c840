// The Vulkan backend. Every image stays in the general layout after its
// first use and passes are separated by full memory barriers, so no per-
// resource hazard tracking is needed. Each frame is one submission that
// signals a timeline semaphore with its number; a completion thread waits on
// it and does what the finished submission allows (deferred releases,
// readback flags, the slot's wait word). Uploads and synchronous copies use a
// second timeline on the same queue.
#include "src/dynamic/graphics/vulkan.h"

#include <SDL2/SDL_vulkan.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "src/dynamic/graphics/vulkan_internal.h"
#include "src/dynamic/graphics/vulkan_shaders.h"

static GFX_Context_Vulkan* _vk(GFX_Context* gfx) {
  if (!gfx || gfx->impl.tag != GFX_Platform_Backends::vulkan) return nullptr;
  return gfx->impl.vulkan_context;
}

const GFX_Texture_Desc* gfx_zero_desc();

// ---- formats

struct Vulkan_Format_Info {
  VkFormat plane0;
  VkFormat plane1;  // chroma of two-plane formats
  int64_t plane1_bytes;
};

static Vulkan_Format_Info vulkan_format(GFX_Pixel_Format format) {
  switch (format) {
    case GFX_Pixel_Format::RGBA32F: return {VK_FORMAT_R32G32B32A32_SFLOAT, {}, 0};
    case GFX_Pixel_Format::RGBA16F: return {VK_FORMAT_R16G16B16A16_SFLOAT, {}, 0};
    case GFX_Pixel_Format::RGBA8_UNORM: return {VK_FORMAT_R8G8B8A8_UNORM, {}, 0};
    case GFX_Pixel_Format::RGBA8_UNORM_SRGB: return {VK_FORMAT_R8G8B8A8_SRGB, {}, 0};
    case GFX_Pixel_Format::RGBA16_UNORM: return {VK_FORMAT_R16G16B16A16_UNORM, {}, 0};
    case GFX_Pixel_Format::R8_UNORM: return {VK_FORMAT_R8_UNORM, {}, 0};
    case GFX_Pixel_Format::R16_UNORM: return {VK_FORMAT_R16_UNORM, {}, 0};
    case GFX_Pixel_Format::RG8_UNORM: return {VK_FORMAT_R8G8_UNORM, {}, 0};
    case GFX_Pixel_Format::NV12: return {VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8_UNORM, 2};
    case GFX_Pixel_Format::P010:
    case GFX_Pixel_Format::P016: return {VK_FORMAT_R16_UNORM, VK_FORMAT_R16G16_UNORM, 4};
    case GFX_Pixel_Format::R24G8: return {VK_FORMAT_D24_UNORM_S8_UINT, {}, 0};
    case GFX_Pixel_Format::R16_UINT: return {VK_FORMAT_R16_UINT, {}, 0};
    case GFX_Pixel_Format::R32_UINT: return {VK_FORMAT_R32_UINT, {}, 0};
    default: return {VK_FORMAT_UNDEFINED, {}, 0};
  }
}

static bool _is_depth(VkFormat f) { return f == VK_FORMAT_D24_UNORM_S8_UINT; }

static VkImageAspectFlags _aspect(VkFormat f) {
  return _is_depth(f) ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT
                      : VK_IMAGE_ASPECT_COLOR_BIT;
}

static int64_t _align(int64_t v, int64_t a) { return (v + a - 1) / a * a; }

// ---- command helpers

void vulkan_full_barrier(VkCommandBuffer cmd) {
  VkMemoryBarrier2 barrier = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_HOST_BIT;
  barrier.dstAccessMask =
      VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT | VK_ACCESS_2_HOST_READ_BIT;
  VkDependencyInfo dep = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.memoryBarrierCount = 1;
  dep.pMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(cmd, &dep);
}

static void _image_barrier(VkCommandBuffer cmd, VkImage image, VkImageAspectFlags aspect,
                           VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier2 barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.oldLayout = from;
  barrier.newLayout = to;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {aspect, 0, 1, 0, 1};
  VkDependencyInfo dep = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(cmd, &dep);
}

static VkResult _queue_submit(GFX_Context_Vulkan* vk, const VkSubmitInfo2* submit) {
  std::lock_guard<std::mutex> lock(vk->queue_mutex);
  return vkQueueSubmit2(vk->queue, 1, submit, VK_NULL_HANDLE);
}

static uint64_t _semaphore_value(GFX_Context_Vulkan* vk, VkSemaphore semaphore) {
  uint64_t value = 0;
  if (vkGetSemaphoreCounterValue(vk->device, semaphore, &value) != VK_SUCCESS) return 0;
  return value;
}

static void _semaphore_wait(GFX_Context_Vulkan* vk, VkSemaphore semaphore, uint64_t value) {
  VkSemaphoreWaitInfo wait = {VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  wait.semaphoreCount = 1;
  wait.pSemaphores = &semaphore;
  wait.pValues = &value;
  for (;;) {
    VkResult r = vkWaitSemaphores(vk->device, &wait, 1000000000ull);
    if (r == VK_SUCCESS) return;
    if (r != VK_TIMEOUT) {
      gfx_log(GFX_Log_Level::error, "[vulkan] waiting for the GPU failed (%d)", (int)r);
      return;
    }
  }
}

// Starts a command buffer of the upload queue: staging copies, first layout
// transitions and synchronous copies. Called with texture_uploads.mutex held.
static VkCommandBuffer _upload_begin(GFX_Context_Vulkan* vk) {
  Vulkan_Texture_Uploads* u = &vk->texture_uploads;
  uint64_t next = u->submission_index + 1;
  int i = (int)(next % VULKAN_UPLOAD_COMMANDS);
  if (u->command_values[i]) _semaphore_wait(vk, u->timeline, u->command_values[i]);
  VkCommandBuffer cmd = u->commands[i];
  vkResetCommandBuffer(cmd, 0);
  VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cmd, &begin);
  for (const auto& [image, aspect] : u->pending_layout)
    _image_barrier(cmd, image, aspect, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
  u->pending_layout.clear();
  return cmd;
}

// Submits the upload command buffer; returns its timeline value (0 on failure).
static uint64_t _upload_end(GFX_Context_Vulkan* vk, VkCommandBuffer cmd) {
  Vulkan_Texture_Uploads* u = &vk->texture_uploads;
  vulkan_full_barrier(cmd);
  vkEndCommandBuffer(cmd);
  uint64_t value = ++u->submission_index;
  u->command_values[value % VULKAN_UPLOAD_COMMANDS] = value;
  VkCommandBufferSubmitInfo cmd_info = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
  cmd_info.commandBuffer = cmd;
  VkSemaphoreSubmitInfo signal = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
  signal.semaphore = u->timeline;
  signal.value = value;
  signal.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  VkSubmitInfo2 submit = {VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  submit.commandBufferInfoCount = 1;
  submit.pCommandBufferInfos = &cmd_info;
  submit.signalSemaphoreInfoCount = 1;
  submit.pSignalSemaphoreInfos = &signal;
  if (_queue_submit(vk, &submit) != VK_SUCCESS) {
    gfx_log(GFX_Log_Level::error, "[vulkan] upload submission failed");
    // keep the timeline consistent so later waits on this value return
    VkSemaphoreSignalInfo host = {VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
    host.semaphore = u->timeline;
    host.value = value;
    vkSignalSemaphore(vk->device, &host);
    return 0;
  }
  return value;
}

static void _upload_collect(GFX_Context_Vulkan* vk) {
  Vulkan_Texture_Uploads* u = &vk->texture_uploads;
  uint64_t done = _semaphore_value(vk, u->timeline);
  vulkan_offset_buffer_collect(&u->pool, done);
  for (size_t i = 0; i < u->standalone.size();) {
    if (u->standalone[i].second <= done) {
      vulkan_host_buffer_destroy(vk->device, &u->standalone[i].first);
      u->standalone[i] = u->standalone.back();
      u->standalone.pop_back();
    } else {
      i++;
    }
  }
}

// Moves images created since the last submission out of their undefined
// layout, so the frame that follows may use them.
static void _flush_pending_layouts(GFX_Context_Vulkan* vk) {
  std::lock_guard<std::mutex> lock(vk->texture_uploads.mutex);
  if (vk->texture_uploads.pending_layout.empty()) return;
  _upload_end(vk, _upload_begin(vk));
}

// ---- texture table

Vulkan_Texture* vulkan_texture_get(GFX_Context_Vulkan* vk, GFX_Texture handle) {
  return lf_get(&vk->textures, handle);
}

bool vulkan_arena_alloc(Vulkan_Arena* arena, int64_t size, int64_t alignment, Vulkan_Arena_Allocation* out) {
  *out = {};
  if (size < 0 || alignment < 1) return false;
  int64_t start = _align(arena->offset, alignment);
  if (arena->capacity < start || arena->capacity - start < size) return false;
  arena->offset = start + size;
  if (arena->offset > arena->peak) arena->peak = arena->offset;
  *out = {arena->buffer.buffer, arena->buffer.gpu + (uint64_t)start, arena->buffer.cpu + start, start, size};
  return true;
}

static void _destroy_release(GFX_Context_Vulkan* vk, Vulkan_Deferred_Release* r) {
  if (r->view) vkDestroyImageView(vk->device, r->view, nullptr);
  if (r->view2) vkDestroyImageView(vk->device, r->view2, nullptr);
  if (r->image) vkDestroyImage(vk->device, r->image, nullptr);
  if (r->image2) vkDestroyImage(vk->device, r->image2, nullptr);
  if (r->memory) vkFreeMemory(vk->device, r->memory, nullptr);
  if (r->memory2) vkFreeMemory(vk->device, r->memory2, nullptr);
  vulkan_placement_heap_release(&vk->texture_heap, &r->allocation);
  vulkan_placement_heap_release(&vk->texture_heap, &r->allocation2);
}

static void _retire_texture(GFX_Context_Vulkan* vk, Vulkan_Deferred_Release release) {
  std::lock_guard<std::mutex> lock(vk->deferred_release_mutex);
  release.retire_after_submission_index = vk->texture_retirement_submission_index;
  vk->deferred_release.push_back(release);
}

// Frees the slot at once; its GPU objects wait for the submission stamped on
// them. A stale or repeated handle changes nothing.
static void _texture_destroy(GFX_Context_Vulkan* vk, GFX_Texture handle) {
  Vulkan_Texture* rec = vulkan_texture_get(vk, handle);
  if (!rec) return;
  Vulkan_Texture copy = *rec;
  if (copy.handle != handle || !lf_free(&vk->textures, handle)) return;
  {
    std::lock_guard<std::mutex> lock(vk->texture_uploads.mutex);
    if (copy.image) vk->texture_uploads.pending_layout.erase(copy.image);
    if (copy.image2) vk->texture_uploads.pending_layout.erase(copy.image2);
  }
  Vulkan_Deferred_Release r = {};
  r.image = copy.image;
  r.image2 = copy.image2;
  r.view = copy.view;
  r.view2 = copy.view2;
  r.memory = copy.memory;
  r.memory2 = copy.memory2;
  r.allocation = copy.allocation;
  r.allocation2 = copy.allocation2;
  if (r.image || r.image2) _retire_texture(vk, r);
}

// ---- uploads

struct Vulkan_Upload_Plane {
  VkImage image;
  uint32_t width;  // texels per row of the image
  int64_t bytes_per_texel;
  const uint8_t* data;
  int64_t data_size;
  int64_t src_pitch;
  int64_t row_bytes;
  int64_t rows;
};

static bool _upload_texture_planes(GFX_Context_Vulkan* vk, const Vulkan_Upload_Plane* planes,
                                   int count) {
  if (count < 1 || count > 2) return false;
  int64_t offsets[2] = {}, pitches[2] = {}, total = 0;
  for (int i = 0; i < count; i++) {
    const Vulkan_Upload_Plane& p = planes[i];
    if (!p.image || !p.data || p.row_bytes < 1 || p.src_pitch < p.row_bytes || p.rows < 1 ||
        p.data_size < p.row_bytes + (p.rows - 1) * p.src_pitch)
      return false;
    pitches[i] = _align(p.row_bytes, 256);
    offsets[i] = total;
    total += pitches[i] * p.rows;
  }
  Vulkan_Texture_Uploads* u = &vk->texture_uploads;
  std::lock_guard<std::mutex> lock(u->mutex);
  _upload_collect(vk);
  Vulkan_Offset_Lifetime range = {};
  Vulkan_Host_Buffer standalone = {};
  uint8_t* staging = nullptr;
  VkBuffer buffer = VK_NULL_HANDLE;
  int64_t base = 0;
  if (total + 255 > (int64_t)u->pool.capacity) {
    if (!vulkan_host_buffer_create(vk->device, &vk->memory_properties, (uint64_t)total,
                                   VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &standalone))
      return false;
    staging = standalone.cpu;
    buffer = standalone.buffer;
  } else {
    bool ok = vulkan_offset_allocate_aligned(&u->pool.allocator, (uint64_t)total, 256, &range);
    if (!ok && u->submission_index > 0) {
      // Every upload so far is done once the last one is.
      _semaphore_wait(vk, u->timeline, u->submission_index);
      vulkan_offset_buffer_collect(&u->pool, u->submission_index);
      ok = vulkan_offset_allocate_aligned(&u->pool.allocator, (uint64_t)total, 256, &range);
    }
    if (!ok) return false;
    base = range.byte_offset;
    staging = u->pool.host.cpu + base;
    buffer = u->pool.host.buffer;
  }
  for (int i = 0; i < count; i++) {
    const Vulkan_Upload_Plane& p = planes[i];
    for (int64_t row = 0; row < p.rows; row++)
      memcpy(staging + offsets[i] + row * pitches[i], p.data + row * p.src_pitch, (size_t)p.row_bytes);
  }
  VkCommandBuffer cmd = _upload_begin(vk);
  for (int i = 0; i < count; i++) {
    const Vulkan_Upload_Plane& p = planes[i];
    VkBufferImageCopy region = {};
    region.bufferOffset = (VkDeviceSize)(base + offsets[i]);
    region.bufferRowLength = (uint32_t)(pitches[i] / p.bytes_per_texel);
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {p.width, (uint32_t)p.rows, 1};
    vkCmdCopyBufferToImage(cmd, buffer, p.image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  }
  uint64_t value = _upload_end(vk, cmd);
  if (range.valid) {
    vulkan_offset_mark_used(&range, u->submission_index);
    vulkan_offset_buffer_retire(&u->pool, &range);
  } else {
    u->standalone.push_back({standalone, u->submission_index});
  }
  return value != 0;
}

static void _plane_sizes(const Vulkan_Texture* rec, uint32_t* w2, uint32_t* h2) {
  *w2 = (uint32_t)(rec->desc.size[0] + 1) / 2;
  *h2 = (uint32_t)(rec->desc.size[1] + 1) / 2;
}

// Plane 0 from `src` with `pitch`; a two-plane texture takes its chroma rows
// from the bytes after pitch x height.
static bool _upload_whole(GFX_Context_Vulkan* vk, const Vulkan_Texture* rec, const uint8_t* src,
                          int64_t size, int64_t pitch) {
  int64_t bpp = gfx_format_bytes_per_pixel(rec->desc.format);
  int64_t w = rec->desc.size[0], h = rec->desc.size[1];
  Vulkan_Upload_Plane planes[2] = {};
  planes[0] = {rec->image, (uint32_t)w, bpp, src, size, pitch, w * bpp, h};
  if (!gfx_format_is_two_plane(rec->desc.format)) return _upload_texture_planes(vk, planes, 1);
  if (pitch < 1 || size < pitch * h) return false;
  uint32_t w2, h2;
  _plane_sizes(rec, &w2, &h2);
  int64_t chroma_bpp = vulkan_format(rec->desc.format).plane1_bytes;
  planes[1] = {rec->image2, w2, chroma_bpp, src + pitch * h, size - pitch * h, pitch,
               (int64_t)w2 * chroma_bpp, (int64_t)h2};
  return _upload_texture_planes(vk, planes, 2);
}

// ---- texture slots

static bool _make_image(GFX_Context_Vulkan* vk, VkFormat format, uint32_t w, uint32_t h,
                        uint8_t flags, VkImage* image, VkImageView* view, VkDeviceMemory* memory,
                        Vulkan_Offset_Lifetime* allocation) {
  VkFormatProperties fp;
  vkGetPhysicalDeviceFormatProperties(vk->physical_device, format, &fp);
  VkFormatFeatureFlags features = fp.optimalTilingFeatures;
  VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if ((flags & GFX_HAS_SRV) && (features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT))
    usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if ((flags & GFX_HAS_UAV) && (features & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT))
    usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  if ((flags & GFX_HAS_RTV) && (features & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT))
    usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if ((flags & GFX_HAS_RTV) && (features & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT))
    usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  if (!(features & (VK_FORMAT_FEATURE_TRANSFER_DST_BIT))) {
    gfx_log(GFX_Log_Level::error, "[vulkan] the device has no optimal-tiling support for format %d",
            (int)format);
    return false;
  }
  VkImageCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {w, h, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  *allocation = vulkan_placement_heap_alloc_image(&vk->texture_heap, &vk->memory_properties, &info,
                                                  image, memory);
  if (!*image) return false;
  if (usage & (VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT)) {
    VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = *image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    vi.subresourceRange = {_aspect(format), 0, 1, 0, 1};
    if (vkCreateImageView(vk->device, &vi, nullptr, view) != VK_SUCCESS) *view = VK_NULL_HANDLE;
  }
  return true;
}

static GFX_Texture _vulkan_create_texture(GFX_Context* gfx, GFX_Texture_Desc desc,
                                          const uint8_t* data, int64_t data_size,
                                          const char* debug_name) {
  GFX_Context_Vulkan* vk = _vk(gfx);
  if (!vk || !vk->device) return GFX_TEXTURE_NONE;
  Vulkan_Format_Info fmt = vulkan_format(desc.format);
  int32_t max_side = (int32_t)vk->properties.limits.maxImageDimension2D;
  if (fmt.plane0 == VK_FORMAT_UNDEFINED || desc.size[0] < 1 || desc.size[1] < 1 ||
      desc.size[0] > max_side || desc.size[1] > max_side) {
    gfx_log(GFX_Log_Level::error, "[vulkan] invalid texture description (%dx%d, format %d)",
            desc.size[0], desc.size[1], (int)desc.format);
    return GFX_TEXTURE_NONE;
  }
  if (desc.flags & GFX_IS_HARDWARE_ACCELERATED) {
    // Hardware frames reach this backend as copied planes, never as mappings.
    gfx_log(GFX_Log_Level::error, "[vulkan] hardware-mapped textures are not supported");
    return GFX_TEXTURE_NONE;
  }
  GFX_Texture handle = lf_alloc(&vk->textures);
  if (handle == GFX_TEXTURE_NONE) {
    gfx_log(GFX_Log_Level::error, "Failed to allocate texture");
    return GFX_TEXTURE_NONE;
  }
  Vulkan_Texture* rec = vulkan_texture_get(vk, handle);
  *rec = {};
  rec->desc = desc;
  rec->handle = handle;
  if (debug_name) {
    size_t n = strnlen(debug_name, sizeof rec->debug_name);
    memcpy(rec->debug_name, debug_name, n);
    rec->debug_name_count = (int64_t)n;
  }
  bool ok = _make_image(vk, fmt.plane0, (uint32_t)desc.size[0], (uint32_t)desc.size[1], desc.flags,
                        &rec->image, &rec->view, &rec->memory, &rec->allocation);
  if (ok && debug_name && debug_name[0] && vk->set_object_name) {
    VkDebugUtilsObjectNameInfoEXT name = {VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
    name.objectType = VK_OBJECT_TYPE_IMAGE;
    name.objectHandle = (uint64_t)rec->image;
    name.pObjectName = debug_name;  // the full name, however long
    vk->set_object_name(vk->device, &name);
  }
  if (ok && fmt.plane1 != VK_FORMAT_UNDEFINED) {
    uint32_t w2, h2;
    _plane_sizes(rec, &w2, &h2);
    ok = _make_image(vk, fmt.plane1, w2, h2, desc.flags, &rec->image2, &rec->view2, &rec->memory2,
                     &rec->allocation2);
  }
  if (ok) {
    std::lock_guard<std::mutex> lock(vk->texture_uploads.mutex);
    vk->texture_uploads.pending_layout[rec->image] = _aspect(fmt.plane0);
    if (rec->image2) vk->texture_uploads.pending_layout[rec->image2] = _aspect(fmt.plane1);
  }
  if (ok && data && data_size > 0) {
    int64_t pitch = desc.size[0];
    if (gfx_format_is_two_plane(desc.format)) pitch = _align(pitch, 2);
    pitch *= gfx_format_bytes_per_pixel(desc.format);
    if (_is_depth(fmt.plane0) || !_upload_whole(vk, rec, data, data_size, pitch)) {
      gfx_log(GFX_Log_Level::error, "[vulkan] initial texture upload failed");
      ok = false;
    }
  }
  if (!ok) {
    _texture_destroy(vk, handle);
    return GFX_TEXTURE_NONE;
  }
  return handle;
}

static void _vulkan_release_texture(GFX_Context* gfx, GFX_Texture handle) {
  if (GFX_Context_Vulkan* vk = _vk(gfx)) _texture_destroy(vk, handle);
}

static const GFX_Texture_Desc* _vulkan_get_texture_desc(GFX_Context* gfx, GFX_Texture handle,
                                                        bool* ok) {
  GFX_Context_Vulkan* vk = _vk(gfx);
  Vulkan_Texture* rec = vk ? vulkan_texture_get(vk, handle) : nullptr;
  if (ok) *ok = rec != nullptr;
  return rec ? &rec->desc : gfx_zero_desc();
}

static void _vulkan_update_texture(GFX_Context* gfx, GFX_Texture texture, const uint8_t* src,
                                   int64_t src_size, int64_t src_pitch) {
  GFX_Context_Vulkan* vk = _vk(gfx);
  Vulkan_Texture* rec = vk ? vulkan_texture_get(vk, texture) : nullptr;
  if (!rec) return;
  if (!rec->image || _is_depth(vulkan_format(rec->desc.format).plane0) ||
      !_upload_whole(vk, rec, src, src_size, src_pitch))
    gfx_log(GFX_Log_Level::error, "[vulkan] texture upload failed");
}

static void _vulkan_update_texture_region(GFX_Context*, GFX_Texture, const uint8_t*, int64_t,
                                          int64_t, const int64_t[2], const int64_t[2]) {}

static void _vulkan_update_texture_nv12(GFX_Context* gfx, GFX_Texture handle, const uint8_t* y_src,
                                        int64_t y_size, int64_t y_pitch, const uint8_t* uv_src,
                                        int64_t uv_size, int64_t uv_pitch) {
  GFX_Context_Vulkan* vk = _vk(gfx);
  Vulkan_Texture* rec = vk ? vulkan_texture_get(vk, handle) : nullptr;
  if (!rec || !rec->image || !rec->image2) return;
  int64_t bpp = gfx_format_bytes_per_pixel(rec->desc.format);
  int64_t chroma_bpp = vulkan_format(rec->desc.format).plane1_bytes;
  uint32_t w2, h2;
  _plane_sizes(rec, &w2, &h2);
  Vulkan_Upload_Plane planes[2] = {
      {rec->image, (uint32_t)rec->desc.size[0], bpp, y_src, y_size, y_pitch,
       rec->desc.size[0] * bpp, rec->desc.size[1]},
      {rec->image2, w2, chroma_bpp, uv_src, uv_size, uv_pitch, (int64_t)w2 * chroma_bpp,
       (int64_t)h2},
  };
  if (!_upload_texture_planes(vk, planes, 2))
    gfx_log(GFX_Log_Level::error, "[vulkan] NV12 upload failed");
}

static void _vulkan_transfer_shared_texture(GFX_Context*, void*, GFX_Texture, void*,
                                            const uint32_t[2], int64_t) {}

// ---- synchronous copies

// Copies a region of an image into tightly packed rows and waits for it.
static bool _copy_image_sync(GFX_Context_Vulkan* vk, VkImage image, int32_t x, int32_t y,
                             uint32_t w, uint32_t h, int64_t bpp, uint8_t* destination) {
  Vulkan_Host_Buffer buffer;
  uint64_t size = (uint64_t)w * h * (uint64_t)bpp;
  if (!vulkan_host_buffer_create(vk->device, &vk->memory_properties, size,
                                 VK_BUFFER_USAGE_TRANSFER_DST_BIT, &buffer))
    return false;
  uint64_t value;
  {
    std::lock_guard<std::mutex> lock(vk->texture_uploads.mutex);
    VkCommandBuffer cmd = _upload_begin(vk);
    vulkan_full_barrier(cmd);
    VkBufferImageCopy region = {};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageOffset = {x, y, 0};
    region.imageExtent = {w, h, 1};
    vkCmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_GENERAL, buffer.buffer, 1, &region);
    value = _upload_end(vk, cmd);
  }
  if (value) {
    _semaphore_wait(vk, vk->texture_uploads.timeline, value);
    memcpy(destination, buffer.cpu, size);
  }
  vulkan_host_buffer_destroy(vk->device, &buffer);
  return value != 0;
}

bool gfx_vulkan_read_texture(GFX_Context* gfx, GFX_Texture texture, int plane, uint8_t* destination,
                             int64_t destination_size) {
  GFX_Context_Vulkan* vk = _vk(gfx);
  Vulkan_Texture* rec = vk ? vulkan_texture_get(vk, texture) : nullptr;
  if (!rec || plane < 0 || plane > 1) return false;
  VkImage image = plane == 0 ? rec->image : rec->image2;
  if (!image || _is_depth(vulkan_format(rec->desc.format).plane0)) return false;
  uint32_t w = (uint32_t)rec->desc.size[0], h = (uint32_t)rec->desc.size[1];
  int64_t bpp = gfx_format_bytes_per_pixel(rec->desc.format);
  if (plane == 1) {
    _plane_sizes(rec, &w, &h);
    bpp = vulkan_format(rec->desc.format).plane1_bytes;
  }
  if (destination_size < (int64_t)w * h * bpp) return false;
  return _copy_image_sync(vk, image, 0, 0, w, h, bpp, destination);
}

// ---- swapchains

static Vulkan_Swapchain* _swapchain_find(GFX_Context_Vulkan* vk, uint64_t window_handle) {
  for (int i = 0; i < vk->swapchain_count; i++)
    if (vk->swapchains[i].window_handle == window_handle) return &vk->swapchains[i];
  return nullptr;
}

static void _swapchain_release_images(GFX_Context_Vulkan* vk, Vulkan_Swapchain* sc) {
  for (uint32_t i = 0; i < sc->image_count; i++) {
    if (sc->present_ready[i]) vkDestroySemaphore(vk->device, sc->present_ready[i], nullptr);
    sc->present_ready[i] = VK_NULL_HANDLE;
    sc->images[i] = VK_NULL_HANDLE;
  }
  sc->image_count = 0;
}

static void _queue_idle(GFX_Context_Vulkan* vk) {
  std::lock_guard<std::mutex> lock(vk->queue_mutex);
  vkQueueWaitIdle(vk->queue);
}

// Builds (or rebuilds, after a resize or an out-of-date report) the window's
// swapchain at its current drawable size.
static bool _swapchain_build(GFX_Context_Vulkan* vk, Vulkan_Swapchain* sc) {
  int dw = 0, dh = 0;
  SDL_Vulkan_GetDrawableSize(sc->window, &dw, &dh);
  VkSurfaceCapabilitiesKHR caps;
  if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(vk->physical_device, sc->surface, &caps) != VK_SUCCESS)
    return false;
  VkExtent2D extent = caps.currentExtent;
  if (extent.width == UINT32_MAX) extent = {(uint32_t)dw, (uint32_t)dh};
  extent.width = std::max(caps.minImageExtent.width, std::min(caps.maxImageExtent.width, extent.width));
  extent.height =
      std::max(caps.minImageExtent.height, std::min(caps.maxImageExtent.height, extent.height));
  if (extent.width == 0 || extent.height == 0) return false;  // minimised
  uint32_t format_count = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(vk->physical_device, sc->surface, &format_count, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(format_count);
  vkGetPhysicalDeviceSurfaceFormatsKHR(vk->physical_device, sc->surface, &format_count,
                                       formats.data());
  if (formats.empty()) return false;
  VkSurfaceFormatKHR chosen = formats[0];
  for (const VkSurfaceFormatKHR& f : formats)
    if (f.format == VK_FORMAT_B8G8R8A8_UNORM || f.format == VK_FORMAT_R8G8B8A8_UNORM) {
      chosen = f;
      break;
    }
  uint32_t image_count = std::max(caps.minImageCount, 3u);
  if (caps.maxImageCount) image_count = std::min(image_count, caps.maxImageCount);
  image_count = std::min(image_count, (uint32_t)VULKAN_MAX_SWAPCHAIN_IMAGES);
  VkSwapchainCreateInfoKHR info = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  info.surface = sc->surface;
  info.minImageCount = image_count;
  info.imageFormat = chosen.format;
  info.imageColorSpace = chosen.colorSpace;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT)
    info.imageUsage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = caps.currentTransform;
  info.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                            ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                            : (VkCompositeAlphaFlagBitsKHR)(caps.supportedCompositeAlpha &
                                                            -caps.supportedCompositeAlpha);
  info.presentMode = VK_PRESENT_MODE_FIFO_KHR;  // always offered
  if (!vk->vsync) {
    uint32_t mode_count = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(vk->physical_device, sc->surface, &mode_count, nullptr);
    std::vector<VkPresentModeKHR> modes(mode_count);
    vkGetPhysicalDeviceSurfacePresentModesKHR(vk->physical_device, sc->surface, &mode_count, modes.data());
    for (VkPresentModeKHR wanted : {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}) {
      if (std::find(modes.begin(), modes.end(), wanted) != modes.end()) {
        info.presentMode = wanted;
        break;
      }
    }
  }
  info.clipped = VK_TRUE;
  info.oldSwapchain = sc->swapchain;
  _queue_idle(vk);
  VkSwapchainKHR swapchain;
  VkResult r = vkCreateSwapchainKHR(vk->device, &info, nullptr, &swapchain);
  if (sc->swapchain) vkDestroySwapchainKHR(vk->device, sc->swapchain, nullptr);
  sc->swapchain = VK_NULL_HANDLE;
  _swapchain_release_images(vk, sc);
  if (r != VK_SUCCESS) {
    gfx_log(GFX_Log_Level::error, "[vulkan] swapchain creation failed (%d)", (int)r);
    return false;
  }
  sc->swapchain = swapchain;
  sc->format = chosen.format;
  sc->extent = extent;
  sc->drawable_size[0] = dw;
  sc->drawable_size[1] = dh;
  uint32_t count = 0;
  vkGetSwapchainImagesKHR(vk->device, swapchain, &count, nullptr);
  count = std::min(count, (uint32_t)VULKAN_MAX_SWAPCHAIN_IMAGES);
  vkGetSwapchainImagesKHR(vk->device, swapchain, &count, sc->images);
  sc->image_count = count;
  VkSemaphoreCreateInfo si = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  for (uint32_t i = 0; i < count; i++) vkCreateSemaphore(vk->device, &si, nullptr, &sc->present_ready[i]);
  sc->needs_recreate = false;
  return true;
}

static void _vulkan_create_swapchain(GFX_Context* gfx, const GFX_Window* window) {
  GFX_Context_Vulkan* vk = _vk(gfx);
  if (!vk || !vk->device || !window || !window->sdl_window) return;
  if (!vk->has_swapchain_extension) {
    gfx_log(GFX_Log_Level::error, "[vulkan] the device cannot present to windows");
    return;
  }
  if (vk->swapchain_count >= VULKAN_MAX_SWAPCHAINS || _swapchain_find(vk, window->handle)) return;
  Vulkan_Swapchain sc = {};
  sc.window_handle = window->handle;
  sc.window = (SDL_Window*)window->sdl_window;
  if (!SDL_Vulkan_CreateSurface(sc.window, vk->instance, &sc.surface)) {
    gfx_log(GFX_Log_Level::error, "[vulkan] SDL_Vulkan_CreateSurface failed: %s", SDL_GetError());
    return;
  }
  VkBool32 supported = VK_FALSE;
  vkGetPhysicalDeviceSurfaceSupportKHR(vk->physical_device, vk->queue_family, sc.surface, &supported);
  if (!supported) {
    gfx_log(GFX_Log_Level::error, "[vulkan] the queue cannot present to this window");
    vkDestroySurfaceKHR(vk->instance, sc.surface, nullptr);
    return;
  }
  VkSemaphoreCreateInfo si = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  for (VkSemaphore& s : sc.acquired) vkCreateSemaphore(vk->device, &si, nullptr, &s);
  sc.needs_recreate = true;
  vk->swapchains[vk->swapchain_count++] = sc;
}

static void _vulkan_destroy_swapchain(GFX_Context* gfx, uint64_t window_handle) {
  GFX_Context_Vulkan* vk = _vk(gfx);
  if (!vk) return;
  Vulkan_Swapchain* sc = _swapchain_find(vk, window_handle);
  if (!sc) return;
  _texture_destroy(vk, sc->ui_cache_texture);
  _queue_idle(vk);
  _swapchain_release_images(vk, sc);
  if (sc->swapchain) vkDestroySwapchainKHR(vk->device, sc->swapchain, nullptr);
  for (VkSemaphore s : sc->acquired) vkDestroySemaphore(vk->device, s, nullptr);
  vkDestroySurfaceKHR(vk->instance, sc->surface, nullptr);
  int index = (int)(sc - vk->swapchains);
  for (int i = index; i + 1 < vk->swapchain_count; i++) vk->swapchains[i] = vk->swapchains[i + 1];
  vk->swapchains[--vk->swapchain_count] = {};
}

static void _vulkan_present(GFX_Context*, bool) {}

// ---- readback and capture

static bool _vulkan_readback_is_ready(GFX_Context*, GFX_Texture_Readback_Request* request) {
  if (!request || !request->internal) return false;
  return ((Vulkan_Readback*)request->internal)->is_ready.load(std::memory_order_acquire);
}

static bool _vulkan_finish_readback(GFX_Context*, GFX_Texture_Readback_Request* request,
                                    uint8_t* destination, int64_t destination_size) {
  if (!request || !request->internal) return false;
  Vulkan_Readback* rb = (Vulkan_Readback*)request->internal;
  if (!rb->is_ready.load(std::memory_order_acquire)) return false;
  if (!destination || destination_size < rb->row_bytes * rb->height) return false;
  for (int64_t row = 0; row < rb->height; row++)
    memcpy(destination + row * rb->row_bytes, rb->cpu + row * rb->row_pitch, (size_t)rb->row_bytes);
  request->internal = nullptr;
  rb->is_in_use.store(false, std::memory_order_release);
  return true;
}

static Vulkan_Texture* _window_image(GFX_Context_Vulkan* vk, uint64_t window_handle) {
  Vulkan_Swapchain* sc = _swapchain_find(vk, window_handle);
  return sc ? vulkan_texture_get(vk, sc->ui_cache_texture) : nullptr;
}

static bool _vulkan_read_pixel(GFX_Context* gfx, uint64_t window_handle, const int32_t pixel[2],
                               uint8_t color[4]) {
  memset(color, 0, 4);
  GFX_Context_Vulkan* vk = _vk(gfx);
  Vulkan_Texture* rec = vk ? _window_image(vk, window_handle) : nullptr;
  if (!rec || rec->desc.size[0] < 1 || rec->desc.size[1] < 1) return false;
  int32_t x = std::max(0, std::min(pixel[0], rec->desc.size[0] - 1));
  int32_t y = std::max(0, std::min(pixel[1], rec->desc.size[1] - 1));
  return _copy_image_sync(vk, rec->image, x, y, 1, 1, 4, color);  // the image is RGBA8
}

static uint8_t* _vulkan_capture_window(GFX_Context* gfx, uint64_t window_handle,
                                       GFX_Allocator allocator, int32_t size[2], bool* ok) {
  size[0] = size[1] = 0;
  *ok = false;
  GFX_Context_Vulkan* vk = _vk(gfx);
  Vulkan_Texture* rec = vk ? _window_image(vk, window_handle) : nullptr;
  if (!rec) return nullptr;
  size[0] = rec->desc.size[0];
  size[1] = rec->desc.size[1];
  if (size[0] < 1 || size[1] < 1) return nullptr;
  if (!allocator.alloc) allocator = gfx_default_allocator;
  int64_t bytes = (int64_t)size[0] * size[1] * 4;
  uint8_t* pixels = (uint8_t*)allocator.alloc(allocator.user, (size_t)bytes, 16);
  if (!pixels) return nullptr;
  if (!_copy_image_sync(vk, rec->image, 0, 0, (uint32_t)size[0], (uint32_t)size[1], 4, pixels)) {
    allocator.free(allocator.user, pixels);
    return nullptr;
  }
  *ok = true;
  return pixels;
}

// ---- shaders and pipelines

static void _pipeline_destroy(GFX_Context_Vulkan* vk, Vulkan_Pipeline* p) {
  if (p->pipeline) vkDestroyPipeline(vk->device, p->pipeline, nullptr);
  if (p->layout) vkDestroyPipelineLayout(vk->device, p->layout, nullptr);
  if (p->set_layout) vkDestroyDescriptorSetLayout(vk->device, p->set_layout, nullptr);
  *p = {};
}

static const Vulkan_Shader_Blob* _blob_find(const Vulkan_Shader_Blob* blobs, int64_t count,
                                            const char* name) {
  for (int64_t i = 0; i < count; i++)
    if (strcmp(blobs[i].name, name) == 0) return &blobs[i];
  return nullptr;
}

static bool _make_compute_pipeline(GFX_Context_Vulkan* vk, const Vulkan_Shader_Blob* blob,
                                   const VkDescriptorType* bindings, uint32_t binding_count,
                                   uint32_t push_size, const char* label, Vulkan_Pipeline* out) {
  *out = {};
  if (!blob) return false;
  VkDescriptorSetLayoutBinding b[4] = {};
  for (uint32_t i = 0; i < binding_count; i++) {
    b[i].binding = i;
    b[i].descriptorType = bindings[i];
    b[i].descriptorCount = 1;
    b[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  }
  VkDescriptorSetLayoutCreateInfo sl = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  sl.bindingCount = binding_count;
  sl.pBindings = b;
  VkPushConstantRange push = {VK_SHADER_STAGE_COMPUTE_BIT, 0, push_size};
  VkPipelineLayoutCreateInfo pl = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pl.setLayoutCount = 1;
  pl.pSetLayouts = &out->set_layout;
  pl.pushConstantRangeCount = 1;
  pl.pPushConstantRanges = &push;
  VkShaderModuleCreateInfo sm = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  sm.codeSize = blob->size;
  sm.pCode = (const uint32_t*)blob->bytes;
  VkShaderModule module = VK_NULL_HANDLE;
  VkResult r = vkCreateDescriptorSetLayout(vk->device, &sl, nullptr, &out->set_layout);
  if (r == VK_SUCCESS) r = vkCreatePipelineLayout(vk->device, &pl, nullptr, &out->layout);
  if (r == VK_SUCCESS) r = vkCreateShaderModule(vk->device, &sm, nullptr, &module);
  if (r == VK_SUCCESS) {
    VkComputePipelineCreateInfo ci = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    ci.stage.module = module;
    ci.stage.pName = "main";
    ci.layout = out->layout;
    r = vkCreateComputePipelines(vk->device, VK_NULL_HANDLE, 1, &ci, nullptr, &out->pipeline);
  }
  if (module) vkDestroyShaderModule(vk->device, module, nullptr);
  if (r != VK_SUCCESS) {
    gfx_log(GFX_Log_Level::error, "Failed to create %s pipeline: VkResult %d", label, (int)r);
    _pipeline_destroy(vk, out);
    return false;
  }
  return true;
}

void gfx_vulkan_load_shaders(GFX_Context* gfx, const Vulkan_Shader_Blob* blobs, int64_t count) {
  GFX_Context_Vulkan* vk = _vk(gfx);
  if (!vk || !vk->device) return;
  _queue_idle(vk);  // no submission may still use the old pipelines
  _pipeline_destroy(vk, &vk->compute_clear_texture_pipeline);
  _pipeline_destroy(vk, &vk->compute_nv12_convert_pipeline);
  _pipeline_destroy(vk, &vk->compute_p010_convert_pipeline);
  struct Entry {
    const char* name;
    const char* label;
    Vulkan_Pipeline* pipeline;
    VkDescriptorType bindings[2];
    uint32_t binding_count;
    uint32_t push_size;
  } entries[] = {
      {"cs_clear_texture", "clear texture", &vk->compute_clear_texture_pipeline,
       {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE}, 1, 32},
      {"cs_nv12_convert", "compute NV12 convert", &vk->compute_nv12_convert_pipeline,
       {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE}, 2, 8},
      {"cs_p010_convert", "compute P010 convert", &vk->compute_p010_convert_pipeline,
       {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE}, 2, 8},
  };
  for (Entry& e : entries) {
    const Vulkan_Shader_Blob* blob = _blob_find(blobs, count, e.name);
    if (!blob) {
      gfx_log(GFX_Log_Level::error, "Failed to find compute function '%s'", e.name);
      continue;
    }
    _make_compute_pipeline(vk, blob, e.bindings, e.binding_count, e.push_size, e.label, e.pipeline);
  }
  gfx->encoder_gpu_convert_nv12_supported = vk->compute_nv12_convert_pipeline.pipeline != VK_NULL_HANDLE;
  gfx->encoder_gpu_convert_p010_supported = vk->compute_p010_convert_pipeline.pipeline != VK_NULL_HANDLE;
  const char* yes = "supported";
  const char* no = "unsupported (falling back to CPU sws)";
  gfx_log(GFX_Log_Level::info, "[vulkan] encoder GPU convert: NV12 %s, P010 %s",
          gfx->encoder_gpu_convert_nv12_supported ? yes : no,
          gfx->encoder_gpu_convert_p010_supported ? yes : no);
  gfx_log(GFX_Log_Level::info, "Vulkan shaders loaded successfully");
}

bool gfx_vulkan_pipelines_ready(GFX_Context* gfx) {
  GFX_Context_Vulkan* vk = _vk(gfx);
  return vk && vk->compute_clear_texture_pipeline.pipeline && vk->compute_nv12_convert_pipeline.pipeline &&
         vk->compute_p010_convert_pipeline.pipeline;
}

// ---- frame

static VkDescriptorSet _descriptor_set(GFX_Context_Vulkan* vk, Vulkan_Pipeline* p) {
  VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  ai.descriptorPool = vk->frame->descriptor_pool;
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &p->set_layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (vkAllocateDescriptorSets(vk->device, &ai, &set) != VK_SUCCESS) return VK_NULL_HANDLE;
  return set;
}

static void _write_image(GFX_Context_Vulkan* vk, VkDescriptorSet set, uint32_t binding,
                         VkDescriptorType type, VkImageView view) {
  VkDescriptorImageInfo ii = {};
  ii.sampler = type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER ? vk->nearest_sampler : VK_NULL_HANDLE;
  ii.imageView = view;
  ii.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
  VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  w.dstSet = set;
  w.dstBinding = binding;
  w.descriptorCount = 1;
  w.descriptorType = type;
  w.pImageInfo = &ii;
  vkUpdateDescriptorSets(vk->device, 1, &w, 0, nullptr);
}

static bool _image_usage_has(GFX_Context_Vulkan* vk, const Vulkan_Texture* rec, VkFormatFeatureFlags f) {
  VkFormatProperties fp;
  vkGetPhysicalDeviceFormatProperties(vk->physical_device, vulkan_format(rec->desc.format).plane0, &fp);
  return (fp.optimalTilingFeatures & f) != 0;
}

static bool _clear_texture(GFX_Context_Vulkan* vk, VkCommandBuffer cmd, Vulkan_Texture* rec,
                           const float color[4]) {
  Vulkan_Pipeline* p = &vk->compute_clear_texture_pipeline;
  if (!p->pipeline || !rec->view || !(rec->desc.flags & GFX_HAS_UAV) ||
      !_image_usage_has(vk, rec, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT))
    return false;
  VkDescriptorSet set = _descriptor_set(vk, p);
  if (!set) return false;
  _write_image(vk, set, 0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, rec->view);
  struct {
    float color[4];
    int32_t size[2];
    int32_t pad[2];
  } root = {{color[0], color[1], color[2], color[3]}, {rec->desc.size[0], rec->desc.size[1]}, {}};
  vulkan_full_barrier(cmd);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->pipeline);
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->layout, 0, 1, &set, 0, nullptr);
  vkCmdPushConstants(cmd, p->layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof root, &root);
  vkCmdDispatch(cmd, (uint32_t)(rec->desc.size[0] + 7) / 8, (uint32_t)(rec->desc.size[1] + 7) / 8, 1);
  vulkan_full_barrier(cmd);
  return true;
}

// The compositor lands with its own module; until then a composition leaves
// its target as it is.
static void _vulkan_composite(GFX_Context_Vulkan*, VkCommandBuffer, const GFX_Composite_Request*) {}

static bool _convert_to_planar(GFX_Context_Vulkan* vk, VkCommandBuffer cmd,
                               const GFX_Composite_Request* request) {
  Vulkan_Texture* src = vulkan_texture_get(vk, request->target);
  Vulkan_Texture* dst = vulkan_texture_get(vk, request->planar_target);
  Vulkan_Pipeline* p = nullptr;
  if (dst) {
    p = dst->desc.format == GFX_Pixel_Format::R16_UNORM ? &vk->compute_p010_convert_pipeline
                                                         : &vk->compute_nv12_convert_pipeline;
  }
  VkDescriptorSet set = VK_NULL_HANDLE;
  bool usable = src && dst && p->pipeline && src->view && dst->view && (src->desc.flags & GFX_HAS_SRV) &&
                (dst->desc.flags & GFX_HAS_UAV) && !gfx_format_is_two_plane(src->desc.format) &&
                _image_usage_has(vk, dst, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT);
  if (usable) set = _descriptor_set(vk, p);
  if (!set) {
    gfx_log(GFX_Log_Level::error, "[vulkan] planar convert pass unavailable, encoder readback withheld");
    return false;
  }
  _write_image(vk, set, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, src->view);
  _write_image(vk, set, 1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, dst->view);
  int32_t size[2] = {src->desc.size[0], src->desc.size[1]};
  vulkan_full_barrier(cmd);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->pipeline);
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->layout, 0, 1, &set, 0, nullptr);
  vkCmdPushConstants(cmd, p->layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof size, size);
  // one thread per 2 x 2 block; odd sizes round up so the last column and row convert too
  vkCmdDispatch(cmd, (uint32_t)((size[0] + 1) / 2 + 7) / 8, (uint32_t)((size[1] + 1) / 2 + 7) / 8, 1);
  vulkan_full_barrier(cmd);
  return true;
}

// Gives a readback record's staging memory back: to the pool once the GPU
// is done with it, a standalone buffer at once (the record is not in use,
// so its copy has completed or never ran).
static void _readback_empty(GFX_Context_Vulkan* vk, Vulkan_Readback* rb) {
  if (rb->lifetime.valid) {
    if (rb->lifetime.last_use_submission_index)
      vulkan_offset_buffer_retire(&vk->readback_pool, &rb->lifetime);
    else
      vulkan_offset_buffer_release_unused(&vk->readback_pool, &rb->lifetime);
  }
  if (rb->standalone.buffer) vulkan_host_buffer_destroy(vk->device, &rb->standalone);
  rb->cpu = nullptr;
}

static void _prepare_readback(GFX_Context_Vulkan* vk, VkCommandBuffer cmd,
                              GFX_Composite_Request* request) {
  Vulkan_Frame_Slot* slot = vk->frame;
  vulkan_offset_buffer_collect(&vk->readback_pool, vk->completed_submission_index.load());
  Vulkan_Readback* rb = nullptr;
  for (Vulkan_Readback& candidate : vk->readbacks) {
    if (candidate.is_in_use.load(std::memory_order_acquire)) continue;
    _readback_empty(vk, &candidate);
    if (!rb) rb = &candidate;
  }
  Vulkan_Texture* tex = vulkan_texture_get(vk, request->planar_target != GFX_TEXTURE_NONE ? request->planar_target : request->target);
  int64_t bpp = tex ? gfx_format_bytes_per_pixel(tex->desc.format) : 0;
  int64_t row_bytes = tex ? tex->desc.size[0] * bpp : 0;
  int64_t height = tex ? tex->desc.size[1] : 0;
  int64_t row_pitch = _align(row_bytes, 256);
  int64_t size = row_pitch * height;
  if (!rb || !tex || row_bytes < 1 || height < 1 || size > UINT32_MAX || slot->readback_count >= VULKAN_READBACKS ||
      _is_depth(vulkan_format(tex->desc.format).plane0)) {
    gfx_log(GFX_Log_Level::error, "[vulkan] readback allocation failed");
    return;
  }
  VkBuffer buffer = VK_NULL_HANDLE;
  uint64_t offset = 0;
  if (vulkan_offset_allocate_aligned(&vk->readback_pool.allocator, (uint64_t)size, 256, &rb->lifetime)) {
    buffer = vk->readback_pool.host.buffer;
    offset = rb->lifetime.byte_offset;
    rb->cpu = vk->readback_pool.host.cpu + offset;
  } else if (vulkan_host_buffer_create(vk->device, &vk->memory_properties, (uint64_t)size,
                                       VK_BUFFER_USAGE_TRANSFER_DST_BIT, &rb->standalone)) {
    gfx_log(GFX_Log_Level::warning,
            "[vulkan] readback pool allocation failed; allocated standalone fallback buffer (%lld bytes)",
            (long long)size);
    buffer = rb->standalone.buffer;
    rb->cpu = rb->standalone.cpu;
  } else {
    gfx_log(GFX_Log_Level::error, "[vulkan] readback allocation failed");
    return;
  }
  vulkan_full_barrier(cmd);
  VkBufferImageCopy region = {};
  region.bufferOffset = offset;
  region.bufferRowLength = (uint32_t)(row_pitch / bpp);
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {(uint32_t)tex->desc.size[0], (uint32_t)height, 1};
  vkCmdCopyImageToBuffer(cmd, tex->image, VK_IMAGE_LAYOUT_GENERAL, buffer, 1, &region);
  vulkan_full_barrier(cmd);
  if (rb->lifetime.valid) vulkan_offset_mark_used(&rb->lifetime, slot->submission_index);
  rb->row_bytes = row_bytes;
  rb->row_pitch = row_pitch;
  rb->height = height;
  rb->is_ready.store(false, std::memory_order_relaxed);
  rb->is_in_use.store(true, std::memory_order_release);
  slot->readbacks[slot->readback_count++] = rb;
  request->readback->internal = rb;
}

// Keeps the window's swapchain and UI image at its drawable size; runs
// before the frame's layout flush so a new UI image is ready to be drawn.
static void _window_prepare(GFX_Context_Vulkan* vk, Vulkan_Swapchain* sc) {
  int dw = 0, dh = 0;
  SDL_Vulkan_GetDrawableSize(sc->window, &dw, &dh);
  // Compared with the size it was built for, not its extent, which the
  // surface may clamp: a clamped swapchain is not rebuilt every frame.
  if (!sc->swapchain || sc->needs_recreate || dw != sc->drawable_size[0] || dh != sc->drawable_size[1]) {
    if (!_swapchain_build(vk, sc)) return;
  }
  bool ok = false;
  const GFX_Texture_Desc* desc = _vulkan_get_texture_desc(&vk->base, sc->ui_cache_texture, &ok);
  if (ok && desc->size[0] == (int32_t)sc->extent.width && desc->size[1] == (int32_t)sc->extent.height)
    return;
  _texture_destroy(vk, sc->ui_cache_texture);
  GFX_Texture_Desc d = {{(int32_t)sc->extent.width, (int32_t)sc->extent.height, 1},
                        GFX_Pixel_Format::RGBA8_UNORM, GFX_HAS_SRV | GFX_HAS_UAV, GFX_Texture_Dim::DIM_2D};
  sc->ui_cache_texture = _vulkan_create_texture(&vk->base, d, nullptr, 0, "frame cache");
}

static bool _window_paint(GFX_Context_Vulkan* vk, VkCommandBuffer cmd, Vulkan_Swapchain* sc,
                          const float color[4], int slot_index) {
  Vulkan_Texture* cache = vulkan_texture_get(vk, sc->ui_cache_texture);
  if (!sc->swapchain || !cache) return false;
  VkResult r = vkAcquireNextImageKHR(vk->device, sc->swapchain, 1000000000ull, sc->acquired[slot_index],
                                     VK_NULL_HANDLE, &sc->image_index);
  if (r == VK_ERROR_OUT_OF_DATE_KHR) sc->needs_recreate = true;
  if (r == VK_SUBOPTIMAL_KHR) sc->needs_recreate = true;
  if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
    gfx_log(GFX_Log_Level::warning, "Failed to get next drawable");
    return false;
  }
  _clear_texture(vk, cmd, cache, color);
  VkImage target = sc->images[sc->image_index];
  _image_barrier(cmd, target, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkImageBlit blit = {};
  blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.srcOffsets[1] = {cache->desc.size[0], cache->desc.size[1], 1};
  blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.dstOffsets[1] = {(int32_t)sc->extent.width, (int32_t)sc->extent.height, 1};
  vkCmdBlitImage(cmd, cache->image, VK_IMAGE_LAYOUT_GENERAL, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                 1, &blit, VK_FILTER_NEAREST);
  _image_barrier(cmd, target, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                 VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  sc->painted = true;
  return true;
}

// Frame step: a changed shader pack replaces the pipelines. The time is
// kept even when the file cannot be read, so a broken file is tried again
// only after it changes; a malformed pack keeps the loaded shaders.
[[maybe_unused]] static void _check_reload_shaders(GFX_Context_Vulkan* vk) {
  struct stat st;
  int64_t mtime = 0;
  if (vk->shader_pack_path && stat(vk->shader_pack_path, &st) == 0)
    mtime = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
  if (mtime == 0 || mtime == vk->shader_pack_mtime_ns) return;
  vk->shader_pack_mtime_ns = mtime;
  FILE* f = fopen(vk->shader_pack_path, "rb");
  if (!f) return;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() < (64u << 20);)
    bytes.insert(bytes.end(), chunk, chunk + n);
  bool read_ok = !ferror(f);
  fclose(f);
  std::vector<Vulkan_Shader_Blob> blobs;
  if (!read_ok || !vulkan_shader_pack_parse(bytes.data(), bytes.size(), &blobs)) {
    gfx_log(GFX_Log_Level::error, "[vulkan] shader pack %s is not valid; the loaded shaders stay", vk->shader_pack_path);
    return;
  }
  gfx_vulkan_load_shaders(&vk->base, blobs.data(), (int64_t)blobs.size());
}

void gfx_vulkan_set_shader_pack_path(GFX_Context* gfx, const char* path) {
  if (GFX_Context_Vulkan* vk = _vk(gfx)) {
    vk->shader_pack_path = path;
    vk->shader_pack_mtime_ns = 0;
  }
}

static void _completion_notify(GFX_Context_Vulkan* vk, uint64_t submitted) {
  std::lock_guard<std::mutex> lock(vk->completion_mutex);
  vk->submitted_index = submitted;
  vk->completion_wake.notify_one();
}

static void _vulkan_render(GFX_Context* gfx, const GFX_Render_Parameters* params) {
  GFX_Context_Vulkan* vk = _vk(gfx);
  if (!vk || !vk->device || !params) return;
  if (params->encoder_composite_request_count > GFX_MAX_ENCODER_SLOTS)
    vulkan_fatal("len(params.encoder_composite_requests) <= MAX_ENCODER_SLOTS");
  for (int64_t i = 0; i < params->encoder_composite_request_count; i++) {
    GFX_Composite_Request* req = &params->encoder_composite_requests[i];
    if (req->readback && req->readback->internal) vulkan_fatal("request.readback.internal == nil");
  }
  // 1. slot: wait until its previous submission completed
  int slot_index = (int)(vk->current_submission_index.load() % VULKAN_FRAME_SLOTS);
  Vulkan_Frame_Slot* slot = &vk->frames[slot_index];
  vk->frame = slot;
  while (slot->rendering.load(std::memory_order_acquire) != 0) slot->rendering.wait(1);
  // 2-3. collection and readback recycling
  uint64_t completed = vk->completed_submission_index.load(std::memory_order_acquire);
  vulkan_offset_buffer_collect(&vk->persistent_pool, completed);
  vulkan_offset_buffer_collect(&vk->readback_pool, completed);
  for (Vulkan_Readback& rb : vk->readbacks)
    if (!rb.is_in_use.load(std::memory_order_acquire)) _readback_empty(vk, &rb);
  // 4. slot reset
  slot->rendering.store(1, std::memory_order_release);
  slot->arena.offset = 0;
  slot->readback_count = 0;
  slot->composite_sample_count = 0;
  slot->dt = params->dt;
  vkResetDescriptorPool(vk->device, slot->descriptor_pool, 0);
  for (int i = 0; i < vk->swapchain_count; i++) vk->swapchains[i].painted = false;
  for (int64_t i = 0; i < params->window_count; i++)
    if (Vulkan_Swapchain* sc = _swapchain_find(vk, params->windows[i].window_handle)) _window_prepare(vk, sc);
  _flush_pending_layouts(vk);
#ifndef NDEBUG
  _check_reload_shaders(vk);  // 7. loading code from the working folder is for development only
#endif
  // 8. submission start
  slot->submission_index = vk->current_submission_index.fetch_add(1) + 1;
  vkResetCommandPool(vk->device, slot->command_pool, 0);
  VkCommandBuffer cmd = slot->command_buffer;
  VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cmd, &begin);
  if (slot->timestamp_pool) {
    vkCmdResetQueryPool(cmd, slot->timestamp_pool, 0, VULKAN_TIMESTAMP_QUERIES);
    vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, slot->timestamp_pool,
                         VULKAN_TOTAL_SAMPLE_BASE);
  }
  // 10. windows
  VkSemaphoreSubmitInfo waits[VULKAN_MAX_SWAPCHAINS] = {};
  VkSemaphoreSubmitInfo signals[VULKAN_MAX_SWAPCHAINS + 1] = {};
  uint32_t wait_count = 0, signal_count = 0;
  for (int64_t i = 0; i < params->window_count; i++) {
    Vulkan_Swapchain* sc = _swapchain_find(vk, params->windows[i].window_handle);
    if (!sc || sc->painted || !_window_paint(vk, cmd, sc, params->windows[i].clear_color, slot_index))
      continue;
    waits[wait_count++] = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, sc->acquired[slot_index], 0,
                           VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0};
    signals[signal_count++] = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr,
                               sc->present_ready[sc->image_index], 0,
                               VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0};
  }
  // 12-13. compositions
  bool timed = slot->timestamp_pool != VK_NULL_HANDLE;
  const GFX_Composite_Request* viewport = &params->viewport_composite_request;
  bool composing = (viewport->target != GFX_TEXTURE_NONE &&
                    (viewport->layer_count > 0 || viewport->target != vk->cleared_viewport_target)) ||
                   params->encoder_composite_request_count > 0;
  if (timed && composing)
    vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, slot->timestamp_pool,
                         VULKAN_COMPOSITE_SAMPLE_BASE + (uint32_t)slot->composite_sample_count);
  if (viewport->target != GFX_TEXTURE_NONE &&
      (viewport->layer_count > 0 || viewport->target != vk->cleared_viewport_target)) {
    _vulkan_composite(vk, cmd, viewport);
    vk->cleared_viewport_target = viewport->layer_count == 0 ? viewport->target : GFX_TEXTURE_NONE;
  }
  for (int64_t i = 0; i < params->encoder_composite_request_count; i++) {
    GFX_Composite_Request* req = &params->encoder_composite_requests[i];
    if (req->target == GFX_TEXTURE_NONE) continue;
    if (req->target == vk->cleared_viewport_target) vk->cleared_viewport_target = GFX_TEXTURE_NONE;
    _vulkan_composite(vk, cmd, req);
    bool converted = true;
    if (req->planar_target != GFX_TEXTURE_NONE) converted = _convert_to_planar(vk, cmd, req);
    if (req->readback && converted) _prepare_readback(vk, cmd, req);
  }
  if (timed && composing) {
    vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, slot->timestamp_pool,
                         VULKAN_COMPOSITE_SAMPLE_BASE + (uint32_t)slot->composite_sample_count + 1);
    slot->composite_sample_count += 2;
  }
  if (timed)
    vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT, slot->timestamp_pool,
                         VULKAN_TOTAL_SAMPLE_BASE + 1);
  vulkan_full_barrier(cmd);
  vkEndCommandBuffer(cmd);
  // 16. objects released from now on wait for the next submission
  {
    std::lock_guard<std::mutex> lock(vk->deferred_release_mutex);
    vk->texture_retirement_submission_index = slot->submission_index + 1;
  }
  // 17. commit and present
  signals[signal_count++] = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, vk->frame_timeline,
                             slot->submission_index, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0};
  VkCommandBufferSubmitInfo cmd_info = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr, cmd, 0};
  VkSubmitInfo2 submit = {VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  submit.waitSemaphoreInfoCount = wait_count;
  submit.pWaitSemaphoreInfos = waits;
  submit.commandBufferInfoCount = 1;
  submit.pCommandBufferInfos = &cmd_info;
  submit.signalSemaphoreInfoCount = signal_count;
  submit.pSignalSemaphoreInfos = signals;
  std::unique_lock<std::mutex> queue_lock(vk->queue_mutex);
  VkResult r = vkQueueSubmit2(vk->queue, 1, &submit, VK_NULL_HANDLE);
  if (r != VK_SUCCESS) {
    gfx_log(GFX_Log_Level::error, "[vulkan] frame submission failed (%d)", (int)r);
    VkSemaphoreSignalInfo host = {VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
    host.semaphore = vk->frame_timeline;
    host.value = slot->submission_index;
    vkSignalSemaphore(vk->device, &host);
  }
  gfx->frame_index++;
  for (int i = 0; i < vk->swapchain_count && r == VK_SUCCESS; i++) {
    Vulkan_Swapchain* sc = &vk->swapchains[i];
    if (!sc->painted) continue;
    VkPresentInfoKHR present = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &sc->present_ready[sc->image_index];
    present.swapchainCount = 1;
    present.pSwapchains = &sc->swapchain;
    present.pImageIndices = &sc->image_index;
    VkResult pr = vkQueuePresentKHR(vk->queue, &present);
    if (pr == VK_ERROR_OUT_OF_DATE_KHR || pr == VK_SUBOPTIMAL_KHR) sc->needs_recreate = true;
  }
  queue_lock.unlock();
  _completion_notify(vk, slot->submission_index);
}

// ---- completion

static void _read_timings(GFX_Context_Vulkan* vk, Vulkan_Frame_Slot* slot) {
  if (!slot->timestamp_pool) return;
  uint64_t total[2] = {}, composite[2] = {};
  bool total_ok = vkGetQueryPoolResults(vk->device, slot->timestamp_pool, VULKAN_TOTAL_SAMPLE_BASE, 2,
                                        sizeof total, total, sizeof(uint64_t),
                                        VK_QUERY_RESULT_64_BIT) == VK_SUCCESS;
  bool composite_ok = slot->composite_sample_count >= 2 &&
                      vkGetQueryPoolResults(vk->device, slot->timestamp_pool, VULKAN_COMPOSITE_SAMPLE_BASE,
                                            2, sizeof composite, composite, sizeof(uint64_t),
                                            VK_QUERY_RESULT_64_BIT) == VK_SUCCESS;
  std::lock_guard<std::mutex> lock(vk->timings_mutex);
  Vulkan_Timings* t = &vk->timings;
  auto seconds = [&](const uint64_t s[2]) { return s[1] > s[0] ? (double)(s[1] - s[0]) * vk->timestamp_period_ns * 1e-9 : 0.0; };
  if (total_ok) {
    t->total = seconds(total);
    t->total_smooth = t->total_smooth * 0.9 + t->total * 0.1;
  }
  t->composite_valid = composite_ok;
  if (composite_ok) {
    t->composite = seconds(composite);
    t->composite_smooth = t->composite_smooth * 0.9 + t->composite * 0.1;
  }
  t->submission_index = slot->submission_index;
}

static void _complete_submission(GFX_Context_Vulkan* vk, uint64_t index) {
  // the slot was chosen by the index before the submission was numbered
  Vulkan_Frame_Slot* slot = &vk->frames[(index - 1) % VULKAN_FRAME_SLOTS];
  _read_timings(vk, slot);
  {
    std::lock_guard<std::mutex> lock(vk->deferred_release_mutex);
    for (size_t i = 0; i < vk->deferred_release.size();) {
      if (vk->deferred_release[i].retire_after_submission_index <= index) {
        _destroy_release(vk, &vk->deferred_release[i]);
        vk->deferred_release[i] = vk->deferred_release.back();
        vk->deferred_release.pop_back();
      } else {
        i++;
      }
    }
  }
  for (int i = 0; i < slot->readback_count; i++) slot->readbacks[i]->is_ready.store(true, std::memory_order_release);
  // raised after the releases and flags, so a waiter on it sees their effects
  uint64_t seen = vk->completed_submission_index.load();
  while (seen < index && !vk->completed_submission_index.compare_exchange_weak(seen, index)) {
  }
  slot->rendering.store(0, std::memory_order_release);
  slot->rendering.notify_all();
  vk->completed_submission_index.notify_all();
}

static void _completion_thread(GFX_Context_Vulkan* vk) {
  uint64_t handled = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(vk->completion_mutex);
      vk->completion_wake.wait(lock, [&] { return vk->completion_stop || vk->submitted_index > handled; });
      if (vk->submitted_index <= handled) return;  // stopping with nothing in flight
    }
    uint64_t target = handled + 1;
    VkSemaphoreWaitInfo wait = {VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    wait.semaphoreCount = 1;
    wait.pSemaphores = &vk->frame_timeline;
    wait.pValues = &target;
    VkResult r = vkWaitSemaphores(vk->device, &wait, 100000000ull);
    if (r == VK_TIMEOUT) continue;
    if (r != VK_SUCCESS) gfx_log(GFX_Log_Level::error, "[vulkan] GPU error while waiting for a frame (%d)", (int)r);
    _complete_submission(vk, target);
    handled = target;
  }
}

// ---- timings

static GFX_Timings _vulkan_get_timings(GFX_Context* gfx, GFX_Allocator allocator) {
  GFX_Context_Vulkan* vk = _vk(gfx);
  if (!vk) return {};
  Vulkan_Timings t;
  {
    std::lock_guard<std::mutex> lock(vk->timings_mutex);
    t = vk->timings;
  }
  GFX_Timings out = {};
  out.total = t.total;
  out.total_smooth = t.total_smooth;
  int64_t count = t.composite_valid ? 1 : 0;
  if (count == 0) return out;
  if (!allocator.alloc) allocator = gfx_default_allocator;
  out.regions = (GFX_Timed_Region*)allocator.alloc(allocator.user, sizeof(GFX_Timed_Region) * count, 8);
  if (!out.regions) return out;
  out.regions[0] = {"Compositor", t.composite, t.composite_smooth};
  out.region_count = count;
  return out;
}

// ---- init

static VkBool32 VKAPI_CALL _debug_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                           VkDebugUtilsMessageTypeFlagsEXT,
                                           const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  GFX_Context_Vulkan* vk = (GFX_Context_Vulkan*)user;
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    vk->validation_errors.fetch_add(1);
    gfx_log(GFX_Log_Level::error, "[vulkan] validation: %s", data->pMessage);
  } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
    gfx_log(GFX_Log_Level::warning, "[vulkan] validation: %s", data->pMessage);
  }
  return VK_FALSE;
}

static bool _has_extension(const std::vector<VkExtensionProperties>& list, const char* name) {
  for (const VkExtensionProperties& e : list)
    if (strcmp(e.extensionName, name) == 0) return true;
  return false;
}

static bool _create_instance(GFX_Context_Vulkan* vk, bool validation) {
  uint32_t count = 0;
  vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> available(count);
  vkEnumerateInstanceExtensionProperties(nullptr, &count, available.data());
  std::vector<const char*> extensions;
  for (const char* name : {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_KHR_xcb_surface",
                           "VK_KHR_wayland_surface"})
    if (_has_extension(available, name)) extensions.push_back(name);
  const char* layer = "VK_LAYER_KHRONOS_validation";
  if (validation) {
    uint32_t layer_count = 0;
    vkEnumerateInstanceLayerProperties(&layer_count, nullptr);
    std::vector<VkLayerProperties> layers(layer_count);
    vkEnumerateInstanceLayerProperties(&layer_count, layers.data());
    bool found = false;
    for (const VkLayerProperties& l : layers) found |= strcmp(l.layerName, layer) == 0;
    if (!found || !_has_extension(available, VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
      gfx_log(GFX_Log_Level::error, "[vulkan] GPU validation was asked for but %s is not installed", layer);
      return false;
    }
    extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  }
  VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "Tarno";
  app.apiVersion = VK_API_VERSION_1_3;
  VkDebugUtilsMessengerCreateInfoEXT messenger = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  messenger.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
  // Performance hints are left out: images stay in the general layout on purpose.
  messenger.messageType =
      VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
  messenger.pfnUserCallback = _debug_callback;
  messenger.pUserData = vk;
  VkInstanceCreateInfo info = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pNext = validation ? &messenger : nullptr;
  info.pApplicationInfo = &app;
  info.enabledExtensionCount = (uint32_t)extensions.size();
  info.ppEnabledExtensionNames = extensions.data();
  info.enabledLayerCount = validation ? 1 : 0;
  info.ppEnabledLayerNames = &layer;
  VkResult r = vkCreateInstance(&info, nullptr, &vk->instance);
  if (r != VK_SUCCESS) {
    vk->instance = VK_NULL_HANDLE;
    gfx_log(GFX_Log_Level::error, "[vulkan] no usable Vulkan driver (vkCreateInstance returned %d)", (int)r);
    return false;
  }
  if (validation) {
    vk->set_object_name =
        (PFN_vkSetDebugUtilsObjectNameEXT)vkGetInstanceProcAddr(vk->instance, "vkSetDebugUtilsObjectNameEXT");
    auto create = (PFN_vkCreateDebugUtilsMessengerEXT)vkGetInstanceProcAddr(vk->instance,
                                                                            "vkCreateDebugUtilsMessengerEXT");
    if (create) create(vk->instance, &messenger, nullptr, &vk->messenger);
  }
  return true;
}

static int _device_rank(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 4;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 3;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 1;
    default: return 0;
  }
}

static bool _pick_device(GFX_Context_Vulkan* vk) {
  uint32_t count = 0;
  vkEnumeratePhysicalDevices(vk->instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(vk->instance, &count, devices.data());
  int best_rank = -1;
  for (VkPhysicalDevice d : devices) {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(d, &p);
    if (p.apiVersion < VK_API_VERSION_1_3) continue;
    uint32_t family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(d, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(d, &family_count, families.data());
    for (uint32_t f = 0; f < family_count; f++) {
      VkQueueFlags need = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
      if ((families[f].queueFlags & need) != need) continue;
      int rank = _device_rank(p.deviceType);
      if (rank > best_rank) {
        best_rank = rank;
        vk->physical_device = d;
        vk->properties = p;
        vk->queue_family = f;
      }
      break;
    }
  }
  if (best_rank < 0) {
    gfx_log(GFX_Log_Level::error, "[vulkan] no Vulkan 1.3 device with a graphics and compute queue found");
    return false;
  }
  vkGetPhysicalDeviceMemoryProperties(vk->physical_device, &vk->memory_properties);
  vk->cpu_device = vk->properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
  return true;
}

static bool _create_device(GFX_Context_Vulkan* vk) {
  VkPhysicalDeviceVulkan13Features f13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  VkPhysicalDeviceVulkan12Features f12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &f13};
  VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &f12};
  vkGetPhysicalDeviceFeatures2(vk->physical_device, &features);
  if (!f12.timelineSemaphore || !f12.bufferDeviceAddress || !f13.synchronization2) {
    gfx_log(GFX_Log_Level::error, "[vulkan] %s lacks timeline semaphores, buffer device addresses or synchronization2",
            vk->properties.deviceName);
    return false;
  }
  VkPhysicalDeviceVulkan13Features e13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  e13.synchronization2 = VK_TRUE;
  VkPhysicalDeviceVulkan12Features e12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &e13};
  e12.timelineSemaphore = VK_TRUE;
  e12.bufferDeviceAddress = VK_TRUE;
  e12.hostQueryReset = f12.hostQueryReset;
  VkPhysicalDeviceFeatures2 enable = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &e12};
  enable.features.shaderStorageImageWriteWithoutFormat = features.features.shaderStorageImageWriteWithoutFormat;
  enable.features.shaderInt64 = features.features.shaderInt64;
  if (!features.features.shaderStorageImageWriteWithoutFormat)
    gfx_log(GFX_Log_Level::warning, "[vulkan] %s cannot write storage images without a format; compute passes may fail",
            vk->properties.deviceName);
  uint32_t count = 0;
  vkEnumerateDeviceExtensionProperties(vk->physical_device, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> available(count);
  vkEnumerateDeviceExtensionProperties(vk->physical_device, nullptr, &count, available.data());
  std::vector<const char*> extensions;
  vk->has_swapchain_extension = _has_extension(available, VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  if (vk->has_swapchain_extension) extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  float priority = 1.0f;
  VkDeviceQueueCreateInfo queue = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue.queueFamilyIndex = vk->queue_family;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkDeviceCreateInfo info = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &enable};
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue;
  info.enabledExtensionCount = (uint32_t)extensions.size();
  info.ppEnabledExtensionNames = extensions.data();
  if (vkCreateDevice(vk->physical_device, &info, nullptr, &vk->device) != VK_SUCCESS) {
    vk->device = VK_NULL_HANDLE;
    gfx_log(GFX_Log_Level::error, "Failed to create Vulkan device");
    return false;
  }
  vkGetDeviceQueue(vk->device, vk->queue_family, 0, &vk->queue);
  return true;
}

static VkSemaphore _timeline(GFX_Context_Vulkan* vk) {
  VkSemaphoreTypeCreateInfo type = {VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo info = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type};
  VkSemaphore s = VK_NULL_HANDLE;
  vkCreateSemaphore(vk->device, &info, nullptr, &s);
  return s;
}

static bool _create_frame_slot(GFX_Context_Vulkan* vk, Vulkan_Frame_Slot* slot, uint64_t arena_size,
                               uint32_t timestamp_bits) {
  if (!vulkan_host_buffer_create(vk->device, &vk->memory_properties, arena_size,
                                 VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                 &slot->arena.buffer))
    return false;
  slot->arena.capacity = (int64_t)arena_size;
  VkCommandPoolCreateInfo cp = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  cp.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  cp.queueFamilyIndex = vk->queue_family;
  if (vkCreateCommandPool(vk->device, &cp, nullptr, &slot->command_pool) != VK_SUCCESS) return false;
  VkCommandBufferAllocateInfo ca = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ca.commandPool = slot->command_pool;
  ca.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ca.commandBufferCount = 1;
  if (vkAllocateCommandBuffers(vk->device, &ca, &slot->command_buffer) != VK_SUCCESS) return false;
  VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 256},
                                  {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 256},
                                  {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 256},
                                  {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 64}};
  VkDescriptorPoolCreateInfo dp = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  dp.maxSets = 128;
  dp.poolSizeCount = 4;
  dp.pPoolSizes = sizes;
  if (vkCreateDescriptorPool(vk->device, &dp, nullptr, &slot->descriptor_pool) != VK_SUCCESS) return false;
  if (timestamp_bits) {
    VkQueryPoolCreateInfo qp = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    qp.queryType = VK_QUERY_TYPE_TIMESTAMP;
    qp.queryCount = VULKAN_TIMESTAMP_QUERIES;
    if (vkCreateQueryPool(vk->device, &qp, nullptr, &slot->timestamp_pool) != VK_SUCCESS)
      slot->timestamp_pool = VK_NULL_HANDLE;
  }
  return true;
}

static uint32_t _heap_memory_type(GFX_Context_Vulkan* vk) {
  // The memory types an ordinary sampled and storage image accepts.
  VkImageCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {64, 64, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  VkImage probe;
  if (vkCreateImage(vk->device, &info, nullptr, &probe) != VK_SUCCESS) return UINT32_MAX;
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(vk->device, probe, &req);
  vkDestroyImage(vk->device, probe, nullptr);
  uint32_t type = vulkan_find_memory_type(&vk->memory_properties, req.memoryTypeBits,
                                          VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  return type != UINT32_MAX ? type : vulkan_find_memory_type(&vk->memory_properties, req.memoryTypeBits, 0);
}

static bool _vulkan_init(GFX_Context* gfx) {
  GFX_Context_Vulkan* vk = _vk(gfx);
  if (!vk || vk->device) return vk != nullptr;
  const char* env = getenv("TARNO_GPU_VALIDATION");
  bool validation = vk->validation_requested || (env && strcmp(env, "1") == 0);
  if (!_create_instance(vk, validation) || !_pick_device(vk) || !_create_device(vk)) return false;
  gfx_log(GFX_Log_Level::info, "[vulkan] Using Vulkan device: %s", vk->properties.deviceName);
  // A CPU device keeps its "GPU" memory in host RAM: a quarter of the pools
  // lets several processes (parallel tests) run side by side.
  uint64_t scale = vk->cpu_device ? 4 : 1;
  uint64_t mib = 1024 * 1024;
  vk->frame_timeline = _timeline(vk);
  vk->texture_uploads.timeline = _timeline(vk);
  vk->hold = _timeline(vk);
  uint32_t family_count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(vk->physical_device, &family_count, nullptr);
  std::vector<VkQueueFamilyProperties> families(family_count);
  vkGetPhysicalDeviceQueueFamilyProperties(vk->physical_device, &family_count, families.data());
  uint32_t timestamp_bits = families[vk->queue_family].timestampValidBits;
  vk->timestamp_period_ns = vk->properties.limits.timestampPeriod;
  for (int i = 0; i < VULKAN_FRAME_SLOTS; i++) {
    if (!_create_frame_slot(vk, &vk->frames[i], 64 * mib / scale, timestamp_bits)) {
      gfx_log(GFX_Log_Level::error, "Failed to create Vulkan frame arena");
      return false;
    }
  }
  if (vulkan_offset_buffer_init(&vk->persistent_pool, vk->device, &vk->memory_properties,
                                (uint32_t)(256 * mib / scale), 4096) != Offset_Allocator_Error::none) {
    gfx_log(GFX_Log_Level::error, "Failed to create Vulkan offset buffer");
    return false;
  }
  if (vulkan_offset_buffer_init(&vk->texture_uploads.pool, vk->device, &vk->memory_properties,
                                (uint32_t)(64 * mib / scale), 4096) != Offset_Allocator_Error::none) {
    gfx_log(GFX_Log_Level::error, "Failed to create Vulkan texture upload staging pool");
    return false;
  }
  if (vulkan_offset_buffer_init(&vk->readback_pool, vk->device, &vk->memory_properties,
                                (uint32_t)(128 * mib / scale), 4096) != Offset_Allocator_Error::none) {
    gfx_log(GFX_Log_Level::error, "Failed to create Vulkan texture readback pool");
    return false;
  }
  uint32_t heap_type = _heap_memory_type(vk);
  if (heap_type == UINT32_MAX ||
      vulkan_placement_heap_init(&vk->texture_heap, vk->device, &vk->memory_properties, heap_type,
                                 512 * mib / scale) != Offset_Allocator_Error::none) {
    gfx_log(GFX_Log_Level::error, "Failed to create Vulkan texture heap");
    return false;
  }
  vk->texture_retirement_submission_index = 1;
  vk->deferred_release.reserve(16384);
  if (lf_init(&vk->textures, VULKAN_TEXTURE_SLOTS) != Lf_Error::none) {
    gfx_log(GFX_Log_Level::error, "Failed to create Vulkan texture table");
    return false;
  }
  VkCommandPoolCreateInfo cp = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  cp.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT | VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  cp.queueFamilyIndex = vk->queue_family;
  VkCommandBufferAllocateInfo ca = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ca.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ca.commandBufferCount = VULKAN_UPLOAD_COMMANDS;
  if (vkCreateCommandPool(vk->device, &cp, nullptr, &vk->texture_uploads.command_pool) != VK_SUCCESS ||
      (ca.commandPool = vk->texture_uploads.command_pool,
       vkAllocateCommandBuffers(vk->device, &ca, vk->texture_uploads.commands) != VK_SUCCESS)) {
    gfx_log(GFX_Log_Level::error, "Failed to create Vulkan upload command buffers");
    return false;
  }
  VkSamplerCreateInfo sampler = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  sampler.magFilter = sampler.minFilter = VK_FILTER_NEAREST;
  sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  vkCreateSampler(vk->device, &sampler, nullptr, &vk->nearest_sampler);
  vk->completion_thread = std::thread(_completion_thread, vk);
  GFX_Texture_Desc atlas = {{2048, 2048, 1}, GFX_Pixel_Format::R8_UNORM, GFX_HAS_SRV | GFX_HAS_UAV,
                            GFX_Texture_Dim::DIM_2D};
  gfx->ui_glyph_atlas_texture = _vulkan_create_texture(gfx, atlas, nullptr, 0, "ui_glyph_atlas");
  gfx_vulkan_load_shaders(gfx, vulkan_shader_blobs, vulkan_shader_blob_count);
  return true;
}

// ---- make, teardown and test hooks

GFX_Context* gfx_make_vulkan(GFX_Allocator allocator) {
  void* memory = allocator.alloc(allocator.user, sizeof(GFX_Context_Vulkan), 64);
  if (!memory) return nullptr;
  GFX_Context_Vulkan* vk = new (memory) GFX_Context_Vulkan();
  vk->allocator = allocator;
  vk->shader_pack_path = "shaders.spv";
  vk->vsync = true;
  GFX_Context* g = &vk->base;
  g->backend = GFX_Backend::Vulkan;
  g->impl.tag = GFX_Platform_Backends::vulkan;
  g->impl.vulkan_context = vk;
  g->get_backend_debug_textures = nullptr;
  g->init = _vulkan_init;
  g->create_swapchain = _vulkan_create_swapchain;
  g->destroy_swapchain = _vulkan_destroy_swapchain;
  g->create_texture = _vulkan_create_texture;
  g->release_texture = _vulkan_release_texture;
  g->get_texture_desc = _vulkan_get_texture_desc;
  g->update_texture = _vulkan_update_texture;
  g->update_texture_region = _vulkan_update_texture_region;
  g->update_texture_nv12 = _vulkan_update_texture_nv12;
  g->transfer_shared_texture = _vulkan_transfer_shared_texture;
  g->readback_is_ready = _vulkan_readback_is_ready;
  g->finish_readback = _vulkan_finish_readback;
  g->read_pixel = _vulkan_read_pixel;
  g->capture_window = _vulkan_capture_window;
  g->render = _vulkan_render;
  g->present = _vulkan_present;
  g->get_timings = _vulkan_get_timings;
  return g;
}

void gfx_vulkan_set_vsync(GFX_Context* gfx, bool vsync) {
  GFX_Context_Vulkan* vk = _vk(gfx);
  if (!vk || vk->vsync == vsync) return;
  vk->vsync = vsync;
  for (int i = 0; i < vk->swapchain_count; i++) vk->swapchains[i].needs_recreate = true;
}

void gfx_vulkan_request_validation(GFX_Context* gfx, bool enable) {
  if (GFX_Context_Vulkan* vk = _vk(gfx)) vk->validation_requested = enable;
}

int64_t gfx_vulkan_validation_error_count(GFX_Context* gfx) {
  GFX_Context_Vulkan* vk = _vk(gfx);
  return vk ? vk->validation_errors.load() : 0;
}

bool gfx_vulkan_device_exists() {
  VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo info = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  VkInstance instance;
  if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return false;
  uint32_t count = 0;
  vkEnumeratePhysicalDevices(instance, &count, nullptr);
  vkDestroyInstance(instance, nullptr);
  return count > 0;
}

void gfx_vulkan_wait_idle(GFX_Context* gfx) {
  GFX_Context_Vulkan* vk = _vk(gfx);
  if (!vk || !vk->device) return;
  _flush_pending_layouts(vk);
  {
    std::lock_guard<std::mutex> lock(vk->texture_uploads.mutex);
    if (vk->texture_uploads.submission_index)
      _semaphore_wait(vk, vk->texture_uploads.timeline, vk->texture_uploads.submission_index);
    _upload_collect(vk);
  }
  uint64_t target = vk->current_submission_index.load();
  for (uint64_t seen = vk->completed_submission_index.load(); seen < target;
       seen = vk->completed_submission_index.load())
    vk->completed_submission_index.wait(seen);
}

void gfx_vulkan_destroy(GFX_Context* gfx) {
  GFX_Context_Vulkan* vk = _vk(gfx);
  if (!vk) return;
  if (vk->device) {
    gfx_vulkan_release_queue(gfx);
    gfx_vulkan_wait_idle(gfx);
    while (vk->swapchain_count) _vulkan_destroy_swapchain(gfx, vk->swapchains[0].window_handle);
  }
  if (vk->completion_thread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(vk->completion_mutex);
      vk->completion_stop = true;
      vk->completion_wake.notify_one();
    }
    vk->completion_thread.join();
  }
  if (vk->device) {
    vkDeviceWaitIdle(vk->device);
    for (Vulkan_Deferred_Release& r : vk->deferred_release) _destroy_release(vk, &r);
    vk->deferred_release.clear();
    if (vk->textures.items) {
      for (int64_t i = 1; i < vk->textures.base.capacity; i++) {
        Vulkan_Texture* rec = &vk->textures.items[i];
        if (vulkan_texture_get(vk, rec->handle) == rec) _texture_destroy(vk, rec->handle);
      }
      for (Vulkan_Deferred_Release& r : vk->deferred_release) _destroy_release(vk, &r);
      vk->deferred_release.clear();
    }
    for (Vulkan_Readback& rb : vk->readbacks) {
      rb.is_in_use = false;
      rb.lifetime = {};
      if (rb.standalone.buffer) vulkan_host_buffer_destroy(vk->device, &rb.standalone);
    }
    for (auto& s : vk->texture_uploads.standalone) vulkan_host_buffer_destroy(vk->device, &s.first);
    _pipeline_destroy(vk, &vk->compute_clear_texture_pipeline);
    _pipeline_destroy(vk, &vk->compute_nv12_convert_pipeline);
    _pipeline_destroy(vk, &vk->compute_p010_convert_pipeline);
    if (vk->nearest_sampler) vkDestroySampler(vk->device, vk->nearest_sampler, nullptr);
    for (Vulkan_Frame_Slot& s : vk->frames) {
      vulkan_host_buffer_destroy(vk->device, &s.arena.buffer);
      if (s.command_pool) vkDestroyCommandPool(vk->device, s.command_pool, nullptr);
      if (s.descriptor_pool) vkDestroyDescriptorPool(vk->device, s.descriptor_pool, nullptr);
      if (s.timestamp_pool) vkDestroyQueryPool(vk->device, s.timestamp_pool, nullptr);
    }
    if (vk->texture_uploads.command_pool)
      vkDestroyCommandPool(vk->device, vk->texture_uploads.command_pool, nullptr);
    vulkan_offset_buffer_destroy(&vk->persistent_pool, vk->device);
    vulkan_offset_buffer_destroy(&vk->texture_uploads.pool, vk->device);
    vulkan_offset_buffer_destroy(&vk->readback_pool, vk->device);
    vulkan_placement_heap_destroy(&vk->texture_heap);
    for (VkSemaphore s : {vk->frame_timeline, vk->texture_uploads.timeline, vk->hold})
      if (s) vkDestroySemaphore(vk->device, s, nullptr);
    vkDestroyDevice(vk->device, nullptr);
  }
  if (vk->textures.items) lf_destroy(&vk->textures);
  if (vk->messenger) {
    auto destroy = (PFN_vkDestroyDebugUtilsMessengerEXT)vkGetInstanceProcAddr(vk->instance,
                                                                              "vkDestroyDebugUtilsMessengerEXT");
    if (destroy) destroy(vk->instance, vk->messenger, nullptr);
  }
  if (vk->instance) vkDestroyInstance(vk->instance, nullptr);
  GFX_Allocator allocator = vk->allocator;
  vk->~GFX_Context_Vulkan();
  allocator.free(allocator.user, vk);
}

uint64_t gfx_vulkan_current_submission_index(GFX_Context* gfx) {
  GFX_Context_Vulkan* vk = _vk(gfx);
  return vk ? vk->current_submission_index.load() : 0;
}

uint64_t gfx_vulkan_completed_submission_index(GFX_Context* gfx) {
  GFX_Context_Vulkan* vk = _vk(gfx);
  return vk ? vk->completed_submission_index.load() : 0;
}

int64_t gfx_vulkan_deferred_release_count(GFX_Context* gfx) {
  GFX_Context_Vulkan* vk = _vk(gfx);
  if (!vk) return 0;
  std::lock_guard<std::mutex> lock(vk->deferred_release_mutex);
  return (int64_t)vk->deferred_release.size();
}

void gfx_vulkan_hold_queue(GFX_Context* gfx) {
  GFX_Context_Vulkan* vk = _vk(gfx);
  if (!vk || !vk->device) return;
  std::lock_guard<std::mutex> lock(vk->texture_uploads.mutex);
  VkCommandBuffer cmd = _upload_begin(vk);
  // The barrier is a command that cannot run before the gate opens, so every
  // later signal on the queue waits for it too.
  vulkan_full_barrier(cmd);
  vkEndCommandBuffer(cmd);
  uint64_t value = ++vk->texture_uploads.submission_index;
  vk->texture_uploads.command_values[value % VULKAN_UPLOAD_COMMANDS] = value;
  VkSemaphoreSubmitInfo wait = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, vk->hold,
                                vk->hold_value + 1, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0};
  VkSemaphoreSubmitInfo signal = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr,
                                  vk->texture_uploads.timeline, value,
                                  VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0};
  VkCommandBufferSubmitInfo cmd_info = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr, cmd, 0};
  VkSubmitInfo2 submit = {VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  submit.waitSemaphoreInfoCount = 1;
  submit.pWaitSemaphoreInfos = &wait;
  submit.commandBufferInfoCount = 1;
  submit.pCommandBufferInfos = &cmd_info;
  submit.signalSemaphoreInfoCount = 1;
  submit.pSignalSemaphoreInfos = &signal;
  _queue_submit(vk, &submit);
}

void gfx_vulkan_release_queue(GFX_Context* gfx) {
  GFX_Context_Vulkan* vk = _vk(gfx);
  if (!vk || !vk->device || !vk->hold) return;
  if (_semaphore_value(vk, vk->hold) > vk->hold_value) return;
  VkSemaphoreSignalInfo signal = {VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
  signal.semaphore = vk->hold;
  signal.value = ++vk->hold_value;
  vkSignalSemaphore(vk->device, &signal);
}

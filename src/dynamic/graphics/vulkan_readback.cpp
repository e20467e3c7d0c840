// Reading GPU images back to host memory: readbacks recorded into a frame
// and finished later, and synchronous copies (pixels, window captures).
#include <algorithm>
#include <cstring>

#include "src/dynamic/graphics/vulkan.h"
#include "src/dynamic/graphics/vulkan_internal.h"

// Copies a region of an image into tightly packed rows and waits for it.
static bool _copy_image_sync(GFX_Context_Vulkan* vk, VkImage image, int32_t x, int32_t y,
                             uint32_t w, uint32_t h, int64_t bpp, uint8_t* destination) {
  // The copy goes through a temporary host-visible buffer made for this one call, so a read costs
  // an allocation, a submission and a blocking wait. Nothing here checks the region or the
  // destination: callers must keep x, y, w and h inside the image and supply w x h x bpp bytes.
  Vulkan_Host_Buffer buffer;
  // Widened before the multiplication because a 32-bit product would wrap: 40000 x 40000 x 4 is
  // 6,400,000,000, above the 32-bit limit.
  uint64_t size = (uint64_t)w * h * (uint64_t)bpp;
  if (!vulkan_host_buffer_create(vk->device, &vk->memory_properties, size,
                                 VK_BUFFER_USAGE_TRANSFER_DST_BIT, &buffer))
    return false;
  uint64_t value;
  {
    // The lock spans begin to end because both work on the shared upload ring and its counter. It
    // is dropped before the wait, so other threads can upload while this one blocks.
    std::lock_guard<std::mutex> lock(vk->texture_uploads.mutex);
    VkCommandBuffer cmd = vulkan_upload_begin(vk);
    vulkan_full_barrier(cmd);
    // A buffer row length of zero means tightly packed rows, which is why a single memcpy below
    // can move the whole region.
    VkBufferImageCopy region = {};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageOffset = {x, y, 0};
    region.imageExtent = {w, h, 1};
    vkCmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_GENERAL, buffer.buffer, 1, &region);
    value = vulkan_upload_end(vk, cmd);
  }
  // Zero means the submission failed. The destination is then left untouched and there is nothing
  // to wait for.
  if (value) {
    vulkan_semaphore_wait(vk, vk->texture_uploads.timeline, value);
    memcpy(destination, buffer.cpu, size);
  }
  vulkan_host_buffer_destroy(vk->device, &buffer);
  return value != 0;
}

// Reads one plane into tightly packed rows and blocks until the GPU has finished. Plane 1 exists
// just for two-plane formats; for other textures its image is null and the call fails before the
// destination is written.
bool gfx_vulkan_read_texture(GFX_Context* gfx, GFX_Texture texture, int plane, uint8_t* destination,
                             int64_t destination_size) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  Vulkan_Texture* rec = vk ? vulkan_texture_get(vk, texture) : nullptr;
  if (!rec || plane < 0 || plane > 1) return false;
  VkImage image = plane == 0 ? rec->image : rec->image2;
  if (!image || vulkan_is_depth(vulkan_format(rec->desc.format).plane0)) return false;
  uint32_t w = (uint32_t)rec->desc.size[0], h = (uint32_t)rec->desc.size[1];
  int64_t bpp = gfx_format_bytes_per_pixel(rec->desc.format);
  // The chroma plane has half the size, rounded up, and its own texel size. For a 6x4 NV12
  // texture, plane 1 is 3x2 texels of 2 bytes, so the destination needs 12 bytes.
  if (plane == 1) {
    vulkan_plane_sizes(rec, &w, &h);
    bpp = vulkan_format(rec->desc.format).plane1_bytes;
  }
  if (destination_size < (int64_t)w * h * bpp) return false;
  return _copy_image_sync(vk, image, 0, 0, w, h, bpp, destination);
}

bool vulkan_readback_is_ready(GFX_Context*, GFX_Texture_Readback_Request* request) {
  if (!request || !request->internal) return false;
  // Acquire order keeps the caller's later reads of the copied bytes from moving ahead of this
  // check.
  return ((Vulkan_Readback*)request->internal)->is_ready.load(std::memory_order_acquire);
}

// Hands a completed readback to the caller and frees its slot. It does not wait: until the slot is
// ready it returns false and leaves the request as it was, so the caller can try again later.
bool vulkan_finish_readback(GFX_Context*, GFX_Texture_Readback_Request* request,
                            uint8_t* destination, int64_t destination_size) {
  if (!request || !request->internal) return false;
  Vulkan_Readback* rb = (Vulkan_Readback*)request->internal;
  if (!rb->is_ready.load(std::memory_order_acquire)) return false;
  // A destination that is missing or too small also leaves the request intact, so a second call
  // with a larger buffer can still succeed.
  if (!destination || destination_size < rb->row_bytes * rb->height) return false;
  // Drops the padding at the end of the rows. A 100-texel RGBA8 row holds 400 bytes but starts 512
  // bytes after the previous one in the buffer.
  for (int64_t row = 0; row < rb->height; row++)
    memcpy(destination + row * rb->row_bytes, rb->cpu + row * rb->row_pitch, (size_t)rb->row_bytes);
  request->internal = nullptr;
  // This must come after the last use of rb. Once the flag is false, vulkan_prepare_readback may
  // empty the slot and give its memory to another readback; release order makes the memcpy reads
  // finish first.
  rb->is_in_use.store(false, std::memory_order_release);
  return true;
}

// Resolves a window to its UI cache texture rather than to a swapchain image, so pixel reads and
// captures do not depend on which image is being presented. Null when the window is unknown or has
// no such texture.
static Vulkan_Texture* _window_image(GFX_Context_Vulkan* vk, uint64_t window_handle) {
  Vulkan_Swapchain* sc = vulkan_swapchain_find(vk, window_handle);
  return sc ? vulkan_texture_get(vk, sc->ui_cache_texture) : nullptr;
}

// Coordinates outside the window are clamped to the nearest edge rather than refused. The colour
// is zeroed first, so it reads as transparent black when there is no image to read.
bool vulkan_read_pixel(GFX_Context* gfx, uint64_t window_handle, const int32_t pixel[2],
                       uint8_t color[4]) {
  memset(color, 0, 4);
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  Vulkan_Texture* rec = vk ? _window_image(vk, window_handle) : nullptr;
  if (!rec || rec->desc.size[0] < 1 || rec->desc.size[1] < 1) return false;
  // In an 800-pixel-wide window x = 900 becomes 799 and x = -5 becomes 0.
  int32_t x = std::max(0, std::min(pixel[0], rec->desc.size[0] - 1));
  int32_t y = std::max(0, std::min(pixel[1], rec->desc.size[1] - 1));
  return _copy_image_sync(vk, rec->image, x, y, 1, 1, 4, color);  // the image is RGBA8
}

// Returns tightly packed RGBA8 pixels that the caller owns and must free with the same allocator,
// or with the default one if it passed none. Success is reported through ok; the size can be
// filled in even when the capture fails.
uint8_t* vulkan_capture_window(GFX_Context* gfx, uint64_t window_handle,
                               GFX_Allocator allocator, int32_t size[2], bool* ok) {
  size[0] = size[1] = 0;
  *ok = false;
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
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

// Gives back whatever memory a readback slot still holds. A pool range that a submission used is
// retired, so it becomes reusable once that submission completes; a range no submission touched is
// released at once. Call it just for slots that are not in use, since cpu is cleared as well.
void vulkan_readback_empty(GFX_Context_Vulkan* vk, Vulkan_Readback* rb) {
  if (rb->lifetime.valid) {
    if (rb->lifetime.last_use_submission_index)
      vulkan_offset_buffer_retire(&vk->readback_pool, &rb->lifetime);
    else
      vulkan_offset_buffer_release_unused(&vk->readback_pool, &rb->lifetime);
  }
  if (rb->standalone.buffer) vulkan_host_buffer_destroy(vk->device, &rb->standalone);
  rb->cpu = nullptr;
}

// Decides whether the NV12 planes can be copied straight into the readback instead of going
// through the planar target. vulkan_prepare_readback uses the copy source without checking it, so
// copy_planes must be true only when this returned true.
bool vulkan_readback_can_copy_planes(GFX_Context_Vulkan* vk, const GFX_Composite_Request* request) {
  if (request->copy_source == GFX_TEXTURE_NONE || request->planar_target == GFX_TEXTURE_NONE || !request->readback)
    return false;
  Vulkan_Texture* src = vulkan_texture_get(vk, request->copy_source);
  Vulkan_Texture* dst = vulkan_texture_get(vk, request->planar_target);
  if (!src || !dst || src->desc.format != GFX_Pixel_Format::NV12 || !src->image || !src->image2 ||
      dst->desc.format != GFX_Pixel_Format::R8_UNORM)
    return false;
  int32_t w = src->desc.size[0], h = src->desc.size[1];
  // Even sides make the halved chroma extent exact. A 1920x1080 source needs an R8 target of
  // 1920x1620: 1080 luma rows and 540 chroma rows.
  return w % 2 == 0 && h % 2 == 0 && dst->desc.size[0] == w && dst->desc.size[1] == h + h / 2;
}

// Records the copy into the frame's command buffer and ties a readback slot to the request. When
// it fails it logs and returns without setting the request's internal pointer, which the two
// polling functions above treat as not ready.
void vulkan_prepare_readback(GFX_Context_Vulkan* vk, VkCommandBuffer cmd,
                             GFX_Composite_Request* request, bool copy_planes) {
  Vulkan_Frame_Slot* slot = vk->frame;
  // Collecting first lets ranges from completed submissions serve the allocation below.
  vulkan_offset_buffer_collect(&vk->readback_pool, vk->completed_submission_index.load());
  Vulkan_Readback* rb = nullptr;
  // The loop goes on after finding a free slot because emptying the other idle ones returns their
  // memory before the new allocation.
  for (Vulkan_Readback& candidate : vk->readbacks) {
    if (candidate.is_in_use.load(std::memory_order_acquire)) continue;
    vulkan_readback_empty(vk, &candidate);
    if (!rb) rb = &candidate;
  }
  Vulkan_Texture* tex = vulkan_texture_get(vk, request->planar_target != GFX_TEXTURE_NONE ? request->planar_target : request->target);
  int64_t bpp = tex ? gfx_format_bytes_per_pixel(tex->desc.format) : 0;
  int64_t row_bytes = tex ? tex->desc.size[0] * bpp : 0;
  int64_t height = tex ? tex->desc.size[1] : 0;
  int64_t row_pitch = vulkan_align(row_bytes, 256);
  int64_t size = row_pitch * height;
  if (!rb || !tex || row_bytes < 1 || height < 1 || size > UINT32_MAX || slot->readback_count >= VULKAN_READBACKS ||
      vulkan_is_depth(vulkan_format(tex->desc.format).plane0)) {
    vulkan_log(vk, GFX_Log_Level::error, "readback allocation failed");
    return;
  }
  VkBuffer buffer = VK_NULL_HANDLE;
  uint64_t offset = 0;
  // The pool is tried first, and a buffer of its own is the fallback. In both cases cpu points at
  // the first row of this readback.
  if (vulkan_offset_allocate_aligned(&vk->readback_pool.allocator, (uint64_t)size, 256, &rb->lifetime)) {
    buffer = vk->readback_pool.host.buffer;
    offset = rb->lifetime.byte_offset;
    rb->cpu = vk->readback_pool.host.cpu + offset;
  } else if (vulkan_host_buffer_create(vk->device, &vk->memory_properties, (uint64_t)size,
                                       VK_BUFFER_USAGE_TRANSFER_DST_BIT, &rb->standalone)) {
    vulkan_log(vk, GFX_Log_Level::warning,
               "readback pool allocation failed; allocated standalone fallback buffer (%lld bytes)",
               (long long)size);
    buffer = rb->standalone.buffer;
    rb->cpu = rb->standalone.cpu;
  } else {
    vulkan_log(vk, GFX_Log_Level::error, "readback allocation failed");
    return;
  }
  vulkan_full_barrier(cmd);
  VkBufferImageCopy region = {};
  region.bufferOffset = offset;
  // Vulkan counts the row length in texels: a 512-byte pitch of 4-byte texels gives 128, even if
  // the image is 100 wide.
  region.bufferRowLength = (uint32_t)(row_pitch / bpp);
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {(uint32_t)tex->desc.size[0], (uint32_t)height, 1};
  if (copy_planes) {
    // The luma rows, then the interleaved chroma rows (two bytes a texel)
    // after them: the planar target's layout.
    Vulkan_Texture* src = vulkan_texture_get(vk, request->copy_source);
    uint32_t w = (uint32_t)src->desc.size[0], h = (uint32_t)src->desc.size[1];
    region.imageExtent = {w, h, 1};
    vkCmdCopyImageToBuffer(cmd, src->image, VK_IMAGE_LAYOUT_GENERAL, buffer, 1, &region);
    // For 1920x1080 the pitch is 2048, so chroma starts 2048 x 1080 = 2,211,840 bytes in. Its row
    // length is 1024 two-byte texels, which keeps the same byte pitch for both planes.
    region.bufferOffset = offset + (uint64_t)row_pitch * h;
    region.bufferRowLength = (uint32_t)(row_pitch / 2);
    region.imageExtent = {w / 2, h / 2, 1};
    vkCmdCopyImageToBuffer(cmd, src->image2, VK_IMAGE_LAYOUT_GENERAL, buffer, 1, &region);
  } else {
    vkCmdCopyImageToBuffer(cmd, tex->image, VK_IMAGE_LAYOUT_GENERAL, buffer, 1, &region);
  }
  vulkan_full_barrier(cmd);
  if (rb->lifetime.valid) vulkan_offset_mark_used(&vk->readback_pool, &rb->lifetime, slot->submission_index);
  rb->row_bytes = row_bytes;
  rb->row_pitch = row_pitch;
  rb->height = height;
  // A reused slot still has the ready flag of its last readback. It is cleared before the slot is
  // attached to the request, or the caller could copy stale bytes.
  rb->is_ready.store(false, std::memory_order_relaxed);
  rb->is_in_use.store(true, std::memory_order_release);
  slot->readbacks[slot->readback_count++] = rb;
  request->readback->internal = rb;
}

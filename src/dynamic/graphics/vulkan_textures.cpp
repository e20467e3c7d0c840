// Textures of the Vulkan backend: formats, the texture table, deferred
// releases and the upload queue that fills images from host memory.
#include <cstring>

#include "src/dynamic/graphics/vulkan_internal.h"

// Maps a pixel format to the Vulkan format of its first plane, that of its second plane, and the
// bytes per chroma texel. Single-plane formats leave the last two undefined and zero. An unlisted
// format yields VK_FORMAT_UNDEFINED, which vulkan_create_texture rejects.
Vulkan_Format_Info vulkan_format(GFX_Pixel_Format format) {
  switch (format) {
    case GFX_Pixel_Format::RGBA32F: return {VK_FORMAT_R32G32B32A32_SFLOAT, {}, 0};
    case GFX_Pixel_Format::RGBA16F: return {VK_FORMAT_R16G16B16A16_SFLOAT, {}, 0};
    case GFX_Pixel_Format::RGBA8_UNORM: return {VK_FORMAT_R8G8B8A8_UNORM, {}, 0};
    case GFX_Pixel_Format::RGBA8_UNORM_SRGB: return {VK_FORMAT_R8G8B8A8_SRGB, {}, 0};
    case GFX_Pixel_Format::RGBA16_UNORM: return {VK_FORMAT_R16G16B16A16_UNORM, {}, 0};
    case GFX_Pixel_Format::R8_UNORM: return {VK_FORMAT_R8_UNORM, {}, 0};
    case GFX_Pixel_Format::R16_UNORM: return {VK_FORMAT_R16_UNORM, {}, 0};
    case GFX_Pixel_Format::RG8_UNORM: return {VK_FORMAT_R8G8_UNORM, {}, 0};
    // Two-plane formats become two separate images rather than one multi-planar image. NV12 has
    // one byte per luma texel and a two-byte pair per chroma texel.
    case GFX_Pixel_Format::NV12: return {VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8_UNORM, 2};
    case GFX_Pixel_Format::P010:
    // Both formats use 16-bit samples, so they share storage and a chroma pair takes 4 bytes.
    case GFX_Pixel_Format::P016: return {VK_FORMAT_R16_UNORM, VK_FORMAT_R16G16_UNORM, 4};
    case GFX_Pixel_Format::R24G8: return {VK_FORMAT_D24_UNORM_S8_UINT, {}, 0};
    case GFX_Pixel_Format::R16_UINT: return {VK_FORMAT_R16_UINT, {}, 0};
    case GFX_Pixel_Format::R32_UINT: return {VK_FORMAT_R32_UINT, {}, 0};
    default: return {VK_FORMAT_UNDEFINED, {}, 0};
  }
}

bool vulkan_is_depth(VkFormat f) { return f == VK_FORMAT_D24_UNORM_S8_UINT; }

// A combined depth-stencil image changes layout as a whole, so its barriers name both aspects.
VkImageAspectFlags vulkan_aspect(VkFormat f) {
  return vulkan_is_depth(f) ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT
                      : VK_IMAGE_ASPECT_COLOR_BIT;
}

// Opens the command buffer for the next upload. The caller must hold the uploads mutex from here
// until vulkan_upload_end returns: the next value is just predicted here, and another upload in
// between would take the same slot.
VkCommandBuffer vulkan_upload_begin(GFX_Context_Vulkan* vk) {
  Vulkan_Texture_Uploads* u = &vk->texture_uploads;
  uint64_t next = u->submission_index + 1;
  // The commands form a ring indexed by submission value. With a ring of 4, value 9 would use slot
  // 1, last used by value 5.
  int i = (int)(next % VULKAN_UPLOAD_COMMANDS);
  // A command buffer must not be reset while the GPU may still run it, so this blocks when the
  // ring has wrapped onto unfinished work. Zero marks a slot that has not been used yet.
  if (u->command_values[i]) vulkan_semaphore_wait(vk, u->timeline, u->command_values[i]);
  VkCommandBuffer cmd = u->commands[i];
  vkResetCommandBuffer(cmd, 0);
  VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cmd, &begin);
  // New images start in the undefined layout, and the copies name GENERAL. Moving the waiting
  // images here means whichever upload comes first prepares them before its own commands.
  for (const auto& [image, aspect] : u->pending_layout)
    vulkan_image_barrier(cmd, image, aspect, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
  u->pending_layout.clear();
  return cmd;
}

// Submits the commands and returns the timeline value that signals their completion, or 0 when the
// submission failed. The caller must still hold the uploads mutex.
uint64_t vulkan_upload_end(GFX_Context_Vulkan* vk, VkCommandBuffer cmd) {
  Vulkan_Texture_Uploads* u = &vk->texture_uploads;
  vulkan_full_barrier(cmd);
  vkEndCommandBuffer(cmd);
  // The counter advances even if the submission fails, so the slot formula matches the one in
  // vulkan_upload_begin and values on the timeline keep rising.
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
  if (vulkan_queue_submit(vk, &submit) != VK_SUCCESS) {
    vulkan_log(vk, GFX_Log_Level::error, "upload submission failed");
    // keep the timeline consistent so later waits on this value return
    VkSemaphoreSignalInfo host = {VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
    host.semaphore = u->timeline;
    host.value = value;
    vkSignalSemaphore(vk->device, &host);
    // Zero cannot be mistaken for a real value, because the counter is incremented before use and
    // starts at 1 for the first upload.
    return 0;
  }
  return value;
}

// Returns staging memory whose uploads have completed, from both the pool and the standalone
// buffers. It does not wait. The caller holds the uploads mutex.
void vulkan_upload_collect(GFX_Context_Vulkan* vk) {
  Vulkan_Texture_Uploads* u = &vk->texture_uploads;
  uint64_t done = vulkan_semaphore_value(vk, u->timeline);
  vulkan_offset_buffer_collect(&u->pool, done);
  for (size_t i = 0; i < u->standalone.size();) {
    if (u->standalone[i].second <= done) {
      vulkan_host_buffer_destroy(vk->device, &u->standalone[i].first);
      // The last element fills the hole, so the index stays put and the moved element is checked
      // next. Order in this list does not matter.
      u->standalone[i] = u->standalone.back();
      u->standalone.pop_back();
    } else {
      i++;
    }
  }
}

// Submits an otherwise empty upload so that new textures without initial data still reach the
// GENERAL layout. Without waiting images it submits nothing.
void vulkan_flush_pending_layouts(GFX_Context_Vulkan* vk) {
  std::lock_guard<std::mutex> lock(vk->texture_uploads.mutex);
  if (vk->texture_uploads.pending_layout.empty()) return;
  vulkan_upload_end(vk, vulkan_upload_begin(vk));
}

// Moves a texture to GENERAL inside the given command buffer instead of through the upload queue.
// The old layout is given as undefined, which lets the driver discard the contents, so use this
// just for a texture about to be fully written.
void vulkan_texture_layout_in_frame(GFX_Context_Vulkan* vk, VkCommandBuffer cmd, Vulkan_Texture* rec) {
  {
    // The images leave the pending list first. Otherwise a later upload would repeat the
    // transition from undefined and could discard what the frame had written.
    std::lock_guard<std::mutex> lock(vk->texture_uploads.mutex);
    vk->texture_uploads.pending_layout.erase(rec->image);
    if (rec->image2) vk->texture_uploads.pending_layout.erase(rec->image2);
  }
  Vulkan_Format_Info fmt = vulkan_format(rec->desc.format);
  vulkan_image_barrier(cmd, rec->image, vulkan_aspect(fmt.plane0), VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
  if (rec->image2) {
    vulkan_image_barrier(cmd, rec->image2, vulkan_aspect(fmt.plane1), VK_IMAGE_LAYOUT_UNDEFINED,
                         VK_IMAGE_LAYOUT_GENERAL);
  }
}

Vulkan_Texture* vulkan_texture_get(GFX_Context_Vulkan* vk, GFX_Texture handle) {
  return lf_get(&vk->textures, handle);
}

// Destroys the Vulkan objects of a retired texture, to be called once the GPU is done with them.
// Views go before their images, and images before the memory they are bound to, so a heap range is
// not handed out again while an old image still occupies it.
void vulkan_destroy_release(GFX_Context_Vulkan* vk, Vulkan_Deferred_Release* r) {
  if (r->view) vkDestroyImageView(vk->device, r->view, nullptr);
  if (r->view2) vkDestroyImageView(vk->device, r->view2, nullptr);
  if (r->image) vkDestroyImage(vk->device, r->image, nullptr);
  if (r->image2) vkDestroyImage(vk->device, r->image2, nullptr);
  if (r->memory) vkFreeMemory(vk->device, r->memory, nullptr);
  if (r->memory2) vkFreeMemory(vk->device, r->memory2, nullptr);
  vulkan_placement_heap_release(&vk->texture_heap, &r->allocation);
  vulkan_placement_heap_release(&vk->texture_heap, &r->allocation2);
}

// Queues the objects for destruction after the current retirement submission. The index is read
// under the same lock that guards the list, so the tag and the list entry stay consistent.
static void _retire_texture(GFX_Context_Vulkan* vk, Vulkan_Deferred_Release release) {
  std::lock_guard<std::mutex> lock(vk->deferred_release_mutex);
  release.retire_after_submission_index = vk->texture_retirement_submission_index;
  vk->deferred_release.push_back(release);
}

// Frees the handle at once but leaves the GPU objects for later, since submitted frames may still
// use them. An unknown handle is ignored.
void vulkan_texture_destroy(GFX_Context_Vulkan* vk, GFX_Texture handle) {
  Vulkan_Texture* rec = vulkan_texture_get(vk, handle);
  if (!rec) return;
  // The record is copied before its slot is freed, because another thread may reuse the slot right
  // after lf_free.
  Vulkan_Texture copy = *rec;
  // If the record no longer matches the handle, or lf_free refuses it, the call stops here, so the
  // same images are not queued for release twice.
  if (copy.handle != handle || !lf_free(&vk->textures, handle)) return;
  {
    std::lock_guard<std::mutex> lock(vk->texture_uploads.mutex);
    // An entry left behind would make the next upload record a barrier on a destroyed image.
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
  // A texture whose creation failed before its first image has nothing to retire.
  if (r.image || r.image2) _retire_texture(vk, r);
}

// Describes one plane of an upload: the target image, the size of its texels, and where the source
// rows lie. Pitch is the distance between source rows, while row_bytes is the part of a row that
// is copied, so the pitch may be larger but not smaller.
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

// Uploads one or two planes in one submission. The source bytes are copied to staging memory
// before it returns, so the caller may free them at once; the GPU copy itself may still be
// pending. It takes the uploads mutex, which the caller must not already hold.
static bool _upload_texture_planes(GFX_Context_Vulkan* vk, const Vulkan_Upload_Plane* planes,
                                   int count) {
  if (count < 1 || count > 2) return false;
  int64_t offsets[2] = {}, pitches[2] = {}, total = 0;
  for (int i = 0; i < count; i++) {
    const Vulkan_Upload_Plane& p = planes[i];
    // The last row needs no padding after it. Ten rows of 400 bytes at a pitch of 512 need 400 + 9
    // x 512 = 5008 bytes, not 5120.
    if (!p.image || !p.data || p.row_bytes < 1 || p.src_pitch < p.row_bytes || p.rows < 1 ||
        p.data_size < p.row_bytes + (p.rows - 1) * p.src_pitch)
      return false;
    // A 5x3 NV12 texture has 5-byte luma rows and 6-byte chroma rows, both padded to 256. Luma
    // takes 3 x 256 = 768 bytes, chroma starts at 768 with 2 rows, and the total is 1280.
    pitches[i] = vulkan_align(p.row_bytes, 256);
    offsets[i] = total;
    total += pitches[i] * p.rows;
  }
  Vulkan_Texture_Uploads* u = &vk->texture_uploads;
  std::lock_guard<std::mutex> lock(u->mutex);
  vulkan_upload_collect(vk);
  Vulkan_Offset_Lifetime range = {};
  Vulkan_Host_Buffer standalone = {};
  uint8_t* staging = nullptr;
  VkBuffer buffer = VK_NULL_HANDLE;
  int64_t base = 0;
  // Aligning a range to 256 can cost up to 255 bytes more, so an upload is sent to the pool just
  // when it fits even in that worst case. Larger ones get a buffer of their own.
  if (total + 255 > (int64_t)u->pool.capacity) {
    if (!vulkan_host_buffer_create(vk->device, &vk->memory_properties, (uint64_t)total,
                                   VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &standalone))
      return false;
    staging = standalone.cpu;
    buffer = standalone.buffer;
  } else {
    bool ok = vulkan_offset_allocate_aligned(&u->pool.allocator, (uint64_t)total, 256, &range);
    // The pool may be full of uploads still in flight. This waits for them with the mutex held, so
    // other uploads stall too, then reclaims their ranges and tries once more.
    if (!ok && u->submission_index > 0) {
      // Every upload so far is done once the last one is.
      vulkan_semaphore_wait(vk, u->timeline, u->submission_index);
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
    // Source and staging pitches differ, so rows are copied one by one. The staging writes must
    // come before the submission, which makes earlier host writes visible to the GPU.
    for (int64_t row = 0; row < p.rows; row++)
      memcpy(staging + offsets[i] + row * pitches[i], p.data + row * p.src_pitch, (size_t)p.row_bytes);
  }
  VkCommandBuffer cmd = vulkan_upload_begin(vk);
  for (int i = 0; i < count; i++) {
    const Vulkan_Upload_Plane& p = planes[i];
    VkBufferImageCopy region = {};
    region.bufferOffset = (VkDeviceSize)(base + offsets[i]);
    // Vulkan takes the row length in texels: 256 bytes of two-byte chroma texels is 128.
    region.bufferRowLength = (uint32_t)(pitches[i] / p.bytes_per_texel);
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {p.width, (uint32_t)p.rows, 1};
    vkCmdCopyBufferToImage(cmd, buffer, p.image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  }
  uint64_t value = vulkan_upload_end(vk, cmd);
  // This runs even after a failed submission. The counter has advanced and the host has signalled
  // that value, so the memory is reclaimed like that of a normal upload.
  if (range.valid) {
    vulkan_offset_mark_used(&u->pool, &range, u->submission_index);
    vulkan_offset_buffer_retire(&u->pool, &range);
  } else {
    u->standalone.push_back({standalone, u->submission_index});
  }
  return value != 0;
}

void vulkan_plane_sizes(const Vulkan_Texture* rec, uint32_t* w2, uint32_t* h2) {
  *w2 = (uint32_t)(rec->desc.size[0] + 1) / 2;
  *h2 = (uint32_t)(rec->desc.size[1] + 1) / 2;
}

// Plane 0 from `src` with `pitch`; a two-plane texture takes its chroma rows
// from the bytes after pitch x height.
static bool _upload_whole(GFX_Context_Vulkan* vk, const Vulkan_Texture* rec, const uint8_t* src,
                          int64_t size, int64_t pitch) {
  // The chroma plane is checked and located here, while the plane checks themselves are left to
  // _upload_texture_planes.
  int64_t bpp = gfx_format_bytes_per_pixel(rec->desc.format);
  int64_t w = rec->desc.size[0], h = rec->desc.size[1];
  Vulkan_Upload_Plane planes[2] = {};
  planes[0] = {rec->image, (uint32_t)w, bpp, src, size, pitch, w * bpp, h};
  if (!gfx_format_is_two_plane(rec->desc.format)) return _upload_texture_planes(vk, planes, 1);
  // Checked before the chroma pointer is formed, since src + pitch x h must lie within the source
  // and the remaining size must not go negative.
  if (pitch < 1 || size < pitch * h) return false;
  uint32_t w2, h2;
  vulkan_plane_sizes(rec, &w2, &h2);
  int64_t chroma_bpp = vulkan_format(rec->desc.format).plane1_bytes;
  // Chroma rows use the luma pitch. A 6x4 NV12 source with pitch 8 has luma in bytes 0 to 31 and
  // chroma from byte 32, two rows of 6 bytes set 8 apart.
  planes[1] = {rec->image2, w2, chroma_bpp, src + pitch * h, size - pitch * h, pitch,
               (int64_t)w2 * chroma_bpp, (int64_t)h2};
  return _upload_texture_planes(vk, planes, 2);
}

static bool _make_image(GFX_Context_Vulkan* vk, VkFormat format, uint32_t w, uint32_t h,
                        uint8_t flags, VkImage* image, VkImageView* view, VkDeviceMemory* memory,
                        Vulkan_Offset_Lifetime* allocation) {
  // Creates one plane's image, its memory and, where it can be used, its view. Output fields may
  // be partly filled when this fails, so the caller cleans up through the texture record.
  VkFormatProperties fp;
  vkGetPhysicalDeviceFormatProperties(vk->physical_device, format, &fp);
  VkFormatFeatureFlags features = fp.optimalTilingFeatures;
  // Transfer use is requested for every image because uploads and readbacks depend on it. The
  // other uses are added just when both requested and supported, so a missing one is dropped
  // without an error.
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
    vulkan_log(vk, GFX_Log_Level::error, "the device has no optimal-tiling support for format %d",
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
  // A view is made only for an image that shaders can sample or store to. If creating it fails,
  // the texture is kept with a null view, so code that binds views must allow for null.
  if (usage & (VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT)) {
    VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = *image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    vi.subresourceRange = {vulkan_aspect(format), 0, 1, 0, 1};
    if (vkCreateImageView(vk->device, &vi, nullptr, view) != VK_SUCCESS) *view = VK_NULL_HANDLE;
  }
  return true;
}

// Creates a texture of one or two images, optionally filled from tightly packed data. A failure at
// any step is returned as GFX_TEXTURE_NONE, and what had been created is released.
GFX_Texture vulkan_create_texture(GFX_Context* gfx, GFX_Texture_Desc desc,
                                  const uint8_t* data, int64_t data_size,
                                  const char* debug_name) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  if (!vk || !vk->device) return GFX_TEXTURE_NONE;
  Vulkan_Format_Info fmt = vulkan_format(desc.format);
  int32_t max_side = (int32_t)vk->properties.limits.maxImageDimension2D;
  if (fmt.plane0 == VK_FORMAT_UNDEFINED || desc.size[0] < 1 || desc.size[1] < 1 ||
      desc.size[0] > max_side || desc.size[1] > max_side) {
    vulkan_log(vk, GFX_Log_Level::error, "invalid texture description (%dx%d, format %d)",
               desc.size[0], desc.size[1], (int)desc.format);
    return GFX_TEXTURE_NONE;
  }
  if (desc.flags & GFX_IS_HARDWARE_ACCELERATED) {
    // Hardware frames reach this backend as copied planes, never as mappings.
    vulkan_log(vk, GFX_Log_Level::error, "hardware-mapped textures are not supported");
    return GFX_TEXTURE_NONE;
  }
  GFX_Texture handle = lf_alloc(&vk->textures);
  if (handle == GFX_TEXTURE_NONE) {
    vulkan_log(vk, GFX_Log_Level::error, "Failed to allocate texture");
    return GFX_TEXTURE_NONE;
  }
  Vulkan_Texture* rec = vulkan_texture_get(vk, handle);
  *rec = {};
  rec->desc = desc;
  rec->handle = handle;
  if (debug_name) {
    // The stored name is cut to the size of the field and may fill it without a closing NUL, so
    // debug_name_count gives its length.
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
    vulkan_plane_sizes(rec, &w2, &h2);
    ok = _make_image(vk, fmt.plane1, w2, h2, desc.flags, &rec->image2, &rec->view2, &rec->memory2,
                     &rec->allocation2);
  }
  // Registered before the upload below, whose vulkan_upload_begin turns these entries into the
  // barriers that its copies need. Without initial data they wait for a later upload or a flush.
  if (ok) {
    std::lock_guard<std::mutex> lock(vk->texture_uploads.mutex);
    vk->texture_uploads.pending_layout[rec->image] = vulkan_aspect(fmt.plane0);
    if (rec->image2) vk->texture_uploads.pending_layout[rec->image2] = vulkan_aspect(fmt.plane1);
  }
  if (ok && data && data_size > 0) {
    int64_t pitch = desc.size[0];
    // Rounding the width up to even makes room for whole chroma pairs. A 5-wide NV12 texture has 3
    // pairs of 2 bytes, so its rows need 6 bytes, not 5.
    if (gfx_format_is_two_plane(desc.format)) pitch = vulkan_align(pitch, 2);
    pitch *= gfx_format_bytes_per_pixel(desc.format);
    // Depth textures cannot be filled this way because the copy region names the colour aspect.
    if (vulkan_is_depth(fmt.plane0) || !_upload_whole(vk, rec, data, data_size, pitch)) {
      vulkan_log(vk, GFX_Log_Level::error, "initial texture upload failed");
      ok = false;
    }
  }
  if (!ok) {
    // The record holds whatever was created so far, so the normal destroy path handles a
    // half-built texture, including one whose second plane failed.
    vulkan_texture_destroy(vk, handle);
    return GFX_TEXTURE_NONE;
  }
  return handle;
}

void vulkan_release_texture(GFX_Context* gfx, GFX_Texture handle) {
  if (GFX_Context_Vulkan* vk = vulkan_of(gfx)) vulkan_texture_destroy(vk, handle);
}

// Returns the submission index that a texture destroyed now would be tagged with. It is read under
// the lock that _retire_texture uses, and is 0 without a Vulkan context.
uint64_t vulkan_texture_retirement_submission(GFX_Context* gfx) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  if (!vk) return 0;
  std::lock_guard<std::mutex> lock(vk->deferred_release_mutex);
  return vk->texture_retirement_submission_index;
}

// The pointer leads into the texture table and should not be kept after the texture is released.
// An unknown handle gives a shared zero description instead of null, so use ok, which may be null,
// to tell the two apart.
const GFX_Texture_Desc* vulkan_get_texture_desc(GFX_Context* gfx, GFX_Texture handle,
                                                bool* ok) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  Vulkan_Texture* rec = vk ? vulkan_texture_get(vk, handle) : nullptr;
  if (ok) *ok = rec != nullptr;
  return rec ? &rec->desc : gfx_zero_desc();
}

// Replaces the whole texture. For two-plane formats the source holds the chroma rows right after
// src_pitch x height bytes of luma. An unknown texture is ignored without a message, while an
// upload that fails is logged.
void vulkan_update_texture(GFX_Context* gfx, GFX_Texture texture, const uint8_t* src,
                           int64_t src_size, int64_t src_pitch) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  Vulkan_Texture* rec = vk ? vulkan_texture_get(vk, texture) : nullptr;
  if (!rec) return;
  if (!rec->image || vulkan_is_depth(vulkan_format(rec->desc.format).plane0) ||
      !_upload_whole(vk, rec, src, src_size, src_pitch))
    vulkan_log(vk, GFX_Log_Level::error, "texture upload failed");
}

void vulkan_update_texture_region(GFX_Context*, GFX_Texture, const uint8_t*, int64_t,
                                  int64_t, const int64_t[2], const int64_t[2]) {}

// Takes luma and chroma from separate pointers with their own pitches, as decoders often deliver
// them. Texel sizes come from the texture's format, so 16-bit two-plane textures work too. A
// texture without a second image is ignored.
void vulkan_update_texture_nv12(GFX_Context* gfx, GFX_Texture handle, const uint8_t* y_src,
                                int64_t y_size, int64_t y_pitch, const uint8_t* uv_src,
                                int64_t uv_size, int64_t uv_pitch) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  Vulkan_Texture* rec = vk ? vulkan_texture_get(vk, handle) : nullptr;
  if (!rec || !rec->image || !rec->image2) return;
  int64_t bpp = gfx_format_bytes_per_pixel(rec->desc.format);
  int64_t chroma_bpp = vulkan_format(rec->desc.format).plane1_bytes;
  uint32_t w2, h2;
  vulkan_plane_sizes(rec, &w2, &h2);
  Vulkan_Upload_Plane planes[2] = {
      {rec->image, (uint32_t)rec->desc.size[0], bpp, y_src, y_size, y_pitch,
       rec->desc.size[0] * bpp, rec->desc.size[1]},
      {rec->image2, w2, chroma_bpp, uv_src, uv_size, uv_pitch, (int64_t)w2 * chroma_bpp,
       (int64_t)h2},
  };
  // Both planes go into one submission, so the GPU does not receive new luma without its matching
  // chroma.
  if (!_upload_texture_planes(vk, planes, 2))
    vulkan_log(vk, GFX_Log_Level::error, "NV12 upload failed");
}

void vulkan_transfer_shared_texture(GFX_Context*, void*, GFX_Texture, void*,
                                    const uint32_t[2], int64_t) {}

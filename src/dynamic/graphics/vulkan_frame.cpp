// One frame of the Vulkan backend: the frame slot, window painting, the
// compute passes, the submission and what its completion allows.
#include <SDL2/SDL_vulkan.h>

#include <algorithm>

#include "src/dynamic/graphics/vulkan_internal.h"

// Bump allocation from one frame's buffer. Nothing is freed singly: vulkan_render sets the offset
// back to zero once the slot's previous submission has completed. On failure the output stays
// zeroed and the arena is unchanged.
bool vulkan_arena_alloc(Vulkan_Arena* arena, int64_t size, int64_t alignment, Vulkan_Arena_Allocation* out) {
  *out = {};
  if (size < 0 || alignment < 1) return false;
  int64_t start = vulkan_align(arena->offset, alignment);
  // Testing the start first keeps the subtraction from going negative, and subtracting instead of
  // adding avoids an overflow with a huge size. With capacity 256 and start 192, 64 bytes fit and
  // 65 are refused.
  if (arena->capacity < start || arena->capacity - start < size) return false;
  arena->offset = start + size;
  // The peak outlives the per-frame reset, which touches the offset alone.
  if (arena->offset > arena->peak) arena->peak = arena->offset;
  *out = {arena->buffer.buffer, arena->buffer.gpu + (uint64_t)start, arena->buffer.cpu + start, start, size};
  return true;
}

// Sets come from the current frame's pool, so vk->frame must be set first. They last until
// vulkan_render resets that pool and are not freed one by one. Null means the allocation failed;
// the compute passes here then record nothing.
VkDescriptorSet vulkan_descriptor_set(GFX_Context_Vulkan* vk, Vulkan_Pipeline* p) {
  VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  ai.descriptorPool = vk->frame->descriptor_pool;
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &p->set_layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (vkAllocateDescriptorSets(vk->device, &ai, &set) != VK_SUCCESS) return VK_NULL_HANDLE;
  return set;
}

void vulkan_write_image(GFX_Context_Vulkan* vk, VkDescriptorSet set, uint32_t binding,
                        VkDescriptorType type, VkImageView view) {
  VkDescriptorImageInfo ii = {};
  ii.sampler = type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER ? vk->nearest_sampler : VK_NULL_HANDLE;
  ii.imageView = view;
  // The layout named here must be the one the image is in when the dispatch runs, so images bound
  // through this function have to be in GENERAL by then, sampled ones included.
  ii.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
  VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  w.dstSet = set;
  w.dstBinding = binding;
  w.descriptorCount = 1;
  w.descriptorType = type;
  w.pImageInfo = &ii;
  vkUpdateDescriptorSets(vk->device, 1, &w, 0, nullptr);
}

// True if at least one of the bits in f is supported with optimal tiling. A caller that needs
// several features together has to ask for them one at a time.
bool vulkan_image_usage_has(GFX_Context_Vulkan* vk, const Vulkan_Texture* rec, VkFormatFeatureFlags f) {
  VkFormatProperties fp;
  vkGetPhysicalDeviceFormatProperties(vk->physical_device, vulkan_format(rec->desc.format).plane0, &fp);
  return (fp.optimalTilingFeatures & f) != 0;
}

// Fills the texture by a compute dispatch. All the conditions are tested before the first command,
// so a false result means nothing was recorded and the texture keeps its contents.
bool vulkan_clear_texture(GFX_Context_Vulkan* vk, VkCommandBuffer cmd, Vulkan_Texture* rec, const float color[4]) {
  Vulkan_Pipeline* p = &vk->compute_clear_texture_pipeline;
  if (!p->pipeline || !rec->view || !(rec->desc.flags & GFX_HAS_UAV) ||
      !vulkan_image_usage_has(vk, rec, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT))
    return false;
  VkDescriptorSet set = vulkan_descriptor_set(vk, p);
  if (!set) return false;
  vulkan_write_image(vk, set, 0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, rec->view);
  // Push constant block of 32 bytes: colour at 0, size at 16, padding at 24. The layout has to
  // agree with the clear shader and with the range declared in the pipeline layout.
  struct {
    float color[4];
    int32_t size[2];
    int32_t pad[2];
  } root = {{color[0], color[1], color[2], color[3]}, {rec->desc.size[0], rec->desc.size[1]}, {}};
  vulkan_full_barrier(cmd);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->pipeline);
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->layout, 0, 1, &set, 0, nullptr);
  vkCmdPushConstants(cmd, p->layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof root, &root);
  // Group counts are rounded up so a partial group still covers the right and bottom edges: 1920 x
  // 1080 gives 240 x 135 groups, and a width of 1921 gives 241.
  vkCmdDispatch(cmd, (uint32_t)(rec->desc.size[0] + 7) / 8, (uint32_t)(rec->desc.size[1] + 7) / 8, 1);
  vulkan_full_barrier(cmd);
  return true;
}

// Records the pass that turns a composed picture into the encoder's planar format. On false
// nothing was recorded, and vulkan_render skips the readback so that stale planes are not
// delivered.
static bool _convert_to_planar(GFX_Context_Vulkan* vk, VkCommandBuffer cmd,
                               const GFX_Composite_Request* request) {
  Vulkan_Texture* src = vulkan_texture_get(vk, request->target);
  Vulkan_Texture* dst = vulkan_texture_get(vk, request->planar_target);
  Vulkan_Pipeline* p = nullptr;
  if (dst) {
    // The destination format alone picks the shader: R16_UNORM takes the P010 one, every other
    // format the NV12 one.
    p = dst->desc.format == GFX_Pixel_Format::R16_UNORM ? &vk->compute_p010_convert_pipeline
                                                         : &vk->compute_nv12_convert_pipeline;
  }
  VkDescriptorSet set = VK_NULL_HANDLE;
  // The order matters: p is null exactly when dst is null, so dst has to be tested before
  // p->pipeline is read.
  bool usable = src && dst && p->pipeline && src->view && dst->view && (src->desc.flags & GFX_HAS_SRV) &&
                (dst->desc.flags & GFX_HAS_UAV) && !gfx_format_is_two_plane(src->desc.format) &&
                vulkan_image_usage_has(vk, dst, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT);
  if (usable) set = vulkan_descriptor_set(vk, p);
  // One test covers both failures, since the set is still null when the pass was unusable and also
  // when the pool had no set left.
  if (!set) {
    vulkan_log(vk, GFX_Log_Level::error, "planar convert pass unavailable, encoder readback withheld");
    return false;
  }
  vulkan_write_image(vk, set, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, src->view);
  vulkan_write_image(vk, set, 1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, dst->view);
  int32_t size[2] = {src->desc.size[0], src->desc.size[1]};
  vulkan_full_barrier(cmd);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->pipeline);
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->layout, 0, 1, &set, 0, nullptr);
  // The shader receives the source size in pixels, while the dispatch counts 2 x 2 blocks: 1920 x
  // 1080 is 960 x 540 blocks, hence 120 x 68 groups.
  vkCmdPushConstants(cmd, p->layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof size, size);
  // one thread per 2 x 2 block; odd sizes round up so the last column and row convert too
  vkCmdDispatch(cmd, (uint32_t)((size[0] + 1) / 2 + 7) / 8, (uint32_t)((size[1] + 1) / 2 + 7) / 8, 1);
  vulkan_full_barrier(cmd);
  return true;
}

// Keeps the window's swapchain and UI image at its drawable size; runs
// before the frame's layout flush so a new UI image is ready to be drawn.
static void _window_prepare(GFX_Context_Vulkan* vk, Vulkan_Swapchain* sc) {
  // An entry without a window is an offscreen target. It has no drawable to follow, so its extent
  // is taken as it stands.
  if (sc->window) {
    int dw = 0, dh = 0;
    SDL_Vulkan_GetDrawableSize(sc->window, &dw, &dh);
    // Compared with the size it was built for, not its extent, which the
    // surface may clamp: a clamped swapchain is not rebuilt every frame.
    if (!sc->swapchain || sc->needs_recreate || dw != sc->drawable_size[0] || dh != sc->drawable_size[1]) {
      // If the build fails, the UI image is left alone and the window is not prepared this frame.
      if (!vulkan_swapchain_build(vk, sc)) return;
      sc->painter.invalidate_tile_cache = true;  // new images show nothing yet
    }
  }
  bool ok = false;
  const GFX_Texture_Desc* desc = vulkan_get_texture_desc(&vk->base, sc->ui_cache_texture, &ok);
  // The UI image is kept while it matches the extent exactly. A missing texture and a resized one
  // both fall through to be replaced.
  if (ok && desc->size[0] == (int32_t)sc->extent.width && desc->size[1] == (int32_t)sc->extent.height)
    return;
  vulkan_texture_destroy(vk, sc->ui_cache_texture);
  // UAV access is required by vulkan_clear_texture, which refuses a texture without it.
  GFX_Texture_Desc d = {{(int32_t)sc->extent.width, (int32_t)sc->extent.height, 1},
                        GFX_Pixel_Format::RGBA8_UNORM, GFX_HAS_SRV | GFX_HAS_UAV, GFX_Texture_Dim::DIM_2D};
  sc->ui_cache_texture = vulkan_create_texture(&vk->base, d, nullptr, 0, "frame cache");
  if (sc->ui_cache_texture == GFX_TEXTURE_NONE)
    vulkan_log(vk, GFX_Log_Level::error, "Vulkan UI cache texture allocation failed");
}

// Obtains the image this frame will draw to. False means the window is skipped for the frame: no
// semaphores are queued for it and it is not presented. Offscreen targets need their image to
// exist and nothing else.
bool vulkan_window_acquire(GFX_Context_Vulkan* vk, Vulkan_Swapchain* sc, int slot_index) {
  if (!sc->window) {
    if (!vulkan_texture_get(vk, sc->offscreen_image)) return false;
    sc->painter.stats.acquires++;
    return true;
  }
  if (!sc->swapchain) return false;
  // The semaphore belongs to the frame slot, whose previous submission has completed, so its last
  // wait is over and it can be signalled again. The wait for an image is limited to one second; a
  // timeout counts as a failure below.
  VkResult r = vkAcquireNextImageKHR(vk->device, sc->swapchain, 1000000000ull, sc->acquired[slot_index],
                                     VK_NULL_HANDLE, &sc->image_index);
  // Out of date yields no image, so the frame is skipped. Suboptimal does yield one, with its
  // semaphore to be signalled, so it must still be drawn and presented. In both cases
  // _window_prepare rebuilds the swapchain on a later frame.
  if (r == VK_ERROR_OUT_OF_DATE_KHR) sc->needs_recreate = true;
  if (r == VK_SUBOPTIMAL_KHR) sc->needs_recreate = true;
  if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
    vulkan_log(vk, GFX_Log_Level::warning, "Failed to get next drawable");
    return false;
  }
  sc->painter.stats.acquires++;
  return true;
}

// Copies the UI image to the window's acquired image, or to the offscreen image when there is no
// window. For a window, vulkan_window_acquire must have succeeded first, because image_index is
// read here.
void vulkan_window_blit(GFX_Context_Vulkan* vk, VkCommandBuffer cmd, Vulkan_Swapchain* sc) {
  Vulkan_Texture* cache = vulkan_texture_get(vk, sc->ui_cache_texture);
  Vulkan_Texture* offscreen = sc->window ? nullptr : vulkan_texture_get(vk, sc->offscreen_image);
  VkImage target = offscreen ? offscreen->image : sc->images[sc->image_index];
  int32_t size[2] = {offscreen ? offscreen->desc.size[0] : (int32_t)sc->extent.width,
                     offscreen ? offscreen->desc.size[1] : (int32_t)sc->extent.height};
  // This flag keeps vulkan_render from painting the same window twice in a frame, and it selects
  // the swapchains to be presented.
  sc->painted = true;
  if (!cache || !target) return;
  vulkan_full_barrier(cmd);
  // UNDEFINED lets the old contents be dropped, which costs nothing since the blit overwrites the
  // whole image. The offscreen image stays in GENERAL and needs no transition.
  if (!offscreen)
    vulkan_image_barrier(cmd, target, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkImageLayout layout = offscreen ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  VkImageBlit blit = {};
  // Colour aspect, mip 0, one layer from layer 0. The first offset of each pair stays zero, so
  // both regions start at the corner.
  blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.srcOffsets[1] = {cache->desc.size[0], cache->desc.size[1], 1};
  blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.dstOffsets[1] = {size[0], size[1], 1};
  // _window_prepare makes the UI image as large as the extent, so for a window this is normally
  // one pixel to one pixel. A blit may also convert between formats, which a plain image copy does
  // not.
  vkCmdBlitImage(cmd, cache->image, VK_IMAGE_LAYOUT_GENERAL, target, layout, 1, &blit, VK_FILTER_NEAREST);
  if (!offscreen)
    vulkan_image_barrier(cmd, target, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                         VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  vulkan_full_barrier(cmd);
}

// A window without commands: its image cleared to one colour.
static bool _window_clear(GFX_Context_Vulkan* vk, VkCommandBuffer cmd, Vulkan_Swapchain* sc,
                          const float color[4], int slot_index) {
  Vulkan_Texture* cache = vulkan_texture_get(vk, sc->ui_cache_texture);
  // The UI image is checked before acquiring: an image once acquired has to be drawn and
  // presented, so no other reason to give up should remain after that.
  if (!cache || !vulkan_window_acquire(vk, sc, slot_index)) return false;
  vulkan_clear_texture(vk, cmd, cache, color);
  sc->painter.has_painted = false;  // the cache no longer holds the painted tiles
  vulkan_window_blit(vk, cmd, sc);
  return true;
}

// The index is written under the mutex that the completion thread holds while testing its
// condition, so the wake-up cannot fall between its test and its sleep.
static void _completion_notify(GFX_Context_Vulkan* vk, uint64_t submitted) {
  std::lock_guard<std::mutex> lock(vk->completion_mutex);
  vk->submitted_index = submitted;
  vk->completion_wake.notify_one();
}

// Records and submits one frame. Preparation that may create images or move buffer data comes
// first, then windows, text and compositions go into one command buffer, and the completion thread
// later reopens the slot.
void vulkan_render(GFX_Context* gfx, const GFX_Render_Parameters* params) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  if (!vk || !vk->device || !params) return;
  // Both argument checks come before the slot is claimed or any counter changes.
  if (params->encoder_composite_request_count > GFX_MAX_ENCODER_SLOTS)
    vulkan_fatal(&vk->base.services, "params->encoder_composite_request_count <= GFX_MAX_ENCODER_SLOTS");
  for (int64_t i = 0; i < params->encoder_composite_request_count; i++) {
    GFX_Composite_Request* req = &params->encoder_composite_requests[i];
    if (req->readback && req->readback->internal)
      vulkan_fatal(&vk->base.services, "req->readback->internal == nullptr");
  }
  // The frame slot: wait until its previous submission has completed.
  int slot_index = (int)(vk->current_submission_index.load() % VULKAN_FRAME_SLOTS);
  // The counter is read before this frame is numbered, so submission n uses slot (n - 1) %
  // VULKAN_FRAME_SLOTS. With two slots, a counter of 4 picks slot 0, the frame becomes submission
  // 5, and _complete_submission finds (5 - 1) % 2 = 0 again.
  Vulkan_Frame_Slot* slot = &vk->frames[slot_index];
  // vulkan_descriptor_set takes its pool from here. The loop below sleeps while the slot's flag is
  // 1, until _complete_submission stores 0 and notifies; everything the slot owns may be reused
  // only after that.
  vk->frame = slot;
  while (slot->rendering.load(std::memory_order_acquire) != 0) slot->rendering.wait(1);
  // Pool ranges and readback records whose submissions completed come back.
  uint64_t completed = vk->completed_submission_index.load(std::memory_order_acquire);
  vulkan_offset_buffer_collect(&vk->persistent_pool, completed);
  vulkan_offset_buffer_collect(&vk->readback_pool, completed);
  for (Vulkan_Readback& rb : vk->readbacks)
    if (!rb.is_in_use.load(std::memory_order_acquire)) vulkan_readback_empty(vk, &rb);
  // The slot starts empty.
  slot->rendering.store(1, std::memory_order_release);
  // The GPU has finished with the slot, so its memory can be handed out from the start again. The
  // sample counts must restart too, since they are offsets into the query pool.
  slot->arena.offset = 0;
  slot->readback_count = 0;
  slot->composite_sample_count = 0;
  slot->ui_paint_output_sample_count = 0;
  slot->glyph_sample_count = 0;
  slot->effect_sample_count = 0;
  slot->dt = params->dt;
  // This releases every set of the slot's last frame at once, which Vulkan allows only when no
  // pending command buffer uses them.
  vkResetDescriptorPool(vk->device, slot->descriptor_pool, 0);
  // Cleared for all swapchains, including those not in this frame's window list, because the
  // present loop goes through all of them.
  for (int i = 0; i < vk->swapchain_count; i++) vk->swapchains[i].painted = false;
  for (int64_t i = 0; i < params->window_count; i++)
    if (Vulkan_Swapchain* sc = vulkan_swapchain_find(vk, params->windows[i].window_handle)) _window_prepare(vk, sc);
  vulkan_flush_pending_layouts(vk);
#ifndef NDEBUG
  vulkan_check_reload_shaders(vk);  // loading code from the working folder is for development only
#endif
  // The waveform and colour-strip buffers, before any window reads them. A
  // layout that changed this frame holds every window back one frame, until
  // the shapes carry the new offsets.
  vk->waveform_state = Vulkan_GPU_Data_State::ready;
  if (params->waveform_dirty)
    vk->waveform_state = vulkan_sync_waveform_buffer(&vk->persistent_pool, &vk->gpu_data, params->waveform_streams,
                                                     params->waveform_stream_count, params->waveform_data_changed);
  vk->video_gradient_state = vulkan_update_video_gradient_buffer(
      &vk->persistent_pool, &vk->gpu_data, params->video_gradient_streams, params->video_gradient_stream_count,
      (const uint32_t*)params->updated_video_gradient_buffer_data, params->updated_video_gradient_buffer_count,
      params->video_gradient_data_changed);
  // If either buffer is pending, no window is acquired, painted or presented. The compositions,
  // the readbacks and the submission itself still go ahead.
  bool paint_windows = vk->waveform_state != Vulkan_GPU_Data_State::pending &&
                       vk->video_gradient_state != Vulkan_GPU_Data_State::pending;
  // The windows' commands, before the glyph atlas update: new glyph cells
  // are rasterised in the frame that first draws them.
  vulkan_ui_effects_begin_frame(vk);
  for (int64_t i = 0; paint_windows && i < params->window_count; i++)
    if (Vulkan_Swapchain* sc = vulkan_swapchain_find(vk, params->windows[i].window_handle))
      vulkan_ui_prepare(vk, sc, &params->windows[i], params);
  // The submission starts.
  slot->submission_index = vk->current_submission_index.fetch_add(1) + 1;
  vkResetCommandPool(vk->device, slot->command_pool, 0);
  VkCommandBuffer cmd = slot->command_buffer;
  VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cmd, &begin);
  if (slot->timestamp_pool) {
    // Queries must be reset before they are written again. Stages that do not run leave theirs
    // unwritten, and their zero counts keep _read_stage from asking for them.
    vkCmdResetQueryPool(cmd, slot->timestamp_pool, 0, VULKAN_TIMESTAMP_QUERIES);
    vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, slot->timestamp_pool,
                         VULKAN_TOTAL_SAMPLE_BASE);
  }
  // Interface glyphs queued since the last frame, before anything samples the atlas.
  vulkan_encode_glyph_atlas_update(vk, cmd);
  // Windows.
  VkSemaphoreSubmitInfo waits[VULKAN_MAX_SWAPCHAINS] = {};
  // One more than the swapchains, for the frame timeline that is always signalled.
  VkSemaphoreSubmitInfo signals[VULKAN_MAX_SWAPCHAINS + 1] = {};
  uint32_t wait_count = 0, signal_count = 0;
  for (int64_t i = 0; paint_windows && i < params->window_count; i++) {
    Vulkan_Swapchain* sc = vulkan_swapchain_find(vk, params->windows[i].window_handle);
    // A window handle listed twice is painted once. This also keeps the number of semaphores
    // within the arrays, at most one per swapchain.
    if (!sc || sc->painted) continue;
    const GFX_Window_Frame* w = &params->windows[i];
    bool shown = w->commands ? vulkan_ui_paint(vk, cmd, sc, params, slot_index)
                             : _window_clear(vk, cmd, sc, w->clear_color, slot_index);
    // Offscreen targets are neither acquired nor presented through a swapchain, so they have no
    // semaphores to add.
    if (!shown || !sc->window) continue;
    waits[wait_count++] = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, sc->acquired[slot_index], 0,
                           VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0};
    // Chosen by image and not by frame slot: presentation may still hold the semaphore after the
    // frame has completed, but getting the same image back shows that its earlier present is done
    // with it.
    signals[signal_count++] = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr,
                               sc->present_ready[sc->image_index], 0,
                               VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0};
  }
  // Text clip textures, before the compositions that draw them.
  vulkan_render_text_raster_jobs(vk, cmd, params);
  // Compositions: the viewport, then the encoders with their conversions and readbacks.
  bool timed = slot->timestamp_pool != VK_NULL_HANDLE;
  const GFX_Composite_Request* viewport = &params->viewport_composite_request;
  // the frame asks for the viewport only while its picture changes
  bool viewport_composing = viewport->target != GFX_TEXTURE_NONE;
  bool composing = viewport_composing || params->encoder_composite_request_count > 0;
  // One pair of samples spans all the compositions, conversions and readback copies. The range
  // ends where the effect samples begin, and the end sample is written only if the begin was
  // accepted.
  bool composite_timed = composing && vulkan_stage_timestamp_begin(slot, cmd, VULKAN_COMPOSITE_SAMPLE_BASE,
                                                                   VULKAN_EFFECT_SAMPLE_BASE,
                                                                   slot->composite_sample_count);
  if (viewport_composing) vulkan_composite(vk, cmd, viewport);
  for (int64_t i = 0; i < params->encoder_composite_request_count; i++) {
    GFX_Composite_Request* req = &params->encoder_composite_requests[i];
    if (req->target == GFX_TEXTURE_NONE) continue;
    // A picture shown as it is is read straight from its planes.
    if (vulkan_readback_can_copy_planes(vk, req)) {
      vulkan_prepare_readback(vk, cmd, req, true);
      continue;
    }
    vulkan_composite(vk, cmd, req);
    // Without a planar target there is nothing to convert and the readback may proceed. A failed
    // conversion cancels the readback of this request alone; the others continue.
    bool converted = true;
    if (req->planar_target != GFX_TEXTURE_NONE) converted = _convert_to_planar(vk, cmd, req);
    if (req->readback && converted) vulkan_prepare_readback(vk, cmd, req);
  }
  if (composite_timed) vulkan_stage_timestamp_end(slot, cmd, VULKAN_COMPOSITE_SAMPLE_BASE, &slot->composite_sample_count);
  if (timed)
    vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT, slot->timestamp_pool,
                         VULKAN_TOTAL_SAMPLE_BASE + 1);
  vulkan_full_barrier(cmd);
  vkEndCommandBuffer(cmd);
  // Objects released from now on wait for the next submission.
  {
    std::lock_guard<std::mutex> lock(vk->deferred_release_mutex);
    vk->texture_retirement_submission_index = slot->submission_index + 1;
  }
  // Commit and present.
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
  // Vulkan requires access to a queue to be serialised by the application, for presenting as well
  // as submitting, so the lock is held over both.
  std::unique_lock<std::mutex> queue_lock(vk->queue_mutex);
  VkResult r = vkQueueSubmit2(vk->queue, 1, &submit, VK_NULL_HANDLE);
  if (r != VK_SUCCESS) {
    vulkan_log(vk, GFX_Log_Level::error, "frame submission failed (%d)", (int)r);
    // A failed submission never signals the timeline, so its value is signalled from the host.
    // Otherwise the completion thread would wait for this number for good and vulkan_render would
    // hang when it came back to this slot.
    VkSemaphoreSignalInfo host = {VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
    host.semaphore = vk->frame_timeline;
    host.value = slot->submission_index;
    vkSignalSemaphore(vk->device, &host);
  }
  gfx->frame_index++;
  // After a failed submission nothing is presented, because the present_ready semaphores would
  // never be signalled.
  for (int i = 0; i < vk->swapchain_count && r == VK_SUCCESS; i++) {
    Vulkan_Swapchain* sc = &vk->swapchains[i];
    if (!sc->painted || !sc->window) continue;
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
  // This comes last: once told of the number, the completion thread may read the slot's counts and
  // open it for reuse, so the slot must be fully written by now.
  _completion_notify(vk, slot->submission_index);
}

// Writes the first sample of a pair if both still fit below the limit. With base 10 and limit 14,
// a count of 2 uses queries 12 and 13, while a count of 4 is refused. After a false result the
// matching end must not be called.
bool vulkan_stage_timestamp_begin(Vulkan_Frame_Slot* slot, VkCommandBuffer cmd, uint32_t base, uint32_t limit,
                                  int64_t count) {
  if (!slot->timestamp_pool || base + (uint64_t)count + 2 > limit) return false;
  vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, slot->timestamp_pool, base + (uint32_t)count);
  return true;
}

// Takes the query after the one written by the begin call. The count grows only here, by two, so
// it covers finished pairs and stays even.
void vulkan_stage_timestamp_end(Vulkan_Frame_Slot* slot, VkCommandBuffer cmd, uint32_t base, int64_t* count) {
  vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, slot->timestamp_pool, base + (uint32_t)*count + 1);
  *count += 2;
}

// A stage's time: its dispatches' sample pairs summed; invalid without one.
static void _read_stage(GFX_Context_Vulkan* vk, Vulkan_Frame_Slot* slot, uint32_t base, int64_t count,
                        Vulkan_Stage_Timing* out) {
  uint64_t samples[VULKAN_TIMESTAMP_QUERIES] = {};
  // Clamped to the end of the pool and rounded down to whole pairs, so a count of 5 reads 4
  // samples.
  uint32_t n = (uint32_t)std::min<int64_t>(count, VULKAN_TIMESTAMP_QUERIES - base) & ~1u;
  // The call does not wait: unavailable results make the stage invalid for this report, while its
  // previous time and smoothed value are kept.
  out->valid = n >= 2 && vkGetQueryPoolResults(vk->device, slot->timestamp_pool, base, n, n * sizeof(uint64_t),
                                               samples, sizeof(uint64_t), VK_QUERY_RESULT_64_BIT) == VK_SUCCESS;
  if (!out->valid) return;
  out->time = 0;
  for (uint32_t i = 0; i + 1 < n; i += 2) {
    // A pair whose end is not later than its start is left out, as the unsigned difference would
    // wrap. Ticks times nanoseconds per tick times 1e-9 gives seconds: 2,000,000 ticks of 1 ns are
    // 0.002 s.
    if (samples[i + 1] > samples[i]) out->time += (double)(samples[i + 1] - samples[i]) * vk->timestamp_period_ns * 1e-9;
  }
  // A running average with a tenth of weight on the new value. From zero, steady times of 10 ms
  // give 1 ms, then 1.9 ms, and approach 10 ms.
  out->smooth = out->smooth * 0.9 + out->time * 0.1;
}

static void _read_timings(GFX_Context_Vulkan* vk, Vulkan_Frame_Slot* slot) {
  if (!slot->timestamp_pool) return;
  uint64_t total[2] = {};
  bool total_ok = vkGetQueryPoolResults(vk->device, slot->timestamp_pool, VULKAN_TOTAL_SAMPLE_BASE, 2,
                                        sizeof total, total, sizeof(uint64_t),
                                        VK_QUERY_RESULT_64_BIT) == VK_SUCCESS;
  // vulkan_get_timings copies the same structure under this lock, so it sees one submission's
  // figures and no half-written mix.
  std::lock_guard<std::mutex> lock(vk->timings_mutex);
  Vulkan_Timings* t = &vk->timings;
  if (total_ok) {
    t->total = total[1] > total[0] ? (double)(total[1] - total[0]) * vk->timestamp_period_ns * 1e-9 : 0.0;
    t->total_smooth = t->total_smooth * 0.9 + t->total * 0.1;
  }
  _read_stage(vk, slot, VULKAN_GLYPH_SAMPLE_BASE, slot->glyph_sample_count, &t->glyphs);
  _read_stage(vk, slot, VULKAN_EFFECT_SAMPLE_BASE, slot->effect_sample_count, &t->effects);
  _read_stage(vk, slot, VULKAN_UI_PAINT_SAMPLE_BASE, slot->ui_paint_output_sample_count, &t->ui_paint_output);
  _read_stage(vk, slot, VULKAN_COMPOSITE_SAMPLE_BASE, slot->composite_sample_count, &t->composite);
  t->submission_index = slot->submission_index;
}

// Runs on the completion thread once per submission, in rising order. The slot must stay closed
// until its queries and readback list have been read.
static void _complete_submission(GFX_Context_Vulkan* vk, uint64_t index) {
  // the slot was chosen by the index before the submission was numbered
  Vulkan_Frame_Slot* slot = &vk->frames[(index - 1) % VULKAN_FRAME_SLOTS];
  _read_timings(vk, slot);
  {
    std::lock_guard<std::mutex> lock(vk->deferred_release_mutex);
    // A removed entry is replaced by the last one, and i stays put so that the moved entry is
    // tested too. The order of the list is not kept.
    for (size_t i = 0; i < vk->deferred_release.size();) {
      if (vk->deferred_release[i].retire_after_submission_index <= index) {
        vulkan_destroy_release(vk, &vk->deferred_release[i]);
        vk->deferred_release[i] = vk->deferred_release.back();
        vk->deferred_release.pop_back();
      } else {
        i++;
      }
    }
  }
  // The release order makes what was written before the flag visible to a thread that reads it
  // with acquire.
  for (int i = 0; i < slot->readback_count; i++) slot->readbacks[i]->is_ready.store(true, std::memory_order_release);
  // raised after the releases and flags, so a waiter on it sees their effects
  uint64_t seen = vk->completed_submission_index.load();
  // Raises the index and never lowers it. A failed exchange reloads seen, so the loop ends once
  // the value is at least index, whoever stored it.
  while (seen < index && !vk->completed_submission_index.compare_exchange_weak(seen, index)) {
  }
  // From here vulkan_render may take the slot and clear its counts, so nothing below may read it.
  slot->rendering.store(0, std::memory_order_release);
  slot->rendering.notify_all();
  vk->completed_submission_index.notify_all();
}

// Completes submissions strictly one after another, even when several finished together. With 4
// handled and 6 submitted, it completes 5, then finds its condition already true and goes on to 6
// without sleeping.
void vulkan_completion_thread(GFX_Context_Vulkan* vk) {
  uint64_t handled = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(vk->completion_mutex);
      vk->completion_wake.wait(lock, [&] { return vk->completion_stop || vk->submitted_index > handled; });
      // A stop request takes effect only when every announced submission has been handled, so no
      // slot, readback or deferred release is left behind.
      if (vk->submitted_index <= handled) return;  // stopping with nothing in flight
    }
    uint64_t target = handled + 1;
    VkSemaphoreWaitInfo wait = {VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    wait.semaphoreCount = 1;
    wait.pSemaphores = &vk->frame_timeline;
    wait.pValues = &target;
    VkResult r = vkWaitSemaphores(vk->device, &wait, 100000000ull);
    // After 100 ms without completion the same number is tried again, since handled has not moved.
    if (r == VK_TIMEOUT) continue;
    if (r != VK_SUCCESS) vulkan_log(vk, GFX_Log_Level::error, "GPU error while waiting for a frame (%d)", (int)r);
    // Done after an error as well, so that a lost device does not leave vulkan_render waiting for
    // the slot.
    _complete_submission(vk, target);
    handled = target;
  }
}

GFX_Timings vulkan_get_timings(GFX_Context* gfx, GFX_Allocator allocator) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  if (!vk) return {};
  Vulkan_Timings t;
  {
    std::lock_guard<std::mutex> lock(vk->timings_mutex);
    // Only the copy is made under the lock; the caller's allocator runs outside it and cannot hold
    // up the completion thread.
    t = vk->timings;
  }
  GFX_Timings out = {};
  out.total = t.total;
  out.total_smooth = t.total_smooth;
  // in report order; preprocessing and binning run on the processor here
  const struct {
    const char* name;
    const Vulkan_Stage_Timing* stage;
  } stages[] = {{"Glyph Atlas Update", &t.glyphs},
                {"UI Effects", &t.effects},
                {"UI Paint + Output (Tile Stage)", &t.ui_paint_output},
                {"Compositor", &t.composite}};
  int64_t count = 0;
  // Counted first so that the array is allocated once at its exact size. The second loop tests the
  // same local copy and therefore writes exactly that many entries.
  for (const auto& s : stages) count += s.stage->valid ? 1 : 0;
  if (count == 0) return out;
  if (!allocator.alloc) allocator = gfx_default_allocator;
  out.regions = (GFX_Timed_Region*)allocator.alloc(allocator.user, sizeof(GFX_Timed_Region) * count, 8);
  // With no valid stage or a failed allocation, the totals are still returned, with no regions.
  if (!out.regions) return out;
  for (const auto& s : stages) {
    if (s.stage->valid) out.regions[out.region_count++] = {s.name, s.stage->time, s.stage->smooth};
  }
  return out;
}

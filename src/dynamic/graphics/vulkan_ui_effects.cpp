// The UI effect pass of the Vulkan backend: a window's effect shapes become
// samples of the effect atlas (ui_effects.cpp), and the blocks whose keys
// are new are rendered into the atlas ("Tarno UI effects") before the
// window's tiles are painted. The atlas is made when the first effect is
// drawn and cleared before its first use.
#include <algorithm>
#include <cstring>

#include "src/dynamic/graphics/vulkan_internal.h"

namespace {

// The waveform points and the colour-strip colours on the device, as the
// frame last synced them. A buffer that is absent (no such media, or it
// could not be made) is not bound: its effects draw transparent.
struct Effect_Buffer {
  VkBuffer buffer;
  VkDeviceSize offset, size;
};
Effect_Buffer _slice_range(const Vulkan_Buffer_Slice& slice, VkDeviceSize element) {
  if (!slice.lifetime.valid || !slice.buffer || slice.count <= 0) return {};
  return {slice.buffer, (VkDeviceSize)slice.lifetime.byte_offset, (VkDeviceSize)slice.count * element};
}
void _effect_sources(GFX_Context_Vulkan* vk, Effect_Buffer* waveform, Effect_Buffer* strip) {
  *waveform = _slice_range(vk->gpu_data.waveform, sizeof(GFX_Waveform_Frame));
  *strip = _slice_range(vk->gpu_data.video_gradient, sizeof(GFX_Video_Gradient_Frame));
}

constexpr uint32_t HAS_WAVEFORM = 1, HAS_STRIP = 2, HAS_NOISE = 4;

bool _make_atlas(GFX_Context_Vulkan* vk) {
  Vulkan_UI_Effects_State* fx = &vk->ui_effects;
  if (vulkan_texture_get(vk, fx->atlas)) return true;
  if (fx->atlas_failed) return false;
  int32_t side = fx->size ? fx->size : vk->cpu_device ? GFX_UI_EFFECT_ATLAS_SIZE_CPU : GFX_UI_EFFECT_ATLAS_SIZE_GPU;
  GFX_Texture_Desc desc = {{side, side, 1}, GFX_Pixel_Format::RGBA16F, GFX_HAS_SRV | GFX_HAS_UAV,
                           GFX_Texture_Dim::DIM_2D};
  fx->atlas = vk->base.create_texture(&vk->base, desc, nullptr, 0, "ui_effect_atlas");
  Vulkan_Texture* rec = vulkan_texture_get(vk, fx->atlas);
  if (!rec || !rec->view || !vulkan_image_usage_has(vk, rec, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) ||
      !gfx_ui_effects_init(&fx->state, side)) {
    vulkan_log(vk, GFX_Log_Level::error, "UI effect atlas could not be made (%dx%d RGBA16F); effects draw transparent",
               side, side);
    if (rec) vulkan_texture_destroy(vk, fx->atlas);
    fx->atlas = GFX_TEXTURE_NONE;
    fx->atlas_failed = true;
    return false;
  }
  fx->needs_clear = true;
  return true;
}

}  // namespace

void vulkan_ui_effects_begin_frame(GFX_Context_Vulkan* vk) {
  if (vk->ui_effects.state.atlas_size) gfx_ui_effects_begin_frame(&vk->ui_effects.state);
}

Vulkan_Texture* vulkan_ui_effect_atlas(GFX_Context_Vulkan* vk) { return vulkan_texture_get(vk, vk->ui_effects.atlas); }

bool vulkan_ui_effects_prepare(GFX_Context_Vulkan* vk, Vulkan_UI_Painter* painter, int32_t width, int32_t height) {
  GFX_UI_Effect_Work* work = &painter->effect_work;
  Vulkan_UI_Effects_State* fx = &vk->ui_effects;
  if (!_make_atlas(vk)) {
    // Without an atlas the effect shapes are left out (transparent).
    std::erase_if(painter->records, [](const GFX_Shape_Record& r) { return r.header[3] && !r.texture_id; });
    *work = {};
    return true;
  }
  GFX_UI_Effects_Result r = gfx_ui_effects_prepare(
      &fx->state, &painter->records, width, height,
      {vk->base.waveform_content_id, vk->base.video_gradient_content_id}, work);
  if (!r.ok) {
    // The window keeps its image; said once until it paints again.
    if (!painter->effects_logged) vulkan_log(vk, GFX_Log_Level::error, "Unknown UI effect: %u", r.unknown_kind);
    painter->effects_logged = true;
    return false;
  }
  painter->effects_logged = false;
  // An atlas that stays full must not stop the window: the blocks without
  // a cell draw transparent.
  if (work->blocks_unplaced && !painter->atlas_full_logged)
    vulkan_log(vk, GFX_Log_Level::error, "UI effect atlas capacity exhausted (%lld blocks left out)",
               (long long)work->blocks_unplaced);
  painter->atlas_full_logged = work->blocks_unplaced > 0;
  if (!work->tiles.empty() && !vk->compute_ui_effects_pipeline.pipeline) {
    if (!fx->pipeline_logged) vulkan_log(vk, GFX_Log_Level::error, "UI effects pipeline missing; window not painted");
    fx->pipeline_logged = true;
    return false;
  }
  return true;
}

bool vulkan_ui_effects_encode(GFX_Context_Vulkan* vk, VkCommandBuffer cmd, Vulkan_UI_Painter* painter) {
  Vulkan_UI_Effects_State* fx = &vk->ui_effects;
  Vulkan_Texture* atlas = vulkan_texture_get(vk, fx->atlas);
  if (atlas && fx->needs_clear) {
    // A transfer clear: a CPU device fills 128 MiB of texels many times
    // faster than through a kernel.
    vulkan_texture_layout_in_frame(vk, cmd, atlas);
    vulkan_full_barrier(cmd);
    VkClearColorValue zero = {};
    VkImageSubresourceRange all = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(cmd, atlas->image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &all);
    fx->needs_clear = false;
  }
  GFX_UI_Effect_Work* work = &painter->effect_work;
  if (work->tiles.empty()) {
    gfx_ui_effects_commit(&fx->state, work);
    return true;
  }
  Vulkan_Pipeline* p = &vk->compute_ui_effects_pipeline;
  if (!atlas || fx->needs_clear || !p->pipeline) return false;

  Effect_Buffer waveform, strip;
  _effect_sources(vk, &waveform, &strip);
  Vulkan_Texture* noise = vulkan_texture_get(vk, vk->base.ui_noise_texture);
  if (noise && (!noise->view || !(noise->desc.flags & GFX_HAS_SRV))) noise = nullptr;

  Vulkan_Arena* arena = &vk->frame->arena;
  int64_t align = std::max<int64_t>(32, (int64_t)vk->properties.limits.minStorageBufferOffsetAlignment);
  const std::vector<float>& samples = painter->samples;
  Vulkan_Arena_Allocation jobs = {}, tiles = {}, gains = {}, empty = {};
  bool ok = vulkan_arena_alloc(arena, (int64_t)(work->jobs.size() * sizeof(GFX_UI_Effect_Job)), align, &jobs) &&
            vulkan_arena_alloc(arena, (int64_t)(work->tiles.size() * sizeof(GFX_UI_Effect_Tile)), align, &tiles) &&
            vulkan_arena_alloc(arena, std::max<int64_t>(4, (int64_t)(samples.size() * sizeof(float))), align, &gains) &&
            vulkan_arena_alloc(arena, 16, align, &empty);
  if (!ok) {
    vulkan_log(vk, GFX_Log_Level::error, "Vulkan frame arena exhausted while preparing UI effects");
    return false;
  }
  VkDescriptorSet set = vulkan_descriptor_set(vk, p);
  if (!set) return false;
  memcpy(jobs.cpu, work->jobs.data(), work->jobs.size() * sizeof(GFX_UI_Effect_Job));
  memcpy(tiles.cpu, work->tiles.data(), work->tiles.size() * sizeof(GFX_UI_Effect_Tile));
  if (!samples.empty()) memcpy(gains.cpu, samples.data(), samples.size() * sizeof(float));
  memset(empty.cpu, 0, 16);

  uint32_t flags = 0;
  auto range = [&](const Effect_Buffer& b, uint32_t flag) -> VkDescriptorBufferInfo {
    if (!b.buffer || !b.size) return {empty.buffer, (VkDeviceSize)empty.offset, (VkDeviceSize)empty.size};
    flags |= flag;
    return {b.buffer, b.offset, b.size};
  };
  VkDescriptorBufferInfo buffers[5] = {
      {jobs.buffer, (VkDeviceSize)jobs.offset, (VkDeviceSize)jobs.size},
      {tiles.buffer, (VkDeviceSize)tiles.offset, (VkDeviceSize)tiles.size},
      range(waveform, HAS_WAVEFORM),
      {gains.buffer, (VkDeviceSize)gains.offset, (VkDeviceSize)gains.size},
      range(strip, HAS_STRIP)};
  if (noise) flags |= HAS_NOISE;
  VkDescriptorImageInfo storage = {VK_NULL_HANDLE, atlas->view, VK_IMAGE_LAYOUT_GENERAL};
  // without noise the binding still needs a view; the kernel never reads it
  VkDescriptorImageInfo sampled = {VK_NULL_HANDLE, noise ? noise->view : atlas->view, VK_IMAGE_LAYOUT_GENERAL};
  VkDescriptorImageInfo point = {vk->nearest_sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
  VkWriteDescriptorSet writes[8] = {};
  for (uint32_t i = 0; i < 8; i++) {
    writes[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    writes[i].dstSet = set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    if (i >= 1 && i <= 5) {
      writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      writes[i].pBufferInfo = &buffers[i - 1];
    }
  }
  writes[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  writes[0].pImageInfo = &storage;
  writes[6].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
  writes[6].pImageInfo = &sampled;
  writes[7].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
  writes[7].pImageInfo = &point;
  vkUpdateDescriptorSets(vk->device, 8, writes, 0, nullptr);

  uint32_t count = (uint32_t)work->tiles.size();
  uint32_t max_x = vk->properties.limits.maxComputeWorkGroupCount[0];
  uint32_t groups_x = std::min(count, max_x);
  struct {
    uint32_t tile_count, groups_x, flags, pad;
  } root = {count, groups_x, flags, 0};
  Vulkan_Frame_Slot* slot = vk->frame;
  vulkan_full_barrier(cmd);
  bool timed = vulkan_stage_timestamp_begin(slot, cmd, VULKAN_EFFECT_SAMPLE_BASE, VULKAN_TOTAL_SAMPLE_BASE,
                                            slot->effect_sample_count);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->pipeline);
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->layout, 0, 1, &set, 0, nullptr);
  vkCmdPushConstants(cmd, p->layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof root, &root);
  vkCmdDispatch(cmd, groups_x, (count + groups_x - 1) / groups_x, 1);
  vulkan_full_barrier(cmd);
  if (timed) vulkan_stage_timestamp_end(slot, cmd, VULKAN_EFFECT_SAMPLE_BASE, &slot->effect_sample_count);
  // The kernel reads the data buffers until this submission completes; their
  // ranges must not be reused before.
  vulkan_gpu_data_mark_used(&vk->persistent_pool, &vk->gpu_data, vk->frame->submission_index);
  gfx_ui_effects_commit(&fx->state, work);
  painter->stats.effect_blocks_rendered = work->blocks_rendered;
  painter->stats.effect_tiles_rendered = (int64_t)count;
  return true;
}

void gfx_vulkan_set_ui_effect_atlas_size(GFX_Context* gfx, int32_t side) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  if (!vk) return;
  Vulkan_UI_Effects_State* fx = &vk->ui_effects;
  if (vulkan_texture_get(vk, fx->atlas)) vulkan_texture_destroy(vk, fx->atlas);
  fx->atlas = GFX_TEXTURE_NONE;
  fx->atlas_failed = false;
  fx->size = side;
  fx->state = {};  // made again, empty, with the next effect
}

bool gfx_vulkan_ui_effect_stats(GFX_Context* gfx, GFX_Vulkan_UI_Effect_Stats* out) {
  *out = {};
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  if (!vk) return false;
  const GFX_UI_Effects* fx = &vk->ui_effects.state;
  out->atlas_size = fx->atlas_size;
  out->elements = ui_atlas_element_count(&fx->allocator);
  out->used_slots = ui_atlas_used_slots(&fx->allocator);
  out->revision = fx->revision;
  return true;
}

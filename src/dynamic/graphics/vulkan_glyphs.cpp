// Interface glyphs rasterised on the GPU into the UI glyph atlas: cells are
// queued as the toolkit allocates them and the next frame dispatches one
// work group per 64 texels; the coverage comes from the outline's curves.
#include <stb/stb_truetype.h>

#include <cstring>

#include "src/dynamic/graphics/vulkan_internal.h"

static void _queue_reset(Vulkan_Glyph_Queue* q) {
  q->curves.coords.clear();
  q->shapes.clear();
  q->instances.clear();
  q->texels = 0;
}

bool vulkan_queue_glyph_cell(GFX_Context* gfx, const stbtt_fontinfo* font, uint32_t font_index, int32_t glyph,
                             const GFX_Glyph_Cell* cell) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  if (!vk || !vk->device || !cell) return false;
  if (!(cell->offset_in_pixels[0] >= 0)) vulkan_fatal(&gfx->services, "element_key.offset_in_pixels.x >= 0");
  if (!(cell->offset_in_pixels[1] >= 0)) vulkan_fatal(&gfx->services, "element_key.offset_in_pixels.y >= 0");
  Vulkan_Texture* atlas = vulkan_texture_get(vk, gfx->ui_glyph_atlas_texture);
  if (!atlas) return false;
  // The cell must lie in the atlas: the kernel writes every texel of it.
  int64_t x = cell->texel_top_left[0], y = cell->texel_top_left[1];
  int64_t w = cell->texel_size[0], h = cell->texel_size[1];
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > atlas->desc.size[0] || y + h > atlas->desc.size[1])
    return false;
  Vulkan_Glyph_Queue* q = &vk->glyph_queue;
  // Cells of one atlas do not overlap, so a queue beyond the atlas's texels
  // (or the work item's 16-bit instance field) means frames stopped coming.
  int64_t atlas_texels = (int64_t)atlas->desc.size[0] * atlas->desc.size[1];
  if ((int64_t)q->instances.size() >= GFX_GLYPH_INSTANCES_MAX || q->texels + w * h > atlas_texels) {
    if (!q->full_logged)
      vulkan_log(vk, GFX_Log_Level::error, "Glyph atlas update queue full at %lld glyphs, the cell stays empty",
                 (long long)q->instances.size());
    q->full_logged = true;
    return false;
  }
  GFX_Glyph_Shape_Range range = gfx_get_or_create_glyph_shape(font, glyph, &q->curves, &q->shapes,
                                                              gfx_glyph_key(font_index, (uint32_t)glyph),
                                                              &vk->glyph_log);
  GFX_Glyph_Instance g = {};
  memcpy(g.size_in_pixels, cell->size_in_pixels, sizeof g.size_in_pixels);
  memcpy(g.offset_in_pixels, cell->offset_in_pixels, sizeof g.offset_in_pixels);
  memcpy(g.texel_top_left, cell->texel_top_left, sizeof g.texel_top_left);
  memcpy(g.texel_size, cell->texel_size, sizeof g.texel_size);
  g.curve_offset = range.curve_offset;
  g.curve_count = range.curve_count;
  memcpy(g.bbox_em, range.bbox_em, sizeof g.bbox_em);
  q->instances.push_back(g);
  q->texels += w * h;
  return true;
}

void vulkan_encode_glyph_atlas_update(GFX_Context_Vulkan* vk, VkCommandBuffer cmd) {
  Vulkan_Glyph_Queue* q = &vk->glyph_queue;
  if (q->instances.empty()) return;
  Vulkan_Pipeline* p = &vk->compute_glyph_pipeline;
  if (!p->pipeline) return;  // kept until a shader library with the kernel is loaded
  Vulkan_Texture* atlas = vulkan_texture_get(vk, vk->base.ui_glyph_atlas_texture);
  if (!atlas || !atlas->view || !(atlas->desc.flags & GFX_HAS_UAV) ||
      !vulkan_image_usage_has(vk, atlas, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT)) {
    _queue_reset(q);  // no atlas to write: nothing could ever show these cells
    return;
  }
  std::vector<uint32_t> work;
  // Bounded when queued: at most 65,536 instances of at most the atlas's texels.
  gfx_glyph_work_list(q->instances.data(), (int64_t)q->instances.size(), &work);
  int64_t work_bytes = (int64_t)work.size() * 4;
  int64_t instance_bytes = (int64_t)(q->instances.size() * sizeof(GFX_Glyph_Instance));
  int64_t curve_bytes = (int64_t)q->curves.coords.size() * 4;
  Vulkan_Arena* arena = &vk->frame->arena;
  Vulkan_Arena_Allocation a = {}, b = {}, c = {};
  VkDescriptorSet set = VK_NULL_HANDLE;
  bool ok = vulkan_arena_alloc(arena, work_bytes, 32, &a) && vulkan_arena_alloc(arena, instance_bytes, 32, &b) &&
            vulkan_arena_alloc(arena, curve_bytes > 0 ? curve_bytes : 4, 32, &c);
  if (!ok) {
    vulkan_log(vk, GFX_Log_Level::error, "Vulkan frame arena exhausted when preparing resources (capacity=%lld, peak=%lld)",
               (long long)arena->capacity, (long long)arena->peak);
    return;  // stays queued for the next frame
  }
  set = vulkan_descriptor_set(vk, p);
  if (!set) return;
  memcpy(a.cpu, work.data(), (size_t)work_bytes);
  memcpy(b.cpu, q->instances.data(), (size_t)instance_bytes);
  if (curve_bytes > 0) memcpy(c.cpu, q->curves.coords.data(), (size_t)curve_bytes);
  vulkan_write_image(vk, set, 0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, atlas->view);
  uint32_t count = (uint32_t)work.size();
  uint32_t max_x = vk->properties.limits.maxComputeWorkGroupCount[0];
  uint32_t groups_x = count < max_x ? count : max_x;
  uint32_t groups_y = (count + groups_x - 1) / groups_x;
  struct {
    uint64_t work, points, instances;
    uint32_t work_count, groups_x;
  } root = {a.gpu, c.gpu, b.gpu, count, groups_x};
  static_assert(sizeof root == 32);
  vulkan_full_barrier(cmd);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->pipeline);
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->layout, 0, 1, &set, 0, nullptr);
  vkCmdPushConstants(cmd, p->layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof root, &root);
  vkCmdDispatch(cmd, groups_x, groups_y, 1);
  vulkan_full_barrier(cmd);
  vk->base.number_of_glyph_shape_point_coordinates_last_frame = (uint32_t)q->curves.coords.size();
  _queue_reset(q);
}

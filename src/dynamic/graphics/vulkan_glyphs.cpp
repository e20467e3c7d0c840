// Interface glyphs rasterised on the GPU into the UI glyph atlas: cells are
// queued as the toolkit allocates them and the next frame dispatches one
// work group per 64 texels; the coverage comes from the outline's curves.
#include <stb/stb_truetype.h>

#include <cstring>

#include "lib/text/font.h"
#include "src/dynamic/graphics/text_raster.h"
#include "src/dynamic/graphics/vulkan_internal.h"

// Dispatch grids are two-dimensional: a frame may hold more work items than
// one row of work groups can.
static uint32_t _groups_x(GFX_Context_Vulkan* vk, uint32_t count) {
  // Callers round the rows up from this width. With a limit of 65,535 and 70,000 items the grid is
  // 65,535 by 2, more groups than items, which is why the item count goes into the push constants
  // beside the width. A count of zero gives a width of zero, so callers must rule that out before
  // dividing by it.
  uint32_t max_x = vk->properties.limits.maxComputeWorkGroupCount[0];
  return count < max_x ? count : max_x;
}

// The shape map holds ranges into the curve coordinates, so both must be emptied together; a
// surviving entry would point at curves that are gone. full_logged is deliberately not touched
// here, so a reset does not let the queue-full message repeat.
static void _queue_reset(Vulkan_Glyph_Queue* q) {
  q->curves.coords.clear();
  q->shapes.clear();
  q->instances.clear();
  q->texels = 0;
}

// Copies one cell into the queue that vulkan_encode_glyph_atlas_update drains. True means the cell
// is queued, not that it is drawn yet; false leaves the queue's contents as they were. The checks
// run before the shape lookup, so a refused cell adds no curves.
bool vulkan_queue_glyph_cell(GFX_Context* gfx, const stbtt_fontinfo* font, uint32_t font_index, int32_t glyph,
                             const GFX_Glyph_Cell* cell) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  if (!vk || !vk->device || !cell) return false;
  // Written as a negated comparison so that a NaN offset would be caught as well as a negative
  // one.
  if (!(cell->offset_in_pixels[0] >= 0)) vulkan_fatal(&gfx->services, "element_key.offset_in_pixels.x >= 0");
  if (!(cell->offset_in_pixels[1] >= 0)) vulkan_fatal(&gfx->services, "element_key.offset_in_pixels.y >= 0");
  Vulkan_Texture* atlas = vulkan_texture_get(vk, gfx->ui_glyph_atlas_texture);
  if (!atlas) return false;
  // The cell must lie in the atlas: the kernel writes every texel of it.
  int64_t x = cell->texel_top_left[0], y = cell->texel_top_left[1];
  int64_t w = cell->texel_size[0], h = cell->texel_size[1];
  // The 64-bit sums cannot wrap. A cell may touch the far edge: in an atlas 1024 texels wide, x =
  // 1000 with w = 24 passes and w = 25 is refused.
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > atlas->desc.size[0] || y + h > atlas->desc.size[1])
    return false;
  Vulkan_Glyph_Queue* q = &vk->glyph_queue;
  // Cells of one atlas do not overlap, so a queue beyond the atlas's texels
  // (or the work item's 16-bit instance field) means frames stopped coming.
  int64_t atlas_texels = (int64_t)atlas->desc.size[0] * atlas->desc.size[1];
  // Two separate limits: the instance count must fit the index field, and the texel sum bounds the
  // size of the work list built later.
  if ((int64_t)q->instances.size() >= GFX_GLYPH_INSTANCES_MAX || q->texels + w * h > atlas_texels) {
    if (!q->full_logged)
      vulkan_log(vk, GFX_Log_Level::error, "Glyph atlas update queue full at %lld glyphs, the cell stays empty",
                 (long long)q->instances.size());
    q->full_logged = true;
    return false;
  }
  // Cells showing the same glyph of the same font share one range of curves through the key. A
  // glyph without curves is still queued, because its cell has to be written too.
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

// Turns the queue into one compute dispatch. The queue is emptied only once the dispatch is
// recorded, or when there is no atlas that could be written; the other early exits keep the cells,
// so a later call can try again.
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
  // One 32-bit word per run of up to 64 texels.
  int64_t work_bytes = (int64_t)work.size() * 4;
  int64_t instance_bytes = (int64_t)(q->instances.size() * sizeof(GFX_Glyph_Instance));
  int64_t curve_bytes = (int64_t)q->curves.coords.size() * 4;
  Vulkan_Arena* arena = &vk->frame->arena;
  Vulkan_Arena_Allocation a = {}, b = {}, c = {};
  VkDescriptorSet set = VK_NULL_HANDLE;
  // The three blocks come from the frame's arena and are filled only after all of them and the
  // descriptor set exist. If every queued glyph is blank there are no curves, and the 4-byte
  // minimum still gives that block a valid address.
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
  // Only the atlas goes through the descriptor set; the three buffers reach the kernel as GPU
  // addresses in the push constants.
  vulkan_write_image(vk, set, 0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, atlas->view);
  uint32_t count = (uint32_t)work.size();
  uint32_t groups_x = _groups_x(vk, count);
  // Rounded up so that the last, partly filled row is dispatched too: 70,000 items at width 65,535
  // need 2 rows. The width is not zero here, since the queue holds only cells with a positive
  // size.
  uint32_t groups_y = (count + groups_x - 1) / groups_x;
  // The field order is the kernel's interface: three 8-byte addresses and two 4-byte counts, 32
  // bytes without padding. Points come before instances, although the instances were allocated as
  // b and the curves as c, so the initialiser takes a, c, b.
  struct {
    uint64_t work, points, instances;
    uint32_t work_count, groups_x;
  } root = {a.gpu, c.gpu, b.gpu, count, groups_x};
  static_assert(sizeof root == 32);
  Vulkan_Frame_Slot* slot = vk->frame;
  // This barrier and the one after the dispatch order the atlas writes against the commands
  // recorded before and after them.
  vulkan_full_barrier(cmd);
  bool timed = vulkan_stage_timestamp_begin(slot, cmd, VULKAN_GLYPH_SAMPLE_BASE, VULKAN_UI_PAINT_SAMPLE_BASE,
                                            slot->glyph_sample_count);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->pipeline);
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->layout, 0, 1, &set, 0, nullptr);
  vkCmdPushConstants(cmd, p->layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof root, &root);
  vkCmdDispatch(cmd, groups_x, groups_y, 1);
  vulkan_full_barrier(cmd);
  // The end stamp pairs with the begin stamp, so it is skipped when none was started.
  if (timed) vulkan_stage_timestamp_end(slot, cmd, VULKAN_GLYPH_SAMPLE_BASE, &slot->glyph_sample_count);
  // Must be read before the reset below, which empties the coordinates.
  vk->base.number_of_glyph_shape_point_coordinates_last_frame = (uint32_t)q->curves.coords.size();
  _queue_reset(q);
}

// ---- text clip jobs

static void _unpack_color(uint32_t packed, float out[4]) {
  for (int i = 0; i < 4; i++) out[i] = (float)((packed >> (24 - 8 * i)) & 0xFF) / 255.0f;
}

// Null covers every reason a kernel could not write the texture as an RGBA8 storage image, so
// callers need a single test.
static Vulkan_Texture* _rgba8_storage(GFX_Context_Vulkan* vk, GFX_Texture handle) {
  if (handle == GFX_TEXTURE_NONE) return nullptr;
  Vulkan_Texture* rec = vulkan_texture_get(vk, handle);
  if (!rec || !rec->view || rec->desc.format != GFX_Pixel_Format::RGBA8_UNORM || !(rec->desc.flags & GFX_HAS_UAV) ||
      !vulkan_image_usage_has(vk, rec, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT))
    return nullptr;
  return rec;
}

// Links the gathering pass to the recording pass. Ranges are kept as indices because the shared
// vectors may still reallocate while later jobs append; job points into the caller's parameters
// and holds only for the duration of the call.
struct Text_Job_Plan {
  const GFX_Text_Raster_Job* job;
  Vulkan_Texture* target;
  Vulkan_Texture* raster;  // the scratch when outlined, else the target
  bool outlined;
  int64_t instance_begin, instance_count;
  int64_t work_begin;  // the first chunk's work; chunks follow in order
};

// Works in two passes: the first gathers instances, curves and work words of all jobs, the second
// records a clear, the glyph dispatches and an optional outline pass for each job. Nothing is
// recorded until all uploads have succeeded, so an exhausted arena leaves every target untouched
// rather than cleared and empty.
void vulkan_render_text_raster_jobs(GFX_Context_Vulkan* vk, VkCommandBuffer cmd, const GFX_Render_Parameters* params) {
  if (!params->text_raster_jobs || params->text_raster_job_count <= 0) return;
  Vulkan_Pipeline* canvas = &vk->compute_canvas_glyph_pipeline;
  Vulkan_Pipeline* outline = &vk->compute_text_outline_pipeline;
  // The outline pipeline is not required: without it the jobs are still drawn, only without
  // outlines.
  if (!canvas->pipeline || !vk->compute_clear_texture_pipeline.pipeline) return;
  GFX_Glyph_Curves* curves = &vk->text_curves;
  GFX_Glyph_Shape_Map* shapes = &vk->text_shapes;
  curves->coords.clear();
  shapes->clear();
  shapes->reserve(64);
  std::vector<GFX_Glyph_Instance> instances;
  std::vector<uint32_t> work;
  std::vector<Text_Job_Plan> plans;
  // Instances and work of every job; the curves of all of them go up once.
  for (int64_t j = 0; j < params->text_raster_job_count; j++) {
    const GFX_Text_Raster_Job* job = &params->text_raster_jobs[j];
    Vulkan_Texture* target = _rgba8_storage(vk, job->target);
    if (!target) continue;
    Text_Job_Plan plan = {job, target, target, false, (int64_t)instances.size(), 0, (int64_t)work.size()};
    if (job->outline_radius > 0 && outline->pipeline) {
      // An outlined job draws its glyphs into the scratch, and the outline pass then fills the
      // target. Without a usable scratch the plan keeps the target as its raster and the text
      // appears without an outline.
      if (Vulkan_Texture* scratch = _rgba8_storage(vk, job->scratch)) plan.raster = scratch, plan.outlined = true;
    }
    int64_t placements = job->glyphs ? job->glyph_count : 0;
    for (int64_t i = 0; i < placements; i++) {
      const GFX_Text_Glyph_Placement* p = &job->glyphs[i];
      if (!p->font || p->texel_size[0] <= 0 || p->texel_size[1] <= 0) continue;
      // a piece's runs must fit the work item's 16 bits (pieces are cut to 4,194,304 texels)
      if ((int64_t)p->texel_size[0] * p->texel_size[1] > 64 * GFX_GLYPH_RUNS_PER_INSTANCE_MAX) continue;
      uint64_t key = gfx_glyph_key((uint32_t)p->font_identity, (uint32_t)p->glyph_index);
      GFX_Glyph_Shape_Range range =
          gfx_get_or_create_glyph_shape(&p->font->info, p->glyph_index, curves, shapes, key, &vk->glyph_log);
      // Blank glyphs such as spaces can be dropped here, unlike in the atlas queue, because the
      // whole raster is cleared before drawing.
      if (range.curve_count == 0) continue;
      GFX_Glyph_Instance g = {};
      memcpy(g.size_in_pixels, p->size_in_pixels, sizeof g.size_in_pixels);
      memcpy(g.offset_in_pixels, p->offset_in_pixels, sizeof g.offset_in_pixels);
      memcpy(g.texel_top_left, p->texel_top_left, sizeof g.texel_top_left);
      g.texel_size[0] = (uint32_t)p->texel_size[0], g.texel_size[1] = (uint32_t)p->texel_size[1];
      g.curve_offset = range.curve_offset;
      g.curve_count = range.curve_count;
      memcpy(g.bbox_em, range.bbox_em, sizeof g.bbox_em);
      instances.push_back(g);
    }
    plan.instance_count = (int64_t)instances.size() - plan.instance_begin;
    // one work list per chunk of at most 65,536 instances (the 16-bit field)
    for (int64_t c = 0; c < plan.instance_count; c += GFX_GLYPH_INSTANCES_MAX) {
      int64_t n = plan.instance_count - c < GFX_GLYPH_INSTANCES_MAX ? plan.instance_count - c : GFX_GLYPH_INSTANCES_MAX;
      // Each list numbers its instances from the start of its chunk and is appended to the shared
      // words. 70,000 instances give chunks of 65,536 and 4,464; the recording loop must cut them
      // the same way.
      gfx_glyph_work_list(&instances[(size_t)(plan.instance_begin + c)], n, &work);
    }
    // A plan without instances is kept, so its texture is still cleared of earlier text.
    plans.push_back(plan);
  }
  Vulkan_Arena* arena = &vk->frame->arena;
  Vulkan_Arena_Allocation points = {}, inst = {}, words = {};
  int64_t curve_bytes = (int64_t)curves->coords.size() * 4;
  if (!vulkan_arena_alloc(arena, curve_bytes > 0 ? curve_bytes : 4, 32, &points)) {
    vulkan_log(vk, GFX_Log_Level::error, "Vulkan frame arena exhausted while uploading text raster shape points");
    return;
  }
  if (!vulkan_arena_alloc(arena, instances.empty() ? 4 : (int64_t)(instances.size() * sizeof(GFX_Glyph_Instance)), 32,
                          &inst)) {
    vulkan_log(vk, GFX_Log_Level::error, "Vulkan frame arena exhausted while building text raster instances");
    return;
  }
  if (!vulkan_arena_alloc(arena, work.empty() ? 4 : (int64_t)work.size() * 4, 32, &words)) {
    vulkan_log(vk, GFX_Log_Level::error, "Vulkan frame arena exhausted while building text raster work list");
    return;
  }
  if (curve_bytes > 0) memcpy(points.cpu, curves->coords.data(), (size_t)curve_bytes);
  if (!instances.empty()) memcpy(inst.cpu, instances.data(), instances.size() * sizeof(GFX_Glyph_Instance));
  if (!work.empty()) memcpy(words.cpu, work.data(), work.size() * 4);
  // This replaces the figure the atlas update may have stored; the two are not added up.
  vk->base.number_of_glyph_shape_point_coordinates_last_frame = (uint32_t)curves->coords.size();

  for (const Text_Job_Plan& plan : plans) {
    const GFX_Text_Raster_Job* job = plan.job;
    float text[4], outline_color[4];
    _unpack_color(job->text_color, text);
    _unpack_color(job->outline_color, outline_color);
    // Cleared to the text colour with no alpha, so filtering at glyph edges
    // does not bleed another colour in.
    float cleared[4] = {text[0], text[1], text[2], 0};
    if (!vulkan_clear_texture(vk, cmd, plan.raster, cleared)) continue;
    if (plan.instance_count > 0) {
      // One set serves all chunks of the job, since the image stays the same and only the push
      // constants change.
      VkDescriptorSet set = vulkan_descriptor_set(vk, canvas);
      if (!set) continue;
      vulkan_write_image(vk, set, 0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, plan.raster->view);
      vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, canvas->pipeline);
      vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, canvas->layout, 0, 1, &set, 0, nullptr);
      int64_t work_at = plan.work_begin;
      for (int64_t c = 0; c < plan.instance_count; c += GFX_GLYPH_INSTANCES_MAX) {
        int64_t n = plan.instance_count - c < GFX_GLYPH_INSTANCES_MAX ? plan.instance_count - c : GFX_GLYPH_INSTANCES_MAX;
        int64_t items = 0;
        for (int64_t i = 0; i < n; i++) {
          const GFX_Glyph_Instance& g = instances[(size_t)(plan.instance_begin + c + i)];
          // Must match the number of words the work list holds for this instance, because work_at
          // advances by the sum: 100 by 20 texels are 2,000, which makes 32 runs. A mismatch would
          // shift every later chunk onto the wrong words.
          items += ((int64_t)g.texel_size[0] * g.texel_size[1] + 63) / 64;
        }
        if (items == 0) continue;
        uint32_t groups_x = _groups_x(vk, (uint32_t)items);
        // The work and instance addresses move to the start of the chunk, while points stays at
        // the base because curve offsets count from the start of the whole upload. Outlined text
        // is drawn at full alpha; its real opacity is applied once, as fill_opacity in the outline
        // pass.
        struct {
          float text_color[4];
          uint64_t work, points, instances;
          uint32_t work_count, groups_x;
        } root = {{text[0], text[1], text[2], plan.outlined ? 1.0f : text[3]},
                  words.gpu + (uint64_t)work_at * 4,
                  points.gpu,
                  inst.gpu + (uint64_t)(plan.instance_begin + c) * sizeof(GFX_Glyph_Instance),
                  (uint32_t)items,
                  groups_x};
        static_assert(sizeof root == 48);
        vkCmdPushConstants(cmd, canvas->layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof root, &root);
        vkCmdDispatch(cmd, groups_x, (uint32_t)((items + groups_x - 1) / groups_x), 1);
        work_at += items;
      }
      // Placed after all chunks, so the outline pass or any later reader sees the finished glyphs.
      vulkan_full_barrier(cmd);
    }
    if (!plan.outlined) continue;
    VkDescriptorSet set = vulkan_descriptor_set(vk, outline);
    if (!set) continue;
    vulkan_write_image(vk, set, 0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, plan.raster->view);
    vulkan_write_image(vk, set, 1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, plan.target->view);
    // Negative target sizes become zero, which makes the dispatch below empty instead of wrapping
    // to a huge unsigned size.
    struct {
      float outline_color[4];
      float radius;
      uint32_t width_texels, height_texels;
      float fill_opacity;
    } root = {{outline_color[0], outline_color[1], outline_color[2], outline_color[3]},
              job->outline_radius,
              (uint32_t)(job->target_size[0] > 0 ? job->target_size[0] : 0),
              (uint32_t)(job->target_size[1] > 0 ? job->target_size[1] : 0),
              text[3]};
    static_assert(sizeof root == 32);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, outline->pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, outline->layout, 0, 1, &set, 0, nullptr);
    vkCmdPushConstants(cmd, outline->layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof root, &root);
    // One group per 8 by 8 texel tile, rounded up: 100 by 20 texels take 13 by 3 groups.
    vkCmdDispatch(cmd, (root.width_texels + 7) / 8, (root.height_texels + 7) / 8, 1);
    vulkan_full_barrier(cmd);
  }
}

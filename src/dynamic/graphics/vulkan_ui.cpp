// The UI painter of the Vulkan backend: per window, the toolkit's commands
// become shape commands, the shapes are binned into 16 x 16 tiles on the
// processor, and one work group per dirty tile repaints the window's RGBA8
// cache image ("UI Paint + Output"), which is then blitted to the window's
// next image. An unchanged window costs the conversion and one CRC-32.
#include <algorithm>
#include <cstring>

#include "lib/ui/atlas.h"
#include "src/dynamic/graphics/vulkan_internal.h"

namespace {

// Keeps the low 16 bits of a handle, so 0x00030005 gives 5. Shapes carry this number as their
// texture id, and an id of 0 counts as no texture when the ids are matched in
// _dispatch_dirty_tiles.
uint32_t _slot_index(GFX_Texture t) { return (uint32_t)t & 0xFFFFu; }

// Feature bits of the paint kernel's shape types word (types take 0-9).
constexpr uint32_t UI_PAINT_DASHED = 1u << 10, UI_PAINT_GRADIENT = 1u << 11, UI_PAINT_TINT = 1u << 12,
                   UI_PAINT_CLIP = 1u << 13;
constexpr uint32_t UI_PAINT_SAMPLED_ENTRIES = 12;  // the entries the kernel samples

// One row of the texture table the kernel binds. A shape's texture id is matched against id, and a
// null texture marks an empty row that can't match. The pointer is borrowed from the context, and
// the table lives for one dispatch.
struct Texture_Entry {
  uint32_t id;
  uint32_t mode;
  Vulkan_Texture* texture;
};

// Returns null for an empty handle, one that no longer resolves, a texture without a view or the
// shader-read flag, and a two-plane format. The row then stays empty, so shapes naming that
// texture end up with entry 0.
Vulkan_Texture* _bindable(GFX_Context_Vulkan* vk, GFX_Texture handle) {
  Vulkan_Texture* rec = handle == GFX_TEXTURE_NONE ? nullptr : vulkan_texture_get(vk, handle);
  if (!rec || !rec->view || !(rec->desc.flags & GFX_HAS_SRV) || gfx_format_is_two_plane(rec->desc.format))
    return nullptr;
  return rec;
}

// Fills the table anew for each dispatch. The ids must be formed exactly as in vulkan_ui_prepare,
// because that is where the converter gets the ids it writes into shapes; a difference would leave
// those shapes without a texture.
void _texture_table(GFX_Context_Vulkan* vk, const GFX_Render_Parameters* params,
                    Texture_Entry table[GFX_UI_TEXTURE_ENTRIES]) {
  for (int i = 0; i < GFX_UI_TEXTURE_ENTRIES; i++) table[i] = {};
  auto put = [&](int entry, GFX_Texture handle, uint32_t id, uint32_t mode) {
    if (Vulkan_Texture* rec = _bindable(vk, handle)) table[entry] = {id, mode, rec};
  };
  put(GFX_UI_ENTRY_GLYPH_ATLAS, vk->base.ui_glyph_atlas_texture, _slot_index(vk->base.ui_glyph_atlas_texture),
      gfx_ui_texture_glyph);
  put(GFX_UI_ENTRY_THUMBNAIL_ATLAS, vk->base.ui_thumbnail_atlas_texture,
      _slot_index(vk->base.ui_thumbnail_atlas_texture), gfx_ui_texture_thumbnail);
  put(GFX_UI_ENTRY_COMPOSITION, params->composition_target, params->ui_composition_texture_id & 0xFFFFu,
      gfx_ui_texture_color);
  // The players' pictures are stored encoded for display, unlike the
  // composition's linear light.
  for (int i = 0; i < 8; i++)
    put(GFX_UI_ENTRY_UI_TEXTURES + i, params->ui_textures[i], _slot_index(params->ui_textures[i]),
        gfx_ui_texture_encoded);
  // The effect atlas has a fixed id of its own instead of a slot index, and is missing until an
  // effect has been drawn.
  if (Vulkan_Texture* atlas = vulkan_ui_effect_atlas(vk))
    table[GFX_UI_ENTRY_EFFECT_ATLAS] = {GFX_UI_EFFECT_ATLAS_ID, gfx_ui_texture_effect, atlas};
}

}  // namespace

// The processor half of the painter, run before vulkan_ui_paint. Commands become records, effects
// adjust the records, and the hash of the result decides whether they are packed and binned. Only
// a run that reaches the last line sets paint; every early return leaves the window's image as it
// is.
void vulkan_ui_prepare(GFX_Context_Vulkan* vk, Vulkan_Swapchain* sc, const GFX_Window_Frame* window,
                       const GFX_Render_Parameters* params) {
  Vulkan_UI_Painter* painter = &sc->painter;
  painter->paint = false;
  if (!window->commands) return;
  Vulkan_Texture* cache = vulkan_texture_get(vk, sc->ui_cache_texture);
  if (!cache) return;
  // A new cache image (a new size) holds nothing: every tile is painted.
  if (painter->cache != sc->ui_cache_texture) {
    painter->cache = sc->ui_cache_texture;
    painter->invalidate_tile_cache = true;
  }
  // The first test keeps a revealed_window of 0, meaning none, from matching a swapchain.
  if (params->revealed_window && params->revealed_window == sc->window_handle) painter->invalidate_tile_cache = true;

  GFX_UI_Convert_Inputs inputs = {};
  inputs.gfx = &vk->base;
  inputs.glyph_atlas = params->ui_glyph_atlas;
  inputs.fonts = params->ui_fonts;
  inputs.glyph_atlas_id = _slot_index(vk->base.ui_glyph_atlas_texture);
  if (Vulkan_Texture* atlas = vulkan_texture_get(vk, vk->base.ui_glyph_atlas_texture)) {
    inputs.glyph_atlas_size[0] = atlas->desc.size[0];
    inputs.glyph_atlas_size[1] = atlas->desc.size[1];
  }
  inputs.composition_id = params->ui_composition_texture_id & 0xFFFFu;
  for (int i = 0; i < 8; i++) inputs.player_ids[i] = _slot_index(params->ui_textures[i]);
  inputs.composition_content_id = vk->base.composition_texture_content_id;
  // The converter appends to the painter's own vector, which vulkan_ui_effects_encode uploads
  // later in the frame, so it must stay untouched until then.
  inputs.samples = &painter->samples;
  painter->records.clear();
  painter->samples.clear();
  painter->effect_work.jobs.clear();
  painter->effect_work.keys.clear();
  // Without effect shapes nothing else resets this work. Tiles left from an earlier frame would
  // defeat the skip test below and be rendered again.
  painter->effect_work.tiles.clear();
  GFX_UI_Convert_Result converted =
      gfx_ui_convert_commands(window->commands, window->command_bytes, &inputs, &painter->records);
  if (converted.skipped_commands && !painter->has_painted)
    vulkan_log(vk, GFX_Log_Level::error, "UI painter met a malformed command; the rest of the window is left out");
  // Runs before the cap and the hash because it can change or remove records, and the hash has to
  // describe the shapes that would really be drawn.
  if (converted.effect_shapes &&
      !vulkan_ui_effects_prepare(vk, painter, cache->desc.size[0], cache->desc.size[1]))
    return;
  if ((int64_t)painter->records.size() > GFX_UI_SHAPES_MAX) {
    vulkan_log(vk, GFX_Log_Level::error, "UI painter command index capacity exhausted");
    // Drops shapes from the end of the list, so the earliest ones survive.
    painter->records.resize((size_t)GFX_UI_SHAPES_MAX);
  }
  int64_t n = (int64_t)painter->records.size();
  painter->stats.shapes = n;
  vk->base.number_of_shapes_last_frame = (uint32_t)n;
  uint32_t hash = gfx_ui_window_hash(painter->records.data(), n, converted.animated, params->wall_time);
  // Skip test: the same commands, nothing forcing a repaint and an image
  // still on screen leave the window as it is.
  // New effect blocks are rendered even then.
  if (painter->has_painted && hash == painter->command_hash && !painter->invalidate_tile_cache &&
      painter->effect_work.tiles.empty())
    return;
  // Becomes command_hash only once vulkan_ui_paint succeeds, so the skip test compares with the
  // last successful paint rather than the last attempt.
  painter->pending_hash = hash;
  painter->commands.resize((size_t)n);
  for (int64_t i = 0; i < n; i++) painter->commands[(size_t)i] = gfx_ui_shape_command(painter->records[(size_t)i]);
  gfx_ui_bin_shapes(painter->commands.data(), n, cache->desc.size[0], cache->desc.size[1], params->wall_time,
                    painter->invalidate_tile_cache, &painter->tiles);
  painter->paint = true;
}

// Uploads the shapes, the dirty tiles' lists and the texture table to the frame arena, then
// records one compute dispatch. False means no command was recorded, and the caller must then
// invalidate the tiles.
static bool _dispatch_dirty_tiles(GFX_Context_Vulkan* vk, VkCommandBuffer cmd, Vulkan_Swapchain* sc,
                                  Vulkan_Texture* cache, const GFX_Render_Parameters* params) {
  Vulkan_UI_Painter* painter = &sc->painter;
  GFX_UI_Tiles* tiles = &painter->tiles;
  uint32_t dirty = (uint32_t)tiles->dirty.size();
  painter->stats.tiles_dispatched = 0;
  // Nothing dirty counts as success, since the cache image already shows these shapes.
  if (dirty == 0) return true;
  Vulkan_Pipeline* p = &vk->compute_paint_ui_pipeline;
  if (!p->pipeline || !vulkan_image_usage_has(vk, cache, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT)) return false;
  Texture_Entry table[GFX_UI_TEXTURE_ENTRIES];
  _texture_table(vk, params, table);
  Vulkan_Texture* fallback = table[GFX_UI_ENTRY_GLYPH_ATLAS].texture;
  // Keeps the first bound row: once fallback is set, the test fails for the rest.
  for (const Texture_Entry& e : table)
    if (!fallback && e.texture) fallback = e.texture;
  if (!fallback) fallback = cache;  // every entry needs a view; an unused one is never matched

  Vulkan_Arena* arena = &vk->frame->arena;
  size_t n = painter->commands.size();
  Vulkan_Arena_Allocation commands = {}, lists = {}, coords = {}, ids = {};
  // bound as storage buffer ranges, which start at the device's alignment
  int64_t align = std::max<int64_t>(32, (int64_t)vk->properties.limits.minStorageBufferOffsetAlignment);
  // A window without shapes can still have dirty tiles to erase, and a storage buffer range can't
  // be empty, hence room for at least one command. List entries take 2 bytes, tile coordinates 4,
  // and each texture row 12, for three words.
  bool ok = vulkan_arena_alloc(arena, (int64_t)(n ? n : 1) * (int64_t)sizeof(GFX_Shape_Command), align, &commands) &&
            vulkan_arena_alloc(arena, (int64_t)dirty * GFX_UI_TILE_ENTRIES * 2, align, &lists) &&
            vulkan_arena_alloc(arena, (int64_t)dirty * 4, align, &coords) &&
            vulkan_arena_alloc(arena, GFX_UI_TEXTURE_ENTRIES * 12, align, &ids);
  if (!ok) {
    vulkan_log(vk, GFX_Log_Level::error, "Vulkan frame arena exhausted when preparing resources (capacity=%lld, peak=%lld)",
               (long long)arena->capacity, (long long)arena->peak);
    return false;
  }
  VkDescriptorSet set = vulkan_descriptor_set(vk, p);
  if (!set) return false;
  // The kernel takes a texture's binding entry, not its id: the first entry
  // that binds the id, plus one (0 none). The tile hashes keep the ids.
  GFX_Shape_Command* out = (GFX_Shape_Command*)commands.cpu;
  uint32_t sampled = 0, kinds = 0;
  for (size_t i = 0; i < n; i++) {
    out[i] = painter->commands[i];
    uint32_t id = out[i].texture_id, entry = 0;
    // The search ends at the first match. With id 7 in row 2, entry becomes 3 and the line below
    // sets bit 2 of sampled. An id of 0 or one without a row gives 0.
    for (int e = 0; id && e < GFX_UI_TEXTURE_ENTRIES && !entry; e++)
      if (table[e].texture && table[e].id == id) entry = (uint32_t)e + 1;
    out[i].texture_id = entry;
    if (entry && entry <= UI_PAINT_SAMPLED_ENTRIES) sampled |= 1u << (entry - 1);
    uint32_t header = out[i].header;
    // Example: header 0x00200013 has type 3 (bit 3), a nonzero field in bits 4 to 7 (gradient) and
    // bit 21 set (dashed), which makes kinds 0xC08. A type of 10 or more would collide with the
    // feature bits.
    kinds |= 1u << (header & 0xFu);
    if ((header >> 20) & 6u) kinds |= UI_PAINT_DASHED;
    if ((header >> 4) & 0xFu) kinds |= UI_PAINT_GRADIENT;
    if (out[i].image_flags & 1u) kinds |= UI_PAINT_TINT;
    if (out[i].clip_max) kinds |= UI_PAINT_CLIP;
  }
  // Only what these shapes use is compiled into the kernel.
  uint32_t key[4] = {sampled, 0, 0, kinds};
  // Splits the sampled rows between key words 1 and 2 by mode. If row 0 is the glyph atlas and row
  // 2 a colour texture, the key is {5, 1, 4, kinds}.
  for (uint32_t e = 0; e < UI_PAINT_SAMPLED_ENTRIES; e++)
    if (sampled & (1u << e))
      key[table[e].mode == gfx_ui_texture_glyph || table[e].mode == gfx_ui_texture_effect ? 1 : 2] |= 1u << e;
  VkPipeline pipeline = vulkan_pipeline_variant(vk, &vk->paint_ui_variants, &vk->compute_paint_ui_pipeline, key);
  // The dirty tiles' lists, in the order of the dispatch.
  for (uint32_t i = 0; i < dirty; i++) {
    // The high half is the tile's x and the low half its y. For 0x00030002 in a window 120 tiles
    // wide, the tile is 2 * 120 + 3 = 243.
    uint32_t xy = tiles->dirty[i];
    size_t tile = (size_t)(xy & 0xFFFF) * (size_t)tiles->tiles_x + (xy >> 16);
    // Lists are packed by dispatch position, not by tile, so list i belongs to coordinate i. Both
    // must keep the order of tiles->dirty.
    memcpy(lists.cpu + (size_t)i * GFX_UI_TILE_ENTRIES * 2, &tiles->lists[tile * GFX_UI_TILE_ENTRIES],
           GFX_UI_TILE_ENTRIES * 2);
  }
  memcpy(coords.cpu, tiles->dirty.data(), (size_t)dirty * 4);
  uint32_t* id_words = (uint32_t*)ids.cpu;
  VkDescriptorImageInfo images[GFX_UI_TEXTURE_ENTRIES];
  for (int i = 0; i < GFX_UI_TEXTURE_ENTRIES; i++) {
    const Texture_Entry& e = table[i];
    Vulkan_Texture* bound = e.texture ? e.texture : fallback;
    // The buffer holds three runs of GFX_UI_TEXTURE_ENTRIES words: ids, modes and sizes. A size
    // has its width in the low half, so 1920 x 1080 is 0x04380780. An empty row gets id 0 and the
    // size of the fallback.
    id_words[i] = e.texture ? e.id : 0;
    id_words[GFX_UI_TEXTURE_ENTRIES + i] = e.mode;
    id_words[2 * GFX_UI_TEXTURE_ENTRIES + i] =
        ((uint32_t)bound->desc.size[0] & 0xFFFFu) | ((uint32_t)bound->desc.size[1] & 0xFFFFu) << 16;
    images[i] = {VK_NULL_HANDLE, bound->view, VK_IMAGE_LAYOUT_GENERAL};
  }
  VkDescriptorImageInfo storage = {VK_NULL_HANDLE, cache->view, VK_IMAGE_LAYOUT_GENERAL};
  VkDescriptorImageInfo point = {vk->nearest_sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
  VkDescriptorBufferInfo buffers[4] = {{commands.buffer, (VkDeviceSize)commands.offset, (VkDeviceSize)commands.size},
                                       {lists.buffer, (VkDeviceSize)lists.offset, (VkDeviceSize)lists.size},
                                       {coords.buffer, (VkDeviceSize)coords.offset, (VkDeviceSize)coords.size},
                                       {ids.buffer, (VkDeviceSize)ids.offset, (VkDeviceSize)ids.size}};
  VkWriteDescriptorSet writes[7] = {};
  // Bindings 3 to 6 are the four buffers in array order. Bindings 0 to 2 get their types and image
  // data after the loop.
  for (int i = 0; i < 7; i++) {
    writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[i].dstSet = set;
    writes[i].dstBinding = (uint32_t)i;
    writes[i].descriptorCount = 1;
    if (i >= 3) {
      writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      writes[i].pBufferInfo = &buffers[i - 3];
    }
  }
  writes[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  writes[0].pImageInfo = &storage;
  writes[1].descriptorCount = GFX_UI_TEXTURE_ENTRIES;
  writes[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
  writes[1].pImageInfo = images;
  writes[2].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
  writes[2].pImageInfo = &point;
  vkUpdateDescriptorSets(vk->device, 7, writes, 0, nullptr);

  uint32_t max_x = vk->properties.limits.maxComputeWorkGroupCount[0];
  // A device limits the groups per axis, so long dispatches wrap into rows. With a limit of 65535,
  // 100000 tiles give 65535 x 2 groups, more than there are tiles; dirty_count and groups_x are
  // passed along so a group can work out its index and whether it has a tile.
  uint32_t groups_x = dirty < max_x ? dirty : max_x;
  struct {
    uint32_t dirty_count, groups_x;
    float time;
    uint32_t heatmap;
    int32_t size[2];
  } root = {dirty, groups_x, params->wall_time, vk->base.render_tile_heatmap ? 1u : 0u,
            {cache->desc.size[0], cache->desc.size[1]}};
  // The push constants must match the kernel's layout byte for byte, so padding or a new field has
  // to be caught here.
  static_assert(sizeof root == 24);
  Vulkan_Frame_Slot* slot = vk->frame;
  vulkan_full_barrier(cmd);
  bool timed = vulkan_stage_timestamp_begin(slot, cmd, VULKAN_UI_PAINT_SAMPLE_BASE, VULKAN_COMPOSITE_SAMPLE_BASE,
                                            slot->ui_paint_output_sample_count);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
  // Uses the base pipeline's layout with the variant bound above, so each variant needs a
  // compatible layout.
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->layout, 0, 1, &set, 0, nullptr);
  vkCmdPushConstants(cmd, p->layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof root, &root);
  vkCmdDispatch(cmd, groups_x, (dirty + groups_x - 1) / groups_x, 1);
  // The blit in vulkan_ui_paint reads the cache image next, so the kernel's writes must be
  // finished and visible.
  vulkan_full_barrier(cmd);
  if (timed) vulkan_stage_timestamp_end(slot, cmd, VULKAN_UI_PAINT_SAMPLE_BASE, &slot->ui_paint_output_sample_count);
  painter->stats.tiles_dispatched = dirty;
  painter->stats.tiles_dispatched_total += dirty;
  return true;
}

// Records the window's work in a fixed order: acquire, effects, tiles, blit. True means an image
// was acquired and the blit recorded, even if painting failed; false means nothing was recorded
// here.
bool vulkan_ui_paint(GFX_Context_Vulkan* vk, VkCommandBuffer cmd, Vulkan_Swapchain* sc,
                     const GFX_Render_Parameters* params, int slot_index) {
  Vulkan_UI_Painter* painter = &sc->painter;
  if (!painter->paint) return false;
  // Used up at once, so one prepare leads to at most one paint.
  painter->paint = false;
  Vulkan_Texture* cache = vulkan_texture_get(vk, sc->ui_cache_texture);
  if (!cache) return false;
  // The image is taken first: a window that cannot show a new image keeps
  // its state, and the next frame compares with the last successful paint.
  if (!vulkan_window_acquire(vk, sc, slot_index)) return false;
  painter->stats.effect_blocks_rendered = painter->stats.effect_tiles_rendered = 0;
  // Comes before the tiles because they sample the atlas it renders into. The result is kept, not
  // returned, so the acquired image still gets its blit.
  bool effects = vulkan_ui_effects_encode(vk, cmd, painter);
  // The dispatch stands first so that it runs even when the effects failed; swapping the operands
  // would skip it.
  if (!_dispatch_dirty_tiles(vk, cmd, sc, cache, params) || !effects) {
    // the tile history already holds this frame's hashes: paint all next time
    painter->invalidate_tile_cache = true;
    painter->has_painted = false;
  } else {
    painter->command_hash = painter->pending_hash;
    painter->has_painted = true;
    painter->invalidate_tile_cache = false;
  }
  vulkan_window_blit(vk, cmd, sc);
  painter->stats.paints++;
  return true;
}

// Zeroes the result before any check, so a context that isn't Vulkan or an unknown window yields
// false and all zeros. The out pointer must not be null.
bool gfx_vulkan_ui_stats(GFX_Context* gfx, uint64_t window_handle, GFX_Vulkan_UI_Stats* out) {
  *out = {};
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  Vulkan_Swapchain* sc = vk ? vulkan_swapchain_find(vk, window_handle) : nullptr;
  if (!sc) return false;
  *out = sc->painter.stats;
  return true;
}

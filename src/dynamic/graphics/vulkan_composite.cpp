// The compositor on Vulkan: the plan's chunks become descriptor sets, its
// passes and final passes dispatches of cs_composite.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "src/dynamic/graphics/composite.h"
#include "src/dynamic/graphics/vulkan_internal.h"

namespace {

struct Composite_Root {
  int32_t size[2];
  uint32_t layer_begin, layer_end;
  uint32_t apply_srgb;
  uint32_t materialize_layer;
  uint32_t effect_start, effect_end;
  uint32_t input_index;
  uint32_t output_index;
  uint32_t accumulate;
};
static_assert(sizeof(Composite_Root) == VULKAN_COMPOSITE_ROOT_BYTES);

bool _rgba(GFX_Pixel_Format f) {
  switch (f) {
    case GFX_Pixel_Format::RGBA32F:
    case GFX_Pixel_Format::RGBA16F:
    case GFX_Pixel_Format::RGBA8_UNORM:
    case GFX_Pixel_Format::RGBA8_UNORM_SRGB:
    case GFX_Pixel_Format::RGBA16_UNORM: return true;
    default: return false;
  }
}

Composite_Source _classify(void* user, GFX_Texture texture) {
  Vulkan_Texture* rec = vulkan_texture_get((GFX_Context_Vulkan*)user, texture);
  if (!rec) return Composite_Source::none;
  if (_rgba(rec->desc.format)) return rec->view ? Composite_Source::rgba : Composite_Source::unusable;
  if (gfx_format_is_two_plane(rec->desc.format) && rec->view && rec->view2) return Composite_Source::planar;
  return Composite_Source::unusable;
}

// A texture made while the frame records: moved to the general layout in
// the frame itself, as the pending-layout flush has already run.
GFX_Texture _frame_texture(GFX_Context_Vulkan* vk, VkCommandBuffer cmd, int32_t w, int32_t h, const char* name) {
  GFX_Texture_Desc d = {{w, h, 1}, GFX_Pixel_Format::RGBA16F, GFX_HAS_SRV | GFX_HAS_UAV, GFX_Texture_Dim::DIM_2D};
  GFX_Texture t = vulkan_create_texture(&vk->base, d, nullptr, 0, name);
  if (Vulkan_Texture* rec = vulkan_texture_get(vk, t)) vulkan_texture_layout_in_frame(vk, cmd, rec);
  return t;
}

bool _same_size(GFX_Context_Vulkan* vk, GFX_Texture t, int32_t w, int32_t h) {
  Vulkan_Texture* rec = vulkan_texture_get(vk, t);
  return rec && rec->desc.size[0] == w && rec->desc.size[1] == h;
}

uint32_t _low_bits(uint32_t n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1; }

// The kernel's per-layer steps (its FEATURE_ bits).
constexpr uint32_t FEATURE_ROTATION = 1, FEATURE_CROP = 2, FEATURE_FILL = 4, FEATURE_ACCUMULATE = 8,
                   FEATURE_SRGB = 16, FEATURE_EXACT_PLANAR = 32;
// Every step but the pixel-exact read, which is a promise about the layers.
constexpr uint32_t FEATURES_ALL = 31;

// Whether a layer shows its whole planar source pixel for pixel: each
// target pixel centre then falls on a texel centre, where a filtered read
// gives that texel alone.
bool _pixel_exact(GFX_Context_Vulkan* vk, const Composite_Plan& plan, const Composite_Chunk& chunk,
                  const Composite_GPU_Layer& l) {
  Vulkan_Texture* rec = vulkan_texture_get(vk, plan.planar[chunk.planar_begin + l.texture_id - 1]);
  if (!rec || l.rotation_turns != 0 || l.uv_min != 0 || l.uv_max != 0xFFFFFFFFu) return false;
  for (int a = 0; a < 2; a++) {
    float left = l.position[a] - l.half_size[a];
    if (2 * l.half_size[a] != (float)rec->desc.size[a] || std::floor(left) != left) return false;
  }
  return true;
}

// What a chunk's passes use: its source entries, the intermediates, the
// effect types of its ranges, the transfer curves and gamuts of its layers
// and the steps its layers take. The kernel is compiled for that alone.
void _chunk_key(GFX_Context_Vulkan* vk, const Composite_Plan& plan, const Composite_Chunk& chunk,
                const GFX_Composite_Effect* effects, bool accumulate, bool srgb, uint32_t key[7]) {
  key[0] = _low_bits(chunk.planar_count);
  key[1] = _low_bits(chunk.rgba_count);
  key[2] = _low_bits(plan.intermediates);
  key[3] = 0;
  key[4] = 0;
  key[6] = (accumulate ? FEATURE_ACCUMULATE : 0) | (srgb ? FEATURE_SRGB : 0);
  bool exact_planar = chunk.planar_count > 0;
  auto add_effects = [&](uint32_t begin, uint32_t end) {
    for (uint32_t e = begin; e < end; e++) key[3] |= 1u << (uint32_t)effects[e].effect_type;
  };
  for (uint32_t i = chunk.layer_begin; i < chunk.layer_end; i++) {
    const Composite_GPU_Layer& l = plan.layers[i];
    add_effects(l.effect_start, l.effect_end);
    uint32_t curve = (l.color_conversion >> 4) & 31u, gamut = (l.color_conversion >> 9) & 15u;
    if (curve >= 1 && curve <= 16) key[4] |= 1u << curve;
    if (gamut >= 1 && gamut <= 13) key[4] |= 1u << 17;
    if (l.rotation_turns != 0) key[6] |= FEATURE_ROTATION;
    if (l.crop[0] + l.crop[1] + l.crop[2] + l.crop[3] > 0) key[6] |= FEATURE_CROP;
    if (l.fill_type != 0) key[6] |= FEATURE_FILL;
    bool planar = l.texture_id >= 1 && l.texture_id <= 512;
    if (planar && !_pixel_exact(vk, plan, chunk, l)) exact_planar = false;
  }
  if (exact_planar) key[6] |= FEATURE_EXACT_PLANAR;
  for (uint32_t p = chunk.pass_begin; p < chunk.pass_end; p++) {
    add_effects(plan.passes[p].effect_start, plan.passes[p].effect_end);
  }
}

// A composition of one layer and no materialising pass gets its effect
// chain compiled in, when it is short enough: key words 7 to 10 (the
// kernel's CHAIN constants). Others keep them 0 and run the chain as a loop.
constexpr uint32_t CHAIN_MAX = 12;
void _chain_key(const Composite_Plan& plan, const GFX_Composite_Effect* effects, bool uniform_records,
                uint32_t key[4]) {
  key[0] = key[1] = key[2] = key[3] = 0;
  if (!uniform_records || plan.chunks.size() != 1) return;
  const Composite_Chunk& chunk = plan.chunks[0];
  if (chunk.layer_end - chunk.layer_begin != 1 || chunk.pass_end != chunk.pass_begin) return;
  const Composite_GPU_Layer& l = plan.layers[chunk.layer_begin];
  uint32_t n = l.effect_end - l.effect_start;
  if (n > CHAIN_MAX) return;
  key[0] = 1 + n;
  key[1] = l.effect_start;
  for (uint32_t k = 0; k < n; k++) {
    key[2 + k / 6] |= (uint32_t)effects[l.effect_start + k].effect_type << (5 * (k % 6));
  }
}

}  // namespace

void vulkan_composite(GFX_Context_Vulkan* vk, VkCommandBuffer cmd, const GFX_Composite_Request* request) {
  Composite_Plan* plan = &vk->composite_plan;
  if (const char* error = composite_plan_build(request, _classify, vk, plan)) {
    vulkan_log(vk, GFX_Log_Level::error, "%s", error);
    return;
  }
  Vulkan_Texture* target = vulkan_texture_get(vk, request->target);
  Vulkan_Pipeline* pipeline = &vk->compute_composite_pipeline;
  // A target the kernel cannot write (a request that only reads a texture
  // back) keeps what it holds.
  if (!target || !target->view || !pipeline->pipeline || !(target->desc.flags & GFX_HAS_UAV) ||
      !(target->desc.flags & GFX_HAS_SRV)) {
    return;
  }
  int32_t w = target->desc.size[0], h = target->desc.size[1];

  // Intermediates of the frame slot, replaced when the target size changes;
  // a placeholder fills the entries nothing uses.
  Vulkan_Frame_Slot* slot = vk->frame;
  for (uint32_t i = 0; i < plan->intermediates; i++) {
    GFX_Texture* t = &slot->composite_textures[i];
    if (_same_size(vk, *t, w, h)) continue;
    vulkan_release_texture(&vk->base, *t);
    *t = _frame_texture(vk, cmd, w, h, "composite_intermediate");
    if (*t == GFX_TEXTURE_NONE) {
      vulkan_log(vk, GFX_Log_Level::error, "Failed to allocate Vulkan compositor intermediate");
      return;
    }
  }
  // made at start-up, which fails without it
  Vulkan_Texture* placeholder = vulkan_texture_get(vk, vk->composite_placeholder);

  // Layer and effect records in the frame arena.
  const VkPhysicalDeviceLimits& limits = vk->properties.limits;
  int64_t align = std::max<int64_t>({16, (int64_t)limits.minStorageBufferOffsetAlignment,
                                     (int64_t)limits.minUniformBufferOffsetAlignment});
  size_t layer_bytes = std::max<size_t>(1, plan->layers.size()) * sizeof(Composite_GPU_Layer);
  size_t effect_bytes = (size_t)std::max<int64_t>(1, request->effect_count) * sizeof(GFX_Composite_Effect);
  Vulkan_Arena_Allocation layers, effects;
  if (!vulkan_arena_alloc(&slot->arena, (int64_t)layer_bytes, align, &layers) ||
      !vulkan_arena_alloc(&slot->arena, (int64_t)effect_bytes, align, &effects)) {
    vulkan_log(vk, GFX_Log_Level::error, "Vulkan frame arena exhausted while preparing compositor passes");
    return;
  }
  if (!plan->layers.empty()) memcpy(layers.cpu, plan->layers.data(), plan->layers.size() * sizeof(Composite_GPU_Layer));
  if (request->effect_count > 0) {
    memcpy(effects.cpu, request->effects, (size_t)request->effect_count * sizeof(GFX_Composite_Effect));
  }
  // Records that fit the kernel's uniform blocks are read from them; more
  // stay on the storage path, whose blocks are then bound only in part.
  size_t uniform_max = std::min<size_t>(VULKAN_COMPOSITE_UNIFORM_RECORD_BYTES, limits.maxUniformBufferRange);
  uint32_t uniform_records = layer_bytes <= uniform_max && effect_bytes <= uniform_max ? 1u : 0u;

  // One descriptor set per chunk, all made before anything is recorded so
  // a failure leaves the target as it was. No layer still gives one chunk,
  // whose final pass writes the empty target.
  size_t chunk_count = std::max<size_t>(1, plan->chunks.size());
  VkDescriptorSet sets[64];
  if (chunk_count > sizeof sets / sizeof sets[0]) {
    vulkan_log(vk, GFX_Log_Level::error, "Vulkan compositor texture capacity exceeded");
    return;
  }
  for (size_t c = 0; c < chunk_count; c++) {
    sets[c] = vulkan_descriptor_set(vk, pipeline);
    if (!sets[c]) {
      vulkan_log(vk, GFX_Log_Level::error, "Vulkan compositor descriptor sets exhausted");
      return;
    }
  }
  constexpr uint32_t S = COMPOSITE_SET_SOURCES, I = COMPOSITE_INTERMEDIATES;
  for (size_t c = 0; c < chunk_count; c++) {
    Composite_Chunk chunk = c < plan->chunks.size() ? plan->chunks[c] : Composite_Chunk{};
    auto view_of = [&](GFX_Texture t, bool chroma) {
      Vulkan_Texture* rec = vulkan_texture_get(vk, t);
      VkImageView v = rec ? (chroma ? rec->view2 : rec->view) : VK_NULL_HANDLE;
      return v ? v : placeholder->view;
    };
    VkDescriptorImageInfo outputs[I + 1], y[S], uv[S], rgba[S], inter[I], base, sampler;
    outputs[0] = {VK_NULL_HANDLE, target->view, VK_IMAGE_LAYOUT_GENERAL};
    for (uint32_t i = 0; i < I; i++) {
      VkImageView v = view_of(i < plan->intermediates ? slot->composite_textures[i] : GFX_TEXTURE_NONE, false);
      outputs[i + 1] = {VK_NULL_HANDLE, v, VK_IMAGE_LAYOUT_GENERAL};
      inter[i] = {VK_NULL_HANDLE, v, VK_IMAGE_LAYOUT_GENERAL};
    }
    for (uint32_t i = 0; i < S; i++) {
      GFX_Texture p = i < chunk.planar_count ? plan->planar[chunk.planar_begin + i] : GFX_TEXTURE_NONE;
      GFX_Texture r = i < chunk.rgba_count ? plan->rgba[chunk.rgba_begin + i] : GFX_TEXTURE_NONE;
      y[i] = {VK_NULL_HANDLE, view_of(p, false), VK_IMAGE_LAYOUT_GENERAL};
      uv[i] = {VK_NULL_HANDLE, view_of(p, true), VK_IMAGE_LAYOUT_GENERAL};
      rgba[i] = {VK_NULL_HANDLE, view_of(r, false), VK_IMAGE_LAYOUT_GENERAL};
    }
    // Later chunks blend over what the earlier ones left in the target.
    base = {VK_NULL_HANDLE, c > 0 ? target->view : placeholder->view, VK_IMAGE_LAYOUT_GENERAL};
    sampler = {vk->linear_sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
    VkDescriptorBufferInfo layer_info = {layers.buffer, (VkDeviceSize)layers.offset, (VkDeviceSize)layer_bytes};
    VkDescriptorBufferInfo effect_info = {effects.buffer, (VkDeviceSize)effects.offset, (VkDeviceSize)effect_bytes};
    VkDescriptorBufferInfo layer_uniform = {layers.buffer, (VkDeviceSize)layers.offset,
                                            (VkDeviceSize)std::min(layer_bytes, uniform_max)};
    VkDescriptorBufferInfo effect_uniform = {effects.buffer, (VkDeviceSize)effects.offset,
                                             (VkDeviceSize)std::min(effect_bytes, uniform_max)};
    VkWriteDescriptorSet writes[11];
    auto image_write = [&](uint32_t binding, VkDescriptorType type, const VkDescriptorImageInfo* infos,
                           uint32_t count) {
      VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      w.dstSet = sets[c];
      w.dstBinding = binding;
      w.descriptorCount = count;
      w.descriptorType = type;
      w.pImageInfo = infos;
      return w;
    };
    writes[0] = image_write(0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, outputs, I + 1);
    writes[1] = image_write(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, y, S);
    writes[2] = image_write(2, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, uv, S);
    writes[3] = image_write(3, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, rgba, S);
    writes[4] = image_write(4, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, inter, I);
    writes[5] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, sets[c], 5, 0, 1,
                 VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr, &layer_info, nullptr};
    writes[6] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, sets[c], 6, 0, 1,
                 VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr, &effect_info, nullptr};
    writes[7] = image_write(7, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, &base, 1);
    writes[8] = image_write(8, VK_DESCRIPTOR_TYPE_SAMPLER, &sampler, 1);
    writes[9] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, sets[c], 9, 0, 1,
                 VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, nullptr, &layer_uniform, nullptr};
    writes[10] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, sets[c], 10, 0, 1,
                  VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, nullptr, &effect_uniform, nullptr};
    vkUpdateDescriptorSets(vk->device, 11, writes, 0, nullptr);
  }

  // Record: per chunk its materialising passes, then its final pass.
  vulkan_full_barrier(cmd);
  for (size_t c = 0; c < chunk_count; c++) {
    Composite_Chunk chunk = c < plan->chunks.size() ? plan->chunks[c] : Composite_Chunk{};
    bool last = c + 1 == chunk_count;
    bool srgb = last && request->apply_srgb;
    uint32_t key[11];
    _chunk_key(vk, *plan, chunk, request->effects, c > 0, srgb, key);
    key[5] = uniform_records;
    _chain_key(*plan, request->effects, uniform_records != 0, key + 7);
    // A kernel for just these steps and chain is worth its compile only to
    // a composition shown again and again; until it is made, one for the
    // chunk's sources and effect types with every step runs.
    Vulkan_Variants* variants = &vk->composite_variants;
    VkPipeline variant = vulkan_pipeline_variant_later(vk, variants, key);
    if (!variant) {
      key[6] = FEATURES_ALL;
      key[7] = key[8] = key[9] = key[10] = 0;
      variant = vulkan_pipeline_variant(vk, variants, pipeline, key);
    }
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, variant);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline->layout, 0, 1, &sets[c], 0, nullptr);
    auto dispatch = [&](const Composite_Root& root) {
      vkCmdPushConstants(cmd, pipeline->layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof root, &root);
      vkCmdDispatch(cmd, composite_groups(w), composite_groups(h), 1);
      vulkan_full_barrier(cmd);
    };
    for (uint32_t p = chunk.pass_begin; p < chunk.pass_end; p++) {
      const Composite_Pass& pass = plan->passes[p];
      dispatch({{w, h}, 0, 0, 0, pass.layer, pass.effect_start, pass.effect_end, pass.input, pass.output, 0});
    }
    dispatch({{w, h}, chunk.layer_begin, chunk.layer_end, srgb ? 1u : 0u, COMPOSITE_FINAL_PASS,
              0, 0, 0, 0, c > 0 ? 1u : 0u});
  }
}

/*
 * Turns a composite request into a plan of layer records, source lists, intermediate passes and
 * chunks. The request is checked first, so the main walk can index effects freely. That walk then
 * takes the layers in order, drops those with nothing to draw, closes the current chunk when a
 * layer would not fit, and only then gives the layer its chunk-local source number and its passes.
 * An error return can leave the plan half filled.
 */
#include "src/dynamic/graphics/composite.h"

#include <utility>

namespace {

// With data[0] at zero such an effect counts as a per-pixel one and costs no pass or intermediate.
bool _neighbourhood(const GFX_Composite_Effect& e) {
  return (e.effect_type == GFX_Composite_Effect_Type::sharpen ||
          e.effect_type == GFX_Composite_Effect_Type::chromatic_aberration) &&
         e.data[0] != 0;
}

// Expects 0 to 1 and truncates, so 0.5 gives 32767. A larger value would spill into the other half
// of the packed word.
uint32_t _u16(float v) { return (uint32_t)(v * 65535.0f); }

// Moves the position from the corner to the centre: position 10 with size 100 becomes 60. The
// texture number and input stay 0 until the plan sets them.
Composite_GPU_Layer _gpu_layer(const GFX_Composite_Layer& l) {
  Composite_GPU_Layer g = {};
  for (int i = 0; i < 2; i++) {
    g.half_size[i] = l.size[i] * 0.5f;
    g.position[i] = l.position[i] + g.half_size[i];
  }
  composite_layer_uv(l, &g.uv_min, &g.uv_max);
  g.color_conversion = l.color_conversion;
  g.rotation_turns = l.rotation_turns;
  g.anchor[0] = l.anchor_x;
  g.anchor[1] = l.anchor_y;
  g.fill_type = l.fill_type;
  g.crop[0] = l.crop_left;
  g.crop[1] = l.crop_top;
  g.crop[2] = l.crop_right;
  g.crop[3] = l.crop_bottom;
  g.fill_color_start = l.fill_color_start;
  g.fill_color_end = l.fill_color_end;
  g.effect_start = l.effect_start;
  g.effect_end = l.effect_end;
  return g;
}

}  // namespace

void composite_layer_uv(const GFX_Composite_Layer& layer, uint32_t* uv_min, uint32_t* uv_max) {
  float lo[2] = {0, 0}, hi[2] = {1, 1};
  // Zoom 2 around centre 0.5 gives the window 0.25 to 0.75; a centre between 0 and 1 keeps the
  // window inside the texture.
  if (layer.zoom > 1) {
    float w = 1 / layer.zoom;
    for (int i = 0; i < 2; i++) {
      lo[i] = layer.zoom_center[i] * (1 - w);
      hi[i] = lo[i] + w;
    }
  }
  for (int i = 0; i < 2; i++) {
    // Mirroring swaps the ends, so uv_min may exceed uv_max on that axis.
    if (layer.mirror[i]) std::swap(lo[i], hi[i]);
  }
  *uv_min = _u16(lo[0]) | _u16(lo[1]) << 16;
  *uv_max = _u16(hi[0]) | _u16(hi[1]) << 16;
}

const char* composite_plan_build(const GFX_Composite_Request* request, Composite_Classify_Fn classify, void* user,
                                 Composite_Plan* out) {
  out->layers.clear();
  out->planar.clear();
  out->rgba.clear();
  out->passes.clear();
  out->chunks.clear();
  out->intermediates = 0;
  int64_t effect_count = request->effect_count;
  for (int64_t i = 0; i < request->layer_count; i++) {
    const GFX_Composite_Layer& l = request->layers[i];
    if (l.effect_start > l.effect_end || (int64_t)l.effect_end > effect_count) {
      return "Invalid Vulkan compositor effect range";
    }
  }
  for (int64_t i = 0; i < effect_count; i++) {
    if ((uint32_t)request->effects[i].effect_type > COMPOSITE_LAST_EFFECT) return "Unknown Vulkan compositor effect";
  }

  Composite_Chunk chunk = {};
  uint32_t own = 0;  // per-layer intermediates taken in the chunk
  // Ends the current chunk at the present list sizes and starts the next one there. An empty chunk
  // is not stored, which lets the first call serve purely as set-up.
  auto close_chunk = [&] {
    chunk.layer_end = (uint32_t)out->layers.size();
    chunk.pass_end = (uint32_t)out->passes.size();
    if (chunk.layer_end > chunk.layer_begin) out->chunks.push_back(chunk);
    chunk = {};
    chunk.layer_begin = chunk.layer_end = (uint32_t)out->layers.size();
    chunk.pass_begin = (uint32_t)out->passes.size();
    chunk.planar_begin = (uint32_t)out->planar.size();
    chunk.rgba_begin = (uint32_t)out->rgba.size();
    own = 0;
  };
  close_chunk();

  for (int64_t i = 0; i < request->layer_count; i++) {
    const GFX_Composite_Layer& l = request->layers[i];
    Composite_Source kind = l.texture == GFX_TEXTURE_NONE ? Composite_Source::none : classify(user, l.texture);
    if (kind == Composite_Source::unusable || (kind == Composite_Source::none && l.fill_type == 0)) continue;
    if (kind == Composite_Source::rgba && (int64_t)out->rgba.size() >= COMPOSITE_SOURCES_MAX) {
      return "Vulkan compositor RGBA texture capacity exceeded";
    }
    if (kind == Composite_Source::planar && (int64_t)out->planar.size() >= COMPOSITE_SOURCES_MAX) {
      return "Vulkan compositor planar texture capacity exceeded";
    }
    int neighbourhood = 0;
    for (uint32_t e = l.effect_start; e < l.effect_end; e++) neighbourhood += _neighbourhood(request->effects[e]);
    // Tested before the layer gets any number, since numbers restart with each chunk. Seven layers
    // can own an intermediate; the eighth such layer opens a new chunk.
    bool full = (kind == Composite_Source::rgba && chunk.rgba_count == COMPOSITE_SET_SOURCES) ||
                (kind == Composite_Source::planar && chunk.planar_count == COMPOSITE_SET_SOURCES) ||
                (neighbourhood > 0 && own + 1 == COMPOSITE_INTERMEDIATES);
    if (full) close_chunk();

    Composite_GPU_Layer g = _gpu_layer(l);
    if (kind == Composite_Source::rgba) {
      g.texture_id = 513 + chunk.rgba_count++;
      out->rgba.push_back(l.texture);
    } else if (kind == Composite_Source::planar) {
      g.texture_id = 1 + chunk.planar_count++;
      out->planar.push_back(l.texture);
    }
    uint32_t layer_index = (uint32_t)out->layers.size();
    if (neighbourhood > 0) {
      // The passes alternate between the shared intermediate and the
      // layer's own, and end on its own.
      uint32_t m = ++own;
      // Each pass stops before a neighbourhood effect, which then begins the next pass and reads
      // the finished result. With effects [4, 9), neighbourhood ones at 5 and 7, and m = 1, the
      // passes are [4, 5) into output 1 and [5, 7) from input 1 into output 2; the final chain
      // starts at 7 with input 2.
      uint32_t s = l.effect_start, previous = 0;
      int ahead = neighbourhood;
      for (uint32_t k = l.effect_start; k < l.effect_end; k++) {
        if (!_neighbourhood(request->effects[k])) continue;
        // Counting down makes the last pass odd, so it lands on the layer's own intermediate,
        // which later layers of the chunk do not overwrite.
        uint32_t number = ahead % 2 ? m : 0;
        ahead--;
        out->passes.push_back({layer_index, s, k, previous, number + 1});
        if (number + 1 > out->intermediates) out->intermediates = number + 1;
        s = k;
        previous = number + 1;
      }
      g.effect_start = s;
      g.input = previous;
    }
    out->layers.push_back(g);
  }
  close_chunk();
  return nullptr;
}

#pragma once
// The compositor's records and its plan. A composition draws the layers of
// a request bottom to top, each with its range of per-pixel effects, in one
// compute pass over the target. Sharpen and chromatic aberration read
// neighbouring pixels, so a layer with one is first rendered into an
// intermediate up to that effect. The device binds sources through fixed
// descriptor arrays, so a composition with more sources or intermediates
// than one set holds is drawn in chunks, each blending over what the
// previous left in the target; no layer is dropped.
//
// The plan is backend-independent and allocation-free once its vectors
// have grown; the backend turns it into dispatches.

#include <cstdint>
#include <vector>

#include "src/dynamic/effects/effect_evaluate.h"
#include "src/dynamic/graphics/graphics.h"

// One layer as the layers module fills it from a clip, plus its source.
struct GFX_Composite_Layer : Composite_Layer_Params {
  GFX_Texture texture;       // none for colour clips and text clips before their texture exists
  uint64_t text_clip;        // text clips: the clip handle
  int64_t text_timeline_ns;  // text clips: the composed time
};

constexpr int64_t COMPOSITE_SOURCES_MAX = 512;  // of each kind, per composition
constexpr uint32_t COMPOSITE_SET_SOURCES = 32;  // of each kind, per descriptor set
// Intermediate 0 is shared; 1 to 7 belong to one layer each within a chunk.
constexpr uint32_t COMPOSITE_INTERMEDIATES = 8;
constexpr uint32_t COMPOSITE_LAST_EFFECT = (uint32_t)GFX_Composite_Effect_Type::chromatic_aberration;
constexpr uint32_t COMPOSITE_FINAL_PASS = 0xFFFFFFFFu;

// The layer record the kernel reads (88 bytes, 22 words).
struct Composite_GPU_Layer {
  float position[2];  // centre, target pixels
  float half_size[2];
  // 0 no texture (fill only); 1 + n planar source n; 513 + n RGBA source n
  // (numbers within the layer's chunk)
  uint32_t texture_id;
  uint32_t uv_min, uv_max;  // u in the low 16 bits, v in the high
  uint32_t color_conversion;
  float rotation_turns;
  float anchor[2];
  uint32_t fill_type;
  float crop[4];  // left, top, right, bottom
  uint32_t fill_color_start, fill_color_end;
  uint32_t effect_start, effect_end;  // of the final pass
  uint32_t input;                     // intermediate + 1 its final chain reads, 0 none
  uint32_t reserved;
};
static_assert(sizeof(Composite_GPU_Layer) == 88);

// A materialising pass: one layer's effects [effect_start, effect_end) into
// an intermediate.
struct Composite_Pass {
  uint32_t layer;
  uint32_t effect_start, effect_end;
  uint32_t input;   // intermediate + 1, 0 none
  uint32_t output;  // intermediate + 1
};

// Layers [layer_begin, layer_end) share one descriptor set: their sources
// planar[planar_begin ..] and rgba[rgba_begin ..], and the passes
// [pass_begin, pass_end) that run before the chunk's final pass.
struct Composite_Chunk {
  uint32_t layer_begin, layer_end;
  uint32_t pass_begin, pass_end;
  uint32_t planar_begin, planar_count;
  uint32_t rgba_begin, rgba_count;
};

enum class Composite_Source : uint8_t {
  none,      // no texture or a released one: a fill layer is drawn, another is not
  rgba,      // one-plane RGBA texture
  planar,    // two-plane YCbCr texture with both planes
  unusable,  // live, but without what the kernel samples: not drawn
};
using Composite_Classify_Fn = Composite_Source (*)(void* user, GFX_Texture texture);

struct Composite_Plan {
  std::vector<Composite_GPU_Layer> layers;  // the drawn layers, bottom first
  std::vector<GFX_Texture> planar, rgba;    // sources in order of entry
  std::vector<Composite_Pass> passes;
  std::vector<Composite_Chunk> chunks;
  uint32_t intermediates;  // how many intermediates the passes use
};

// Plans the request. Null on success; else the reason, to be logged, and
// nothing is to be drawn.
const char* composite_plan_build(const GFX_Composite_Request* request, Composite_Classify_Fn classify, void* user,
                                 Composite_Plan* out);

// The source window of a layer (zoom and mirror) as the kernel's two
// packed corners.
void composite_layer_uv(const GFX_Composite_Layer& layer, uint32_t* uv_min, uint32_t* uv_max);

// Work groups of 8 x 8 covering a target.
inline uint32_t composite_groups(int32_t pixels) { return (uint32_t)(pixels + 7) / 8; }

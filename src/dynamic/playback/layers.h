#pragma once
// The layers of a timeline composition: one per element of the frame's
// list, bottom track first, filled from the clip's effects and geometry,
// with the texture its track's lane shows. Colour clips need no texture;
// text clips are drawn once their texture exists.

#include <cstdint>

#include "src/dynamic/graphics/composite.h"
#include "src/dynamic/playback/clip_texture.h"
#include "src/dynamic/playback/frame_request.h"
#include "src/dynamic/timeline/clip.h"

struct Media_Services;

// Per clip: its stackable effects and the five framing steps at most.
constexpr int64_t COMPOSITE_EFFECTS_MAX = COMPOSITE_ELEMENTS_MAX * (CLIP_MAX_EFFECTS + 5);

struct Composite_Layers {
  GFX_Composite_Layer layers[COMPOSITE_ELEMENTS_MAX];
  int64_t layer_count;
  GFX_Composite_Effect effects[COMPOSITE_EFFECTS_MAX];
  int64_t effect_count;
};

struct Composite_Layers_Context {
  const Document_View* view;
  const Media_Services* media;
  const Clip_Textures* textures;  // null: each picture draws its element's own frame (the export)
};

// The layers of the elements at timeline time t.
void composite_layers_build(const Composite_Layers_Context& ctx, const Composite_Element_List& elements, int64_t t,
                            Composite_Layers* out);

// True when the composition is one picture shown as it is: `frame`, an
// 8-bit 4:2:0 picture of width x height (both even), placed unmoved,
// unscaled, unmirrored and opaque, in limited-range BT.709, with no effect
// that changes a pixel. Its composed frame is that picture; composing it
// would only round it through RGB and blur its chroma.
bool composite_layers_show_frame_as_is(const Composite_Layers& layers, const Decoded_Frame& frame, int32_t width,
                                       int32_t height);

// CRC-32 over each layer's texture and parameters, then over the effects:
// what decides whether the picture must be composed again.
uint32_t composite_layers_key(const Composite_Layers& layers);

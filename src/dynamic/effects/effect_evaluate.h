#pragma once
// Evaluating a clip's effects at a timeline time into plain parameter
// records: the typed evaluators of the intrinsic effects, every effect of a
// clip at once, the clip's colour description and the list of per-pixel
// effect records the compositor applies to its layer.

#include <cstdint>

#include <libavutil/pixfmt.h>

#include "src/dynamic/effects/effect.h"
#include "src/dynamic/media/timeline_document.h"

enum class GFX_Composite_Effect_Type : int32_t {
  decode_source, white_balance, exposure, hue, saturation, vibrance, contrast, brightness, gamma,
  levels, black_white, sepia, posterize, threshold, invert, vignette, rounded_corners, chroma_key,
  system_gamma, tone_map, clamp_color, opacity, sharpen, chromatic_aberration,
};

// 28 bytes, the layout the GPU reads.
struct GFX_Composite_Effect {
  GFX_Composite_Effect_Type effect_type;
  float data[6];
};
static_assert(sizeof(GFX_Composite_Effect) == 28);

// The effect list of a composition; records that do not fit are dropped.
struct Composite_Effect_List {
  GFX_Composite_Effect* data;
  int64_t count;
  int64_t capacity;
};

// Source time of the clip at timeline time t (reversed clips run backwards).
int64_t clip_effect_source_time(const Clip* clip, int64_t t);

// The first live effect of `kind` with every field evaluated at t (smoothed
// unless the clip's field is being edited, clamped where the field says);
// false with an all-zero record when the clip has none.
bool clip_effect_evaluate(const Timeline_Document* doc, const Clip* clip, Effect_Kind kind, int64_t t,
                          Effect_Variant* out);
bool clip_transform_evaluate(const Timeline_Document* doc, const Clip* clip, int64_t t, Effect_Transform* out);
bool clip_audio_intrinsics_evaluate(const Timeline_Document* doc, const Clip* clip, int64_t t,
                                    Effect_Intrinsic_Audio* out);
bool clip_text_intrinsics_evaluate(const Timeline_Document* doc, const Clip* clip, int64_t t,
                                   Effect_Intrinsic_Text* out);
bool clip_color_intrinsics_evaluate(const Timeline_Document* doc, const Clip* clip, int64_t t,
                                    Effect_Intrinsic_Color* out);
// Every live effect of the clip evaluated at t, in processing order; returns
// the number written (at most `capacity`).
int64_t clip_effects_evaluate_all(const Timeline_Document* doc, const Clip* clip, int64_t t, Effect_Variant* out,
                                  int64_t capacity);

// What the compositor needs of the clip's resolved stream.
struct Clip_Color_Source {
  bool is_video;
  AVColorSpace color_space;
  AVColorRange color_range;
  AVColorTransferCharacteristic color_trc;
  AVColorPrimaries color_primaries;
  int32_t width, height;
};
struct Clip_Color_Descriptor {
  uint32_t color_conversion;
  float tone_map_white;
};
constexpr uint32_t COLOR_CONVERSION_FULL_RANGE = 1u << 3;
constexpr uint32_t COLOR_CONVERSION_CUSTOM_WHITE = 1u << 14;
constexpr uint32_t COLOR_CONVERSION_AS_SAMPLED = 1u << 15;
constexpr uint32_t COLOR_CONVERSION_LOG = 1u << 16;

// `stream` is null for clips without a video stream.
Clip_Color_Descriptor clip_color_descriptor(const Timeline_Document* doc, const Clip* clip,
                                            const Clip_Color_Source* stream);

// Appends the layer's effect records: decode, the clip's stackable effects
// evaluated at t, the log steps, clamp and opacity. `fill_type` 0 is a
// texture layer (the only kind that gets sharpen and chromatic aberration).
void composite_effects_append(const Timeline_Document* doc, const Clip* clip, int64_t t, uint32_t color_conversion,
                              float tone_map_white, uint32_t fill_type, float opacity, Composite_Effect_List* list,
                              uint32_t* effect_start, uint32_t* effect_end);

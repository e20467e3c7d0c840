#pragma once
// Evaluating a clip's effects at a timeline time into plain parameter
// records: the typed evaluators of the intrinsic effects, every effect of a
// clip at once, the clip's colour description and the list of per-pixel
// effect records the compositor applies to its layer.
//
// Each evaluator takes a document view: the live document's (application
// thread) or a published snapshot's (any other thread). The forms taking the
// document read through its view.

#include <cstdint>

#include <libavutil/pixfmt.h>

#include "src/dynamic/effects/effect.h"
#include "src/dynamic/timeline/document.h"
#include "src/dynamic/timeline/view.h"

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
bool clip_effect_evaluate(const Document_View* view, const Clip* clip, Effect_Kind kind, int64_t t,
                          Effect_Variant* out);
bool clip_transform_evaluate(const Timeline_Document* doc, const Clip* clip, int64_t t, Effect_Transform* out);
bool clip_transform_evaluate(const Document_View* view, const Clip* clip, int64_t t, Effect_Transform* out);
bool clip_audio_intrinsics_evaluate(const Timeline_Document* doc, const Clip* clip, int64_t t,
                                    Effect_Intrinsic_Audio* out);
bool clip_audio_intrinsics_evaluate(const Document_View* view, const Clip* clip, int64_t t,
                                    Effect_Intrinsic_Audio* out);
bool clip_text_intrinsics_evaluate(const Timeline_Document* doc, const Clip* clip, int64_t t,
                                   Effect_Intrinsic_Text* out);
bool clip_text_intrinsics_evaluate(const Document_View* view, const Clip* clip, int64_t t,
                                   Effect_Intrinsic_Text* out);
bool clip_color_intrinsics_evaluate(const Timeline_Document* doc, const Clip* clip, int64_t t,
                                    Effect_Intrinsic_Color* out);
bool clip_color_intrinsics_evaluate(const Document_View* view, const Clip* clip, int64_t t,
                                    Effect_Intrinsic_Color* out);
// Every live effect of the clip evaluated at t, in processing order; returns
// the number written (at most `capacity`).
int64_t clip_effects_evaluate_all(const Timeline_Document* doc, const Clip* clip, int64_t t, Effect_Variant* out,
                                  int64_t capacity);
int64_t clip_effects_evaluate_all(const Document_View* view, const Clip* clip, int64_t t, Effect_Variant* out,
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
Clip_Color_Descriptor clip_color_descriptor(const Document_View* view, const Clip* clip,
                                            const Clip_Color_Source* stream);

// Appends the layer's effect records: decode, the clip's stackable effects
// evaluated at t, the log steps, clamp and opacity. `fill_type` 0 is a
// texture layer (the only kind that gets sharpen and chromatic aberration).
void composite_effects_append(const Timeline_Document* doc, const Clip* clip, int64_t t, uint32_t color_conversion,
                              float tone_map_white, uint32_t fill_type, float opacity, Composite_Effect_List* list,
                              uint32_t* effect_start, uint32_t* effect_end);
void composite_effects_append(const Document_View* view, const Clip* clip, int64_t t, uint32_t color_conversion,
                              float tone_map_white, uint32_t fill_type, float opacity, Composite_Effect_List* list,
                              uint32_t* effect_start, uint32_t* effect_end);

// Where the clip's picture lands in the target (the clip geometry module
// computes it from the evaluated Transform).
struct Clip_Fit {
  float position[2];       // top-left before rotation, target pixels
  float size[2];           // layer size in the picture's orientation
  bool mirror[2];
  float anchor_offset[2];  // rotation pivot in layer pixels
  // The fitted and the source size as displayed (rotation applied): crop
  // amounts, given as displayed, scale by their ratio per axis.
  float display_size[2];
  float source_size[2];
  int32_t source_rotation; // degrees: 0, 90, 180, 270
};
using Clip_Fit_Fn = Clip_Fit (*)(void* user, const Clip* clip, const Effect_Transform* transform, int64_t t);

// The layer fields that come from the clip's effects; the compositor adds
// the source (texture, decoded frame, text clip) itself.
struct Composite_Layer_Params {
  float text_reveal[2];
  Text_Reveal_Unit text_reveal_unit;
  float text_scale[2];
  float position[2];
  float size[2];
  bool mirror[2];
  float opacity;
  uint32_t color_conversion;
  float tone_map_white;
  float rotation_turns;
  float anchor_x, anchor_y;
  float crop_top, crop_bottom, crop_left, crop_right;
  float zoom;
  float zoom_center[2];
  uint32_t fill_type;  // 0 texture, 1 solid, 2 horizontal, 3 vertical, 4 radial gradient
  uint32_t fill_color_start, fill_color_end;  // 0xRRGGBBAA
  uint32_t effect_start, effect_end;
};

// Fills `layer` (zeroed by the caller) for the clip at timeline time t and
// appends its effect records. `stream` is null for clips without video.
void composite_layer_apply_clip_effects(const Timeline_Document* doc, Composite_Layer_Params* layer,
                                        Composite_Effect_List* effects, const Clip* clip, int64_t t,
                                        Clip_Fit_Fn fit_rect, void* fit_user, const Clip_Color_Source* stream);
void composite_layer_apply_clip_effects(const Document_View* view, Composite_Layer_Params* layer,
                                        Composite_Effect_List* effects, const Clip* clip, int64_t t,
                                        Clip_Fit_Fn fit_rect, void* fit_user, const Clip_Color_Source* stream);

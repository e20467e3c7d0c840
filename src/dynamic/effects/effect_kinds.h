#pragma once
// The 27 effect kinds, their parameter records and the schema table that
// describes each kind once for the whole program (display name, accepted clip
// kinds, flags, defaults and the animatable fields with their channels).

#include <cstddef>
#include <cstdint>

struct Logger;

enum Effect_Kind : int32_t {
  effect_none = 0,
  effect_transform = 1,
  effect_exposure,
  effect_hue,
  effect_saturation,
  effect_vibrance,
  effect_contrast,
  effect_brightness,
  effect_gamma,
  effect_white_balance,
  effect_levels,
  effect_invert,
  effect_black_white,
  effect_sepia,
  effect_threshold,
  effect_posterize,
  effect_vignette,
  effect_rounded_corners,
  effect_chromatic_aberration,
  effect_sharpen,
  effect_intrinsic_audio,
  effect_crop,
  effect_color_space,
  effect_tone_map,
  effect_chroma_key,
  effect_intrinsic_color,
  effect_text_reveal,
  effect_intrinsic_text,
};
constexpr int32_t EFFECT_KIND_COUNT = 27;
constexpr int64_t EFFECT_CHANNEL_COUNT = 16;

enum class Base_Scale_Mode : uint8_t { manual, fit, fill, stretch };
enum class Contrast_Type : uint8_t { s_curve, linear };
enum class Color_Transfer : uint8_t {
  auto_, srgb, linear, hlg, slog3, vlog, slog2, logc3, logc4, clog2, clog3,
  bmdfilm_gen5, log3g10, flog, flog2, nlog, dlog, apple_log,
};
enum class Color_Gamut : uint8_t {
  auto_, rec709, rec2020, p3d65, sgamut3, sgamut3_cine, vgamut, smpte_c, ebu,
  awg3, awg4, cinema_gamut, bmd_wide_gamut, red_wide_gamut, dgamut,
};
enum class Tone_Map_Operator : uint8_t { reinhard, clip };
enum class Color_Clip_Fill : uint8_t { solid, gradient };
enum class Color_Clip_Gradient : uint8_t { horizontal, vertical, radial };
enum class Text_Reveal_Unit : uint8_t { character, word, line };

struct Effect_Transform {
  float zoom;
  float zoom_target[2];
  float pos[2];
  float scale[2];
  float anchor[2];
  float opacity;
  float rotation;
  Base_Scale_Mode base_scale;
  bool scale_linked;
  bool pos_linked;
  bool anchor_linked;
};
struct Effect_Exposure { float exposure; };
struct Effect_Hue { float hue; };
struct Effect_Saturation { float saturation; };
struct Effect_Vibrance { float vibrance; };
struct Effect_Contrast {
  float contrast;
  float contrast_midpoint;
  Contrast_Type contrast_type;
};
struct Effect_Brightness { float brightness; };
struct Effect_Gamma { float gamma; };
struct Effect_White_Balance { float temperature, tint; };
struct Effect_Levels { float black_point, white_point, grey_point; };
struct Effect_Invert { float amount; };
struct Effect_Black_White { float red, green, blue; };
struct Effect_Sepia { float amount; };
struct Effect_Threshold { float threshold; };
struct Effect_Posterize { float levels; };
struct Effect_Vignette { float amount, softness; };
struct Effect_Rounded_Corners { float radius; };
struct Effect_Chromatic_Aberration { float amount; };
struct Effect_Sharpen { float amount; };
struct Effect_Intrinsic_Audio { float value, varispeed; };
struct Effect_Crop { float top, bottom, left, right; };
struct Effect_Color_Space {
  Color_Transfer transfer;
  Color_Gamut gamut;
};
struct Effect_Tone_Map {
  Tone_Map_Operator operator_;
  float white_stops;
};
struct Effect_Chroma_Key {
  float key_color[3];
  float tolerance, softness, despill;
};
struct Effect_Intrinsic_Color {
  float size[2];
  float color_start[4];
  float color_end[4];
  Color_Clip_Fill fill;
  Color_Clip_Gradient gradient;
};
struct Effect_Text_Reveal {
  Text_Reveal_Unit unit;
  float reveal_from, reveal_to;
};
struct Effect_Intrinsic_Text {
  float size;
  float color[4];
  float box_size[2];
  float line_spacing;
  float word_spacing;
  float character_spacing;
  float outline_width;
  float outline_color[4];
};

// Tagged union of the parameter records; `kind` 0 means no effect.
struct Effect_Variant {
  Effect_Kind kind;
  union {
    Effect_Transform transform;
    Effect_Exposure exposure;
    Effect_Hue hue;
    Effect_Saturation saturation;
    Effect_Vibrance vibrance;
    Effect_Contrast contrast;
    Effect_Brightness brightness;
    Effect_Gamma gamma;
    Effect_White_Balance white_balance;
    Effect_Levels levels;
    Effect_Invert invert;
    Effect_Black_White black_white;
    Effect_Sepia sepia;
    Effect_Threshold threshold;
    Effect_Posterize posterize;
    Effect_Vignette vignette;
    Effect_Rounded_Corners rounded_corners;
    Effect_Chromatic_Aberration chromatic_aberration;
    Effect_Sharpen sharpen;
    Effect_Intrinsic_Audio intrinsic_audio;
    Effect_Crop crop;
    Effect_Color_Space color_space;
    Effect_Tone_Map tone_map;
    Effect_Chroma_Key chroma_key;
    Effect_Intrinsic_Color intrinsic_color;
    Effect_Text_Reveal text_reveal;
    Effect_Intrinsic_Text intrinsic_text;
    uint8_t bytes[64];
  };
};

enum class Effect_Field_Kind : uint8_t { number, toggle, color };

enum Effect_Schema_Flag : uint8_t {
  effect_schema_immutable = 1,
  effect_schema_singular = 2,
  effect_schema_stackable = 4,
};
constexpr int64_t EFFECT_FIELD_CLAMP = 1;

// Clip kinds as bits of a schema's `clip_types` (bit n for Clip_Type n).
constexpr uint8_t CLIP_TYPE_BIT_VIDEO = 1, CLIP_TYPE_BIT_AUDIO = 2, CLIP_TYPE_BIT_IMAGE = 4,
                  CLIP_TYPE_BIT_TEXT = 8, CLIP_TYPE_BIT_COLOR = 16;

// The type of a member of a parameter record.
enum class Effect_Member_Type : uint8_t { f32, f32x2, f32x3, f32x4, u8, boolean };

struct Effect_Field {
  const char* name;
  const char* label;
  Effect_Field_Kind kind;
  float default_value;
  float min, max, step;
  int64_t decimals;
  int64_t flags;
  // derived when the table is built
  int64_t offset;  // byte offset inside the parameter record
  Effect_Member_Type type;
  int64_t components;
  int64_t channel;
  bool keyframable;
  bool interpolated;
};

struct Effect_Schema {
  const Effect_Field* fields;
  int64_t field_count;
  uint8_t flags;
  const char* name;
  uint8_t clip_types;
  Effect_Variant defaults;
};

// One member of a parameter record, for the lookup by name.
struct Effect_Member {
  const char* name;
  int64_t offset;
  Effect_Member_Type type;
};

// Builds the table once at start-up; a broken built-in table stops the
// program after logging the message naming the fault to `logger`.
void init_keyframe_schemas(const Logger* logger);
// The same build into a caller's table with caller-given inputs, returning
// false with the fatal message in `error` (what start-up would stop with).
struct Effect_Schema_Source {
  const char* record_name;
  const Effect_Member* members;
  int64_t member_count;
  Effect_Field* fields;  // filled in place
  int64_t field_count;
};
bool effect_schema_resolve_fields(const Effect_Schema_Source* source, char* error,
                                  int64_t error_capacity);

// Row of kind k (1..27); nullptr for anything else (no fields, no flags).
const Effect_Schema* effect_schema(int64_t kind);
// The members of kind k's parameter record in declaration order; empty for
// anything but 1..27.
const Effect_Member* effect_kind_members(int64_t kind, int64_t* count);
int effect_type_from_name(const char* name);
int64_t effect_kind_channel_count(int64_t kind);

// The field's value read by member type into four floats (missing components 0).
void effect_variant_field_read(const Effect_Variant* params, const Effect_Field* field,
                               float out[4]);
void effect_variant_field_write(Effect_Variant* params, const Effect_Field* field,
                                const float v[4]);

#pragma once
// The draw command records: the contract between the toolkit's frame end,
// which writes them back to back into the command stream, and the GPU
// painter, which walks the stream by each record's `size`.
//
// Every record is a 64-byte header and the parameters of its kind, written
// in full (fields no rule sets are zero). Positions and lengths are window
// pixels; colours are 0xRRGGBBAA with the block's opacity already in the
// alpha; `clip_min`/`clip_max` are the block's clip rectangle. A group or
// alpha barrier is a pair of records: `begin` is false on the one written
// first and true on the one written last.

#include <cstddef>
#include <cstdint>

#include "lib/ui/theme.h"
#include "lib/ui/ui.h"

enum class UI_Command_Tag : int64_t {
  none = 0,
  rect = 1,
  group = 2,
  alpha_barrier = 3,
  glyph = 4,
  circle = 5,
  line = 6,
  triangle = 7,
  diamond = 8,
  ring = 9,
  custom_shader = 10,
};
constexpr int64_t UI_COMMAND_TAG_COUNT = 11;

// `record` points at the record itself.
struct UI_Command_Variant {
  void* record;
  UI_Command_Tag tag;
};

struct UI_Command {
  UI_Command_Variant variant;
  int32_t size;  // bytes of the whole record
  int32_t _pad0;
  UI_Source_Location source_location;  // where the drawing block was made
  uint8_t _pad1[16];
};

// Render flag bits the frame end sets from the block's flags.
enum UI_Render_Flag : uint8_t {
  ui_render_hatched_frame = 1u << 1,
  ui_render_marching_ants = 1u << 2,
};

enum class UI_Shape_Group_Operation : uint8_t { paint, glow, shadow, inner_glow };

struct UI_Shape_Rect {
  float center_position[2];
  float half_size[2];
  UI_Half roundness[4];  // corner radii: top-left, top-right, bottom-right, bottom-left
};
struct UI_Shape_Circle {
  float position[2];
  float radius;
};
struct UI_Shape_Line {
  float position_a[2];
  float position_b[2];
  float roundness;  // half the stroke width
};
struct UI_Shape_Triangle {
  float point_a[2];
  float point_b[2];
  float point_c[2];
};
struct UI_Shape_Diamond {
  float center[2];
  float half_size[2];
};
struct UI_Shape_Ring {
  float center[2];
  float offset_a[2];
  float offset_b[2];
  float radius;
  float thickness;
};

struct UI_Command_Rect {
  UI_Command header;
  UI_Shape_Rect rect;
  UI_Color color;
  UI_Color gradient_color;
  UI_Gradient_Direction gradient_direction;
  uint8_t render_flags;
  uint8_t _pad[2];
  float influence_margin;
  float frame_thickness;  // 0 filled; above 0 an outline of that width
  int32_t texture_id;     // 0 none
  float uv_min[2];
  float uv_max[2];
  float clip_min[2];
  float clip_max[2];
  int32_t shader_id;
};

struct UI_Command_Group {
  UI_Command header;
  UI_Shape_Rect rect;
  float clip_min[2];
  float clip_max[2];
  UI_Color color;
  UI_Color frame_color;
  float frame_thickness;
  uint8_t render_flags;
  bool begin;
  UI_Shape_Group_Operation operation;
  uint8_t _pad;
  float effect_range;
  float effect_spread;
  float effect_strength;
};

struct UI_Command_Alpha_Barrier {
  UI_Command header;
  UI_Shape_Rect rect;
  float opacity;
  bool begin;
};

struct UI_Command_Glyph {
  UI_Command header;
  UI_Shape_Rect rect;  // the texel box, roundness 0
  UI_Color color;
  float fade_edge;   // x in pixels where a fade-out ends
  float fade_width;  // 0: no fade
  int32_t font_index;
  float scale;  // written as 0
  int32_t glyph_index;
  float offset_in_subpixels[2];
  int32_t size_in_subpixels[2];  // 24.8 fixed point
  int32_t size_in_texels[2];
  float clip_min[2];
  float clip_max[2];
};

struct UI_Command_Circle {
  UI_Command header;
  UI_Shape_Circle circle;
  UI_Color color;
  uint8_t render_flags;
  float clip_min[2];
  float clip_max[2];
};

struct UI_Command_Line {
  UI_Command header;
  UI_Shape_Line line;
  UI_Color color;
  uint8_t render_flags;
  float influence_margin;
  float clip_min[2];
  float clip_max[2];
};

struct UI_Command_Triangle {
  UI_Command header;
  UI_Shape_Triangle triangle;
  UI_Color color;
  uint8_t render_flags;
  float influence_margin;
  float clip_min[2];
  float clip_max[2];
};

struct UI_Command_Diamond {
  UI_Command header;
  UI_Shape_Diamond diamond;
  UI_Color color;
  uint8_t render_flags;
  float clip_min[2];
  float clip_max[2];
};

struct UI_Command_Ring {
  UI_Command header;
  UI_Shape_Ring ring;
  UI_Color color;
  uint8_t render_flags;
  float influence_margin;
  float clip_min[2];
  float clip_max[2];
};

struct UI_Command_Custom_Shader {
  UI_Command header;
  UI_Shape_Rect rect;
  UI_Color color;
  uint8_t render_flags;
  float clip_min[2];
  float clip_max[2];
  int32_t shader_id;
  int32_t shader_data[4];
  const float* shader_samples;
  int64_t shader_sample_count;
  int32_t shader_noise_data[4];
};

// The record size of each tag (0 for `none`).
constexpr int32_t UI_COMMAND_SIZES[UI_COMMAND_TAG_COUNT] = {
    0,
    (int32_t)sizeof(UI_Command_Rect),
    (int32_t)sizeof(UI_Command_Group),
    (int32_t)sizeof(UI_Command_Alpha_Barrier),
    (int32_t)sizeof(UI_Command_Glyph),
    (int32_t)sizeof(UI_Command_Circle),
    (int32_t)sizeof(UI_Command_Line),
    (int32_t)sizeof(UI_Command_Triangle),
    (int32_t)sizeof(UI_Command_Diamond),
    (int32_t)sizeof(UI_Command_Ring),
    (int32_t)sizeof(UI_Command_Custom_Shader),
};

// Sets a zeroed record's header: the tag, its size and the reference to
// itself.
inline void ui_command_header_init(UI_Command* header, UI_Command_Tag tag, const UI_Source_Location& location) {
  header->variant = {header, tag};
  header->size = UI_COMMAND_SIZES[(int64_t)tag];
  header->source_location = location;
}

// The painter reads these offsets; they must not move.
#define UI_COMMAND_PARAM(type, field, offset) static_assert(offsetof(type, field) == 64 + (offset), #type "." #field)
static_assert(sizeof(UI_Command) == 64 && offsetof(UI_Command, size) == 16 &&
              offsetof(UI_Command, source_location) == 24);
static_assert(sizeof(UI_Shape_Rect) == 24 && sizeof(UI_Shape_Ring) == 32);
UI_COMMAND_PARAM(UI_Command_Rect, color, 24);
UI_COMMAND_PARAM(UI_Command_Rect, gradient_direction, 32);
UI_COMMAND_PARAM(UI_Command_Rect, render_flags, 33);
UI_COMMAND_PARAM(UI_Command_Rect, influence_margin, 36);
UI_COMMAND_PARAM(UI_Command_Rect, frame_thickness, 40);
UI_COMMAND_PARAM(UI_Command_Rect, texture_id, 44);
UI_COMMAND_PARAM(UI_Command_Rect, uv_min, 48);
UI_COMMAND_PARAM(UI_Command_Rect, clip_min, 64);
UI_COMMAND_PARAM(UI_Command_Rect, shader_id, 80);
UI_COMMAND_PARAM(UI_Command_Group, clip_min, 24);
UI_COMMAND_PARAM(UI_Command_Group, color, 40);
UI_COMMAND_PARAM(UI_Command_Group, frame_thickness, 48);
UI_COMMAND_PARAM(UI_Command_Group, render_flags, 52);
UI_COMMAND_PARAM(UI_Command_Group, begin, 53);
UI_COMMAND_PARAM(UI_Command_Group, operation, 54);
UI_COMMAND_PARAM(UI_Command_Group, effect_range, 56);
UI_COMMAND_PARAM(UI_Command_Group, effect_strength, 64);
UI_COMMAND_PARAM(UI_Command_Alpha_Barrier, opacity, 24);
UI_COMMAND_PARAM(UI_Command_Alpha_Barrier, begin, 28);
UI_COMMAND_PARAM(UI_Command_Glyph, color, 24);
UI_COMMAND_PARAM(UI_Command_Glyph, fade_edge, 28);
UI_COMMAND_PARAM(UI_Command_Glyph, font_index, 36);
UI_COMMAND_PARAM(UI_Command_Glyph, glyph_index, 44);
UI_COMMAND_PARAM(UI_Command_Glyph, offset_in_subpixels, 48);
UI_COMMAND_PARAM(UI_Command_Glyph, size_in_subpixels, 56);
UI_COMMAND_PARAM(UI_Command_Glyph, size_in_texels, 64);
UI_COMMAND_PARAM(UI_Command_Glyph, clip_min, 72);
UI_COMMAND_PARAM(UI_Command_Glyph, clip_max, 80);
UI_COMMAND_PARAM(UI_Command_Circle, color, 12);
UI_COMMAND_PARAM(UI_Command_Circle, render_flags, 16);
UI_COMMAND_PARAM(UI_Command_Circle, clip_min, 20);
UI_COMMAND_PARAM(UI_Command_Circle, clip_max, 28);
UI_COMMAND_PARAM(UI_Command_Line, color, 20);
UI_COMMAND_PARAM(UI_Command_Line, influence_margin, 28);
UI_COMMAND_PARAM(UI_Command_Line, clip_max, 40);
UI_COMMAND_PARAM(UI_Command_Triangle, color, 24);
UI_COMMAND_PARAM(UI_Command_Triangle, influence_margin, 32);
UI_COMMAND_PARAM(UI_Command_Triangle, clip_max, 44);
UI_COMMAND_PARAM(UI_Command_Diamond, color, 16);
UI_COMMAND_PARAM(UI_Command_Diamond, clip_max, 32);
UI_COMMAND_PARAM(UI_Command_Ring, color, 32);
UI_COMMAND_PARAM(UI_Command_Ring, influence_margin, 40);
UI_COMMAND_PARAM(UI_Command_Ring, clip_max, 52);
UI_COMMAND_PARAM(UI_Command_Custom_Shader, clip_min, 32);
UI_COMMAND_PARAM(UI_Command_Custom_Shader, shader_id, 48);
UI_COMMAND_PARAM(UI_Command_Custom_Shader, shader_data, 52);
UI_COMMAND_PARAM(UI_Command_Custom_Shader, shader_samples, 72);
UI_COMMAND_PARAM(UI_Command_Custom_Shader, shader_noise_data, 88);
#undef UI_COMMAND_PARAM
static_assert(UI_COMMAND_SIZES[1] == 152 && UI_COMMAND_SIZES[2] == 136 && UI_COMMAND_SIZES[3] == 96 &&
              UI_COMMAND_SIZES[4] == 152 && UI_COMMAND_SIZES[5] == 104 && UI_COMMAND_SIZES[6] == 112 &&
              UI_COMMAND_SIZES[7] == 120 && UI_COMMAND_SIZES[8] == 104 && UI_COMMAND_SIZES[9] == 128 &&
              UI_COMMAND_SIZES[10] == 168);

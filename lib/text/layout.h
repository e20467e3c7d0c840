#pragma once
// Layout: shaped text broken into lines at hard breaks and, in a box, at soft
// break opportunities; lines measured, aligned horizontally and vertically,
// and each line's runs put in visual order. Shaping and break analysis are
// cached per text, font chain and direction (64 entries, least recently
// stamped evicted), so changing only the box reuses them.
//
// A Layout is a large fixed-capacity record filled in place; `layout_create`
// reserves it without touching its pages, so only what a text uses is ever
// committed.

#include <cstdint>

#include "lib/text/shape.h"

enum Text_Align : uint8_t {
  text_align_start = 0,
  text_align_center = 1,
  text_align_end = 2,
  text_align_justify = 3,
};

enum Text_Vertical_Align : uint8_t {
  text_vertical_align_start = 0,
  text_vertical_align_center = 1,
  text_vertical_align_end = 2,
};

enum Text_Box_Mode : uint8_t {
  text_box_width_only = 0,
  text_box_width_and_height = 1,
};

constexpr int32_t LAYOUT_GLYPHS_MAX = 65536;
constexpr int32_t LAYOUT_LINES_MAX = 8192;
constexpr int32_t LAYOUT_RUNS_MAX = 16384;
constexpr int32_t LAYOUT_TEXT_MAX = 65536;  // longer texts are cut on a character and logged
constexpr int32_t LAYOUT_BREAK_FLAGS_MAX = LAYOUT_TEXT_MAX + 1;

struct Layout_Params {
  float pixel_size;  // the primary face's ascent - descent in pixels
  Text_Box_Mode box_mode;
  float box_width;  // 0 or below: no wrapping
  float box_height;
  float line_spacing;       // multiplier of the line height; 0 or below means 1
  float word_spacing;       // pixels added to every space and tab
  float character_spacing;  // pixels added to every glyph
  Text_Align align;
  Text_Vertical_Align vertical_align;
  Text_Direction direction;
};

struct Placed_Glyph {
  Shaped_Glyph glyph;
  float advance;  // pixels, spacing and justification included
};

struct Layout_Line {
  int32_t glyph_begin, glyph_end;  // into the layout's glyphs, visual order
  int32_t cluster_begin, cluster_end;
  int32_t visual_run_begin, visual_run_end;
  float baseline_y;     // pixels from the layout's top
  float origin_x;       // x of the line's first visual glyph
  float natural_width;  // trailing whitespace excluded; the box width once justified
  float ascent, descent;
  uint32_t direction;  // the paragraph's Text_Run_Direction
  bool is_paragraph_end;
};

struct Layout {
  float size[2];
  float baseline_advance;
  uint32_t resolved_direction;
  int32_t glyph_count, line_count, visual_run_count, break_flag_count;
  Placed_Glyph glyphs[LAYOUT_GLYPHS_MAX];
  Layout_Line lines[LAYOUT_LINES_MAX];
  Shaped_Run visual_runs[LAYOUT_RUNS_MAX];
  uint32_t break_flags[LAYOUT_BREAK_FLAGS_MAX];
};

// Null when the memory cannot be reserved.
Layout* layout_create();
void layout_destroy(Layout* layout);

// Lays the text out with the chain (the first face is the primary one). A nil
// primary face or a pixel size below 1 gives an empty layout (size 0,
// direction left to right).
void layout_text(Text_State* state, Layout* layout, const Font* const* chain, int32_t chain_count, const uint8_t* text,
                 int64_t length, const Layout_Params* params);

// Forgets the shapings done with the chain of that hash (text_font_chain_hash),
// before its faces' bytes are freed: a later face at the same address must
// not find them.
void layout_forget_chain(Text_State* state, uint64_t chain_hash);

#pragma once
// What text clips hand the frame: glyph pieces to rasterise into their
// textures, one job per texture, with an optional outline.

#include <cstdint>

#include "src/dynamic/graphics/graphics.h"

struct Font;

// One piece of one glyph (48 bytes in the frame's placement list).
struct GFX_Text_Glyph_Placement {
  const Font* font;
  int32_t font_identity;
  int32_t glyph_index;
  int32_t texel_top_left[2];
  int32_t texel_size[2];
  float size_in_pixels[2];    // the glyph box at raster scale
  float offset_in_pixels[2];  // the box origin relative to the piece's top-left texel
};
static_assert(sizeof(GFX_Text_Glyph_Placement) == 48);

// One texture to fill. Colours are packed R << 24 | G << 16 | B << 8 | A.
struct GFX_Text_Raster_Job {
  GFX_Texture target;  // RGBA8, rewritten completely
  uint32_t text_color;
  // The job's placements: filled by the frame loop from placement_begin and
  // placement_count just before the frame is rendered.
  const GFX_Text_Glyph_Placement* glyphs;
  int64_t glyph_count;
  int64_t placement_begin;
  int64_t placement_count;
  GFX_Texture scratch;   // outline scratch texture, RGBA8, or none
  float outline_radius;  // texture pixels; 0: no outline
  uint32_t outline_color;
  int32_t target_size[2];
};

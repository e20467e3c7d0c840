#pragma once
// One font face loaded from file bytes held in memory. The face is read
// twice: by stb_truetype (metrics, glyph boxes and outlines for the GPU
// rasteriser) and by HarfBuzz (shaping). The file's tables are checked before
// stb_truetype reads them (lib/text/font_check.h), so a hostile file is
// refused instead of read out of bounds.
//
// Who owns what: `data` belongs to the caller and must outlive the Font; the
// HarfBuzz font belongs to the Font and is freed by `font_release`. A Font is
// a plain value that may be copied, but only one copy is released.

#include <stb/stb_truetype.h>

#include <cstddef>
#include <cstdint>

struct hb_font_t;

// Code points a face answers through another code point of its own: those
// from `first` to `first + count - 1` look up `to[codepoint - first]`. The
// table is the caller's and must outlive the Font.
struct Font_Codepoint_Map {
  uint32_t first;
  uint32_t count;
  const uint32_t* to;
};

struct Font {
  stbtt_fontinfo info;
  // The face as the shaper reads it; null when HarfBuzz finds no glyphs in
  // it, and then shaping looks glyphs up code point by code point.
  hb_font_t* hb_font;
  const uint8_t* data;
  size_t data_size;
  int32_t collection_index;
  int32_t glyph_count;
  // Font units.
  int64_t ascender;
  int64_t descender;  // negative below the baseline
  int64_t line_gap;
  int64_t units_per_em;
  int64_t cap_height;   // bounding box of "H"
  int64_t x_height;     // bounding box of "x"
  int64_t space_width;  // advance of U+0020
  int64_t height;       // ascender - descender + line gap: the layout's line height
  int32_t fallback;     // index of the next face to try for a missing glyph; -1 none
  const Font_Codepoint_Map* codepoint_map;  // null: the face's character map alone
};

// Loads face `collection_index` of the file. False, with the Font zeroed, for
// empty data, a missing face, tables that fail the bounds checks or a face
// stb_truetype cannot parse; `why` (may be null) then gets a short English
// reason for the caller's log line.
bool font_load_from_memory(Font* font, const uint8_t* data, size_t size, int32_t collection_index,
                           const char** why = nullptr);
void font_release(Font* font);
// Puts `map` in front of the face's character map, for every glyph look-up
// and for shaping. False, with the font unchanged, when the shaper's font
// cannot be wrapped.
bool font_set_codepoint_map(Font* font, const Font_Codepoint_Map* map);

// The glyph of a code point (0, .notdef, when the face has none). Never
// beyond the face's glyph count, whatever the character map says.
uint16_t font_glyph_index(const Font* font, uint32_t codepoint);
// Whether the face maps the code point to a glyph of its own.
bool font_has_codepoint(const Font* font, uint32_t codepoint);
// Horizontal advance in font units; 0 for a glyph the face does not have.
int32_t font_glyph_advance(const Font* font, uint32_t glyph);
// Scale from font units to pixels so that ascender - descender spans `pixels`.
float font_scale_for_pixel_height(const Font* font, float pixels);

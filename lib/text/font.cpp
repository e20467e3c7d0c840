/*
 * Opens a face from memory for two readers, stb_truetype and HarfBuzz, and answers glyph and
 * metric questions about it. Loading runs in a fixed order: find the face, check its tables, let
 * stb_truetype set up, correct the sizes it assumed, read the metrics, then build the HarfBuzz
 * font. A code point map, once set, is consulted by both readers, so shaping and direct look-ups
 * agree. The HarfBuzz font is optional; the glyph look-ups here work without it.
 */
#include "lib/text/font.h"

#include <hb.h>

#include <cstring>

#include "lib/text/font_check.h"

namespace {

// Overwrites the Font without releasing what it held, so a loaded one is released before it is
// loaded again. After a failure hb_font is null and font_release has nothing to free.
bool _fail(Font* font, const char** why, const char* reason) {
  *font = {};
  font->fallback = -1;
  if (why) *why = reason;
  return false;
}

// Gives 0 when the face lacks the character or its glyph has no box.
int64_t _box_height(const Font* font, uint32_t codepoint) {
  uint16_t glyph = font_glyph_index(font, codepoint);
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (glyph == 0 || !stbtt_GetGlyphBox(&font->info, glyph, &x0, &y0, &x1, &y1)) return 0;
  return (int64_t)y1 - y0;
}

uint32_t _mapped(const Font_Codepoint_Map* map, uint32_t codepoint) {
  // The lower bound is tested first so the subtraction cannot wrap, and `first + count` is never
  // formed, so it cannot overflow. With first 100 and count 3, 102 reads `to[2]` and 103 comes
  // back unchanged.
  if (!map || codepoint < map->first || codepoint - map->first >= map->count) return codepoint;
  return map->to[codepoint - map->first];
}

// The look-up goes to the parent, which does not use this callback; asking `font` itself would
// recurse.
hb_bool_t _mapped_nominal_glyph(hb_font_t* font, void* font_data, hb_codepoint_t unicode, hb_codepoint_t* glyph,
                                void*) {
  return hb_font_get_nominal_glyph(hb_font_get_parent(font), _mapped((const Font_Codepoint_Map*)font_data, unicode),
                                   glyph);
}

}  // namespace

bool font_load_from_memory(Font* font, const uint8_t* data, size_t size, int32_t collection_index, const char** why) {
  if (why) *why = nullptr;
  if (!data || size == 0) return _fail(font, why, "the font data is empty");
  uint32_t face_offset = 0;
  if (!font_face_offset(data, size, collection_index, &face_offset)) {
    return _fail(font, why, "the file holds no such face");
  }
  Font_Tables tables;
  if (const char* reason = font_tables_check(data, size, face_offset, &tables)) return _fail(font, why, reason);
  *font = {};
  if (!stbtt_InitFont(&font->info, (unsigned char*)data, (int)face_offset)) {
    return _fail(font, why, "stb_truetype cannot parse the face");
  }
  // stb_truetype assumes a CFF table of 512 MiB; the checks were made
  // against its real length, so its readers are bounded by that.
  if (font->info.cff.size) {
    // The selector's buffer starts inside the CFF table and runs to its end. With a table of 50000
    // bytes and the selector at 2000, its size becomes 48000.
    int32_t fdselect_at = font->info.fdselect.size ? (int32_t)(font->info.fdselect.data - font->info.cff.data) : 0;
    font->info.cff.size = (int)tables.cff_length;
    if (font->info.fdselect.size) font->info.fdselect.size = (int)tables.cff_length - fdselect_at;
  }
  // Kerning comes from the shaper; stb_truetype's readers of these tables
  // are not bounded, and SVG glyphs are not drawn.
  font->info.gpos = 0;
  // Zero when the face has no kern table or font_tables_check dropped it.
  font->info.kern = (int)tables.kern;
  font->info.svg = 0;
  font->data = data;
  font->data_size = size;
  font->collection_index = collection_index;
  font->glyph_count = (int32_t)tables.glyph_count;

  int ascent = 0, descent = 0, line_gap = 0;
  stbtt_GetFontVMetrics(&font->info, &ascent, &descent, &line_gap);
  font->ascender = ascent;
  font->descender = descent;
  font->line_gap = line_gap;
  font->units_per_em = (int64_t)((uint32_t)data[tables.head + 18] << 8 | data[tables.head + 19]);
  // These look-ups need `data` and `glyph_count` set above; without them font_glyph_index answers
  // 0 and the measures would be too.
  font->cap_height = _box_height(font, 'H');
  font->x_height = _box_height(font, 'x');
  font->space_width = font_glyph_advance(font, font_glyph_index(font, ' '));
  font->height = font->ascender - font->descender + font->line_gap;
  font->fallback = -1;

  // The blob refers to the caller's bytes without copying them. Each HarfBuzz object holds a
  // reference to the one it was made from, so the local references to blob and face can be dropped
  // here while hb_font keeps both alive.
  hb_blob_t* blob = hb_blob_create((const char*)data, (unsigned)size, HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, (unsigned)collection_index);
  hb_blob_destroy(blob);
  if (hb_face_get_glyph_count(face) > 0) font->hb_font = hb_font_create(face);
  hb_face_destroy(face);
  return true;
}

void font_release(Font* font) {
  if (font->hb_font) hb_font_destroy(font->hb_font);
  font->hb_font = nullptr;
}

bool font_set_codepoint_map(Font* font, const Font_Codepoint_Map* map) {
  if (font->hb_font) {
    // The shaper asks a font of its own that looks code points up through
    // the map and takes everything else from the face's font.
    hb_font_t* mapped = hb_font_create_sub_font(font->hb_font);
    hb_font_funcs_t* funcs = hb_font_funcs_create();
    hb_font_funcs_set_nominal_glyph_func(funcs, _mapped_nominal_glyph, nullptr, nullptr);
    hb_font_funcs_make_immutable(funcs);
    // Stores the map's address, not a copy, so the shaper reads the caller's table on each
    // look-up.
    hb_font_set_funcs(mapped, funcs, (void*)map, nullptr);
    hb_font_funcs_destroy(funcs);
    // HarfBuzz answers a failed creation with its shared empty font rather than null. Returning
    // here leaves the old font and map in place.
    if (mapped == hb_font_get_empty()) return false;
    hb_font_destroy(font->hb_font);  // the mapped font holds the face's font
    font->hb_font = mapped;
  }
  font->codepoint_map = map;
  return true;
}

uint16_t font_glyph_index(const Font* font, uint32_t codepoint) {
  if (!font->data) return 0;
  int glyph = stbtt_FindGlyphIndex(&font->info, (int)_mapped(font->codepoint_map, codepoint));
  return glyph > 0 && glyph < font->glyph_count ? (uint16_t)glyph : 0;
}

bool font_has_codepoint(const Font* font, uint32_t codepoint) {
  if (font->hb_font) {
    hb_codepoint_t glyph = 0;
    // Glyph 0 is .notdef, so a face that maps a code point to it does not count as having it.
    return hb_font_get_nominal_glyph(font->hb_font, codepoint, &glyph) && glyph != 0;
  }
  return font_glyph_index(font, codepoint) != 0;
}

int32_t font_glyph_advance(const Font* font, uint32_t glyph) {
  if (!font->data || glyph >= (uint32_t)font->glyph_count) return 0;
  int advance = 0, bearing = 0;
  stbtt_GetGlyphHMetrics(&font->info, (int)glyph, &advance, &bearing);
  return advance;
}

float font_scale_for_pixel_height(const Font* font, float pixels) {
  int64_t span = font->ascender - font->descender;
  // With ascender 800 and descender -200 the span is 1000 units, so 20 pixels give 0.02. A span of
  // 0 or less gives 0 instead of a division by zero or a negative scale.
  return span > 0 ? pixels / (float)span : 0.0f;
}

#pragma once
// Draw command streams written by hand, as the toolkit's frame end writes
// them: for the painter's tests and benchmarks.

#include <stb/stb_truetype.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/text/font.h"
#include "lib/ui/commands.h"

struct UI_Scene {
  std::vector<uint8_t> bytes;

  // A zeroed record of `T`, its header set; the reference stays valid until
  // the next add.
  template <typename T>
  T& add(UI_Command_Tag tag) {
    size_t at = bytes.size();
    bytes.resize(at + sizeof(T), 0);
    T* c = (T*)(bytes.data() + at);
    ui_command_header_init(&c->header, tag, UI_Source_Location{});
    return *c;
  }

  UI_Command_Rect& rect(float x, float y, float w, float h, UI_Color color) {
    auto& c = add<UI_Command_Rect>(UI_Command_Tag::rect);
    c.rect.center_position[0] = x + w / 2, c.rect.center_position[1] = y + h / 2;
    c.rect.half_size[0] = w / 2, c.rect.half_size[1] = h / 2;
    c.color = color;
    return c;
  }

  // Glyph `glyph` of the table's font `font_index` at `pixels` high, its
  // texel box from (x, y), placed on whole pixels; false when it has no box.
  bool glyph(const Font& font, int32_t font_index, int glyph, float pixels, float x, float y, UI_Color color) {
    float scale = font_scale_for_pixel_height(&font, pixels);
    int x0, y0, x1, y1;
    if (!stbtt_GetGlyphBox(&font.info, glyph, &x0, &y0, &x1, &y1)) return false;
    auto& c = add<UI_Command_Glyph>(UI_Command_Tag::glyph);
    c.size_in_subpixels[0] = (int32_t)((float)(x1 - x0) * scale * 256);
    c.size_in_subpixels[1] = (int32_t)((float)(y1 - y0) * scale * 256);
    c.size_in_texels[0] = (c.size_in_subpixels[0] + 255) / 256;
    c.size_in_texels[1] = (c.size_in_subpixels[1] + 255) / 256;
    c.rect.half_size[0] = (float)c.size_in_texels[0] / 2, c.rect.half_size[1] = (float)c.size_in_texels[1] / 2;
    c.rect.center_position[0] = x + c.rect.half_size[0], c.rect.center_position[1] = y + c.rect.half_size[1];
    c.color = color;
    c.font_index = font_index;
    c.glyph_index = glyph;
    return true;
  }
};

// The painter reads the stream in place: records must keep the alignment
// of their pointers.
static_assert(sizeof(UI_Command_Rect) % 8 == 0 && sizeof(UI_Command_Glyph) % 8 == 0);

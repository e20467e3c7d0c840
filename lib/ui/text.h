#pragma once
// Text of the interface: the shaped runs that measuring and drawing share,
// and widths over them. The font table and the shaping context are the
// application's, named in `UI_Context::fonts` and `text_state`.
//
// The run cache holds 4096 runs, least recently used evicted first. Its key
// is the font index and the text's hash in the current window, and an entry
// keeps its text: a hash collision is a miss, never another label's glyphs.

#include <cstdint>

#include "lib/text/shape.h"
#include "lib/ui/ui.h"

constexpr int32_t UI_RUN_CACHE_ENTRIES = 4096;

struct UI_Shaped_Glyphs {
  const Shaped_Glyph* glyphs;  // `font_index` is the index in the font table
  int32_t count;
};

// The run of a text in a font, cached. False for a font index that names no
// font, an empty text, or no shaping context. The glyphs stay valid until
// the next call.
bool ui_text_shape(UI_Context* ui, int32_t font_index, const char* text, int64_t length, UI_Shaped_Glyphs* out);
// The same for a named window (0: none), as the frame end draws it, so a
// label measured in its window is drawn from the same run.
bool ui_text_shape_in_window(UI_Context* ui, UI_ID window, int32_t font_index, const char* text, int64_t length,
                             UI_Shaped_Glyphs* out);

// The glyph's box in font units (x0, y0, x1, y1), as stb_truetype gives it,
// from a per-context cache: for an outline (CFF) face each uncached query
// runs the glyph's charstring. False for a glyph with no outline (a space)
// or a font index that names no font.
bool ui_glyph_box(UI_Context* ui, int32_t font_index, int32_t glyph, int32_t box[4]);

// Width: the glyphs' advances at the pixel size, each with its own font's
// scale; height: the font's ascender to descender. (0, 0) on failure.
void ui_text_width(UI_Context* ui, int32_t font_index, const char* text, int64_t length, float pixel_size,
                   float out[2]);
// The width of the glyphs whose text starts before byte `offset`; 0 beyond
// the text or on failure.
float ui_text_width_until(UI_Context* ui, int32_t font_index, const char* text, int64_t length, int64_t offset,
                          float pixel_size);

// Runs held by the cache, for tests and statistics.
int32_t ui_text_run_count(const UI_Context* ui);

// --- Text widgets -----------------------------------------------------------------

struct UI_Widget_Theme;

struct UI_Text_Options {
  bool measure = true;  // the block's size becomes the text's; else the caller sizes it
  bool shadow = false;
  UI_Color shadow_color = 0;  // 0: black at 192, scaled by the text's alpha
  float shadow_offset[2] = {0, 1};
  // With a theme, the regular font at the default size on a dpi-1 block
  // becomes the semibold one, which reads better there.
  const UI_Widget_Theme* theme = nullptr;
};

// A label: a block holding a frame copy of the text. With a shadow the block
// holds two children that fill it, the shadow under the text.
UI_Block* ui_text(UI_Context* ui, int32_t font_index, UI_Color color, const char* text, int64_t length,
                  float pixel_size, const UI_Text_Options& options,
                  UI_Source_Location location = UI_Source_Location::current());
// A formatted label with the default shadow one pixel down.
UI_Block* ui_textf(UI_Context* ui, int32_t font_index, UI_Color color, float pixel_size, UI_Source_Location location,
                   const char* format, ...) __attribute__((format(printf, 6, 7)));
// Text wrapped at `width`, one measured label per line; `line_spacing` is
// the factor of the pixel size between lines.
UI_Block* ui_paragraph(UI_Context* ui, int32_t font_index, UI_Color color, const char* text, int64_t length,
                       float pixel_size, float width, float line_spacing,
                       UI_Source_Location location = UI_Source_Location::current());
// One glyph of the theme's icon font, measured.
UI_Block* ui_icon_glyph(UI_Context* ui, const UI_Widget_Theme& theme, uint32_t codepoint, UI_Color color, bool shadow,
                        float pixel_size, UI_Source_Location location = UI_Source_Location::current());

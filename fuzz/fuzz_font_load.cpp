// Loads arbitrary bytes as a font face and, when it loads, reads its names,
// shapes and lays out mixed-script text with it and decodes outlines and
// metrics of the glyphs it gives (fonts come with projects from other
// machines). Nothing may crash, hang or leak. The first byte picks the face
// of a collection; the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/text/font.h"
#include "lib/text/font_names.h"
#include "lib/text/layout.h"

namespace {

Text_State* _state() {
  static Text_State* state = [] {
    Text_State* s = new Text_State{};
    if (!text_init(s, nullptr)) std::abort();
    return s;
  }();
  return state;
}

Layout* _layout() {
  static Layout* layout = layout_create();
  return layout;
}

void _outline(const Font* font, uint32_t glyph) {
  stbtt_vertex* vertices = nullptr;
  int count = stbtt_GetGlyphShape(&font->info, (int)glyph, &vertices);
  if (count < 0) std::abort();
  stbtt_FreeShape(&font->info, vertices);
  int x0, y0, x1, y1;
  stbtt_GetGlyphBox(&font->info, (int)glyph, &x0, &y0, &x1, &y1);
  font_glyph_advance(font, glyph);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int32_t index = data[0] % 3;
  const uint8_t* file = data + 1;
  size_t file_size = size - 1;
  std::string name;
  font_name(file, file_size, index, 4, &name);
  font_name(file, file_size, index, 1, &name);

  Font font;
  if (!font_load_from_memory(&font, file, file_size, index)) return 0;
  const Font* chain[] = {&font, &font};
  static const std::string text = "Ag@ß8% office é€漢字 שלום world مرحبا 123\nnext line";
  Layout_Params params = {};
  params.pixel_size = 18;
  params.box_width = 90;
  params.align = text_align_justify;
  Layout* layout = _layout();
  layout_text(_state(), layout, chain, 2, (const uint8_t*)text.data(), (int64_t)text.size(), &params);
  for (int32_t g = 0; g < layout->glyph_count; g++) _outline(&font, layout->glyphs[g].glyph.glyph_index);
  // glyphs the shaper did not pick, up to the face's count and one past it
  for (int32_t g = 0; g <= font.glyph_count && g < 64; g++) _outline(&font, (uint32_t)g);
  _outline(&font, (uint32_t)font.glyph_count);
  for (uint32_t c : {0x41u, 0x20u, 0x6F22u, 0x1F600u}) font_glyph_index(&font, c);
  font_release(&font);
  return 0;
}

#pragma once
// DejaVu Sans as font 0 of a headless harness, with the text state and the
// layout cache the widgets lay text out with.

#include <memory>
#include <vector>

#include "lib/text/layout_cache.h"
#include "lib/ui/fonts.h"
#include "lib/ui/widgets/widgets.h"
#include "tests/text_fonts.h"
#include "tests/ui_harness.h"

struct UI_Test_Fonts {
  std::vector<uint8_t> font_bytes;
  std::unique_ptr<UI_Font_Table> fonts = std::make_unique<UI_Font_Table>();
  Text_State_Owner text;
  std::unique_ptr<Text_Layout_Cache> layouts = std::make_unique<Text_Layout_Cache>();
  bool font_loaded = false;

  UI_Test_Fonts() {
    ui_font_table_init(fonts.get(), nullptr);
    text_layout_cache_init(layouts.get());
    font_bytes = text_read_file(TEXT_FONT_DEJAVU);
    Font f{};
    if (!font_bytes.empty() && font_load_from_memory(&f, font_bytes.data(), font_bytes.size(), 0)) {
      font_loaded = ui_font_add(fonts.get(), f) == 0;
    }
  }
  ~UI_Test_Fonts() {
    text_layout_cache_fini(layouts.get());
    ui_font_table_fini(fonts.get());
  }
  UI_Test_Fonts(const UI_Test_Fonts&) = delete;
  UI_Test_Fonts& operator=(const UI_Test_Fonts&) = delete;

  // Gives the harness the fonts, and every style of the theme the font.
  void attach(UI_Harness* h, UI_Widget_Theme* theme) {
    h->ui.fonts = fonts.get();
    h->ui.text_state = text.get();
    h->ui.layout_cache = layouts.get();
    for (int32_t& font : theme->fonts) font = font_loaded ? 0 : -1;
  }
};

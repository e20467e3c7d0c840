#pragma once
// Widgets on the headless harness with a real font: one window, the widget
// context, and the keyboard input of the next frame (keys, modifiers, typed
// text, the clock), cleared after every frame as the application does.

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/ui/widgets/widgets.h"
#include "tests/ui_harness.h"
#include "tests/ui_test_fonts.h"

struct UI_Widget_Fixture {
  static constexpr UI_ID WINDOW = 1;
  static constexpr uint64_t HANDLE = 1;
  UI_Test_Fonts text_fonts;
  UI_Harness h;
  UI_Widgets w{};
  bool font_loaded = text_fonts.font_loaded;

  UI_Widget_Fixture() {
    h.add_window(WINDOW, HANDLE, 400, 300);
    UI_Widget_Theme theme = ui_widget_theme_make(ui_test_palette());
    text_fonts.attach(&h, &theme);
    ui_widgets_init(&w, &h.ui, theme);
    h.clock_ns = 10'000'000'000;  // well past the epoch, as a monotonic clock is
  }
  ~UI_Widget_Fixture() { ui_widgets_fini(&w); }
  UI_Widget_Fixture(const UI_Widget_Fixture&) = delete;
  UI_Widget_Fixture& operator=(const UI_Widget_Fixture&) = delete;

  // Keys for the next frame; the modifiers are held for it.
  void press(Key key, bool ctrl = false, bool shift = false, bool alt = false) {
    w.input.keys[(int)key] |= ui_key_pressed | ui_key_down;
    w.input.ctrl = ctrl;
    w.input.shift = shift;
    w.input.alt = alt;
  }
  void type(const std::vector<uint32_t>& runes) {
    for (uint32_t r : runes) {
      if (w.input.rune_count < UI_RUNES_MAX) w.input.runes[w.input.rune_count++] = r;
    }
  }
  void type(const char* ascii) {
    for (const char* p = ascii; *p; p++) type({(uint32_t)(uint8_t)*p});
  }

  // One frame; the keyboard input and the out fields are cleared afterwards.
  void frame(const std::function<void()>& build, double dt = 1.0 / 60) {
    w.input.clock_ns = h.clock_ns;
    w.input.text_input = {};
    w.input.relative_mouse_requested = false;
    h.frame(
        [&] {
          h.push(WINDOW);
          build();
          ui_window_pop(&h.ui);
        },
        dt);
    std::memset(w.input.keys, 0, sizeof(w.input.keys));
    w.input.rune_count = 0;
    w.input.ctrl = w.input.shift = w.input.alt = false;
    w.input.double_click = false;
    w.input.mouse_delta[0] = w.input.mouse_delta[1] = 0;
  }
  UI_Block* block(UI_ID id) { return ui_block_by_id(&h.ui, id); }
  // Moves onto the block's point at fractions (fx, fy) of its rectangle.
  bool move_onto(UI_ID id, float fx, float fy) {
    UI_Block* b = block(id);
    if (!b) return false;
    h.move(HANDLE, b->final_position[0] + b->final_size[0] * fx, b->final_position[1] + b->final_size[1] * fy);
    return true;
  }
  // The text of the first text block under `id` (depth first), last frame.
  std::string text_under(UI_ID id) {
    UI_Block* b = block(id);
    if (!b) return {};
    return text_of(b);
  }
  std::string text_of(const UI_Block* b) {
    if (b->text && b->text_length > 0) return std::string(b->text, (size_t)b->text_length);
    std::string all;
    for (uint32_t c = b->first; c != 0; c = h.ui.blocks_previous.data[c].next) all += text_of(&h.ui.blocks_previous.data[c]);
    return all;
  }
};

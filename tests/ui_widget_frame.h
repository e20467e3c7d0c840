#pragma once
// The headless harness with the widget context over a fixed palette and one
// window, a build kept with the fixture and, when asked, DejaVu Sans (widgets
// with text fields need it): for the combo box, the drag value box and the
// colour picker.

#include <cstring>
#include <functional>

#include "lib/ui/widgets/widgets.h"
#include "tests/ui_harness.h"
#include "tests/ui_test_fonts.h"

struct UI_Widget_Frame_Fixture {
  static constexpr UI_ID WINDOW = 1;
  UI_Test_Fonts text_fonts;
  UI_Harness h;
  UI_Widgets w{};
  // Animations are off, so every style lands in its frame.
  explicit UI_Widget_Frame_Fixture(float width, float height, bool with_fonts = false) {
    h.add_window(WINDOW, 1, width, height);
    UI_Widget_Theme theme = ui_widget_theme_make(ui_test_palette());
    if (with_fonts) text_fonts.attach(&h, &theme);
    ui_widgets_init(&w, &h.ui, theme);
    w.input.animations_enabled = false;
    w.input.relative_mouse_allowed = true;
  }
  ~UI_Widget_Frame_Fixture() { ui_widgets_fini(&w); }
  UI_Widget_Frame_Fixture(const UI_Widget_Frame_Fixture&) = delete;
  UI_Widget_Frame_Fixture& operator=(const UI_Widget_Frame_Fixture&) = delete;
  UI_Block* block(UI_ID id) { return ui_block_by_id(&h.ui, id); }

  // What each frame builds inside the window.
  std::function<void()> build;
  // One frame as the frame loop runs it: relative mouse mode is asked anew
  // by the build, and the one-frame input is gone afterwards.
  void frame() {
    w.input.relative_mouse_requested = false;
    h.frame([&] {
      UI_Block* root = h.push(WINDOW);
      root->layout.layout_direction = UI_Layout_Direction::vertical;
      if (build) build();
      ui_window_pop(&h.ui);
    });
    clear_frame_input();
  }
  void move_onto(UI_ID id, float dx = -1, float dy = -1) {
    UI_Block* b = block(id);
    ASSERT_TRUE(b);
    h.move(1, b->final_position[0] + (dx < 0 ? b->final_size[0] / 2 : dx),
           b->final_position[1] + (dy < 0 ? b->final_size[1] / 2 : dy));
  }
  void click() {
    h.left_down = true;
    frame();
    h.left_down = false;
    frame();
  }
  void click_at(float x, float y) {
    h.move(1, x, y);
    frame();
    click();
  }
  // Clears what the platform reports for one frame only.
  void clear_frame_input() {
    UI_Widget_Input& in = w.input;
    std::memset(in.keys, 0, sizeof in.keys);
    in.enter_pressed = in.double_click = false;
    in.rune_count = 0;
    in.mouse_delta[0] = in.mouse_delta[1] = 0;
    in.wheel_lines[0] = in.wheel_lines[1] = 0;
  }
  void key(Key k) { w.input.keys[(int)k] |= ui_key_pressed | ui_key_down; }
  void type_runes(const char* text) {
    for (const char* c = text; *c && w.input.rune_count < 32; c++) w.input.runes[w.input.rune_count++] = (uint8_t)*c;
  }
};

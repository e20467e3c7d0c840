// The colour picker on the headless harness: conversions, the panel's
// placement, ring and triangle, the fields, commits and the screen pick.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "lib/ui/widgets/color_picker.h"
#include "tests/ui_widget_frame.h"

namespace {

constexpr UI_ID SWATCH = 321;

// Runs the picker in one window and keeps what it returns. The starting colour is full red with
// alpha 0x80, so a test without the alpha option can see the low byte survive a write: typing
// 00FF00 gives 0x00FF0080.
struct Fixture : UI_Widget_Frame_Fixture {
  UI_Color color = 0xFF000080;
  UI_Color_Picker_Args args = {};
  uint16_t result = 0;
  int commits = 0;
  explicit Fixture(float width = 600, float height = 500) : UI_Widget_Frame_Fixture(width, height, true) {
    args.id = SWATCH;
    args.color = &color;
    args.root_order = 10;
    args.width = 40;
    args.height = 20;
    args.corner_radius = 3;
    // The pick step gets the buttons by pointer ahead of the frame, so it can take away the press
    // that ends a screen pick. Otherwise that press would count as one outside the panel and close
    // it.
    h.before_begin = [this](UI_Mouse_Buttons* b) { ui_screen_pick_step(&w, h.pointer_window, b); };
    build = [this] {
      UI_Block* row = ui_block(&h.ui, ui_test_layout(ui_test_fill(), ui_test_px(20)), UI_Block_Style{});
      ui_parent_push(&h.ui, row);
      // This 20 pixel spacer puts the swatch at x = 20, so a position measured from the swatch
      // differs from one measured from the window's corner.
      ui_block(&h.ui, ui_test_layout(ui_test_px(20), ui_test_px(20)), UI_Block_Style{});
      result = ui_color_picker(&w, args);
      // The result is replaced in each frame, and a helper such as type_into runs several, so
      // commits are summed here or an early one would be lost.
      if (result & ui_color_picker_commit) commits++;
      ui_parent_pop(&h.ui);
    };
  }
  UI_Color_Picker_State* state() {
    return (UI_Color_Picker_State*)ui_memory_get(&w, SWATCH, sizeof(UI_Color_Picker_State));
  }
  // Blocks can be looked up once a frame has laid them out, so one frame runs before the click and
  // another after it for the panel. A failing ASSERT returns from this helper alone; the test
  // itself goes on.
  void open() {
    frame();
    UI_Block* s = block(SWATCH);
    ASSERT_TRUE(s);
    click_at(s->final_position[0] + 5, s->final_position[1] + 5);
    ASSERT_EQ(state()->open_id, SWATCH);
    frame();
  }
  // The wheel's centre plus (dx, dy).
  void wheel_point(float dx, float dy, float out[2]) {
    UI_Block* b = block(ui_color_wheel_id(SWATCH));
    ASSERT_TRUE(b);
    out[0] = b->final_position[0] + 110 + dx;
    out[1] = b->final_position[1] + 110 + dy;
  }
  void press_wheel(float dx, float dy) {
    float p[2] = {};
    wheel_point(dx, dy, p);
    click_at(p[0], p[1]);
  }
  // The click gives the field focus, and the runes get a frame of their own before Enter, so the
  // whole text is in the field when Enter applies it.
  void type_into(int32_t field, const char* text) {
    UI_Block* b = block(ui_color_field_id(SWATCH, field));
    ASSERT_TRUE(b);
    click_at(b->final_position[0] + 10, b->final_position[1] + 10);
    ASSERT_EQ(w.input.focus_id, ui_color_field_id(SWATCH, field));
    type_runes(text);
    frame();
    w.input.enter_pressed = true;
    frame();
  }
};

}  // namespace

TEST(UiColorPicker, Conversions) {
  struct Case {
    float h, s, v;
    UI_Color packed;
  };
  // Channels round to the nearest of 255 steps. For hue 0.25 and value 0.5, red is halfway down
  // its slope: 0.5 * 0.5 = 0.25, times 255 is 63.75, giving 0x40; green is 127.5, giving 0x80;
  // blue is 0.
  const Case cases[] = {{0, 1, 1, 0xFF0000FF},        {1.0f / 3, 1, 1, 0x00FF00FF}, {2.0f / 3, 1, 1, 0x0000FFFF},
                        {1, 1, 1, 0xFF0000FF},        {0.5f, 0.5f, 1, 0x80FFFFFF},  {0, 0, 0.5f, 0x808080FF},
                        {0.25f, 1, 0.5f, 0x408000FF}};
  for (const Case& c : cases) {
    float rgb[3];
    ui_hsv_to_rgb(c.h, c.s, c.v, rgb);
    EXPECT_EQ(ui_color_pack(rgb, 100), c.packed) << c.h << " " << c.s << " " << c.v;
    float hsv[3];
    ui_rgb_to_hsv(rgb, hsv);
    // Hue 1 and hue 0 are the same red, and the way back yields 0. Grey has no hue to recover, so
    // the hue check is skipped at saturation 0.
    float h = c.h >= 1 ? 0 : c.h;
    if (c.s > 0) {
      EXPECT_NEAR(hsv[0], h, 1e-5);
    }
    EXPECT_NEAR(hsv[1], c.s, 1e-5);
    EXPECT_NEAR(hsv[2], c.v, 1e-5);
  }
  // Grey keeps hue 0, black saturation 0.
  const float grey[3] = {0.3f, 0.3f, 0.3f}, black[3] = {0, 0, 0};
  float hsv[3];
  ui_rgb_to_hsv(grey, hsv);
  EXPECT_EQ(hsv[0], 0);
  ui_rgb_to_hsv(black, hsv);
  EXPECT_EQ(hsv[1], 0);
  const float half[3] = {0.5f, 0, 1};
  // The second argument is alpha in percent: 50 gives 127.5, rounded up to 0x80, and 250 is held
  // at 0xFF.
  EXPECT_EQ(ui_color_pack(half, 50), 0x8000FF80u);
  EXPECT_EQ(ui_color_pack(half, 250), 0x8000FFFFu);
}

TEST(UiColorPicker, PanelOpensAtThePointerAndStaysInside) {
  struct Case {
    float width, height;
    float expected[2];  // the panel's corner, from the pointer at the swatch
  };
  // The press lands at (20 + 5, 0 + 5) = (25, 5), and the first window has room for the panel
  // there. The second is 300 high against a panel of 332, so the top stops at 0 instead of going
  // to 300 - 332 = -32.
  const Case cases[] = {{600, 500, {25, 5}}, {200, 300, {0, 0}}};  // the swatch lies at (20, 0)
  for (const Case& c : cases) {
    Fixture f(c.width, c.height);
    f.open();
    UI_Block* panel = f.block(ui_color_panel_id(SWATCH));
    ASSERT_TRUE(panel);
    EXPECT_FLOAT_EQ(panel->final_position[0], c.expected[0]) << c.width;
    EXPECT_FLOAT_EQ(panel->final_position[1], c.expected[1]) << c.width;
    EXPECT_FLOAT_EQ(panel->final_size[1], 332);
  }
}

TEST(UiColorPicker, TabEnterOpensUnderTheSwatch) {
  Fixture f;
  UI_Tab_Navigation_Context tab = {};
  tab.is_in_tab_navigation_mode = true;
  f.args.tab_navigation = &tab;
  f.frame();
  // The test plays the application's part and restarts the tab count before each further frame, so
  // the swatch keeps the same place in the tab order and stays the focused one.
  tab.running_tab_index = 0;
  f.w.input.enter_pressed = true;
  f.frame();
  tab.running_tab_index = 0;
  f.frame();
  ASSERT_EQ(f.state()->open_id, SWATCH);
  UI_Block* panel = f.block(ui_color_panel_id(SWATCH));
  ASSERT_TRUE(panel);
  EXPECT_FLOAT_EQ(panel->final_position[0], 20);
  EXPECT_FLOAT_EQ(panel->final_position[1], 20);  // the swatch's bottom
}

TEST(UiColorPicker, RingPressesSetOnlyTheHue) {
  struct Case {
    float dx, dy, hue;
  };
  // Hue runs clockwise from the top with y growing downwards, so (100, 0) is a quarter turn, 0.25.
  // A distance of 100 lies beyond the triangle's corners at about 89.6, so the press meets the
  // ring.
  const Case cases[] = {{0, -100, 0}, {100, 0, 0.25f}, {0, 100, 0.5f}, {-100, 0, 0.75f}};
  for (const Case& c : cases) {
    Fixture f;
    // This green has hue 1/3, which no case expects, and saturation near 0.5, so both a missed
    // press and a press that reached the triangle would show.
    f.color = 0x80FF80FF;
    f.open();
    float s0 = f.state()->saturation, v0 = f.state()->value;
    f.press_wheel(c.dx, c.dy);
    EXPECT_NEAR(f.state()->hue, c.hue, 1e-5) << c.dx << "," << c.dy;
    EXPECT_FLOAT_EQ(f.state()->saturation, s0);
    EXPECT_FLOAT_EQ(f.state()->value, v0);
  }
}

TEST(UiColorPicker, TriangleCorners) {
  const float r = 0.84f * 109 - 2;
  struct Case {
    const char* name;
    float angle;  // degrees clockwise from the top
    float saturation, value;
  };
  const Case cases[] = {{"pure hue", 0, 1, 1}, {"white", 120, 0, 1}, {"black", -120, 0, 0}, {"beyond white", 120, 0, 1}};
  for (const Case& c : cases) {
    Fixture f;
    f.open();
    // Just outside the black corner, so the weights clamp to black alone.
    float k = std::strcmp(c.name, "pure hue") == 0 || std::strcmp(c.name, "white") == 0 ? 0.98f : 1.01f;
    // Angle 0 points up, hence the negated cosine below. At 120 degrees the point is (0.87, 0.5)
    // times the radius, the lower right corner, and -120 mirrors it to the lower left.
    float a = c.angle * 3.14159265f / 180;
    float p[2] = {};
    f.wheel_point(k * r * std::sin(a), -k * r * std::cos(a), p);
    f.click_at(p[0], p[1]);
    EXPECT_EQ(f.state()->hue, 0) << c.name;
    // At 0.98 of the way from centre to corner, that corner's weight is (1 + 2 * 0.98) / 3 =
    // 0.987, so the result falls just short of the pure corner and needs the tolerance.
    EXPECT_NEAR(f.state()->saturation, c.saturation, 0.03f) << c.name;
    EXPECT_NEAR(f.state()->value, c.value, 0.03f) << c.name;
  }
}

TEST(UiColorPicker, HexField) {
  struct Case {
    bool alpha;
    const char* typed;
    UI_Color expected;
  };
  // Without the alpha option the last two of eight digits are dropped and the old 0x80 stays. Five
  // digits or a letter outside A to F leave the colour as it was.
  const Case cases[] = {{false, "#00FF00", 0x00FF0080}, {false, "00ff00", 0x00FF0080}, {true, "00FF0040", 0x00FF0040},
                        {false, "00FF0040", 0x00FF0080}, {false, "00FF0", 0xFF000080}, {false, "#0G0000", 0xFF000080}};
  for (const Case& c : cases) {
    Fixture f;
    f.args.with_alpha = c.alpha;
    f.open();
    f.type_into(ui_color_field_hex, c.typed);
    EXPECT_EQ(f.color, c.expected) << c.typed << " alpha " << c.alpha;
  }
}

TEST(UiColorPicker, HueFieldClampsTo360) {
  Fixture f;
  // Starting from green proves that the red comes from the field. 400 is held at 360 degrees,
  // stored as hue 1 and not wrapped to 0, though both pack to the same red.
  f.color = 0x00FF00FF;
  f.open();
  f.type_into(ui_color_field_h, "400");
  EXPECT_FLOAT_EQ(f.state()->hue, 1);
  EXPECT_EQ(f.color, 0xFF0000FFu);
}

TEST(UiColorPicker, WheelDragWritesEveryFrameAndCommitsOnce) {
  Fixture f;
  f.open();
  float p[2] = {};
  f.wheel_point(0, -100, p);
  f.h.move(1, p[0], p[1]);
  f.frame();
  f.h.left_down = true;
  // The four points move away from the centre, from 100 to sqrt(60 * 60 + 100 * 100) = 116.6, and
  // the drag must go on writing. The first sets hue 0, which the red already has, and still counts
  // as written.
  int written = 0;
  for (int i = 0; i < 4; i++) {
    f.wheel_point(20.0f * (float)i, -100, p);
    f.h.move(1, p[0], p[1]);
    f.frame();
    written += (f.result & ui_color_picker_written) != 0;
    EXPECT_FALSE(f.result & ui_color_picker_commit);
  }
  EXPECT_EQ(written, 4);
  f.h.left_down = false;
  f.frame();
  EXPECT_TRUE(f.result & ui_color_picker_commit);
  EXPECT_EQ(f.commits, 1);
}

TEST(UiColorPicker, ClosingWithAPendingChangeCommitsAndGivesFocusBack) {
  for (bool escape : {true, false}) {
    Fixture f;
    f.open();
    f.type_into(ui_color_field_h, "120");
    EXPECT_EQ(f.commits, 0);  // typed: no mouse release since
    EXPECT_TRUE(f.result & ui_color_picker_written);
    if (escape) {
      f.key(Key::esc);
      f.frame();
    } else {
      // The panel opened at (25, 5) and is 332 high, so y = 490 is well below it and the click
      // counts as outside.
      f.click_at(590, 490);
    }
    EXPECT_EQ(f.state()->open_id, 0) << escape;
    EXPECT_EQ(f.commits, 1) << escape;
    EXPECT_EQ(f.color, 0x00FF0080u);
    EXPECT_EQ(f.w.input.focus_id, 0);
  }
}

TEST(UiColorPicker, ScreenPickReadsOurWindowAndCommitsOnClick) {
  for (bool cancel : {false, true}) {
    Fixture f;
    // The stub puts the pixel's x into blue so the test can tell which pixel was read. Its alpha
    // of 7 must show up nowhere: the preview is opaque and the picked colour keeps 0x80.
    f.w.input.read_pixel = [](void*, uint64_t window, const int32_t pixel[2], uint8_t c[4]) {
      c[0] = 10;
      c[1] = 20;
      c[2] = (uint8_t)pixel[0];
      c[3] = 7;
      return window == 1;
    };
    f.open();
    UI_Block* button = f.block(ui_color_pick_button_id(SWATCH));
    ASSERT_TRUE(button);
    f.click_at(button->final_position[0] + 5, button->final_position[1] + 5);
    ASSERT_TRUE(f.h.ui.color_pick.active);
    // Blue keeps the low byte of x: 500 - 256 = 244 = 0xF4. The preview is then expected 18 pixels
    // right of and below the pointer.
    f.h.move(1, 500, 100);
    f.frame();
    f.frame();
    UI_Block* preview = f.block(ui_color_preview_id(SWATCH));
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->style.colors[(int)UI_Color_Type::fill], 0x0A14F4FFu);  // blue from x = 500
    EXPECT_FLOAT_EQ(preview->final_position[0], 518);
    EXPECT_FLOAT_EQ(preview->final_position[1], 118);
    int commits = f.commits;
    if (cancel) {
      f.h.right_down = true;
      f.frame();
      f.h.right_down = false;
    } else {
      f.h.left_down = true;
      f.frame();
      f.h.left_down = false;
    }
    f.frame();
    EXPECT_FALSE(f.h.ui.color_pick.active);
    EXPECT_EQ(f.color, cancel ? 0xFF000080u : 0x0A14F480u) << cancel;
    EXPECT_EQ(f.commits - commits, cancel ? 0 : 1);
    EXPECT_EQ(f.state()->open_id, SWATCH);  // the swallowed press closes nothing
  }
}

TEST(UiColorPicker, MovingToAnotherFieldCommitsTheTypedOne) {
  Fixture f;
  f.open();
  UI_Block* h_field = f.block(ui_color_field_id(SWATCH, ui_color_field_h));
  UI_Block* r_field = f.block(ui_color_field_id(SWATCH, ui_color_field_r));
  ASSERT_TRUE(h_field && r_field);
  f.click_at(h_field->final_position[0] + 10, h_field->final_position[1] + 10);
  // No Enter follows, so the text stays pending and the colour is unchanged until the click on the
  // other field takes the focus away.
  f.type_runes("240");  // replaces the selected text
  f.frame();
  EXPECT_EQ(f.color, 0xFF000080u);  // not yet
  f.click_at(r_field->final_position[0] + 10, r_field->final_position[1] + 10);
  EXPECT_EQ(f.color, 0x0000FF80u);
  EXPECT_EQ(f.w.input.focus_id, ui_color_field_id(SWATCH, ui_color_field_r));
}

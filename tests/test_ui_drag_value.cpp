// The drag value box on the headless harness: drags, knob, arrows, typing.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <string>

#include "lib/ui/widgets/drag_value.h"
#include "tests/ui_widget_frame.h"

namespace {

constexpr UI_ID BOX = 900;

// The widget reads args afresh each frame and writes the value through its pointer, so a test sets
// args before the frame that needs them. result holds the flags of the last frame run.
struct Fixture : UI_Widget_Frame_Fixture {
  UI_Text_Edit_Context edit{};
  float value = 0;
  UI_Value_Args args = {};
  uint32_t result = 0;
  // Typing needs the font; text measures 0 without one.
  explicit Fixture(bool with_fonts = true) : UI_Widget_Frame_Fixture(400, 300, with_fonts) {
    args.edit = &edit;
    args.id = BOX;
    args.value = &value;
    args.format = "%.2f";
    args.width = 100;
    args.height = 20;
    args.font_size = 15;
    // Limits at the ends of float make the value unbounded: a drag then counts pixels instead of
    // sweeping a range.
    args.min = -FLT_MAX;
    args.max = FLT_MAX;
    args.step = 1;
    for (float& c : args.corners) c = -1;
    build = [this] { result = ui_effect_value_widget(&w, args); };
  }
  ~Fixture() { ui_text_edit_context_destroy(&edit); }
  std::string typed() const { return ui_text_edit_text_of(&edit); }
  bool all_selected() const {
    // A selection can run backwards, so its two ends are ordered first.
    return std::min(edit.state.selection[0], edit.state.selection[1]) == 0 &&
           std::max(edit.state.selection[0], edit.state.selection[1]) == (int64_t)typed().size();
  }
  float x0() { return block(BOX)->final_position[0]; }
  // The pointer gets one frame to arrive with the button up, so the box is hovered before the
  // press begins.
  void press_at(float x) {
    h.move(1, x, 10);
    frame();
    h.left_down = true;
    frame();
  }
  // Moves by dx over `steps` frames with the deltas the platform reports.
  void drag(float dx, int steps = 4) {
    for (int i = 0; i < steps; i++) {
      // Pointer and delta move together, because the knob follows the position while a captured
      // drag adds up deltas. drag(100) makes four frames of 25 pixels.
      h.pointer[0] += dx / (float)steps;
      w.input.mouse_delta[0] = dx / (float)steps;
      frame();
    }
  }
  void release() {
    h.left_down = false;
    frame();
  }
  void type(const char* text) {
    type_runes(text);
    frame();
  }
};

}  // namespace

TEST(UiDragValue, UnboundedDragOf100PixelsByModifier) {
  struct Case {
    bool ctrl, shift;
    float expected;
  };
  // At step 1 a pixel is worth 0.1, so 100 pixels give 10. Ctrl cuts that to a fifth and shift
  // multiplies it by ten; with both held, ctrl decides the speed.
  const Case cases[] = {{false, false, 10}, {true, false, 2}, {false, true, 100}, {true, true, 2}};
  for (const Case& c : cases) {
    Fixture f;
    f.frame();
    f.press_at(f.x0() + 50);
    f.w.input.ctrl = c.ctrl;
    f.w.input.shift = c.shift;
    f.drag(100);
    EXPECT_FLOAT_EQ(f.value, c.expected) << c.ctrl << c.shift;
    EXPECT_TRUE(f.result & ui_value_in_progress);
    EXPECT_TRUE(f.w.input.relative_mouse_requested);  // asserted every frame of the drag
    f.release();
    EXPECT_TRUE(f.result & ui_value_ended);
    EXPECT_FALSE(f.w.input.relative_mouse_requested);
    if (c.shift) {
      EXPECT_EQ(f.value, std::round(f.value));
    }
  }
}

TEST(UiDragValue, BoundedDragSweepsTheRangeAcrossTheBox) {
  struct Case {
    const char* name;
    bool ctrl;
    float widths;
    float expected;
  };
  // The box is 100 pixels wide over 0 to 1, so a pixel is worth 0.01, or 0.002 with ctrl: 500 x
  // 0.002 = 1.
  const Case cases[] = {{"one width", false, 1, 1}, {"one width with ctrl", true, 1, 0.2f},
                        {"five widths with ctrl", true, 5, 1}, {"half", false, 0.5f, 0.5f}};
  for (const Case& c : cases) {
    Fixture f;
    f.args.min = 0;
    f.args.max = 1;
    f.frame();
    f.press_at(f.x0() + 20);  // off the knob at 0
    f.w.input.ctrl = c.ctrl;
    // Five widths carry the pointer 500 pixels, past the edge of the 400-pixel window, so the
    // deltas have to count and not the place of the pointer.
    f.drag(100 * c.widths, 10);
    EXPECT_NEAR(f.value, c.expected, 1e-5) << c.name;
    f.release();
  }
}

TEST(UiDragValue, LogarithmicScale) {
  float middle = ui_value_at_position(0.5f, 0, 100, true);
  // 6.389 / 53.598 = 0.119: the middle of the box stands for 11.9 of 100, which leaves small
  // values more room.
  EXPECT_NEAR(middle, 100 * (std::exp(2.0f) - 1) / (std::exp(4.0f) - 1), 1e-3);
  EXPECT_NEAR(middle, 11.9f, 0.05f);
  EXPECT_NEAR(ui_value_position(middle, 0, 100, true), 0.5f, 1e-5);
  EXPECT_FLOAT_EQ(ui_value_at_position(1, 0, 100, true), 100);
  EXPECT_FLOAT_EQ(ui_value_position(50, 5, 5, false), 0);  // min >= max
}

TEST(UiDragValue, ShiftSnapsOnlyWithAStep) {
  for (double step : {0.5, 0.0}) {
    Fixture f;
    f.args.min = 0;
    f.args.max = 10;
    f.args.step = step;
    f.frame();
    f.press_at(f.x0() + 20);
    f.w.input.shift = true;
    // 33 of 100 pixels over 0 to 10 is 3.3, as shift does not speed up a bounded drag. At step 0.5
    // that is 6.6 steps, rounded to 7, or 3.5; step 0 gives no grid to round to.
    f.drag(33, 3);  // 3.3
    if (step > 0) {
      EXPECT_FLOAT_EQ(f.value, 3.5f);
    } else {
      EXPECT_NEAR(f.value, 3.3f, 1e-4);
    }
    f.release();
  }
}

TEST(UiDragValue, AShortPressNeitherChangesNorCaptures) {
  Fixture f;
  f.value = 5;
  f.frame();
  f.press_at(f.x0() + 50);
  f.drag(3, 1);  // 3 pixels: not more than the threshold
  EXPECT_FALSE(f.w.input.relative_mouse_requested);
  f.release();
  EXPECT_FLOAT_EQ(f.value, 5);
  EXPECT_FALSE(f.result & (ui_value_ended | ui_value_changed));
}

TEST(UiDragValue, TypedTextKeepsTheOldValueUnlessItIsANumber) {
  struct Case {
    const char* typed;
    float expected;
  };
  // The first three are not complete numbers, so 5 stays. 250 is one, but is held to the maximum
  // of 100.
  const Case cases[] = {{"-", 5}, {"", 5}, {"1-2", 5}, {"7.5", 7.5f}, {"-3", -3}, {"250", 100}};
  for (const Case& c : cases) {
    Fixture f;
    f.args.min = -10;
    f.args.max = 100;
    f.value = 5;
    f.frame();
    f.h.move(1, f.x0() + 30, 10);
    f.frame();
    f.h.right_down = true;  // a right click asks for typing
    f.frame();
    f.h.right_down = false;
    EXPECT_EQ(f.w.input.focus_id, BOX) << c.typed;
    EXPECT_EQ(f.typed(), "5.00");
    // The text starts fully selected, so typing replaces it. The empty case types nothing and has
    // to delete it instead.
    if (!*c.typed) f.key(Key::backspace);  // the whole selection goes
    f.type(c.typed);
    f.w.input.enter_pressed = true;
    f.frame();
    EXPECT_FLOAT_EQ(f.value, c.expected) << c.typed;
    EXPECT_EQ(f.w.input.focus_id, 0);
    // The flag follows the value and not the key: Enter on a rejected text reports no change.
    EXPECT_EQ((f.result & ui_value_changed) != 0, c.expected != 5) << c.typed;
  }
}

// Reached by Tab, the box types; Enter stores the number and lets the box
// go, so the keys after it reach the panel, not a box typing again.
TEST(UiDragValue, EnterReleasesABoxReachedByTab) {
  Fixture f;
  UI_Tab_Navigation_Context tab = {};
  f.args.tab_navigation = &tab;
  f.build = [&] {
    // The running index has to restart each frame, or the box would not keep index 0, the one
    // current_tab_index names.
    tab.running_tab_index = 0;
    f.w.input.text_keys_taken = false;  // as each frame of the application starts
    f.result = ui_effect_value_widget(&f.w, f.args);
  };
  f.value = 5;
  f.frame();
  tab.is_in_tab_navigation_mode = true;
  tab.current_tab_index = 0;
  f.frame();
  f.frame();
  ASSERT_EQ(f.w.input.focus_id, BOX);
  f.type("7");
  f.w.input.enter_pressed = true;
  f.frame();
  EXPECT_FLOAT_EQ(f.value, 7);
  // A box that let go for one frame and then took the focus back would pass the first round, so
  // there is a second.
  for (int i = 0; i < 2; i++) {
    f.type("9");
    EXPECT_EQ(f.w.input.focus_id, 0) << i;
    EXPECT_FALSE(f.w.input.text_keys_taken) << i;
    EXPECT_FLOAT_EQ(f.value, 7) << i;
  }
}

TEST(UiDragValue, WheelWhileTypingStepsAndEndsWithTheTyping) {
  Fixture f;
  f.args.step = 0.5;
  f.value = 1;
  f.frame();
  f.h.move(1, f.x0() + 30, 10);
  f.frame();
  f.w.input.double_click = true;
  f.h.left_down = true;
  f.frame();
  f.h.left_down = false;
  f.frame();
  ASSERT_EQ(f.w.input.focus_id, BOX);
  // Two lines at step 0.5 add 1 to the value of 1.
  f.w.input.wheel_lines[1] = 2;
  f.frame();
  EXPECT_FLOAT_EQ(f.value, 2);
  EXPECT_EQ(f.typed(), "2.00");
  EXPECT_TRUE(f.all_selected());
  // The edit stays open until the typing ends. Esc closes it and keeps the 2; it does not go back
  // to 1.
  EXPECT_TRUE(f.result & ui_value_in_progress);
  f.key(Key::esc);
  f.frame();
  EXPECT_TRUE(f.result & ui_value_ended);
  EXPECT_FLOAT_EQ(f.value, 2);
}

TEST(UiDragValue, ArrowsStepHoveredUnboundedValues) {
  Fixture f;
  f.value = 3;
  f.frame();
  EXPECT_EQ(f.block(ui_value_arrow_id(BOX, true)), nullptr);  // not hovered: no arrows
  f.h.move(1, f.x0() + 50, 10);
  // Two frames let the hover take effect and the arrow be built and laid out, as its position is
  // needed for the click.
  f.frame();
  f.frame();
  UI_Block* inc = f.block(ui_value_arrow_id(BOX, true));
  ASSERT_TRUE(inc);
  f.h.move(1, inc->final_position[0] + 6, 10);
  f.frame();
  f.h.left_down = true;
  f.frame();
  f.release();
  EXPECT_FLOAT_EQ(f.value, 4);
  EXPECT_TRUE(f.result & ui_value_changed);
  // A click on an arrow is a whole edit in itself, 3 + 1 = 4, with nothing left open.
  EXPECT_FALSE(f.result & ui_value_in_progress);
}

TEST(UiDragValue, ValueBarGrowsFromZero) {
  struct Case {
    float value, left, width;
  };
  // A unit is half a pixel and 0 lies at pixel 50. The value 50 lies at 75, so the bar runs from
  // 50 to 75; -50 lies at 25, so it runs from 25 to 50.
  const Case cases[] = {{50, 50, 25}, {-50, 25, 25}, {0, 50, 0}};  // a 100-pixel box over -100..100
  for (const Case& c : cases) {
    Fixture f;
    f.args.min = -100;
    f.args.max = 100;
    f.value = c.value;
    f.frame();
    UI_Block* inner = f.block(BOX);
    ASSERT_TRUE(inner);
    // The bar is found as the first child of the box, so it has to be made before the box's other
    // children.
    const UI_Block& bar = f.h.ui.blocks_previous.data[inner->first];
    EXPECT_FLOAT_EQ(bar.final_position[0] - inner->final_position[0], c.left) << c.value;
    EXPECT_FLOAT_EQ(bar.final_size[0], c.width) << c.value;
  }
}

TEST(UiDragValue, FormatsAreCheckedBeforeUse) {
  char out[32];
  struct Case {
    const char* format;
    const char* text;
  };
  // One floating conversion may carry width, precision and %%. %s and %d would read a double as
  // another type, and a second %f has no argument, so these fall back to a plain 2.5.
  const Case cases[] = {{"%.1f", "2.5"}, {"%5.2f%%", " 2.50%"}, {"%s", "2.5"}, {"%d", "2.5"}, {"%f %f", "2.5"}};
  for (const Case& c : cases) {
    ui_format_number(out, sizeof out, c.format, 2.5);
    EXPECT_STREQ(out, c.text) << c.format;
  }
  double v = 0;
  // Too large for a double: refused, not read as infinity.
  EXPECT_FALSE(ui_parse_number("1e999", 5, &v));
  EXPECT_TRUE(ui_parse_number("+.5", 3, &v));
  EXPECT_EQ(v, 0.5);
}

TEST(UiDragValue, KnobDragFollowsThePointerWithoutCapture) {
  Fixture f;
  f.args.min = 0;
  f.args.max = 100;
  f.value = 50;
  f.frame();
  // The value 50 puts the knob at pixel 50, under the pointer. The press therefore lands on the
  // knob's id and not the box's, and the value follows the pointer: 50 + 25 = 75.
  f.h.move(1, f.x0() + 50, 10);
  f.frame();
  ASSERT_TRUE(f.block(ui_value_knob_id(BOX)));
  EXPECT_EQ(f.h.ui.hot_id, ui_value_knob_id(BOX));
  f.h.left_down = true;
  f.frame();
  f.drag(25);
  EXPECT_FLOAT_EQ(f.value, 75);
  EXPECT_FALSE(f.w.input.relative_mouse_requested);
  f.release();
  EXPECT_TRUE(f.result & ui_value_ended);
}

TEST(UiDragValue, LabelOnlyWhereItFits) {
  // Without fonts every text measures 0: the label needs 4 + 10 pixels of room.
  struct Case {
    float width;
    bool drawn;
  };
  // The limit itself counts as room: 14 pixels draw the label, 13 do not.
  for (Case c : {Case{13, false}, Case{14, true}, Case{100, true}}) {
    Fixture f(false);
    f.args.width = c.width;
    f.args.label = "X";
    f.frame();
    bool found = false;
    const UI_Block_Array& blocks = f.h.ui.blocks_previous;
    for (uint32_t i = 1; i < blocks.count; i++) {
      if (blocks.data[i].text_length == 1 && blocks.data[i].text[0] == 'X') found = true;
    }
    EXPECT_EQ(found, c.drawn) << c.width;
  }
}

TEST(UiDragValue, VerticalUnboundedDragReadsTheVerticalMovement) {
  Fixture f;
  f.args.flags = ui_value_vertical;
  f.args.hint = "Exposure";
  f.frame();
  f.h.move(1, f.x0() + 50, 10);
  f.frame();
  EXPECT_EQ(f.h.ui.cursor_requested, UI_Cursor::size_ns);
  EXPECT_STREQ(f.w.hover_hint, "Exposure");
  f.h.left_down = true;
  f.frame();
  // Written out because drag() moves sideways. Four frames of 10 pixels at 0.1 each give 4; the
  // 200 sideways pixels would add 20 if they counted.
  for (int i = 0; i < 4; i++) {
    f.h.pointer[1] += 10;
    f.w.input.mouse_delta[1] = 10;
    f.w.input.mouse_delta[0] = 50;  // ignored
    f.frame();
  }
  EXPECT_FLOAT_EQ(f.value, 4);
  f.release();
}

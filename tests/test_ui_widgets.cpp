// Buttons, checkboxes and the slider on the headless harness; the slider's
// number field with a real font.

#include <gtest/gtest.h>

#include <cmath>
#include <new>

#include "lib/ui/widgets/text_field.h"
#include "lib/ui/widgets/widgets.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "tests/ui_widget_fixture.h"

namespace {

// Builds widgets frame by frame on a headless harness and checks what they store, report and lay
// out. The interactive tests follow one path: a closure builds the widgets, a first frame gives
// their blocks a rectangle, the pointer moves onto that rectangle, and later frames run with
// button, key or time input changed. Widget state lives in a `UI_Widgets` that outlasts the
// frames, so the order of the frames is part of what is tested. Blocks are read after a frame has
// ended, and a check on shown text or a tooltip often needs one further frame. The cases of a
// table get a fresh fixture, so no hover, focus or value carries over.
constexpr UI_ID WIN = 1;

// The window is added before `ui_widgets_init` receives the address of `h.ui`. The destructor body
// runs before the members are destroyed, so `ui_widgets_fini` still finds a live harness.
struct Fixture {
  UI_Harness h;
  UI_Widgets w{};
  Fixture() {
    h.add_window(WIN, 1, 400, 300);
    ui_widgets_init(&w, &h.ui, ui_widget_theme_make(ui_test_palette()));
  }
  ~Fixture() { ui_widgets_fini(&w); }
  void frame(const std::function<void()>& build) {
    // Cleared before the build, so a hint found after the frame was set by that frame and not left
    // over from an earlier hover.
    w.hover_hint = nullptr;
    h.frame([&] {
      h.push(WIN);
      build();
      ui_window_pop(&h.ui);
    });
  }
  UI_Block* block(UI_ID id) { return ui_block_by_id(&h.ui, id); }
  // Moves onto the block's point at fractions (fx, fy) of its rectangle.
  void move_onto(UI_ID id, float fx, float fy) {
    // The block must have been laid out by an earlier frame. A failed ASSERT leaves only this
    // helper: the pointer then stays where it was and the calling test goes on.
    UI_Block* b = block(id);
    ASSERT_TRUE(b);
    h.move(1, b->final_position[0] + b->final_size[0] * fx, b->final_position[1] + b->final_size[1] * fy);
  }
};

// An 80 x 24 button "Apply" with the default corners.
UI_Button_Args _apply_button(UI_ID id, bool disabled) {
  UI_Button_Args a = {};
  a.id = id;
  a.label = "Apply";
  a.width = 80;
  a.height = 24;
  a.disabled = disabled;
  for (float& r : a.corners) r = -1;
  return a;
}

}  // namespace

TEST(UiWidgets, ButtonSizeRule) {
  struct Case {
    float value;
    UI_Size_Type type;
    float result;
  };
  // From 0 to 1 the number is a share of the parent, so 1 means the whole width and not one pixel.
  // Above 1 it is pixels with a floor of 10, so 1.5 and 6 both become 10. A negative number fills
  // the remaining room with weight 1.
  const Case cases[] = {{0.5f, UI_Size_Type::fraction_of_parent, 0.5f},
                        {1, UI_Size_Type::fraction_of_parent, 1},
                        {1.5f, UI_Size_Type::pixels, 10},
                        {6, UI_Size_Type::pixels, 10},
                        {80, UI_Size_Type::pixels, 80},
                        {-1, UI_Size_Type::fill, 1}};
  for (const Case& c : cases) {
    UI_Size s = ui_button_size(c.value);
    EXPECT_EQ(s.type, c.type) << c.value;
    EXPECT_FLOAT_EQ(s.value, c.result) << c.value;
  }
}

TEST(UiWidgets, CheckboxTogglesOnReleaseAnywhere) {
  struct Case {
    bool release_outside;
  };
  // Both cases expect the toggle: once the press has started on the box, the place of the release
  // does not matter. A button differs, see ButtonClicksOnlyWhenReleasedOver.
  for (Case c : {Case{false}, Case{true}}) {
    Fixture f;
    bool value = false;
    constexpr UI_ID BOX = 55;
    auto build = [&] { ui_checkbox(&f.w, BOX, 16, &value, "Loop"); };
    f.frame(build);
    f.move_onto(BOX, 0.5f, 0.5f);
    // A second frame is needed after the move, because the hover is worked out while a frame runs.
    f.frame(build);
    EXPECT_STREQ(f.w.hover_hint, "Loop");
    f.h.left_down = true;
    f.frame(build);
    // The press alone must not change the value; the toggle belongs to the frame in which the
    // button comes up.
    EXPECT_FALSE(value);
    if (c.release_outside) f.h.move(1, 390, 290);
    f.h.left_down = false;
    f.frame(build);
    EXPECT_TRUE(value) << c.release_outside;
    f.w.input.animations_enabled = false;  // the fill snaps to its colour
    f.frame(build);
    EXPECT_EQ(f.block(BOX)->style.colors[(int)UI_Color_Type::fill], 0xFF5500FFu);
  }
}

TEST(UiWidgets, ButtonClicksOnlyWhenReleasedOver) {
  struct Case {
    bool disabled, release_outside, clicked;
  };
  const Case cases[] = {{false, false, true}, {false, true, false}, {true, false, false}};
  for (const Case& c : cases) {
    Fixture f;
    UI_Button_Args a = _apply_button(66, c.disabled);
    bool clicked = false;
    // The click is reported by the return value of a single frame, so the results are gathered
    // with `|=`; a plain assignment would let a later frame overwrite it.
    auto build = [&] { clicked |= ui_button_standard(&f.w, a); };
    f.frame(build);
    f.move_onto(66, 0.5f, 0.5f);
    f.frame(build);
    f.h.left_down = true;
    f.frame(build);
    // The point lies far from the 80 x 24 button, so the release happens with the pointer off it
    // and the press is dropped.
    if (c.release_outside) f.h.move(1, 390, 290);
    f.h.left_down = false;
    f.frame(build);
    EXPECT_EQ(clicked, c.clicked) << c.disabled << c.release_outside;
  }
}

TEST(UiWidgets, HoverColoursCursorAndDimmingOfEnabledAndDisabledButtons) {
  struct Case {
    bool disabled, animations;
  };
  for (Case c : {Case{false, false}, Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(testing::Message() << "disabled " << c.disabled << " animations " << c.animations);
    Fixture f;
    f.w.input.animations_enabled = c.animations;
    const UI_Widget_Theme& t = f.w.theme;
    UI_Button_Args a = _apply_button(67, c.disabled);
    a.hint = "Apply it";
    auto build = [&] { ui_button_standard(&f.w, a); };
    f.frame(build);
    f.move_onto(67, 0.5f, 0.5f);
    // Set to the arrow before the hovered frame, so a hand cursor afterwards must have been
    // requested by the button in that frame.
    f.h.ui.cursor_requested = UI_Cursor::arrow;
    f.frame(build);
    const UI_Block* inner = f.block(67);
    ASSERT_TRUE(inner);
    UI_Color fill = inner->style.colors[(int)UI_Color_Type::fill];
    // `first` is an index into the block array and 0 means no child. The frame just built is read
    // from `blocks_previous`, the same place the fixture's lookups serve.
    const UI_Block* label = inner->first ? &f.h.ui.blocks_previous.data[inner->first] : nullptr;
    ASSERT_TRUE(label);
    UI_Color ink = label->style.colors[(int)UI_Color_Type::text];
    if (c.disabled) {
      EXPECT_EQ(fill, t.button_disabled_fill);
      EXPECT_EQ(f.h.ui.cursor_requested, UI_Cursor::arrow);
      EXPECT_EQ(f.w.hover_hint, nullptr);
      // A disabled label keeps its colour and loses opacity, more so with a higher contrast
      // setting: a `text_contrast` of 1 leaves 1 - 0.85 = 0.15 of the alpha, and 0 leaves all of
      // it.
      EXPECT_EQ(ink, ui_color_alpha_scaled(t.palette.color_text_0, 1 - 0.85f * t.palette.text_contrast));
      continue;
    }
    EXPECT_EQ(f.h.ui.cursor_requested, UI_Cursor::hand_point);
    EXPECT_EQ(ink, t.palette.color_text_0);
    UI_Color hover = t.std_hover[(int)UI_Button_Color_Style::default_];
    if (!c.animations) {
      EXPECT_EQ(fill, hover) << "lands in one frame";
    } else {
      EXPECT_NE(fill, hover) << "eases over frames";
      // Sixty further frames are enough for the easing to land on the exact hover colour. The
      // block is looked up again afterwards, since `inner` points at an earlier frame's block.
      for (int i = 0; i < 60; i++) f.frame(build);
      EXPECT_EQ(f.block(67)->style.colors[(int)UI_Color_Type::fill], hover);
    }
  }
}

TEST(UiWidgets, TabFocusedButtonAnswersEnter) {
  Fixture f;
  UI_Tab_Navigation_Context tab = {};
  tab.is_in_tab_navigation_mode = true;
  tab.current_tab_index = 1;
  bool results[2] = {};
  f.w.input.enter_pressed = true;
  f.frame([&] {
    // The running index has to start at 0 in the build, because the buttons are numbered in the
    // order they are built. A takes 0 and B takes 1, which equals `current_tab_index`, so Enter
    // reaches B alone.
    tab.running_tab_index = 0;
    for (int i = 0; i < 2; i++) {
      UI_Button_Args a = {};
      a.id = 70 + i;
      a.label = i ? "B" : "A";
      a.width = a.height = 20;
      a.tab_navigation = &tab;
      results[i] = ui_button_standard(&f.w, a);
    }
  });
  EXPECT_FALSE(results[0]);
  EXPECT_TRUE(results[1]);
}

TEST(UiWidgets, SliderDrag) {
  struct Case {
    const char* name;
    float min, max;
    uint16_t flags;
    float fraction;  // of the usable track, where the pointer goes
    float expected, tolerance;
  };
  // Fractions outside 0 to 1 stand for a drag past the end of the track and must give exactly the
  // end value. With min equal to max the range counts as 1 wide, so the middle gives 5 + 0.5 * 1 =
  // 5.5. The exponential case works out to about 11.9 at half way, where a linear slider would
  // give 50.
  const Case cases[] = {
      {"three quarters", 0, 100, 0, 0.75f, 75, 1},
      {"left end", 0, 100, 0, -0.2f, 0, 0},
      {"right end", 0, 100, 0, 1.3f, 100, 0},
      {"min equals max", 5, 5, 0, 0.5f, 5.5f, 0.01f},
      {"exponential half", 0, 100, ui_slider_exponential, 0.5f, 100 * (std::exp(2.0f) - 1) / 53.59815f, 0.2f},
  };
  for (const Case& c : cases) {
    Fixture f;
    float value = c.min;
    constexpr UI_ID SLIDER = 88;
    UI_Slider_Args a = {SLIDER, &value, false, c.min, c.max, c.flags, false, 0, UI_FIELD_MODE_NONE, nullptr, nullptr, 0, 0};
    auto build = [&] { ui_slider(&f.w, a); };
    f.frame(build);
    UI_Block* track = f.block(SLIDER);
    ASSERT_TRUE(track) << c.name;
    // Six points at either end of the track are not usable, so a fraction f of the range lies at
    // left + 6 + usable * f. The pointer positions below use the same formula.
    float usable = track->final_size[0] - 12;
    // The fraction is clamped here because the press has to begin on the track. The cases that go
    // beyond it move out only after the button is down.
    f.h.move(1, track->final_position[0] + 6 + usable * std::clamp(c.fraction, 0.0f, 1.0f), track->final_position[1] + 11);
    f.frame(build);
    f.h.left_down = true;
    f.frame(build);
    // The drag keeps hold of the slider when the pointer leaves the track, and the value stops at
    // the end of the range.
    if (c.fraction < 0 || c.fraction > 1) f.h.move(1, track->final_position[0] + 6 + usable * c.fraction, 11);
    f.frame(build);
    EXPECT_NEAR(value, c.expected, c.tolerance) << c.name;
  }
}

TEST(UiWidgets, SliderMiddleClickResetsOnlyWithADefault) {
  for (bool has_default : {false, true}) {
    Fixture f;
    float value = 30;
    UI_Slider_Args a = {88, &value, false, 0, 100, 0, has_default, 50, UI_FIELD_MODE_NONE, nullptr, nullptr, 0, 0};
    UI_Slider_Result r = {};
    auto build = [&] { r = ui_slider(&f.w, a); };
    f.frame(build);
    // The pointer rests at nine tenths of the track, so a value taken from its position would be
    // near 90 and could not be mistaken for the 30 that stays or the 50 of the default.
    f.move_onto(88, 0.9f, 0.5f);
    f.frame(build);
    f.w.input.middle_pressed = true;
    f.frame(build);
    EXPECT_FLOAT_EQ(value, has_default ? 50 : 30);
    EXPECT_EQ(r.changed, has_default);
  }
}

TEST(UiWidgets, NarrowSliderIgnoresDragging) {
  Fixture f;
  float value = 10;
  UI_Slider_Args a = {88, &value, false, 0, 100, 0, false, 0, UI_FIELD_MODE_NONE, nullptr, nullptr, 0, 0};
  auto build = [&] {
    // The parent is 10 wide while 12 points of a track are reserved for its ends, so no usable
    // length is left. Dragging then has no position to map and the value must stay as it is.
    UI_Block* narrow = ui_block(&f.h.ui, ui_test_layout(ui_test_px(10), ui_test_px(22)), UI_Block_Style{});
    ui_parent_push(&f.h.ui, narrow);
    ui_slider(&f.w, a);
    ui_parent_pop(&f.h.ui);
  };
  f.frame(build);
  f.move_onto(88, 0.5f, 0.5f);
  f.frame(build);
  f.h.left_down = true;
  f.frame(build);
  f.frame(build);
  EXPECT_FLOAT_EQ(value, 10);
}

TEST(UiWidgets, StoredObjectsLiveUntilTheWidgetsEnd) {
  // Static because the member functions of a local class cannot use the automatic variables of the
  // function around it.
  static int alive = 0;
  struct Counted {
    int value = 7;
    Counted() { alive++; }
    ~Counted() { alive--; }
  };
  // The two callbacks capture nothing, so they can be passed as plain function pointers. The first
  // constructs the object inside memory owned by the widgets, the second runs the destructor
  // without freeing, so the caller never deletes the result.
  auto get = [](UI_Widgets* w, UI_ID id) {
    return (Counted*)ui_memory_object(
        w, id, sizeof(Counted), [](void* p) { new (p) Counted{}; }, [](void* p) { ((Counted*)p)->~Counted(); });
  };
  {
    UI_Widget_Fixture f;
    Counted* a = get(&f.w, 42);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->value, 7);
    // Changed from the constructor's 7, so a second construction under the same ID would show up
    // as a lost 9.
    a->value = 9;
    EXPECT_EQ(get(&f.w, 42), a) << "constructed once";
    EXPECT_EQ(alive, 1);
    // A larger plain record under the same ID would orphan the object.
    EXPECT_NE(ui_memory_get(&f.w, 42, 4096), (void*)a);
    EXPECT_EQ(get(&f.w, 42)->value, 9);
    void* plain = ui_memory_get(&f.w, 43, 8);
    // The kind of a record is fixed by its first use. Asking for an object under the ID of a plain
    // record gives null, and the plain record stays reachable at its old address.
    EXPECT_EQ(get(&f.w, 43), nullptr) << "a plain record is not an object";
    EXPECT_EQ(ui_memory_get(&f.w, 43, 8), plain);
  }
  // Checked after the inner scope, because the objects are destroyed together with the fixture's
  // widgets and not earlier.
  EXPECT_EQ(alive, 0);
}

TEST(UiWidgets, ButtonLabelIsCentredInTheButton) {
  UI_Widget_Fixture f;
  if (!f.font_loaded) GTEST_SKIP() << "font missing: " << TEXT_FONT_DEJAVU;
  for (float width : {80.0f, 200.0f}) {
    UI_Button_Args a = _apply_button(5, false);
    a.width = width;
    for (int i = 0; i < 2; i++) f.frame([&] { ui_button_standard(&f.w, a); });
    const UI_Block* inner = f.block(5);
    ASSERT_NE(inner, nullptr);
    ASSERT_NE(inner->first, 0u);
    const UI_Block& label = f.h.ui.blocks_previous.data[inner->first];
    ASSERT_EQ(f.text_of(&label), "Apply");
    // Size comes first: an empty label could lie exactly on the centre and pass the position
    // checks without showing anything.
    EXPECT_GT(label.final_size[0], 10) << "the label takes no width";
    EXPECT_GT(label.final_size[1], 5) << "the label takes no height";
    EXPECT_NEAR(label.final_position[0] + label.final_size[0] / 2, inner->final_position[0] + inner->final_size[0] / 2,
                1)
        << width;
    EXPECT_NEAR(label.final_position[1] + label.final_size[1] / 2, inner->final_position[1] + inner->final_size[1] / 2,
                1)
        << width;
  }
}

// --- The slider's number field ----------------------------------------------

namespace {

constexpr UI_ID SLIDER = 90;
constexpr UI_ID FIELD = ui_slider_field_id(SLIDER);

// A slider over 0..100 with a field, the results of every frame kept.
struct Slider_Field : UI_Widget_Fixture {
  // `args` holds the address of this member, so a copy of the fixture would still write into the
  // original's `value`. The start of 10 differs from the default of 50, which lets a test tell
  // "unchanged" from "reset".
  float value = 10;
  UI_Slider_Args args = {SLIDER, &value, false, 0, 100, 0, true, 50, ui_field_style_standard, "%.1f", "%", 0, 0};
  UI_Slider_Result r = {};
  void step() {
    // `r` is replaced by every step, so a flag that lasts one frame, such as `changed` or
    // `released`, has to be checked before the next step.
    frame([&] { r = ui_slider(&w, args); });
  }
  // Presses and releases the left button over the field (one frame each).
  void click_field() {
    // Four frames in a fixed order: lay the field out, hover it, press, release. Without the first
    // one there is no rectangle to move onto.
    step();
    ASSERT_TRUE(move_onto(FIELD, 0.5f, 0.5f));
    step();
    h.left_down = true;
    step();
    h.left_down = false;
    step();
  }
  std::string shown() { return text_under(FIELD); }
};

// GTEST_SKIP returns from the function it stands in, so the macro belongs in a test body and not
// in a helper. Inside a loop over cases it ends the whole test.
#define NEED_FONT(f) \
  if (!(f).font_loaded) GTEST_SKIP() << "font missing: " << TEXT_FONT_DEJAVU

}  // namespace

TEST(UiSliderField, TypedValuesCommitClampedToTheRange) {
  struct Case {
    const char* typed;
    bool disabled;
    float after;
  };
  // Numbers outside 0 to 100 are clamped on commit: 250 becomes 100 and -7 becomes 0. Text that is
  // no number and a disabled slider both leave the starting 10.
  const Case cases[] = {{"42.5", false, 42.5f}, {"250", false, 100}, {"-7", false, 0},
                        {"x", false, 10},       {"42", true, 10}};
  for (const Case& k : cases) {
    Slider_Field f;
    NEED_FONT(f);
    f.args.disabled = k.disabled;
    f.click_field();
    EXPECT_EQ(f.r.engaged, !k.disabled) << k.typed << ": a focused field engages the slider";
    EXPECT_FALSE(f.r.active) << k.typed;
    f.type(k.typed);  // replaces the selected value
    f.step();
    EXPECT_FALSE(f.r.changed) << k.typed << ": nothing is stored before the commit";
    f.press(Key::enter);
    f.step();
    EXPECT_FLOAT_EQ(f.value, k.after) << k.typed;
    // Works out "was anything stored" from the starting value, so a new case whose commit gives
    // exactly 10 would not fit this check.
    EXPECT_EQ(f.r.changed, k.after != 10) << k.typed;
    EXPECT_FALSE(f.r.engaged) << k.typed << ": Enter ends the editing";
    EXPECT_FALSE(f.r.released) << k.typed;
    // One more frame lets the field, no longer being edited, show the stored value in its format:
    // 42.5 reads "42.5%".
    f.step();
    char expected[32];
    std::snprintf(expected, sizeof(expected), "%.1f%%", (double)k.after);
    EXPECT_EQ(f.shown(), expected) << k.typed;
  }
}

TEST(UiSliderField, DraggingTheNumberBoxMovesByATwentiethOfTheRange) {
  struct Case {
    float dx;
    bool ctrl, shift;
    float after;
  };
  // 5 per unit of drag speed: a tenth of it per point, all of it with Shift
  // (whole steps), a fiftieth with Ctrl.
  const Case cases[] = {{40, false, false, 30}, {-100, false, false, 0}, {3.4f, false, true, 25},
                        {40, true, false, 14},  {400, false, true, 100}};
  for (const Case& k : cases) {
    Slider_Field f;
    NEED_FONT(f);
    f.args.field_mode = ui_field_style_number_box;
    f.w.input.relative_mouse_allowed = true;
    f.step();
    ASSERT_TRUE(f.move_onto(FIELD, 0.5f, 0.5f));
    f.step();
    f.h.left_down = true;
    f.step();
    // Between the press and the threshold the box is engaged but not active, because the same
    // press may still turn out to be a click that starts editing.
    EXPECT_TRUE(f.r.engaged) << k.dx << ": a pressed box waits to become a drag";
    EXPECT_FALSE(f.r.active) << k.dx;
    f.h.pointer[0] += k.dx < 0 ? -100 : 100;  // past the 3-point threshold either way
    // The pointer's jump only decides that a drag has begun. The amount comes from this relative
    // movement, so 3.4 counts as 3.4 although the pointer moved by 100.
    f.w.input.mouse_delta[0] = k.dx;
    f.w.input.ctrl = k.ctrl;
    f.w.input.shift = k.shift;
    f.step();
    EXPECT_NEAR(f.value, k.after, 1e-4f) << k.dx;
    EXPECT_TRUE(f.r.changed) << k.dx;
    EXPECT_TRUE(f.r.active) << k.dx;
    EXPECT_TRUE(f.r.engaged) << k.dx;
    EXPECT_FALSE(f.r.released) << k.dx;
    f.h.left_down = false;
    f.step();
    EXPECT_TRUE(f.r.released) << k.dx << ": the drag's end is the slider's release";
    EXPECT_FALSE(f.r.active) << k.dx;
    EXPECT_FALSE(f.r.changed) << k.dx;
    EXPECT_EQ(f.w.input.focus_id, 0) << k.dx << ": a drag does not focus the field";
    f.step();
    // The release is reported for one frame only; this step checks that it does not repeat and
    // that the slider has let go.
    EXPECT_FALSE(f.r.released) << k.dx;
    EXPECT_FALSE(f.r.engaged) << k.dx;
  }
}

TEST(UiSliderField, TheFieldTakesItsWidthAfterASpacerAndModeFiveHasNone) {
  struct Case {
    int32_t mode;
    float width;
    float taken;  // by the spacer and the field, off the track
  };
  // A width of 0 selects the default of 50, which with the 10-point spacer takes 60; a width of 80
  // takes 90. Without a field the width is ignored. That case has to stay first, since it measures
  // the bare track the others are compared with.
  const Case cases[] = {{UI_FIELD_MODE_NONE, 80, 0}, {ui_field_style_standard, 0, 60}, {ui_field_style_number_box, 80, 90}};
  float track_alone = 0;
  for (const Case& k : cases) {
    Slider_Field f;
    NEED_FONT(f);
    f.value = 42.5f;
    f.args.field_mode = k.mode;
    f.args.field_width = k.width;
    f.step();
    f.step();
    UI_Block* track = f.block(SLIDER);
    UI_Block* knob = f.block(ui_slider_knob_id(SLIDER));
    ASSERT_TRUE(track && knob) << k.mode;
    if (k.mode == UI_FIELD_MODE_NONE) track_alone = track->final_size[0];
    EXPECT_FLOAT_EQ(track->final_size[0], track_alone - k.taken) << k.mode;
    // The knob's corners are rounded by 6 on a bare slider and by 3 beside a field, so the field
    // mode also changes how the track part looks.
    EXPECT_FLOAT_EQ((float)knob->style.corner_roundness[0], k.mode == UI_FIELD_MODE_NONE ? 6 : 3) << k.mode;
    UI_Block* field = f.block(FIELD);
    EXPECT_EQ(field != nullptr, k.mode != UI_FIELD_MODE_NONE) << k.mode;
    if (!field) continue;
    EXPECT_FLOAT_EQ(field->final_position[0], track->final_position[0] + track->final_size[0] + 10) << k.mode;
    EXPECT_FLOAT_EQ(field->final_size[0], k.taken - 10) << k.mode;
    EXPECT_FLOAT_EQ(field->final_size[1], 22) << k.mode;
    EXPECT_EQ(f.shown(), "42.5%") << k.mode;
  }
}

TEST(UiSliderField, MiddleClickOverTheFieldResetsToTheDefault) {
  struct Case {
    const char* where;
    bool with_default;
    bool reset;
  };
  // The field and the knob both take the middle click. The gap between them does not belong to the
  // slider, and without a default there is nothing to go back to.
  const Case cases[] = {{"field", true, true}, {"knob", true, true}, {"spacer", true, false}, {"field", false, false}};
  for (const Case& k : cases) {
    Slider_Field f;
    NEED_FONT(f);
    f.args.has_default = k.with_default;
    f.step();
    f.step();
    std::string where = k.where;
    if (where == "field") {
      ASSERT_TRUE(f.move_onto(FIELD, 0.5f, 0.5f));
    } else if (where == "knob") {
      ASSERT_TRUE(f.move_onto(ui_slider_knob_id(SLIDER), 0.5f, 0.5f));
    } else {
      UI_Block* track = f.block(SLIDER);
      ASSERT_TRUE(track);
      // Five points past the end of the track is the middle of the 10-point spacer, which has no
      // ID to move onto.
      f.h.move(UI_Widget_Fixture::HANDLE, track->final_position[0] + track->final_size[0] + 5, track->final_position[1] + 11);
    }
    f.step();
    f.w.input.middle_pressed = true;
    f.step();
    // Cleared by hand, otherwise the next step would see another middle click.
    f.w.input.middle_pressed = false;
    EXPECT_FLOAT_EQ(f.value, k.reset ? 50 : 10) << k.where << k.with_default;
    EXPECT_EQ(f.r.changed, k.reset) << k.where << k.with_default;
    f.step();
    EXPECT_EQ(f.shown(), k.reset ? "50.0%" : "10.0%") << k.where << k.with_default;
  }
}

// --- Tooltips ---

namespace {

// A button with a hint at the top left and a second one beside it; the
// tooltip is drawn once the whole frame was built, as the frame loop does.
struct Tooltip_Fixture {
  static constexpr UI_ID FIRST = 601, SECOND = 602;
  UI_Widget_Fixture f;
  bool clicked = false;
  void frame(double dt = 1.0 / 60) {
    f.frame(
        [&] {
          // The order matters: `ui_widgets_frame_begin` comes before the controls, the controls
          // set the hint while being built, and `ui_tooltip_draw` comes last because it depends on
          // which of them was hovered.
          ui_widgets_frame_begin(&f.w);
          UI_Button_Args a = {};
          a.id = FIRST;
          a.label = "Apply";
          a.width = 80;
          a.height = 24;
          a.hint = "Apply the change to the selected clips.";
          clicked |= ui_button_standard(&f.w, a);
          a.id = SECOND;
          a.label = "Undo";
          a.hint = "Undo the last change.";
          ui_button_standard(&f.w, a);
          ui_tooltip_draw(&f.w);
        },
        dt);
  }
  const UI_Block* box() { return f.block(ui_tooltip_id(UI_Widget_Fixture::WINDOW)); }
  // An absent box gives an empty string, so a text comparison fails with a message and does not
  // dereference null.
  std::string text() { return box() ? f.text_of(box()) : std::string(); }
  // The button's inner block carries its ID.
  void onto(UI_ID id) { ASSERT_TRUE(f.move_onto(id, 0.5f, 0.5f)); }
};

}  // namespace

TEST(UiTooltip, ShownAfterTheDelayAboveEveryLayerAndRestartedByAnotherControl) {
  Tooltip_Fixture t;
  t.frame();
  t.onto(Tooltip_Fixture::FIRST);
  t.frame();  // hovered from here on; the wait starts
  EXPECT_STREQ(t.f.w.hover_hint, "Apply the change to the selected clips.");
  // About 0.52 s of hovering must show nothing and about 0.72 s must show the box, so the delay
  // has to lie between the two. The short frame after each long one gives the box time to be laid
  // out before it is looked up.
  t.frame(0.5);
  t.frame();
  EXPECT_EQ(t.box(), nullptr) << "shown before the delay";
  t.frame(0.2);
  t.frame();
  ASSERT_NE(t.box(), nullptr);
  EXPECT_EQ(t.text(), "Apply the change to the selected clips.");
  EXPECT_EQ(t.box()->root_order, UI_TOOLTIP_ROOT_ORDER);
  EXPECT_FALSE(t.box()->layout.flags & ui_block_hittest) << "the box must not take the hover from the control";
  float mouse_x = t.f.h.ui.windows[0].mouse_client[0];
  EXPECT_GT(t.box()->final_position[0], mouse_x) << "right of the pointer";

  // Another control starts its own wait.
  t.onto(Tooltip_Fixture::SECOND);
  t.frame();
  t.frame();
  EXPECT_EQ(t.box(), nullptr);
  // The wait of the second button starts from zero although a tooltip was already open; three
  // quarters of a second is past the delay again.
  for (int i = 0; i < 3; i++) t.frame(0.25);
  t.frame();
  EXPECT_EQ(t.text(), "Undo the last change.");

  // Off every control the tooltip goes at once, and the wait starts again.
  t.f.h.move(UI_Widget_Fixture::HANDLE, 390, 290);
  t.frame();
  t.frame();
  EXPECT_EQ(t.box(), nullptr);
  // Coming back to the same control does not bring the tooltip back at once: leaving it has thrown
  // away the time already waited.
  t.onto(Tooltip_Fixture::SECOND);
  t.frame();
  t.frame();
  EXPECT_EQ(t.box(), nullptr);
}

TEST(UiTooltip, APressHidesItUntilAnotherControlIsHovered) {
  Tooltip_Fixture t;
  t.frame();
  t.onto(Tooltip_Fixture::FIRST);
  for (int i = 0; i < 4; i++) t.frame(0.25);
  t.frame();
  ASSERT_NE(t.box(), nullptr);
  t.f.h.left_down = true;
  t.frame();
  t.f.h.left_down = false;
  t.frame();
  EXPECT_TRUE(t.clicked);
  // A full second over the clicked button, well past the delay, must not reopen the tooltip. Only
  // hovering the other button lifts the suppression.
  for (int i = 0; i < 4; i++) t.frame(0.25);
  t.frame();
  EXPECT_EQ(t.box(), nullptr) << "the click's control keeps it hidden";
  t.onto(Tooltip_Fixture::SECOND);
  for (int i = 0; i < 4; i++) t.frame(0.25);
  t.frame();
  EXPECT_EQ(t.text(), "Undo the last change.");
}

TEST(UiTooltip, NearTheWindowsEdgesItOpensInwards) {
  struct Case {
    float x, y;  // the pointer, window pixels (the window is 400 x 300)
  };
  for (Case c : {Case{395, 295}, Case{395, 10}, Case{5, 295}}) {
    Tooltip_Fixture t;
    // A control filling the window, so that the pointer can be anywhere.
    auto build = [&] {
      ui_widgets_frame_begin(&t.f.w);
      UI_Button_Args a = {};
      a.id = Tooltip_Fixture::FIRST;
      a.label = "Whole";
      // -1 fills the parent in both directions, so the pointer hovers the same button at every
      // tested corner.
      a.width = -1;
      a.height = -1;
      a.hint = "A rather long hint that needs some room to be read";
      ui_button_standard(&t.f.w, a);
      ui_tooltip_draw(&t.f.w);
    };
    t.f.frame(build);
    t.f.h.move(UI_Widget_Fixture::HANDLE, c.x, c.y);
    for (int i = 0; i < 4; i++) t.f.frame(build, 0.25);
    t.f.frame(build);
    const UI_Block* b = t.box();
    ASSERT_NE(b, nullptr) << c.x << "," << c.y;
    EXPECT_GE(b->final_position[0], 0) << c.x << "," << c.y;
    EXPECT_GE(b->final_position[1], 0) << c.x << "," << c.y;
    // Half a point of slack allows for rounding in the layout; the box must otherwise lie wholly
    // inside the 400 x 300 window.
    EXPECT_LE(b->final_position[0] + b->final_size[0], 400.5f) << c.x << "," << c.y;
    EXPECT_LE(b->final_position[1] + b->final_size[1], 300.5f) << c.x << "," << c.y;
    if (c.y > 200) {
      EXPECT_LT(b->final_position[1] + b->final_size[1], c.y) << "above the pointer near the bottom";
    }
  }
}

TEST(UiTooltip, LongTextIsCutAtACharacterAndOnlyTheHoveredControlMaySetIt) {
  Tooltip_Fixture t;
  std::string long_text;
  for (int i = 0; i < 400; i++) long_text += "\xC3\xA9";  // 800 bytes of "é"
  const char* text = long_text.c_str();
  // Nothing is drawn here; the test reads the stored tooltip directly. `text` is captured by
  // reference, so setting it to null later changes what the next frame passes.
  auto build = [&] {
    ui_widgets_frame_begin(&t.f.w);
    UI_Button_Args a = {};
    a.id = Tooltip_Fixture::FIRST;
    a.label = "Apply";
    a.width = 80;
    a.height = 24;
    ui_button_standard(&t.f.w, a);
    ui_tooltip_set(&t.f.w, Tooltip_Fixture::FIRST, text);
  };
  t.f.frame(build);
  t.f.frame(build);
  EXPECT_EQ(t.f.w.tooltip.id, 0) << "not hovered";
  t.onto(Tooltip_Fixture::FIRST);
  t.f.frame(build);
  EXPECT_EQ(t.f.w.tooltip.id, Tooltip_Fixture::FIRST);
  EXPECT_EQ(t.f.w.tooltip.length, UI_TOOLTIP_TEXT_MAX);
  // The characters are two bytes long, so an odd length would mean that the cut had split one.
  EXPECT_EQ(t.f.w.tooltip.length % 2, 0) << "cut inside a character";
  text = nullptr;
  t.f.frame(build);
  EXPECT_EQ(t.f.w.tooltip.id, 0) << "no text, no tooltip";
}

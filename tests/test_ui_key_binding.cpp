// Key bindings: chords written as Linux menus write them, and a binding
// slot capturing the next chord, cleared, reset or cancelled.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/ui/widgets/key_binding.h"
#include "tests/ui_widget_fixture.h"

namespace {

// Drives the key binding widget through simulated frames and checks what it writes to the chord
// array, the count and the overridden flag. Slots owns that storage and hands the widget pointers
// to it; step() builds one frame and click() spends two, one for the press and one for the
// release. Tests step once before the first click so that the cell is there when the pointer is
// moved onto it. Chord text is checked apart from the widget, and the display blocks are read
// inside the frame that builds them.
constexpr UI_ID ROW = 900;
constexpr int32_t ACTION = 17;

// Returning std::string copies the text before the local buffer goes away.
std::string _text(uint32_t chord, const char* fallback = nullptr) {
  char out[64];
  ui_chord_text(chord, fallback, out, sizeof(out));
  return out;
}

struct Slots : UI_Widget_Fixture {
  // A chord of 0 stands for an empty slot, so a fresh Slots starts with nothing bound.
  uint32_t chords[UI_KEYBIND_SLOTS] = {};
  int64_t count = 0;
  // A reset copies these two chords and sets the count to 2; the trailing 0 is no default.
  uint32_t defaults[UI_KEYBIND_SLOTS] = {ui_chord(UI_CHORD_CTRL, Key::S), ui_chord(0, Key::F2), 0};
  bool overridden = false;
  // The binding holds pointers to this object's own members, so a copied Slots would still write
  // to the original's storage.
  UI_Key_Binding binding{chords, &count, defaults, 2, &overridden, false};
  int32_t slot = 0;

  void step() {
    frame([&] { ui_keybind_widget(&w, 0, 0xFFFFFFFF, &binding, ACTION, slot, ROW, 15); });
  }
  // The id depends on the slot, so it is worked out on each call; a test that changes slot does so
  // before its first step.
  UI_ID cell() const { return ui_keybind_cell_id(ACTION, slot, ROW); }
  // Presses the left button on the block and releases it a frame later.
  void click(UI_ID id, bool right = false) {
    // A failed ASSERT returns from click() alone; the calling test carries on.
    ASSERT_TRUE(move_onto(id, 0.5f, 0.5f));
    (right ? h.right_down : h.left_down) = true;
    // Press and release need a frame each, or the widget would see no change of the button.
    step();
    (right ? h.right_down : h.left_down) = false;
    step();
  }
};

}  // namespace

TEST(UiKeyBinding, ChordsReadAsLinuxWritesThem) {
  struct Case {
    uint32_t chord;
    const char* text;
  };
  // Modifiers come out as Ctrl, Alt, Shift whatever order they were combined in, and a modifier
  // key held with its own modifier is written once. A mouse button adds no text, leaving "Ctrl+",
  // because the display shows it as an icon.
  const Case cases[] = {
      {ui_chord(UI_CHORD_CTRL | UI_CHORD_SHIFT, Key::K), "Ctrl+Shift+K"},
      {ui_chord(UI_CHORD_CTRL, Key::S), "Ctrl+S"},
      {ui_chord(UI_CHORD_ALT | UI_CHORD_CTRL | UI_CHORD_SHIFT, Key::F5), "Ctrl+Alt+Shift+F5"},
      {ui_chord(0, Key::shift), "Shift"},
      {ui_chord(UI_CHORD_SHIFT, Key::shift), "Shift"},
      {ui_chord(UI_CHORD_CTRL, Key::alt_or_option), "Ctrl+Alt"},
      {ui_chord(0, Key::num_5), "Num 5"},
      {ui_chord(0, Key::d_3), "3"},
      {ui_chord(0, Key::pgup), "PgUp"},
      {ui_chord(0, Key::del), "Del"},
      {ui_chord(0, Key::num_enter), "Num Enter"},
      {ui_chord(0, Key::backslash), "\\"},
      {ui_chord(0, Key::grave), "`"},
      {ui_chord(0, Key::caps_lock), "caps_lock"},
      {ui_chord(UI_CHORD_CTRL, Key::mouse_l), "Ctrl+"},
  };
  for (const Case& c : cases) EXPECT_EQ(_text(c.chord), c.text) << c.text;
  EXPECT_EQ(_text(0, "Unbound"), "Unbound");
  char small[5];
  // The result is the full length, 6 for "Ctrl+K", while the 5-byte buffer keeps four characters
  // and the terminator.
  EXPECT_EQ(ui_chord_text(ui_chord(UI_CHORD_CTRL, Key::K), nullptr, small, sizeof(small)), 6);
  EXPECT_STREQ(small, "Ctrl");
}

TEST(UiKeyBinding, CapturesTheNextChordWithItsModifiers) {
  Slots f;
  f.step();
  f.click(f.cell());
  EXPECT_EQ(f.w.input.capture_id, f.cell());
  EXPECT_EQ(f.w.input.focus_id, f.cell());
  // Holding Ctrl and Shift shows them, waiting for a key.
  f.w.input.ctrl = f.w.input.shift = true;
  // Modifiers alone do not end the capture; the next press of another key does.
  f.step();
  if (f.font_loaded) {
    EXPECT_EQ(f.text_under(f.cell()), "Ctrl+Shift+...");
  }
  f.press(Key::K, true, true);
  f.step();
  EXPECT_EQ(f.count, 1);
  EXPECT_EQ(f.chords[0], ui_chord(UI_CHORD_CTRL | UI_CHORD_SHIFT, Key::K));
  EXPECT_EQ(_text(f.chords[0]), "Ctrl+Shift+K");
  EXPECT_TRUE(f.overridden);
  EXPECT_EQ(f.w.input.capture_id, 0);
  EXPECT_EQ(f.w.input.focus_id, 0);
  // One more frame builds the cell from the stored chord, with its clear and reset buttons.
  f.step();
  if (f.font_loaded) {
    // The chord and the clear cross; the reset arrow (the bindings changed)
    // is drawn from shapes.
    EXPECT_EQ(f.text_under(f.cell()), "Ctrl+Shift+K\xC3\x97");
    EXPECT_NE(f.block(ui_keybind_reset_id(f.cell())), nullptr);
  }
}

TEST(UiKeyBinding, SlotTwoOfOneBindingAppendsAnEmptySlot) {
  Slots f;
  f.chords[0] = ui_chord(UI_CHORD_CTRL, Key::S);
  f.count = 1;
  f.slot = 2;
  f.step();
  f.click(f.cell());
  f.press(Key::F3);
  f.step();
  // Writing slot 2 when one chord exists raises the count to 3 and leaves slot 1 as an empty 0, so
  // a chord keeps the index of the slot it was captured in.
  EXPECT_EQ(f.count, 3);
  EXPECT_EQ(f.chords[0], ui_chord(UI_CHORD_CTRL, Key::S));
  EXPECT_EQ(f.chords[1], 0u);
  EXPECT_EQ(f.chords[2], ui_chord(0, Key::F3));
}

TEST(UiKeyBinding, EscapeIsCapturedAndARightClickCancels) {
  Slots f;
  f.step();
  f.click(f.cell());
  f.press(Key::esc);
  f.step();
  // Escape is a key that can be bound, so cancelling is left to the mouse.
  EXPECT_EQ(f.chords[0], ui_chord(0, Key::esc));

  Slots g;
  g.step();
  g.click(g.cell());
  // The press alone cancels, without a release, and neither the count nor the overridden flag is
  // touched.
  g.h.right_down = true;
  g.step();
  EXPECT_EQ(g.w.input.capture_id, 0);
  EXPECT_EQ(g.count, 0);
  EXPECT_FALSE(g.overridden);
}

TEST(UiKeyBinding, ALeftPressElsewhereCancels) {
  Slots f;
  f.step();
  f.click(f.cell());
  f.h.move(f.HANDLE, 390, 290);
  f.h.left_down = true;
  f.step();
  EXPECT_EQ(f.w.input.capture_id, 0);
  EXPECT_EQ(f.count, 0);
}

TEST(UiKeyBinding, BareModifierReleasesBindOnlyForHoldActions) {
  struct Case {
    bool hold;
    std::vector<Key> released;
    uint32_t bound;  // 0: still capturing
  };
  // With several modifiers released in one frame, Ctrl wins over Shift and Shift over Alt. The
  // order in the list has no effect, since the flags are all set before the step.
  const Case cases[] = {
      {true, {Key::alt_or_option}, ui_chord(0, Key::alt_or_option)},
      {true, {Key::shift, Key::alt_or_option, Key::ctrl_or_cmd}, ui_chord(0, Key::ctrl_or_cmd)},
      {true, {Key::alt_or_option, Key::shift}, ui_chord(0, Key::shift)},
      {false, {Key::alt_or_option}, 0},
  };
  for (const Case& c : cases) {
    Slots f;
    f.binding.hold = c.hold;
    f.step();
    f.click(f.cell());
    for (Key k : c.released) f.w.input.keys[(int)k] |= ui_key_released;
    f.step();
    EXPECT_EQ(f.chords[0], c.bound);
    // A bound chord ends the capture; with 0 the cell still owns it.
    EXPECT_EQ(f.w.input.capture_id, c.bound ? 0 : f.cell());
  }
}

TEST(UiKeyBinding, ClearAndResetButtons) {
  Slots f;
  f.chords[0] = ui_chord(UI_CHORD_CTRL, Key::S);
  f.count = 1;
  f.step();
  EXPECT_NE(f.block(ui_keybind_clear_id(f.cell())), nullptr);
  EXPECT_EQ(f.block(ui_keybind_reset_id(f.cell())), nullptr);  // nothing changed yet
  f.click(ui_keybind_clear_id(f.cell()));
  EXPECT_EQ(f.chords[0], 0u);
  // Clearing writes 0 in place and keeps the slot, so the count stays 1.
  EXPECT_EQ(f.count, 1);
  EXPECT_TRUE(f.overridden);
  EXPECT_EQ(f.w.input.capture_id, 0);
  EXPECT_EQ(f.block(ui_keybind_clear_id(f.cell())), nullptr);
  ASSERT_NE(f.block(ui_keybind_reset_id(f.cell())), nullptr);
  f.click(ui_keybind_reset_id(f.cell()));
  // The reset restores both defaults, though one slot was in use, and drops the overridden flag,
  // which takes its own button away.
  EXPECT_EQ(f.count, 2);
  EXPECT_EQ(f.chords[0], ui_chord(UI_CHORD_CTRL, Key::S));
  EXPECT_EQ(f.chords[1], ui_chord(0, Key::F2));
  EXPECT_EQ(f.chords[2], 0u);
  EXPECT_FALSE(f.overridden);
  EXPECT_EQ(f.block(ui_keybind_reset_id(f.cell())), nullptr);
}

// The reset button is the reset arrow filling its square of 1.2 x size:
// the arc round the square's centre at a quarter of its side, dimmed until
// hovered.
TEST(UiKeyBinding, ResetButtonDrawsTheArrowInItsSquare) {
  struct Case {
    float dpi;
    bool hovered;
    float side;  // the square, window pixels
  };
  // The widget is built at size 15, so the side is 1.2 x 15 = 18 window pixels, or 36 at a dpi of
  // 2.
  const Case cases[] = {{1, false, 18}, {1, true, 18}, {2, true, 36}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    Slots f;
    f.h.fake(Slots::WINDOW)->dpi = c.dpi;
    f.overridden = true;
    f.step();
    f.step();  // the window takes its scale once it exists
    UI_ID reset = ui_keybind_reset_id(f.cell());
    if (c.hovered) {
      ASSERT_TRUE(f.move_onto(reset, 0.5f, 0.5f));
      f.step();
    }
    // Another frame, so that the commands read below were built with the pointer already on the
    // button.
    f.step();
    UI_Block* square = f.block(reset);
    ASSERT_NE(square, nullptr);
    EXPECT_FLOAT_EQ(square->final_size[0], c.side);
    std::vector<const UI_Command*> rings, heads;
    for (const UI_Command* cmd : ui_test_commands(f.h.ui, ui_window_find(&f.h.ui, Slots::WINDOW))) {
      if (cmd->variant.tag == UI_Command_Tag::ring) rings.push_back(cmd);
      if (cmd->variant.tag == UI_Command_Tag::triangle) heads.push_back(cmd);
    }
    // Exactly one of each, since the checks below index the first entry and cast it by its tag.
    ASSERT_EQ(rings.size(), 1u);
    ASSERT_EQ(heads.size(), 1u);
    auto* ring = (const UI_Command_Ring*)rings[0];
    EXPECT_FLOAT_EQ(ring->ring.center[0], square->final_position[0] + c.side / 2);
    EXPECT_FLOAT_EQ(ring->ring.center[1], square->final_position[1] + c.side / 2);
    EXPECT_FLOAT_EQ(ring->ring.radius, c.side / 4);
    UI_Color want = c.hovered ? f.w.theme.palette.color_text_0 : f.w.theme.text_dimmed[1];
    EXPECT_EQ(ring->color, want);
    EXPECT_EQ(((const UI_Command_Triangle*)heads[0])->color, want);
  }
}

TEST(UiKeyBinding, DisplayDrawsTheChordOrThePlaceholder) {
  Slots f;
  if (!f.font_loaded) GTEST_SKIP() << "font missing: " << TEXT_FONT_DEJAVU;
  UI_Block* chord = nullptr;
  UI_Block* empty = nullptr;
  UI_Block* mouse = nullptr;
  f.frame([&] {
    chord = ui_keybind_display(&f.w, ui_chord(UI_CHORD_CTRL, Key::S), 0xFFFFFFFF, nullptr, 0, 15);
    empty = ui_keybind_display(&f.w, 0, 0xFFFFFFFF, "+", 0xFFFFFF59, 15);
    mouse = ui_keybind_display(&f.w, ui_chord(UI_CHORD_SHIFT, Key::mouse_r), 0xFFFFFFFF, nullptr, 0, 15);
    ASSERT_TRUE(chord && empty && mouse);
    // The text is read by its length, with no terminator assumed.
    EXPECT_EQ(std::string(chord->text, (size_t)chord->text_length), "Ctrl+S");
    EXPECT_EQ(std::string(empty->text, (size_t)empty->text_length), "+");
    EXPECT_EQ(empty->style.colors[(int)UI_Color_Type::text], 0xFFFFFF59u);
    // The first byte alone is compared, with the icon's value narrowed to a char.
    EXPECT_EQ(mouse->text[0], (char)(int64_t)UI_Icon::keymap_mouse_right);
  });
}

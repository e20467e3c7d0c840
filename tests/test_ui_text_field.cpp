// The text field on the headless harness with a real font: Linux editing
// keys, typing, undo grouping, length limits, number fields, value drags,
// focus and commits, and a caret that is all that changes while idle.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/ui/widgets/text_field.h"
#include "tests/ui_widget_fixture.h"

namespace {

// Drives the text field one headless frame at a time and checks its text, selection, focus, undo
// steps and draw commands. A test queues keys, typed runes or pointer state, then runs a frame in
// which the field takes that input and draws itself. The edit context and the arguments outlive
// the frame, so a flag meant for one frame has to be cleared by hand. In the selection, entry 0 is
// the caret and entry 1 the anchor, both as byte offsets, and equal values mean that nothing is
// selected.
constexpr UI_ID FIELD = 700;
constexpr UI_ID OTHER = 701;

struct Field : UI_Widget_Fixture {
  UI_Text_Edit_Context c{};
  UI_Text_Edit_Context other{};
  UI_Text_Edit_Args args{};
  UI_Text_Edit_Result last{};
  std::string clipboard;

  Field() {
    args.id = FIELD;
    args.width = 300;
    args.font = -1;
    // The clipboard callbacks cast this raw pointer back to a Field, so the object must stay at
    // one address for as long as its window input is used.
    w.input.clipboard_user_data = this;
    w.input.set_clipboard = [](void* user, const char* text, int64_t length) {
      ((Field*)user)->clipboard.assign(text, (size_t)length);
      return true;
    };
    w.input.get_clipboard = [](void* user, std::string* text) {
      *text = ((Field*)user)->clipboard;
      return true;
    };
  }
  // A derived destructor runs before its base's, so both contexts are released while the harness
  // of the fixture still exists.
  ~Field() {
    ui_text_edit_context_destroy(&c);
    ui_text_edit_context_destroy(&other);
  }
  // Processing and rendering share one frame and the same arguments, and the result stays in
  // `last` so that a test can inspect it afterwards.
  void step() {
    frame([&] {
      last = ui_process_text_edit(&w, &c, args);
      ui_render_text_edit(&w, &c, args, last);
    });
  }
  // A focused field holding `text` with the caret at `caret`.
  void focus_with(const char* text, int64_t caret) {
    ui_text_edit_set_text(&c, text, (int64_t)std::strlen(text));
    args.flags |= ui_field_focus_now;
    step();
    // Left set, the flag would ask for focus again on every later step and hide a loss of focus.
    args.flags &= ~(uint32_t)ui_field_focus_now;
    // Written after the focusing frame, so it overrides whatever selection that frame left. The
    // step below then runs once with the caret in place before the test sends its own input.
    c.state.selection[0] = c.state.selection[1] = caret;
    step();
  }
  std::string text() const { return ui_text_edit_text_of(&c); }
};

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body. Inside
// a loop over cases it ends the whole test, not just one case.
#define NEED_FONT(f) \
  if (!(f).font_loaded) GTEST_SKIP() << "font missing: " << TEXT_FONT_DEJAVU

}  // namespace

TEST(UiTextField, LinuxEditingKeys) {
  struct Case {
    const char* text;
    int64_t caret;
    bool multi_line;
    Key key;
    bool ctrl, shift;
    const char* after;
    int64_t caret_after, anchor_after;
  };
  // An underscore ends a word: Ctrl+Left from 7 in "foo_bar" stops at 4, and Ctrl+Delete at 0
  // removes "foo_". With Shift the anchor stays behind, giving caret 8 and anchor 11. Up and Down
  // in a single line go to its start and end. In "ab\ncd\nef" the second line covers offsets 3 to
  // 5, so from 4 Home gives 3, End gives 5, and Up keeps the column and gives 1.
  const Case cases[] = {
      {"foo_bar baz", 11, false, Key::left, true, false, "foo_bar baz", 8, 8},
      {"foo_bar baz", 11, false, Key::backspace, true, false, "foo_bar ", 8, 8},
      {"foo_bar", 7, false, Key::left, true, false, "foo_bar", 4, 4},
      {"foo_bar baz", 0, false, Key::del, true, false, "bar baz", 0, 0},
      {"foo_bar baz", 11, false, Key::left, true, true, "foo_bar baz", 8, 11},
      {"foo_bar baz", 5, false, Key::home, false, false, "foo_bar baz", 0, 0},
      {"foo_bar baz", 5, false, Key::end, false, false, "foo_bar baz", 11, 11},
      {"foo_bar baz", 5, false, Key::up, false, false, "foo_bar baz", 0, 0},
      {"foo_bar baz", 5, false, Key::down, false, false, "foo_bar baz", 11, 11},
      {"ab\ncd\nef", 4, true, Key::home, false, false, "ab\ncd\nef", 3, 3},
      {"ab\ncd\nef", 4, true, Key::end, false, false, "ab\ncd\nef", 5, 5},
      {"ab\ncd\nef", 4, true, Key::home, true, false, "ab\ncd\nef", 0, 0},
      {"ab\ncd\nef", 4, true, Key::end, true, false, "ab\ncd\nef", 8, 8},
      {"ab\ncd\nef", 4, true, Key::up, false, false, "ab\ncd\nef", 1, 1},
      {"ab\ncd\nef", 4, true, Key::enter, false, false, "ab\nc\nd\nef", 5, 5},
  };
  for (const Case& k : cases) {
    Field f;
    NEED_FONT(f);
    if (k.multi_line) {
      f.args.flags |= ui_field_multi_line;
      f.args.style = ui_field_style_multi_line;
      f.args.height = 100;
    }
    f.focus_with(k.text, k.caret);
    f.press(k.key, k.ctrl, k.shift);
    f.step();
    EXPECT_EQ(f.text(), k.after) << k.text << " key " << (int)k.key;
    EXPECT_EQ(f.c.state.selection[0], k.caret_after) << k.text << " key " << (int)k.key;
    EXPECT_EQ(f.c.state.selection[1], k.anchor_after) << k.text << " key " << (int)k.key;
    EXPECT_TRUE(f.last.focused);
  }
}

TEST(UiTextField, EnterCommitsASingleLineFieldAndCtrlEnterAMultiLineBox) {
  for (bool multi : {false, true}) {
    Field f;
    NEED_FONT(f);
    if (multi) f.args.flags |= ui_field_multi_line;
    f.focus_with("x", 1);
    // `multi` doubles as the Ctrl argument: plain Enter for the single line, Ctrl+Enter for the
    // box, where plain Enter would insert a line break.
    f.press(Key::enter, multi);
    f.step();
    EXPECT_TRUE(f.last.committed);
    EXPECT_FALSE(f.last.focused);
    EXPECT_EQ(f.w.input.focus_id, 0);
    EXPECT_EQ(f.text(), "x");
  }
}

TEST(UiTextField, ClipboardAndUndoKeys) {
  Field f;
  NEED_FONT(f);
  f.focus_with("hello", 5);
  // Ctrl+A supplies the selection for both the copy and the cut; copying has to leave it in place
  // for the cut to empty the field.
  f.press(Key::A, true);
  f.step();
  f.press(Key::C, true);
  f.step();
  EXPECT_EQ(f.clipboard, "hello");
  f.press(Key::X, true);
  f.step();
  EXPECT_EQ(f.text(), "");
  f.press(Key::V, true);
  f.step();
  f.press(Key::V, true);
  f.step();
  EXPECT_EQ(f.text(), "hellohello");
  // The cut and both pastes came within 300 ms: one undo step.
  f.h.clock_ns += 1'000'000'000;
  // The step undone starts at the cut, so "hello" is the text from before it.
  f.press(Key::Z, true);
  f.step();
  EXPECT_EQ(f.text(), "hello");
  // The arguments are Ctrl, then Shift: Ctrl+Shift+Z is redo and brings both pastes back at once.
  f.press(Key::Z, true, true);
  f.step();
  EXPECT_EQ(f.text(), "hellohello");
}

TEST(UiTextField, SpaceTypesAndItsPressIsConsumed) {
  Field f;
  NEED_FONT(f);
  f.focus_with("ab", 1);
  f.press(Key::space);
  f.type(" ");
  // Starts true, so the test fails if the frame body never runs.
  bool pressed_after = true;
  // Built by hand instead of with step(), because the key state must be read inside the frame,
  // right after the field has run, as a widget built later in that frame would see it.
  f.frame([&] {
    f.last = ui_process_text_edit(&f.w, &f.c, f.args);
    ui_render_text_edit(&f.w, &f.c, f.args, f.last);
    pressed_after = (f.w.input.keys[(int)Key::space] & ui_key_pressed) != 0;
  });
  EXPECT_EQ(f.text(), "a b");
  EXPECT_FALSE(pressed_after);
  EXPECT_TRUE(f.last.modified);
}

TEST(UiTextField, TypingPausesSplitUndoSteps) {
  // 300 ms groups edits: "a" then "b" 100 ms later are one step, "c" 400 ms
  // after "b" starts another.
  Field f;
  NEED_FONT(f);
  f.focus_with("", 0);
  const int64_t gaps_ms[] = {0, 100, 400};
  const char* letters[] = {"a", "b", "c"};
  for (int i = 0; i < 3; i++) {
    // The clock moves before the letter is queued, so each gap is the time since the previous
    // letter.
    f.h.clock_ns += gaps_ms[i] * 1'000'000;
    f.type(letters[i]);
    f.step();
  }
  EXPECT_EQ(f.text(), "abc");
  f.press(Key::Z, true);
  f.step();
  EXPECT_EQ(f.text(), "ab");
  // The first undo took only "c"; this one takes "a" and "b" together.
  f.press(Key::Z, true);
  f.step();
  EXPECT_EQ(f.text(), "");
}

TEST(UiTextField, TypedRunesAreFilteredAndEncoded) {
  Field f;
  NEED_FONT(f);
  f.focus_with("", 0);
  // The tab (9) and delete (127) are dropped. The surrogate 0xD800 and 0x110000, which is past the
  // last code point, each become U+FFFD, while 0x1F600 is kept as four bytes. The result is 1 + 3
  // + 4 + 3 + 1 = 12 bytes, and the caret ends at 12.
  f.type({'a', 9, 127, 0xD800, 0x1F600, 0x110000, 'z'});
  f.step();
  EXPECT_EQ(f.text(), "a\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBDz");
  EXPECT_EQ(f.c.state.selection[0], (int64_t)f.text().size());
}

TEST(UiTextField, LengthLimitsCutAtACodePoint) {
  Field f;
  NEED_FONT(f);
  // A 3-byte buffer holds 2 bytes of text: "é" does not fit after "a", and
  // typing stops there.
  f.args.max_length = 2;
  f.focus_with("", 0);
  f.type({'a', 0xE9, 'b'});
  f.step();
  EXPECT_EQ(f.text(), "a");

  // A 1 MiB paste into a 256-byte field keeps whole characters only.
  Field g;
  g.args.max_length = 256;
  g.focus_with("", 0);
  // The single leading byte puts each two-byte "é" at an odd offset, so a blind cut at 256 bytes
  // would split one.
  g.clipboard = "a";
  while (g.clipboard.size() < (1u << 20)) g.clipboard += "\xC3\xA9";
  g.press(Key::V, true);
  g.step();
  // 1 + 127 * 2 = 255; one more "é" would end at 257, past the limit.
  EXPECT_EQ(g.text().size(), 255u);
  EXPECT_EQ(g.text().substr(0, 3), "a\xC3\xA9");
  EXPECT_EQ(g.text().substr(253), "\xC3\xA9");
  EXPECT_EQ(g.c.state.selection[0], 255);
}

TEST(UiTextField, NumberFieldsFilterTypingAndKeepTheValueOnBadText) {
  struct Case {
    const char* typed;
    int64_t before, after;
    const char* shown;
  };
  // The integer filter drops the letter and the dot, so "a.7" commits 7. A minus passes even in
  // the middle: "1-2" stays as typed, does not parse and leaves 42, where a dropped minus would
  // have given 12. "500" parses and is clamped to 100.
  const Case cases[] = {
      {"-", 42, 42, "42"},     {"", 42, 42, "42"},      {"1-2", 42, 42, "42"}, {"17", 42, 17, "17"},
      {"a.7", 42, 7, "7"},     {"500", 42, 100, "100"}, {"-5", 42, -5, "-5"},
  };
  for (const Case& k : cases) {
    Field f;
    NEED_FONT(f);
    f.args.min = -10;
    f.args.max = 100;
    int64_t value = k.before;
    // Captures by reference, so each frame sees the current flags and value.
    auto build = [&] { ui_number_field_int(&f.w, &f.c, &value, f.args); };
    f.args.flags = ui_field_focus_now;
    f.frame(build);
    f.args.flags = 0;
    EXPECT_EQ(f.text(), "42");
    f.type(k.typed);  // replaces the selected text
    // With nothing typed, Backspace removes the text selected on focusing, so Enter meets an empty
    // field.
    if (!*k.typed) f.press(Key::backspace);
    f.frame(build);
    f.press(Key::enter);
    f.frame(build);
    EXPECT_EQ(value, k.after) << k.typed;
    // The commit also rewrites the text from the value, so rejected input does not stay on show.
    EXPECT_EQ(f.text(), k.shown) << k.typed;
  }
}

TEST(UiTextField, LargeIntegersKeepEveryDigit) {
  Field f;
  NEED_FONT(f);
  f.args.min = -2e9;
  f.args.max = 2e9;
  int32_t value = 0;
  auto build = [&] { ui_number_field_i32(&f.w, &f.c, &value, f.args); };
  f.args.flags = ui_field_focus_now;
  f.frame(build);
  f.args.flags = 0;
  f.type("16777217");
  f.frame(build);
  f.press(Key::enter);
  f.frame(build);
  // 16777217 is 2^24 + 1, the first positive integer a 32-bit float cannot hold; a detour through
  // float would give 16777216.
  EXPECT_EQ(value, 16777217);
}

namespace {

// Presses an unfocused integer drag box holding `value`, moves the pointer
// `dx` over one frame with the modifiers held, and releases it.
struct Drag_Box : Field {
  int64_t value;
  explicit Drag_Box(int64_t start) : value(start) {
    args.style = ui_field_style_number_box;
    args.drag_speed = 1;
    args.min = -1000;
    args.max = 1000;
    w.input.relative_mouse_allowed = true;
  }
  void build() { ui_number_field_int(&w, &c, &value, args); }
  // The order of frames matters: the first creates the block that move_onto looks for, then come
  // hover, press, move and release. ASSERT_TRUE returns from this function only, which is why it
  // returns void and reports through pointers. If it stops early, the outputs keep the caller's
  // values.
  void drag(float dx, bool ctrl, bool shift, int64_t* during, bool* relative) {
    frame([&] { build(); });
    ASSERT_TRUE(move_onto(FIELD, 0.5f, 0.5f));
    frame([&] { build(); });
    h.left_down = true;
    frame([&] { build(); });
    // The pointer and the delta move by the same amount, so the absolute and the relative view of
    // the mouse agree.
    h.pointer[0] += dx;
    w.input.mouse_delta[0] = dx;
    w.input.ctrl = ctrl;
    w.input.shift = shift;
    frame([&] { build(); });
    *during = value;
    *relative = w.input.relative_mouse_requested;
    // The value and the relative mouse request were sampled above, while the button was still
    // down; the release frame is expected to end the request.
    h.left_down = false;
    frame([&] { build(); });
  }
};

}  // namespace

TEST(UiTextField, ValueDragStepsByModifier) {
  struct Case {
    bool ctrl, shift;
    int64_t after;
  };
  // For the same 100 pixels, a plain drag adds 1 per 10 pixels, Ctrl slows it to 1 per 50 and
  // Shift speeds it up to 1 per pixel.
  for (Case k : {Case{false, false, 10}, Case{true, false, 2}, Case{false, true, 100}}) {
    Drag_Box f(0);
    NEED_FONT(f);
    int64_t during = 0;
    bool relative = false;
    f.drag(100, k.ctrl, k.shift, &during, &relative);
    EXPECT_EQ(during, k.after);
    EXPECT_EQ(f.value, k.after);
    EXPECT_TRUE(relative);
    EXPECT_TRUE(f.c.drag_release_checkpoint);
    EXPECT_FALSE(f.w.input.relative_mouse_requested);
    // A press that became a drag must not leave the box focused for typing.
    EXPECT_EQ(f.w.input.focus_id, 0);
  }
}

TEST(UiTextField, ShortNumberBoxPressFocusesWithEverythingSelected) {
  Drag_Box f(25);
  NEED_FONT(f);
  int64_t during = 0;
  // Starts as the opposite of the expected result, so a drag that stops early cannot pass.
  bool relative = true;
  // Two pixels are too few to count as a drag, so the press acts as a click: the value stays 25
  // and both digits are selected, caret at 2 and anchor at 0.
  f.drag(2, false, false, &during, &relative);
  EXPECT_FALSE(relative);
  EXPECT_EQ(f.value, 25);
  EXPECT_EQ(f.w.input.focus_id, FIELD);
  EXPECT_EQ(f.c.state.selection[0], 2);
  EXPECT_EQ(f.c.state.selection[1], 0);
}

TEST(UiTextField, ClicksFocusSelectAllThenPlaceTheCaretAndDoubleClickSelectsAWord) {
  Field f;
  NEED_FONT(f);
  std::string value = "alpha beta";
  auto build = [&] { ui_text_edit_text(&f.w, &f.c, &value, f.args); };
  f.frame(build);
  ASSERT_TRUE(f.move_onto(FIELD, 0.9f, 0.5f));
  f.frame(build);
  f.h.left_down = true;
  f.frame(build);
  f.h.left_down = false;
  f.frame(build);
  EXPECT_EQ(f.w.input.focus_id, FIELD);
  // The focusing click selects all 10 bytes wherever it lands; only a click in a field that
  // already has focus places the caret.
  EXPECT_EQ(f.c.state.selection[0], 10);
  EXPECT_EQ(f.c.state.selection[1], 0);
  // The second click lands past the text: the caret goes to its end.
  f.h.left_down = true;
  f.frame(build);
  f.h.left_down = false;
  f.frame(build);
  EXPECT_EQ(f.c.state.selection[0], 10);
  EXPECT_EQ(f.c.state.selection[1], 10);
  // A double click on the first word selects it.
  UI_Block* content = f.block(ui_text_edit_content_id(FIELD));
  ASSERT_TRUE(content);
  f.h.move(f.HANDLE, content->final_position[0] + 8, content->final_position[1] + 5);
  f.h.left_down = true;
  // Set before the frame that sees the button go down, so press and double click arrive together.
  f.w.input.double_click = true;
  f.frame(build);
  f.h.left_down = false;
  f.frame(build);
  // The word is selected forwards: the anchor is at the start of "alpha" and the caret at its end,
  // 5.
  EXPECT_EQ(f.c.state.selection[1], 0);
  EXPECT_EQ(f.c.state.selection[0], 5);
}

TEST(UiTextField, EscapeRestoresAndLosingFocusCommits) {
  enum class End { escape, click_elsewhere, focus_taken };
  for (End end : {End::escape, End::click_elsewhere, End::focus_taken}) {
    Field f;
    NEED_FONT(f);
    std::string value = "old", other_value;
    bool committed = false, steal = false;
    // Copied before the focus flag is set on the first field's arguments, so the second field does
    // not ask for focus too.
    UI_Text_Edit_Args other_args = f.args;
    other_args.id = OTHER;
    auto build = [&] {
      // Accumulates over the frames, because a commit is reported in the result of a single call
      // and a later frame would overwrite it.
      committed |= ui_text_edit_text(&f.w, &f.c, &value, f.args).committed;
      // The second field asks for focus after the first has already run in this frame, so the
      // first can meet the loss only in the next one. That is why another frame follows before the
      // checks.
      if (steal) other_args.flags |= ui_field_focus_now;
      ui_text_edit_text(&f.w, &f.other, &other_value, other_args);
      other_args.flags = 0;
    };
    f.args.flags = ui_field_focus_now;
    f.frame(build);
    f.args.flags = 0;
    f.type("new");
    f.frame(build);
    // Typing changes only the context's text; the caller's string waits for the commit.
    EXPECT_EQ(value, "old");
    if (end == End::escape) {
      f.press(Key::esc);
    } else if (end == End::click_elsewhere) {
      f.h.move(f.HANDLE, 390, 290);
      f.h.left_down = true;
    } else {
      steal = true;
    }
    f.frame(build);
    steal = false;
    f.h.left_down = false;
    f.frame(build);
    EXPECT_EQ(value, end == End::escape ? "old" : "new") << (int)end;
    EXPECT_EQ(committed, end != End::escape) << (int)end;
    EXPECT_EQ(f.text(), value);
    EXPECT_EQ(f.w.input.focus_id, end == End::focus_taken ? OTHER : 0);
  }
}

TEST(UiTextField, FocusedFieldPublishesItsCaretForTheInputMethod) {
  Field f;
  NEED_FONT(f);
  f.focus_with("abc", 3);
  f.step();
  EXPECT_TRUE(f.w.input.text_input.active);
  EXPECT_EQ(f.w.input.text_input.window, f.WINDOW);
  UI_Block* content = f.block(ui_text_edit_content_id(FIELD));
  ASSERT_TRUE(content);
  // With three letters before the caret, its rectangle must lie well to the right of the content's
  // left edge, which shows that it follows the caret and not the field.
  EXPECT_GT(f.w.input.text_input.rect[0], content->final_position[0] + 10);
  EXPECT_GE(f.w.input.text_input.rect[3], 1);
}

TEST(UiTextField, AnIdleFocusedFieldChangesOnlyItsCaretTwiceASecond) {
  Field f;
  NEED_FONT(f);
  // Turns off other animations, which could change the commands between frames.
  f.w.input.animations_enabled = false;
  f.focus_with("steady", 6);
  // The caret is the only 1-pixel-wide rectangle; everything else must stay
  // byte for byte the same, and the caret shows and hides every 500 ms.
  auto is_caret = [](const UI_Command* c) {
    return c->variant.tag == UI_Command_Tag::rect && ((const UI_Command_Rect*)c)->rect.half_size[0] == 0.5f;
  };
  std::vector<std::string> first;
  std::vector<bool> shown;
  for (int i = 0; i < 120; i++) {  // two seconds at 60 frames a second
    f.step();
    std::vector<std::string> rest;
    bool caret = false;
    for (const UI_Command* c : ui_test_commands(f.h.ui, ui_window_find(&f.h.ui, f.WINDOW))) {
      if (is_caret(c)) {
        // A hidden caret may still emit its rectangle, so it counts as shown only if the low byte
        // of its colour is not zero.
        caret = ((const UI_Command_Rect*)c)->color != 0 && (((const UI_Command_Rect*)c)->color & 0xFF) != 0;
        continue;
      }
      // Compares the raw bytes after the command header, padding included, so a command must be
      // filled in the same way each frame.
      rest.emplace_back((const char*)c + sizeof(UI_Command), (size_t)c->size - sizeof(UI_Command));
    }
    if (first.empty()) first = rest;
    EXPECT_EQ(rest, first) << "frame " << i;
    shown.push_back(caret);
  }
  int toggles = 0;
  for (size_t i = 1; i < shown.size(); i++) toggles += shown[i] != shown[i - 1];
  // Two seconds hold four periods of 500 ms. The frames run by focus_with already used up part of
  // the first period, so the fourth change still falls among the 119 comparisons.
  EXPECT_EQ(toggles, 4);
  EXPECT_TRUE(shown[0]);
}

TEST(UiTextField, AFieldTheSharedCacheCannotServeLaysOutOnlyWhenItChanges) {
  Field f;
  NEED_FONT(f);
  f.h.ui.layout_cache = nullptr;  // as when 128 other texts hold every slot this frame
  f.focus_with("steady", 6);
  // Taken after focusing, so the checks below count only the layouts made from here on.
  uint64_t made = f.c.own_layouts_made;
  EXPECT_GE(made, 1u);
  for (int i = 0; i < 30; i++) f.step();
  EXPECT_EQ(f.c.own_layouts_made, made);
  f.type("!");
  for (int i = 0; i < 3; i++) f.step();
  EXPECT_EQ(f.text(), "steady!");
  // Three frames follow the keystroke, but only the first has new text to lay out.
  EXPECT_EQ(f.c.own_layouts_made, made + 1);
  f.args.font_size = 20;  // a new size is a new layout
  for (int i = 0; i < 3; i++) f.step();
  EXPECT_EQ(f.c.own_layouts_made, made + 2);
}

TEST(UiTextField, NoFontDrawsNothing) {
  Field f;
  // Needs no font check: the null font table is the case under test, and both calls must return
  // without creating a block.
  f.h.ui.fonts = nullptr;
  std::string value = "x";
  int64_t number = 3;
  f.frame([&] {
    EXPECT_FALSE(ui_text_edit_text(&f.w, &f.c, &value, f.args).committed);
    EXPECT_FALSE(ui_number_field_int(&f.w, &f.c, &number, f.args));
  });
  EXPECT_EQ(f.block(FIELD), nullptr);
}

TEST(UiTextField, MirroredTextSwapsTheArrowKeys) {
  Field f;
  NEED_FONT(f);
  f.args.mirrored[0] = true;
  f.focus_with("abc", 1);
  f.press(Key::left);
  f.step();
  // Left without mirroring would give 0.
  EXPECT_EQ(f.c.state.selection[0], 2);
}

TEST(UiTextField, CompositionIsShownAtTheCaretAndKeysWait) {
  Field f;
  NEED_FONT(f);
  f.focus_with("ac", 1);
  f.w.input.composition_active = true;
  std::memcpy(f.w.input.composition, "xy", 2);
  // The buffer gets no terminator, so the length alone says how much of it is valid.
  f.w.input.composition_length = 2;
  f.press(Key::backspace);
  f.step();
  // The result's text is what is displayed, with "xy" spliced in at caret 1; the range 1 to 3
  // marks it, end excluded. The stored text stays "ac".
  EXPECT_STREQ(f.last.text, "axyc");
  EXPECT_EQ(f.last.composition_lo, 1);
  EXPECT_EQ(f.last.composition_hi, 3);
  EXPECT_EQ(f.text(), "ac");  // the edit waits for the composition to end
  f.w.input.composition_active = false;
  f.type("b");
  f.step();
  // The "a" is still there, so the Backspace pressed during the composition was dropped and not
  // replayed afterwards.
  EXPECT_EQ(f.text(), "abc");
}

TEST(UiTextField, SelectionIsDrawnWhileFocused) {
  Field f;
  NEED_FONT(f);
  f.focus_with("select me", 0);
  f.press(Key::end, false, true);
  f.step();
  f.step();
  EXPECT_EQ(f.c.state.selection[1], 0);
  int selections = 0;
  for (const UI_Command* c : ui_test_commands(f.h.ui, ui_window_find(&f.h.ui, f.WINDOW))) {
    // Recognises the selection by its exact colour, so a change to that colour in the field must
    // be made here too. Text on one line gives one rectangle.
    if (c->variant.tag == UI_Command_Tag::rect && ((const UI_Command_Rect*)c)->color == 0x3A6DAA64u) selections++;
  }
  EXPECT_EQ(selections, 1);
}

TEST(UiTextField, ReachedByTabSelectsAllAndDisabledTakesNothing) {
  Field f;
  NEED_FONT(f);
  UI_Tab_Navigation_Context tab = {};
  f.args.tab_navigation = &tab;
  ui_text_edit_set_text(&f.c, "tabbed", 6);
  f.step();
  tab.running_tab_index = 0;
  tab.is_in_tab_navigation_mode = true;
  tab.current_tab_index = 0;
  f.press(Key::tab);
  f.step();
  EXPECT_TRUE(f.last.focused);
  EXPECT_EQ(f.c.state.selection[0], 6);
  EXPECT_EQ(f.c.state.selection[1], 0);

  Field g;
  // Disabled wins over the request for focus, and the typed letter is discarded.
  g.args.flags = ui_field_disabled | ui_field_focus_now;
  g.type("x");
  g.step();
  EXPECT_FALSE(g.last.focused);
  EXPECT_EQ(g.text(), "");
}

// Enter commits a field reached by Tab and lets it go: the frames after it
// neither take the keys nor hand them to the field.
TEST(UiTextField, EnterReleasesAFieldReachedByTab) {
  Field f;
  NEED_FONT(f);
  UI_Tab_Navigation_Context tab = {};
  f.args.tab_navigation = &tab;
  auto step = [&] {
    // Both resets belong to every frame: the tab index starts again from 0, and a taken flag seen
    // after the step must come from the field in that very frame.
    tab.running_tab_index = 0;
    f.w.input.text_keys_taken = false;  // as each frame of the application starts
    f.step();
  };
  ui_text_edit_set_text(&f.c, "10", 2);
  step();
  tab.is_in_tab_navigation_mode = true;
  tab.current_tab_index = 0;
  f.press(Key::tab);
  step();
  ASSERT_TRUE(f.last.focused);
  // Arriving by Tab selected "10", so typing replaces it instead of appending.
  f.type("25");
  step();
  f.press(Key::enter);
  step();
  EXPECT_TRUE(f.last.committed);
  EXPECT_FALSE(f.last.focused);
  EXPECT_EQ(f.text(), "25");
  // Nothing in the test takes the tab context out of navigation mode, so a field that took focus
  // back from it would swallow the "x" in one of these frames.
  for (int i = 0; i < 2; i++) {
    f.type("x");
    step();
    EXPECT_FALSE(f.last.focused) << i;
    EXPECT_FALSE(f.w.input.text_keys_taken) << i;
    EXPECT_EQ(f.text(), "25") << i;
  }
}

TEST(UiTextField, FloatFieldsTakeADotAndKeepTheValueOnBadText) {
  struct Case {
    const char* typed;
    float after;
  };
  // A lone dot, a lone minus and two dots do not parse as a number and leave 1.25; "99" parses and
  // is clamped to the maximum of 10.
  const Case cases[] = {{"2.5", 2.5f}, {".", 1.25f}, {"-", 1.25f}, {"1.2.3", 1.25f}, {"-0.5", -0.5f}, {"99", 10}};
  for (const Case& k : cases) {
    Field f;
    NEED_FONT(f);
    f.args.min = -10;
    f.args.max = 10;
    f.args.drag_format = "%.2f";
    f.args.unit = "dB";
    float value = 1.25f;
    auto build = [&] { ui_number_field_f32(&f.w, &f.c, &value, f.args); };
    f.frame(build);
    // The format gives the two decimals; the unit is not part of the editable text.
    EXPECT_EQ(f.text(), "1.25");
    f.args.flags = ui_field_focus_now;
    f.frame(build);
    f.args.flags = 0;
    f.type(k.typed);
    f.frame(build);
    f.press(Key::enter);
    f.frame(build);
    EXPECT_FLOAT_EQ(value, k.after) << k.typed;
  }
}

TEST(UiTextField, AMultiLineBoxKeepsTheCaretLineInView) {
  Field f;
  NEED_FONT(f);
  f.args.flags = ui_field_multi_line;
  f.args.style = ui_field_style_multi_line;
  f.args.height = 60;
  std::string text;
  for (int i = 0; i < 12; i++) text += "line\n";
  text += "last";
  // Thirteen lines do not fit in a height of 60, so with the caret at the end the box has to
  // scroll.
  f.focus_with(text.c_str(), (int64_t)text.size());
  f.step();
  EXPECT_GT(f.c.scroll_y, 0);
  UI_Block* field = f.block(FIELD);
  UI_Block* caret = f.block(ui_text_edit_caret_id(FIELD));
  ASSERT_TRUE(field && caret);
  EXPECT_GE(caret->final_position[1], field->final_position[1]);
  // Together with the check above, the whole height of the caret must lie inside the field, not
  // just its top.
  EXPECT_LE(caret->final_position[1] + caret->final_size[1], field->final_position[1] + field->final_size[1]);
  f.press(Key::home, true);
  f.step();
  f.step();
  EXPECT_EQ(f.c.scroll_y, 0);
}

/*
 * Checks how one frame's batch of platform events becomes input state, and how widgets, key chords
 * and the application stage read that state. Small builders make single events; Fixture keeps one
 * UI_Input and two windows and gives each batch to digest_input, so state carries over from frame
 * to frame, as the held, repeat and release cases need. App_Fixture runs digest_platform_input
 * instead, with callbacks that write a line per call into Fake_Services, and the tests compare
 * that list, order included. Many tests end with an empty frame to see what expires and what
 * stays.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/hash/hash.h"
#include "lib/ui/widgets/widgets.h"
#include "src/dynamic/input.h"
#include "tests/log_capture.h"
#include "tests/test_files.h"

namespace {

const Logger QUIET{-1, 0, 0, ""};

// Made-up values that belong to no real window. They differ from each other and from nullptr,
// which stands for no hovered window.
Window_Handle const WIN_A = (Window_Handle)0x1000;
Window_Handle const WIN_B = (Window_Handle)0x2000;

// The default window is A, which the fixture also makes the hovered and the current one, so events
// built without a window come from under the mouse.
Platform_Event ev(Message_Tag tag, Window_Handle window = WIN_A) {
  Platform_Event e{};
  e.window = window;
  e.message.tag = tag;
  return e;
}
Platform_Event press(Key key, bool double_click = false) {
  Platform_Event e = ev(Message_Key_Pressed);
  e.message.key_pressed = {key, double_click};
  return e;
}
Platform_Event release(Key key) {
  Platform_Event e = ev(Message_Key_Released);
  e.message.key_released = {key};
  return e;
}
// The arguments give the client position first, while the message holds the screen position first.
// Swapping the two would still compile.
Platform_Event move(Window_Handle window, int32_t cx, int32_t cy, int32_t sx = 0, int32_t sy = 0,
                    float dx = 0, float dy = 0) {
  Platform_Event e = ev(Message_Mouse_Move, window);
  e.message.mouse_move = {{sx, sy}, {cx, cy}, {dx, dy}};
  return e;
}
// The order differs here too: the message takes delta, lines, precise, while the arguments put
// precise before lines.
Platform_Event scroll(Message_Tag axis, float delta, bool precise, float lines = 0,
                      Window_Handle window = WIN_A) {
  Platform_Event e = ev(axis, window);
  e.message.scroll = {delta, lines, precise};
  return e;
}
Platform_Event misc(Misc_Event what, Window_Handle window = WIN_A) {
  Platform_Event e = ev(Message_Misc, window);
  e.message.misc.event = what;
  return e;
}

// Window A is 800 by 600 at screen x 0 with scale 1; B is 400 by 300 at x 1000 with scale 2. The
// mouse starts over A, so scroll events from A count without a move before them.
struct Fixture {
  std::unique_ptr<UI_Input> input = std::make_unique<UI_Input>();
  Input_Window_Set windows{};
  Fixture() {
    window(0, WIN_A, 11, 800, 600, 0, 1);
    window(1, WIN_B, 22, 400, 300, 1000, 2);
    windows.count = 2;
    windows.current = 0;
    input->mouse_window = WIN_A;
  }
  // The screen y is not set and stays 0 from the value-initialised set; the bounds in the editor
  // drag test build on that.
  void window(int i, Window_Handle handle, uint64_t id, float w, float h, float x, float scale) {
    Input_Window* win = &windows.windows[i];
    win->platform_handle = handle;
    win->id = id;
    win->size[0] = w, win->size[1] = h;
    win->screen_position[0] = x;
    win->backing_factor = scale;
    win->visible_previous_frame = true;
  }
  // Each call is the next frame on the same input. An empty list is a frame without events, which
  // is how the tests let one-frame states run out. Both scroll inversions are off here, so the
  // inversion test calls digest_input itself.
  void frame(std::vector<Platform_Event> events, const Logger* logger = &QUIET) {
    digest_input(input.get(), events.data(), (int64_t)events.size(), false, false, &windows,
                 logger);
  }
  uint8_t state(Key key) const { return input->keys[(int)key].state; }
  uint8_t releases(Key key) const { return input->keys[(int)key].releases; }
};

// P marks the frame a key goes down, R the frame it comes up, and D stays while it is held. RP
// beside P and D means the key came up again in the frame it went down: that frame still shows the
// press, and R follows in the next.
constexpr uint8_t P = KEY_STATE_PRESSED, R = KEY_STATE_RELEASED, D = KEY_STATE_DOWN,
                  RP = KEY_STATE_RELEASE_PENDING, REP = KEY_STATE_REPEAT;

// Each case: the events of consecutive frames ('p' press, 'r' release of the
// key) and the state and release count after each frame.
struct Key_Case {
  const char* name;
  Key key;
  std::vector<const char*> frames;
  std::vector<uint8_t> states;
  std::vector<uint8_t> release_counts;
};

TEST(DigestInput, KeyStateMachine) {
  // The count is not a copy of the R bit: the delayed release after "pr" shows R with a count of
  // 0, while "rr" on a held mouse button shows R with a count of 2. An up without a down is
  // dropped for a keyboard key but reported for mouse and wheel keys.
  const Key_Case cases[] = {
      {"down and up in one frame", Key::A, {"pr", ""}, {P | D | RP, R}, {0, 0}},
      {"down, up, down in one frame", Key::A, {"prp", ""}, {P | D, D}, {0, 0}},
      {"held over frames", Key::A, {"p", "", "r", ""}, {P | D, D, R, 0}, {0, 0, 1, 0}},
      {"auto-repeat", Key::A, {"p", "p", ""}, {P | D, P | D | REP, D}, {0, 0, 0}},
      {"keyboard up without down", Key::A, {"r"}, {0}, {0}},
      {"mouse up without down", Key::mouse_l, {"r"}, {R}, {1}},
      {"wheel key up without down", Key::mouse_scroll_up, {"r"}, {R}, {1}},
      {"mouse button twice up", Key::mouse_x1, {"p", "rr"}, {P | D, R}, {0, 2}},
  };
  for (const Key_Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // The three lists run in step, so a case needs one state and one count for each frame string.
    for (size_t i = 0; i < c.frames.size(); i++) {
      std::vector<Platform_Event> events;
      for (const char* s = c.frames[i]; *s; s++) {
        events.push_back(*s == 'p' ? press(c.key) : release(c.key));
      }
      f.frame(events);
      EXPECT_EQ(f.state(c.key), c.states[i]) << "frame " << i;
      EXPECT_EQ(f.releases(c.key), c.release_counts[i]) << "frame " << i;
    }
  }
}

// Digestion may change only its own bits of a key's state. The high bits 0xe0 set beforehand stay
// through the press, stand beside R after the delayed release, and are alone again one frame
// later.
TEST(DigestInput, ToolkitBitsSurviveDigestion) {
  Fixture f;
  f.input->keys[(int)Key::B].state = 0xe0;
  f.frame({press(Key::B), release(Key::B)});
  f.frame({});
  EXPECT_EQ(f.state(Key::B), 0xe0 | R);
  f.frame({});
  EXPECT_EQ(f.state(Key::B), 0xe0);
}

// KEY_COUNT is the first index past the key array, and the others lie further out on both sides.
// The loop also shows that no such event landed on a valid key.
TEST(DigestInput, OutOfRangeKeysAreIgnored) {
  Fixture f;
  f.frame({press((Key)KEY_COUNT), release((Key)-3), press((Key)30000)});
  for (int k = 0; k < KEY_COUNT; k++) EXPECT_EQ(f.input->keys[k].state, 0) << k;
}

// The virtual keys ctrl_or_cmd, alt_or_option and shift take their press and release from the left
// or the right physical key, without an event of their own.
TEST(DigestInput, VirtualModifiersFollowPhysicalKeysAndSystemFlags) {
  struct Case {
    Key physical;
    Key modifier;
  };
  for (Case c : {Case{Key::l_ctrl, Key::ctrl_or_cmd}, Case{Key::r_ctrl, Key::ctrl_or_cmd},
                 Case{Key::l_alt, Key::alt_or_option}, Case{Key::r_alt, Key::alt_or_option},
                 Case{Key::l_shift, Key::shift}, Case{Key::r_shift, Key::shift}}) {
    SCOPED_TRACE(key_name(c.physical));
    Fixture f;
    f.frame({press(c.physical)});
    EXPECT_EQ(f.state(c.modifier), P | D);
    f.frame({press(c.physical)});  // auto-repeat of the physical key
    // The physical key repeats here, but its modifier shows a plain D, with neither P nor REP, so
    // a repeat does not look like a new press of the modifier.
    EXPECT_EQ(f.state(c.modifier), D);
    f.frame({release(c.physical)});
    EXPECT_EQ(f.state(c.modifier), R);
    EXPECT_EQ(f.releases(c.modifier), 1);
  }
  // The system's own report of a held modifier.
  Fixture f;
  f.frame({press(Key::ctrl_or_cmd)});
  // A modifier the system reports itself is also noted in modifier_held, apart from the key state,
  // so a release has to end both.
  EXPECT_TRUE(f.input->modifier_held[(int)Key::ctrl_or_cmd]);
  EXPECT_EQ(f.state(Key::ctrl_or_cmd), P | D);
  f.frame({release(Key::ctrl_or_cmd)});
  EXPECT_EQ(f.state(Key::ctrl_or_cmd), R);
  // The Super keys are not Ctrl here.
  f.frame({press(Key::l_win)});
  // Exactly 0, which also shows that the R of the frame before has run out.
  EXPECT_EQ(f.state(Key::ctrl_or_cmd), 0);
}

// The widgets see the modifiers the physical keys hold, also when a whole
// chord goes down and up within one frame.
TEST(DigestInput, WidgetInputHoldsTheModifiersOfTheFramesChord) {
  struct Case {
    const char* name;
    std::vector<Platform_Event> events;
    Key key;
    bool ctrl, shift, alt;
  };
  const Case cases[] = {
      {"ctrl held", {press(Key::l_ctrl), press(Key::left)}, Key::left, true, false, false},
      {"ctrl+left in one frame",
       {press(Key::l_ctrl), press(Key::left), release(Key::left), release(Key::l_ctrl)}, Key::left, true, false,
       false},
      {"ctrl+shift+k in one frame",
       {press(Key::l_ctrl), press(Key::r_shift), press(Key::K), release(Key::K), release(Key::r_shift),
        release(Key::l_ctrl)},
       Key::K, true, true, false},
      {"alt held", {press(Key::r_alt), press(Key::left)}, Key::left, false, false, true},
      // a script plays the logical modifiers, not the physical keys
      {"logical ctrl+z in one frame",
       {press(Key::ctrl_or_cmd), press(Key::Z), release(Key::Z), release(Key::ctrl_or_cmd)}, Key::Z, true, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.frame(c.events);
    auto in = std::make_unique<UI_Widget_Input>();
    // Filled after the whole batch is digested, when the one-frame chords are already up again.
    // The fill must still report their modifiers, or a widget would see a plain K instead of
    // Ctrl+Shift+K.
    input_widget_fill(f.input.get(), in.get());
    EXPECT_EQ(in->ctrl, c.ctrl);
    EXPECT_EQ(in->shift, c.shift);
    EXPECT_EQ(in->alt, c.alt);
    // The press shows even where the key's release came in the same batch.
    EXPECT_TRUE(in->keys[(int)c.key] & ui_key_pressed);
  }
  // Held over frames and let go in the frame the chord's key went down: the
  // chord has it, the next frame not.
  {
    Fixture f;
    f.frame({press(Key::l_ctrl), press(Key::l_shift)});
    f.frame({press(Key::K), release(Key::K), release(Key::l_shift), release(Key::l_ctrl)});
    auto in = std::make_unique<UI_Widget_Input>();
    input_widget_fill(f.input.get(), in.get());
    EXPECT_TRUE(in->ctrl);
    EXPECT_TRUE(in->shift);
    EXPECT_TRUE(in->keys[(int)Key::K] & ui_key_pressed);
    // The mask must agree with the ctrl and shift fields, as both answer for the same frame.
    EXPECT_EQ(input_modifiers_held(f.input.get()), KEY_MODIFIER_CTRL | KEY_MODIFIER_SHIFT);
    f.frame({});
    input_widget_fill(f.input.get(), in.get());
    EXPECT_FALSE(in->ctrl);
    EXPECT_FALSE(in->shift);
    // Ctrl came up a frame earlier, but the press of K in that frame held its release back, so R
    // shows only now.
    EXPECT_EQ(f.state(Key::l_ctrl), R);
    // let go with no other key: at once
    f.frame({press(Key::l_ctrl)});
    f.frame({release(Key::l_ctrl)});
    // No other key went down in this frame, so the release is not held back.
    EXPECT_EQ(f.state(Key::l_ctrl), R);
    EXPECT_EQ(input_modifiers_held(f.input.get()), 0);
  }
  // Ctrl held over frames, then the wheel and its release in one frame: the
  // wheel's frame still has ctrl, the next not. Without the wheel the
  // release counts at once.
  {
    Fixture f;
    f.frame({press(Key::l_ctrl)});
    // The wheel turns before Ctrl comes up in the batch, so the frame counts as Ctrl plus wheel.
    f.frame({scroll(Message_Mouse_Scroll_Y, 1, false, 1), release(Key::l_ctrl)});
    auto in = std::make_unique<UI_Widget_Input>();
    input_widget_fill(f.input.get(), in.get());
    EXPECT_TRUE(in->ctrl);
    EXPECT_EQ(in->wheel_lines[1], 1);
    f.frame({});
    input_widget_fill(f.input.get(), in.get());
    EXPECT_FALSE(in->ctrl);
    f.frame({press(Key::l_ctrl)});
    // The same two events the other way round: their order within the batch decides, not just that
    // both fall in one frame.
    f.frame({release(Key::l_ctrl), scroll(Message_Mouse_Scroll_Y, 1, false, 1)});
    input_widget_fill(f.input.get(), in.get());
    EXPECT_FALSE(in->ctrl) << "let go before the wheel turned";
  }
  // Let go in the frame the chord went down: gone in the next.
  for (Key ctrl : {Key::l_ctrl, Key::ctrl_or_cmd}) {
    Fixture f;
    // Run for the physical key and for the logical modifier a script plays, since a release held
    // back for the chord must end after one frame for both.
    f.frame({press(ctrl), press(Key::left), release(Key::left), release(ctrl)});
    f.frame({});
    auto in = std::make_unique<UI_Widget_Input>();
    input_widget_fill(f.input.get(), in.get());
    EXPECT_FALSE(in->ctrl);
    EXPECT_FALSE(in->keys[(int)Key::left] & ui_key_pressed);
    EXPECT_EQ(input_modifiers_held(f.input.get()), 0);
  }
}

// Key ups after the focus is gone may not reach this program, so held keys are released at once.
// Left, right and middle mouse buttons stay down, while mouse_x1 is released like a keyboard key.
// ctrl_or_cmd was not pressed itself; it follows l_ctrl.
TEST(DigestInput, KillFocusReleasesAllButTheThreeMouseButtons) {
  Fixture f;
  f.frame({press(Key::A), press(Key::mouse_l), press(Key::mouse_r), press(Key::mouse_m),
           press(Key::mouse_x1), press(Key::l_ctrl), press(Key::shift)});
  f.frame({ev(Message_Kill_Focus)});
  for (Key k : {Key::A, Key::mouse_x1, Key::l_ctrl, Key::ctrl_or_cmd, Key::shift}) {
    EXPECT_EQ(f.state(k), R) << key_name(k);
  }
  for (Key k : {Key::mouse_l, Key::mouse_r, Key::mouse_m}) EXPECT_EQ(f.state(k), D);
  // Shift was reported as a system modifier, so its held flag must go too, or it would stay set
  // with no release to clear it.
  EXPECT_FALSE(f.input->modifier_held[(int)Key::shift]);
}

TEST(DigestInput, TrackpadAxisLock) {
  Fixture f;
  // Both axes go into one batch, because the lock compares the x and y of the same frame.
  auto frame_xy = [&](float x, float y, bool precise = true) {
    f.frame({scroll(Message_Mouse_Scroll_X, x, precise), scroll(Message_Mouse_Scroll_Y, y, precise)});
  };
  struct Step {
    float x, y;
    bool precise;
    float want_x, want_y;
    uint8_t lock;
  };
  // Lock 0 is none, 1 horizontal, 2 vertical. The first two steps add up to 0.6 + 0.4 = 1.0, and x
  // leads, so the lock is 1 and the 0.9 of y in the third step is dropped. After three idle frames
  // the sums start afresh: 0.2 + 0.2 does not lock, the next step brings the sum to 1.4, and the
  // tie goes to vertical.
  const Step steps[] = {
      {0.3f, 0.2f, true, 0.3f, 0, 0},  // no lock yet: the smaller axis is dropped
      {0.3f, 0.2f, true, 0.3f, 0, 1},  // 1.0 accumulated: locks horizontal at once
      {0.1f, 0.9f, true, 0.1f, 0, 1},
      {0, 0, false, 0, 0, 1},          // idle 1
      {0.5f, 0.5f, false, 0.5f, 0.5f, 1},  // a wheel is never locked, counts as idle 2
      {0, 0, true, 0, 0, 0},               // idle 3: the lock is gone
      {0.2f, 0.2f, true, 0, 0.2f, 0},      // a tie keeps vertical
      {0.5f, 0.5f, true, 0, 0.5f, 2},      // exactly diagonal locks vertical
  };
  float total[2] = {0, 0};
  for (size_t i = 0; i < std::size(steps); i++) {
    const Step& s = steps[i];
    frame_xy(s.x, s.y, s.precise);
    // The totals take in the raw deltas, also the part the lock drops, so they drift apart from
    // the sum of scroll.
    total[0] += s.x, total[1] += s.y;
    EXPECT_FLOAT_EQ(f.input->scroll[0], s.want_x) << i;
    EXPECT_FLOAT_EQ(f.input->scroll[1], s.want_y) << i;
    EXPECT_EQ(f.input->scroll_lock, s.lock) << i;
    EXPECT_FLOAT_EQ(f.input->scroll_total[0], total[0]) << i;
    EXPECT_FLOAT_EQ(f.input->scroll_total[1], total[1]) << i;
  }
}

TEST(DigestInput, ScrollOnlyFromTheHoveredWindowAndInverted) {
  Fixture f;
  std::vector<Platform_Event> events = {
      scroll(Message_Mouse_Scroll_Y, 2, false, 1),
      scroll(Message_Mouse_Scroll_Y, 5, false, 1, WIN_B),
      scroll(Message_Mouse_Scroll_X, 3, false, 2)};
  digest_input(f.input.get(), events.data(), 3, true, false, &f.windows, &QUIET);
  EXPECT_FLOAT_EQ(f.input->scroll[0], -3);
  EXPECT_FLOAT_EQ(f.input->scroll_lines[0], -2);
  EXPECT_FLOAT_EQ(f.input->scroll[1], 2);
  EXPECT_FLOAT_EQ(f.input->scroll_lines[1], 1);
  EXPECT_TRUE(f.input->invert_scroll_x);
  EXPECT_FALSE(f.input->scroll_precise);
}

// A frame keeps all the text the event ring can bring it, in order, however
// slow the frame; only more than that (a script's input merged in) is
// dropped, a line each.
TEST(DigestInput, AFramesTextIsKeptInOrderUpToAFullRing) {
  Fixture f;
  Captured_Log log;
  std::vector<Platform_Event> events;
  // Two characters more than a full ring, hence the two log lines expected below.
  for (uint32_t i = 0; i < EVENT_RING_SIZE + 2; i++) {
    Platform_Event e = ev(Message_Text_Input);
    // Each character has its own code, so a lost or swapped one shows up at its index.
    e.message.text_input.chr = 0x100 + i;
    events.push_back(e);
  }
  f.frame(events, &log.logger);
  // An assert, because the loop below reads that many entries.
  ASSERT_EQ(f.input->text_input_count, EVENT_RING_SIZE);
  for (int64_t i = 0; i < EVENT_RING_SIZE; i++) ASSERT_EQ(f.input->text_input[i], 0x100 + (uint32_t)i) << i;
  EXPECT_EQ(log.text(), "[ERROR] --- [core] Text input overflowed!\n[ERROR] --- [core] Text input overflowed!\n");
  UI_Widget_Input w{};
  input_widget_fill(f.input.get(), &w);
  ASSERT_EQ(w.rune_count, EVENT_RING_SIZE) << "the widgets see all of it";
  EXPECT_EQ(w.runes[EVENT_RING_SIZE - 1], 0x100 + (uint32_t)EVENT_RING_SIZE - 1);
  f.frame({});
  EXPECT_EQ(f.input->text_input_count, 0);
}

// The length is limited to 0..256 first and the caret then to 0..length. So 300 and 500 give 256
// and 256, and -5 and 2 give 0 and 0: the caret of 2 is cut by the corrected length, not by the
// one that came in.
TEST(DigestInput, CompositionIsClampedAndKept) {
  struct Case {
    int32_t length, caret;
    int64_t want_length, want_caret;
  };
  for (Case c : {Case{5, 3, 5, 3}, Case{300, 500, 256, 256}, Case{-5, 2, 0, 0},
                 Case{4, -1, 4, 0}, Case{4, 9, 4, 4}}) {
    Fixture f;
    Platform_Event e = ev(Message_Text_Composition);
    std::memset(e.message.composition.text, 'x', sizeof e.message.composition.text);
    e.message.composition.length = c.length;
    e.message.composition.caret = c.caret;
    e.message.composition.active = true;
    f.frame({e});
    EXPECT_EQ(f.input->composition_length, c.want_length) << c.length;
    EXPECT_EQ(f.input->composition_caret, c.want_caret) << c.caret;
    // Unlike typed text, which is gone in the next frame, a composition stays through a frame
    // without events.
    f.frame({});
    EXPECT_TRUE(f.input->composition_active);
    EXPECT_EQ(f.input->composition_length, c.want_length);
  }
}

TEST(DigestInput, HoveredWindowIsTheEarliestInBoundsMove) {
  Fixture f;
  // Clears the fixture's starting window, so the moves alone decide.
  f.input->mouse_window = nullptr;
  // The first move names B but lies at x 500, past its width of 400, so it does not count. The
  // second is in bounds and wins, though the mouse goes on to A in the same batch.
  f.frame({move(WIN_B, 500, 10),   // outside B (400 wide)
           move(WIN_B, 10, 10), move(WIN_A, 20, 20)});
  EXPECT_EQ(f.input->mouse_window, WIN_B);
  f.frame({move(WIN_A, -1, 5)});  // out of bounds: kept
  EXPECT_EQ(f.input->mouse_window, WIN_B);
  f.frame({move((Window_Handle)0x999, 5, 5)});  // unknown window: kept
  EXPECT_EQ(f.input->mouse_window, WIN_B);
  f.frame({misc(Misc_Event::mouse_leave, WIN_A)});  // another window leaves: kept
  EXPECT_EQ(f.input->mouse_window, WIN_B);
  f.frame({misc(Misc_Event::mouse_leave, WIN_B)});
  EXPECT_EQ(f.input->mouse_window, nullptr);
  f.frame({move(nullptr, 5, 5)});  // the current window (A) decides, the handle is taken
  EXPECT_EQ(f.input->mouse_window, nullptr);
  f.frame({misc(Misc_Event::window_revealed, WIN_B), press(Key::mouse_l, true)});
  EXPECT_EQ(f.input->revealed_window, WIN_B);
  EXPECT_TRUE(f.input->double_click);
  // The revealed window and the double click last one frame, while the hovered window stays until
  // something changes it.
  f.frame({});
  EXPECT_EQ(f.input->revealed_window, nullptr);
  EXPECT_FALSE(f.input->double_click);
}

// Positions come from the last of the nine moves: screen x 110 + 8 = 118. The pixel delta is the
// screen distance times B's scale, (118 - 100) * 2 = 36 and (97 - 100) * 2 = -6. The float deltas
// are summed without the scale: 9 * 1.5 = 13.5 and 9 * -1 = -9.
TEST(DigestInput, MouseMotionPositionsAndMovedWindows) {
  Fixture f;
  f.input->mouse_window = WIN_B;  // backing scale 2
  f.input->mouse_pos[0] = 100, f.input->mouse_pos[1] = 100;
  std::vector<Platform_Event> events;
  for (int i = 0; i < 9; i++) events.push_back(move(WIN_B, 10 + i, 20, 110 + i, 97, 1.5f, -1));
  f.frame(events);
  EXPECT_EQ(f.input->mouse_pos[0], 118);
  EXPECT_EQ(f.input->mouse_pos_previous[0], 100);
  EXPECT_EQ(f.input->mouse_delta_px[0], 36);
  EXPECT_EQ(f.input->mouse_delta_px[1], -6);
  EXPECT_FLOAT_EQ(f.input->mouse_delta[0], 13.5f);
  EXPECT_FLOAT_EQ(f.input->mouse_delta[1], -9);
  // Nine moves leave eight entries, so the list is full at 8. The ninth move still counts for the
  // positions, as client x 10 + 8 = 18 shows.
  EXPECT_EQ(f.input->moved_window_count, 8);
  EXPECT_FLOAT_EQ(f.windows.windows[1].mouse_client[0], 18);
  f.frame({});
  EXPECT_EQ(f.input->moved_window_count, 0);
  EXPECT_EQ(f.input->mouse_delta_px[0], 0);
}

TEST(KeyChord, ExactModifiersAndRepeat) {
  Key_Chord ctrl_shift_s = key_chord_make(KEY_MODIFIER_CTRL | KEY_MODIFIER_SHIFT, Key::S);
  struct Case {
    const char* name;
    std::vector<Platform_Event> first, second;  // two frames; the second is tested
    Key_Chord chord;
    bool no_repeat;
    bool fires;
  };
  // The modifiers must match exactly: one too many stops the chord as surely as one too few. The
  // key needs a press in the tested frame, so a chord that is merely held does not fire. A repeat
  // counts as a press unless no_repeat is set, and Key::unknown does not fire even when it is
  // pressed.
  const Case cases[] = {
      {"exact", {}, {press(Key::l_ctrl), press(Key::l_shift), press(Key::S)}, ctrl_shift_s, false, true},
      {"extra alt", {}, {press(Key::l_ctrl), press(Key::l_shift), press(Key::l_alt), press(Key::S)},
       ctrl_shift_s, false, false},
      {"missing shift", {}, {press(Key::l_ctrl), press(Key::S)}, ctrl_shift_s, false, false},
      {"held, not pressed", {press(Key::l_ctrl), press(Key::l_shift), press(Key::S)},
       {}, ctrl_shift_s, false, false},
      {"repeat", {press(Key::space)}, {press(Key::space)}, key_chord_make(0, Key::space), false, true},
      {"repeat, no_repeat", {press(Key::space)}, {press(Key::space)}, key_chord_make(0, Key::space),
       true, false},
      {"first press, no_repeat", {}, {press(Key::space)}, key_chord_make(0, Key::space), true, true},
      {"unknown key", {}, {press(Key::unknown)}, key_chord_make(0, Key::unknown), false, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.frame(c.first);
    f.frame(c.second);
    EXPECT_EQ(key_chord_triggered(f.input.get(), c.chord, c.no_repeat), c.fires) << c.name;
  }
}

// ---------------------------------------------------------------------------
// The application stage

struct Fake_Services {
  // Holds the calls in order. Callbacks that merely answer a question, such as asset_present or
  // monitor_drop_target, add no line, so the expected lists show effects alone.
  std::vector<std::string> calls;
  bool media_drag = false, monitor_target = false;
  // Hashes that asset_present answers yes to. The tests fill it; asset_load does not, so a path
  // loaded during a frame still counts as absent.
  std::vector<uint64_t> present;
  // Hashes already in the media list. media_add appends to it, so the same path is added once.
  std::vector<uint64_t> listed;
  std::string autosave_dir = "/auto/";
  Editor_Drag_View drag{};
  int32_t global[2] = {0, 0};

  static Fake_Services* self(void* d) { return (Fake_Services*)d; }
  // At most 16 digits and the terminator, which fits the buffer. There is no padding, and h() goes
  // through the same function, so both sides of a comparison agree.
  static std::string hex(uint64_t h) {
    char b[24];
    snprintf(b, sizeof b, "%llx", (unsigned long long)h);
    return b;
  }
  // The lambdas capture nothing and reach this object through the data pointer, so it must stay in
  // place and outlive the table.
  Input_Services table() {
    Input_Services s{};
    s.data = this;
    s.project_load = [](void* d, const std::string& p, bool a) {
      self(d)->calls.push_back("project_load " + p + (a ? " autosave" : ""));
    };
    s.media_import_scan_request = [](void* d, std::span<const std::string> paths, int32_t bin) {
      std::string c = "import_scan bin=" + std::to_string(bin);
      for (const std::string& p : paths) c += " " + p;
      self(d)->calls.push_back(c);
    };
    s.import_scan_provisional_add = [](void* d, uint64_t h) {
      self(d)->calls.push_back("provisional " + hex(h));
    };
    s.media_schedule_remove = [](void* d, uint64_t h) {
      self(d)->calls.push_back("schedule_remove " + hex(h));
    };
    s.path_is_in_autosave_dir = [](void* d, const std::string& p) {
      return p.starts_with(self(d)->autosave_dir);
    };
    s.asset_load = [](void* d, const std::string& p, bool explicit_import) {
      self(d)->calls.push_back("asset_load " + p + (explicit_import ? " explicit" : ""));
    };
    s.push_action = [](void* d, Action_Type t, const std::string& p) {
      self(d)->calls.push_back(std::string("push_action ") + action_type_name(t) + " " + p);
    };
    s.refresh_media_display_paths = [](void* d) { self(d)->calls.push_back("refresh"); };
    s.window_closed = [](void* d, uint64_t id) {
      self(d)->calls.push_back("window_closed " + std::to_string(id));
    };
    s.media_drag_active = [](void* d) { return self(d)->media_drag; };
    s.monitor_drop_target = [](void* d) { return self(d)->monitor_target; };
    s.media_drag_clear = [](void* d) { self(d)->calls.push_back("media_drag_clear"); };
    s.asset_present = [](void* d, uint64_t h, bool) {
      for (uint64_t p : self(d)->present) if (p == h) return true;
      return false;
    };
    // An already listed hash returns false and leaves no line. The caller sees from the result
    // whether the item is new.
    s.media_add = [](void* d, const std::string& p, uint64_t h, int32_t bin) {
      for (uint64_t l : self(d)->listed) if (l == h) return false;
      self(d)->listed.push_back(h);
      self(d)->calls.push_back("media_add " + p + " bin=" + std::to_string(bin));
      return true;
    };
    s.media_gpu_data_changed = [](void* d, uint64_t h) {
      self(d)->calls.push_back("gpu_changed " + hex(h));
    };
    s.media_drag_append = [](void* d, uint64_t h, uint8_t kind) {
      self(d)->calls.push_back("media_drag_append " + hex(h) + " kind=" + std::to_string(kind));
    };
    s.media_drag_items_ready = [](void* d) { self(d)->calls.push_back("items_ready"); };
    s.monitor_open = [](void* d, uint64_t h) { self(d)->calls.push_back("monitor_open " + hex(h)); };
    s.editor_drag = [](void* d) { return self(d)->drag; };
    s.global_mouse = [](void* d, int32_t pos[2]) {
      pos[0] = self(d)->global[0], pos[1] = self(d)->global[1];
      return true;
    };
    return s;
  }
};

// The event carries its own path list. Digestion must free it and null the pointer, which frame2
// checks after each frame.
Platform_Event paths_event(Message_Tag tag, const std::vector<std::string>& paths) {
  Platform_Event e = ev(tag);
  e.message.drop_files = path_list_make(paths);
  return e;
}

// The path is a heap copy that goes with the event; frame2 hands it to platform_event_release. A
// null path stays null, to test an action without one.
Platform_Event action_event(Action_Type type, const char* path) {
  Platform_Event e = ev(Message_Action);
  e.message.action.type = (int64_t)type;
  e.message.action.path = path ? strdup(path) : nullptr;
  return e;
}

// The form in which the recorded calls name an item: the hash of its path in hex.
std::string h(const std::string& path) { return Fake_Services::hex(hash_fnv1a64(path)); }

// Members are initialised in the order they are declared, so fake must stand before services. The
// table points at this object's own fake, so a copied App_Fixture would still call into the first
// one.
struct App_Fixture : Fixture {
  Input_App_State app;
  Fake_Services fake;
  Input_Services services = fake.table();
  // Takes the events by value and releases them after digestion, so a test can build them in place
  // and forget them. A path list is checked for null first, since digestion has to have freed it
  // by then.
  void frame2(std::vector<Platform_Event> events) {
    digest_platform_input(input.get(), events.data(), (int64_t)events.size(), false, false,
                          &windows, &app, &services, &QUIET);
    for (Platform_Event& e : events) {
      if (e.message.tag == Message_Drop_Files || e.message.tag == Message_Drag_Enter) {
        EXPECT_EQ(e.message.drop_files.paths, nullptr);  // freed by digestion
      }
      platform_event_release(&e);
    }
  }
  using Calls = std::vector<std::string>;
};

// The ending decides, in upper or lower case: .TARNO and .Xml are loaded as projects, one call
// each. The other paths go together into a single scan for bin 0, which comes after the projects
// although movie.mp4 was first in the drop.
TEST(DigestPlatformInput, DropWithoutDragIsRoutedByEnding) {
  App_Fixture f;
  f.frame2({paths_event(Message_Drop_Files,
                        {"/m/movie.mp4", "/m/Film.TARNO", "/m/cut.Xml", "/m/still.png"})});
  EXPECT_EQ(f.fake.calls, App_Fixture::Calls({"project_load /m/Film.TARNO", "project_load /m/cut.Xml",
                                              "import_scan bin=0 /m/movie.mp4 /m/still.png"}));
  f.fake.calls.clear();
  f.frame2({paths_event(Message_Drop_Files, {"/m/a.tarno"})});
  EXPECT_EQ(f.fake.calls, App_Fixture::Calls({"project_load /m/a.tarno"}));
}

TEST(DigestPlatformInput, FolderDragStartsNoDragAndItsDropIsScanned) {
  App_Fixture f;
  Temp_Folder folder;
  // The folder exists on disk, while the /m/ paths are mere names. One folder in the list is
  // enough to refuse the whole drag, and so is one project file, as the .XML below shows.
  f.frame2({paths_event(Message_Drag_Enter, {folder.path, "/m/a.mov"})});
  EXPECT_FALSE(f.app.os_drag_active);
  EXPECT_TRUE(f.app.os_drag_items.empty());
  f.frame2({paths_event(Message_Drag_Enter, {"/m/a.mov", "/m/b.XML"})});
  EXPECT_FALSE(f.app.os_drag_active);
  // With no drag under way, the drop's own paths are used, and the folder goes to the scan as it
  // is.
  f.frame2({paths_event(Message_Drop_Files, {folder.path})});
  EXPECT_EQ(f.fake.calls, App_Fixture::Calls({"import_scan bin=0 " + folder.path}));
}

TEST(DigestPlatformInput, DragEnterAndLeave) {
  App_Fixture f;
  f.frame2({paths_event(Message_Drag_Enter, {"/m/a.mov", "/m/b.wav"})});
  ASSERT_TRUE(f.app.os_drag_active);
  ASSERT_EQ(f.app.os_drag_items.size(), 2u);
  EXPECT_EQ(f.app.os_drag_items[1].path, "/m/b.wav");
  EXPECT_EQ(f.app.os_drag_items[1].hash, hash_fnv1a64("/m/b.wav"));
  // Stands for a preview loaded since the drag began. Only this item needs a removal when the drag
  // ends, so a.mov must not appear in the calls.
  f.app.os_drag_items[1].preview_loaded = true;
  f.app.os_drag_bin_target = {4, 9};
  // A new drag ends the old one first, removing its previews.
  f.frame2({paths_event(Message_Drag_Enter, {"/m/c.mov"})});
  EXPECT_EQ(f.fake.calls, App_Fixture::Calls({"schedule_remove " + h("/m/b.wav")}));
  // The bin target belongs to the old drag and has to be reset, or the new one would drop into bin
  // 4.
  EXPECT_EQ(f.app.os_drag_bin_target.bin, 0);
  ASSERT_EQ(f.app.os_drag_items.size(), 1u);
  f.frame2({ev(Message_Drag_Leave)});
  EXPECT_FALSE(f.app.os_drag_active);
  EXPECT_TRUE(f.app.os_drag_items.empty());
}

TEST(DigestPlatformInput, DropOfAcceptedDragGoesIntoTheBin) {
  App_Fixture f;
  f.frame2({paths_event(Message_Drag_Enter, {"/m/a.mov", "/m/b.wav"})});
  f.app.os_drag_items[0].preview_loaded = true;
  f.app.os_drag_bin_target = {7, 3};
  // The drop carries another path to show that the items kept since the drag entered are used.
  // a.mov has a loaded preview, so it is marked provisional after the scan is asked for, and there
  // is no schedule_remove.
  f.frame2({paths_event(Message_Drop_Files, {"/ignored"})});
  EXPECT_EQ(f.fake.calls, App_Fixture::Calls({"import_scan bin=7 /m/a.mov /m/b.wav",
                                              "provisional " + h("/m/a.mov")}));
  EXPECT_FALSE(f.app.os_drag_active);
}

TEST(DigestPlatformInput, DropOnMonitorOpensTheFirstPresentItem) {
  App_Fixture f;
  f.frame2({paths_event(Message_Drag_Enter, {"/m/new.mov", "/m/old.mov", "/m/old2.mov"})});
  // Present means loaded, listed means already in the media list. new.mov is neither and is loaded
  // first; old.mov is present but unlisted and gets added; old2.mov is both and causes no call.
  f.fake.present = {hash_fnv1a64("/m/old.mov"), hash_fnv1a64("/m/old2.mov")};
  f.fake.listed = {hash_fnv1a64("/m/old2.mov")};
  f.fake.monitor_target = true;
  f.app.os_drag_items[1].preview_loaded = true;
  f.frame2({paths_event(Message_Drop_Files, {"/m/new.mov"})});
  // The monitor opens old.mov, the first item that is present, and not new.mov, which has only
  // just been asked for. The list holds no schedule_remove for old.mov, though its preview was
  // loaded.
  EXPECT_EQ(f.fake.calls,
            App_Fixture::Calls({"asset_load /m/new.mov", "media_add /m/new.mov bin=0",
                                "gpu_changed " + h("/m/new.mov"), "media_add /m/old.mov bin=0",
                                "gpu_changed " + h("/m/old.mov"),
                                "monitor_open " + h("/m/old.mov"), "refresh"}));
  EXPECT_FALSE(f.app.os_drag_active);
}

TEST(DigestPlatformInput, DropOnMediaDragHandsOnPresentItemsWithTheirKind) {
  App_Fixture f;
  f.frame2({paths_event(Message_Drag_Enter, {"/f/Sans.TTF", "/m/a.mov"})});
  f.fake.present = {hash_fnv1a64("/f/Sans.TTF"), hash_fnv1a64("/m/a.mov")};
  f.fake.media_drag = true;
  f.app.os_drag_bin_target = {2, 1};
  // The drop event has no paths at all; the items come from the drag. The old media drag is
  // cleared before the first append, and items_ready follows the last. The ending gives the kind,
  // in either case: .TTF is 2 and .mov is 1, and the font gets no gpu_changed call.
  f.frame2({paths_event(Message_Drop_Files, {})});
  EXPECT_EQ(f.fake.calls,
            App_Fixture::Calls({"media_drag_clear", "media_add /f/Sans.TTF bin=2",
                                "media_drag_append " + h("/f/Sans.TTF") + " kind=2",
                                "media_add /m/a.mov bin=2", "gpu_changed " + h("/m/a.mov"),
                                "media_drag_append " + h("/m/a.mov") + " kind=1", "items_ready",
                                "refresh"}));
}

TEST(DigestPlatformInput, SystemActionsAndPendingPaths) {
  App_Fixture f;
  // Worked off from last to first, with the empty path skipped. The path under /auto/ is loaded as
  // an autosave, and the plain media file as an explicit import. One refresh closes the frame.
  f.app.pending_open_paths = {"/auto/x/1.tarno", "/m/b.mov", "", "/m/c.XML", "/p/d.tarno"};
  f.frame2({});
  EXPECT_EQ(f.fake.calls,
            App_Fixture::Calls({"project_load /p/d.tarno", "project_load /m/c.XML",
                                "asset_load /m/b.mov explicit",
                                "project_load /auto/x/1.tarno autosave", "refresh"}));
  EXPECT_TRUE(f.app.pending_open_paths.empty());

  f.fake.calls.clear();
  // A load_from_platform action in the same frame overrides the waiting path: last.tarno is
  // dropped from the list without being loaded.
  f.app.pending_open_paths = {"/p/last.tarno"};
  f.frame2({action_event(Action_Type::save, nullptr),
            action_event(Action_Type::load_from_platform, "/p/opened.tarno"),
            action_event((Action_Type)ACTION_TYPE_COUNT, "/x"), action_event(Action_Type::none, "")});
  // The null path of save arrives as an empty string. The type ACTION_TYPE_COUNT, one past the
  // last, and the type none push nothing.
  EXPECT_EQ(f.fake.calls, App_Fixture::Calls({"push_action save ",
                                              "push_action load_from_platform /p/opened.tarno"}));
  EXPECT_TRUE(f.app.pending_open_paths.empty());
}

// The service is told the window's id, 22, not its handle. A handle that matches no window, or a
// null one, marks nothing and makes no call.
TEST(DigestPlatformInput, ClosedWindowIsMarkedForDestruction) {
  App_Fixture f;
  f.frame2({ev(Message_Window_Closed, WIN_B), ev(Message_Window_Closed, (Window_Handle)0x77),
            ev(Message_Window_Closed, nullptr)});
  EXPECT_TRUE(f.windows.windows[1].destroy_in_this_frame);
  EXPECT_FALSE(f.windows.windows[0].destroy_in_this_frame);
  EXPECT_EQ(f.fake.calls, App_Fixture::Calls({"window_closed 22"}));
}

TEST(DigestPlatformInput, HoveredWindowDuringAnEditorDrag) {
  App_Fixture f;
  // B lies at x 1000..1200 (400 pixels at scale 2), y 0..150.
  f.fake.drag = {.in_progress = true, .floating_window = true, .excluded_ids = {11},
                 .excluded_count = 1};
  // This point lies over B. A, with id 11, is on the excluded list.
  f.fake.global[0] = 1100, f.fake.global[1] = 100;
  f.frame2({});
  EXPECT_EQ(f.input->mouse_window, WIN_B);
  EXPECT_EQ(f.input->mouse_pos[0], 1100);
  // The client position comes from the global mouse, taken from the window's origin and scaled:
  // (1100 - 1000) * 2 = 200, and (100 - 0) * 2 = 200 for y.
  EXPECT_FLOAT_EQ(f.windows.windows[1].mouse_client[0], 200);
  EXPECT_FLOAT_EQ(f.windows.windows[1].mouse_client[1], 200);

  // A window that got its own move keeps that position; an excluded window never hovers.
  f.fake.global[0] = 10, f.fake.global[1] = 10;
  f.frame2({});
  EXPECT_EQ(f.input->mouse_window, nullptr);
  f.fake.drag.excluded_count = 0;
  f.fake.drag.floating_window = false;
  // Worked out from the screen, client x would be (1150 - 1000) * 2 = 300; the 3 the event brought
  // is kept. The hover follows the move as well, though the global mouse still reads 10, 10 over
  // A.
  f.frame2({move(WIN_B, 3, 4, 1150, 20)});
  EXPECT_EQ(f.input->mouse_window, WIN_B);
  EXPECT_FLOAT_EQ(f.windows.windows[1].mouse_client[0], 3);
}

TEST(DigestPlatformInput, MissingServicesAreSkipped) {
  App_Fixture f;
  Input_Services none{};
  // A table with no callback set. The state must still move on without them: the drag ends with
  // its drop, the waiting paths are emptied and the closed window is marked.
  f.services = none;
  f.app.pending_open_paths = {"/p/a.tarno", "/m/b.mov"};
  f.frame2({paths_event(Message_Drag_Enter, {"/m/a.mov"}), ev(Message_Window_Closed, WIN_A),
            paths_event(Message_Drop_Files, {"/m/a.mov"}),
            action_event(Action_Type::load_from_platform, "/p/x.tarno")});
  EXPECT_FALSE(f.app.os_drag_active);
  EXPECT_TRUE(f.app.pending_open_paths.empty());
  EXPECT_TRUE(f.windows.windows[0].destroy_in_this_frame);
  // Here the window set and the service table are null pointers themselves. Even then digestion
  // has to free the path list, which is why the event needs no release afterwards.
  std::vector<Platform_Event> events = {paths_event(Message_Drop_Files, {"/m/c.mov"})};
  digest_platform_input(f.input.get(), events.data(), 1, false, false, nullptr, &f.app, nullptr,
                        &QUIET);
  EXPECT_EQ(events[0].message.drop_files.paths, nullptr);
}

}  // namespace

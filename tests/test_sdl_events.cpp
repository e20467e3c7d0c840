/*
 * Checks how SDL events turn into platform events. The tests push SDL_Event values through
 * sdl_translate_event with a Fixture that answers window and mouse queries from fixed functions,
 * then pop the results from the ring in Platform_State and compare their text or fields.
 * Modifiers, gathered drops and the state of a press live in the fixture between events. The table
 * test therefore takes a fresh Fixture per case, while the sequence tests keep one and depend on
 * the order of their steps.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/platform/sdl_events.h"

namespace {

// These handles are bare integers that the tests compare but do not dereference. In the records
// both print as window=1, while quit, which belongs to no window, prints window=0, so the text
// cannot tell the two windows apart.
Window_Handle const MAIN = (Window_Handle)0x10;
Window_Handle const OTHER = (Window_Handle)0x20;

// Window 1 has scale 2 and origin 100,50. A motion at 10,20 therefore expects client 10*2, 20*2 =
// 20,40 in pixels and screen 100+10, 50+20 = 110,70 in points. Ids other than 1 and 2 get an empty
// record, as happens to events that leave windowID at zero.
Sdl_Window_Info _lookup(void*, uint32_t id) {
  if (id == 1) return {MAIN, 2.0f, 100, 50};
  if (id == 2) return {OTHER, 1.0f, 0, 0};
  return {};
}

// This is the same screen point that a motion at 10,20 in window 1 works out to, so it suits the
// drop test: (110-100)*2 gives client x 20. A test that must know which source was used has to
// replace it.
void _mouse_at(void*, int32_t* x, int32_t* y) {
  *x = 110;
  *y = 70;
}

// Owns the Platform_State on the heap, while t holds a plain pointer to it, so t may not be used
// once the fixture is gone.
struct Fixture {
  std::unique_ptr<Platform_State> state = std::make_unique<Platform_State>();
  Sdl_Translate t{};
  Fixture() {
    // -1 names no open descriptor, whereas a zero would name standard input.
    state->event_dump_fd = -1;
    state->source_logger.fd = -1;
    t.state = state.get();
    t.lookup = _lookup;
    t.global_mouse = _mouse_at;
  }
  // Translates one event and then empties the ring, so the strings belong to that event as long as
  // the ring was empty before. The text is taken before platform_event_release, because the
  // event's contents may not be used after it.
  std::vector<std::string> feed(const SDL_Event& e) {
    sdl_translate_event(&t, e);
    std::vector<std::string> out;
    Platform_Event pe;
    while (ring_pop(&state->events, &pe)) {
      out.push_back(platform_event_describe(pe));
      platform_event_release(&pe);
    }
    return out;
  }
};

// SDL_Event is a union whose members begin with the same type field, so setting e.type also sets
// e.key.type. The modifiers go into keysym.mod, from which the translation takes the ctrl, alt and
// shift of a key record.
SDL_Event _key(uint32_t type, SDL_Keycode sym, SDL_Scancode sc, uint16_t mod) {
  SDL_Event e{};
  e.type = type;
  e.key.windowID = 1;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = sc;
  e.key.keysym.mod = mod;
  return e;
}

// The character the layout gives is tried first and the physical position second. 'a' on the US Q
// position gives Key::A, but 0xE9 matches no key by character, so SDL_SCANCODE_2 makes it d_2.
// Keys found by neither, here F13 and Print Screen, come out as unknown.
TEST(SdlKeys, LayoutCharactersFirstThenPosition) {
  struct Case {
    SDL_Keycode sym;
    SDL_Scancode scancode;
    Key key;
  } cases[] = {
      {'a', SDL_SCANCODE_Q, Key::A},  // AZERTY: the key at the US "Q" types a
      {'q', SDL_SCANCODE_A, Key::Q},
      {'z', SDL_SCANCODE_W, Key::Z},
      {'0', SDL_SCANCODE_0, Key::d_0},
      {'/', SDL_SCANCODE_SLASH, Key::slash},
      {'`', SDL_SCANCODE_GRAVE, Key::grave},
      {0xE9, SDL_SCANCODE_2, Key::d_2},  // é on the digit row: the position decides
      {SDLK_F1, SDL_SCANCODE_F1, Key::F1},
      {SDLK_F12, SDL_SCANCODE_F12, Key::F12},
      {SDLK_F13, SDL_SCANCODE_F13, Key::unknown},
      {SDLK_KP_5, SDL_SCANCODE_KP_5, Key::num_5},
      {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, Key::num_enter},
      {SDLK_DELETE, SDL_SCANCODE_DELETE, Key::del},
      {SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, Key::pgdn},
      {SDLK_RGUI, SDL_SCANCODE_RGUI, Key::r_win},
      {SDLK_RETURN, SDL_SCANCODE_RETURN, Key::enter},
      {SDLK_PRINTSCREEN, SDL_SCANCODE_PRINTSCREEN, Key::unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key_from_sdl(c.sym, c.scancode), c.key) << c.sym << " " << (int)c.scancode;
  }
}

TEST(SdlEvents, TranslationTable) {
  struct Case {
    const char* name;
    SDL_Event event;
    // All records the event must yield, in order; an empty list demands that nothing is queued.
    std::vector<std::string> records;
  };
  SDL_Event down = _key(SDL_KEYDOWN, 'a', SDL_SCANCODE_A, KMOD_LSHIFT);
  SDL_Event up = _key(SDL_KEYUP, SDLK_LEFT, SDL_SCANCODE_LEFT, KMOD_LCTRL | KMOD_LALT);
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion = {SDL_MOUSEMOTION, 0, 1, 0, 0, 10, 20, 3, -4};
  SDL_Event click{};
  click.type = SDL_MOUSEBUTTONDOWN;
  click.button = {SDL_MOUSEBUTTONDOWN, 0, 1, 0, SDL_BUTTON_LEFT, SDL_PRESSED, 2, 0, 0, 0};
  SDL_Event triple = click;
  // Just a count of two makes a double click, so three must read double_click=0.
  triple.button.clicks = 3;
  SDL_Event right = click;
  right.button.button = SDL_BUTTON_RIGHT;
  SDL_Event x2 = click;
  x2.type = x2.button.type = SDL_MOUSEBUTTONUP;
  x2.button.button = SDL_BUTTON_X2;
  SDL_Event odd = click;
  odd.button.button = 9;
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.windowID = 1;
  // Whole wheel steps expect lines to hold the count and delta the direction: -2 gives lines=-2
  // but delta=-1. The flipped copy below must turn both signs round.
  wheel.wheel.y = -2;
  wheel.wheel.preciseY = -2.0f;
  SDL_Event flipped = wheel;
  flipped.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  // With the whole steps at zero and fractions in the precise fields, the fractions go to delta,
  // lines stays 0 and precision is 1. Both axes move here, so two records are due, the horizontal
  // one first.
  SDL_Event precise = wheel;
  precise.wheel.x = 0;
  precise.wheel.y = 0;
  precise.wheel.preciseX = 0.25f;
  precise.wheel.preciseY = -0.5f;
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  text.text.windowID = 1;
  // One event yields one record per code point: h, the two bytes C3 A9 as U+00E9, and FF, which
  // cannot occur in UTF-8, as U+FFFD.
  std::strcpy(text.text.text, "h\xC3\xA9\xFF");
  SDL_Event edit{};
  edit.type = SDL_TEXTEDITING;
  edit.edit.windowID = 1;
  std::strcpy(edit.edit.text, "ni");
  edit.edit.start = 2;
  // An empty editing text is how the end of a composition arrives, hence active=0.
  SDL_Event edit_end = edit;
  edit_end.edit.text[0] = 0;
  edit_end.edit.start = 0;
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_Event leave{};
  leave.type = SDL_WINDOWEVENT;
  leave.window.windowID = 2;
  leave.window.event = SDL_WINDOWEVENT_LEAVE;
  SDL_Event focus_lost = leave;
  focus_lost.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  SDL_Event shift_down = _key(SDL_KEYDOWN, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT);
  // A shift release is reported only if the state holds shift as pressed. The left arrow's release
  // above has no press before it either, yet it does make a record.
  SDL_Event shift_up = _key(SDL_KEYUP, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_NONE);

  Case cases[] = {
      {"key down keeps modifiers", down,
       {"key_pressed A double_click=0 ctrl=0 alt=0 shift=1 window=1"}},
      {"key up", up, {"key_released left ctrl=1 alt=1 shift=0 window=1"}},
      {"motion in pixels and screen points", motion,
       {"mouse_move screen=110,70 client=20,40 delta=3,-4 ctrl=0 alt=0 shift=0 window=1"}},
      {"double click", click, {"key_pressed mouse_l double_click=1 ctrl=0 alt=0 shift=0 window=1"}},
      {"triple click is no double click", triple,
       {"key_pressed mouse_l double_click=0 ctrl=0 alt=0 shift=0 window=1"}},
      {"right click", right, {"key_pressed mouse_r double_click=0 ctrl=0 alt=0 shift=0 window=1"}},
      {"back button", x2, {"key_released mouse_x2 ctrl=0 alt=0 shift=0 window=1"}},
      {"unknown button", odd, {}},
      {"wheel", wheel, {"scroll_y delta=-1 lines=-2 precision=0 ctrl=0 alt=0 shift=0 window=1"}},
      {"flipped wheel", flipped,
       {"scroll_y delta=1 lines=2 precision=0 ctrl=0 alt=0 shift=0 window=1"}},
      {"smooth scroll", precise,
       {"scroll_x delta=0.25 lines=0 precision=1 ctrl=0 alt=0 shift=0 window=1",
        "scroll_y delta=-0.5 lines=0 precision=1 ctrl=0 alt=0 shift=0 window=1"}},
      {"text, invalid byte as U+FFFD", text,
       {"text_input U+0068 ctrl=0 alt=0 shift=0 window=1",
        "text_input U+00E9 ctrl=0 alt=0 shift=0 window=1",
        "text_input U+FFFD ctrl=0 alt=0 shift=0 window=1"}},
      {"composition", edit,
       {"text_composition length=2 caret=2 active=1 ctrl=0 alt=0 shift=0 window=1"}},
      {"composition ends", edit_end,
       {"text_composition length=0 caret=0 active=0 ctrl=0 alt=0 shift=0 window=1"}},
      {"quit", quit, {"quit ctrl=0 alt=0 shift=0 window=0"}},
      {"leave", leave, {"misc 1 ctrl=0 alt=0 shift=0 window=1"}},
      {"focus lost", focus_lost, {"kill_focus ctrl=0 alt=0 shift=0 window=1"}},
      {"shift pressed", shift_down,
       {"key_pressed l_shift double_click=0 ctrl=0 alt=0 shift=1 window=1"}},
      {"shift released while none was held", shift_up, {}},
  };
  for (const Case& c : cases) {
    // A fresh fixture keeps modifiers from leaking between cases. With a shared one, the shift
    // pressed in the next to last case would still be held when the last case expects no record.
    Fixture f;
    EXPECT_EQ(f.feed(c.event), c.records) << c.name;
  }
}

// A text event carries no modifiers of its own, so the translator must remember those of the last
// key event. The key sent is left Ctrl in all three rounds and just the mod field differs; the Alt
// round yielding text shows that mod decides, not the key.
TEST(SdlEvents, NoTextWhileControlOrSuperIsHeld) {
  Fixture f;
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  std::strcpy(text.text.text, "s");
  for (auto [mod, texts] : {std::pair{KMOD_LCTRL, 0}, {KMOD_LGUI, 0}, {KMOD_LALT, 1}}) {
    f.feed(_key(SDL_KEYDOWN, SDLK_LCTRL, SDL_SCANCODE_LCTRL, mod));
    EXPECT_EQ((int)f.feed(text).size(), texts) << mod;
    // Clears the remembered modifier so that the next round starts with none held.
    f.feed(_key(SDL_KEYUP, SDLK_LCTRL, SDL_SCANCODE_LCTRL, KMOD_NONE));
  }
}

// Text typed around the application's text input requests, as a fast
// typist's keys land beside slow frames: right after the click that focuses
// a field (the request for it not yet made), between caret moves and after
// a request for none. Every character comes through, in order, and SDL
// keeps making text of the keys pressed meanwhile.
TEST(SdlEvents, TextTypedAroundTextInputRequestsArrivesWholeAndInOrder) {
  // The dummy driver needs no display, and the hint has to be set before SDL_Init chooses a
  // driver.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
  Fixture f;
  auto request = [](bool active, int32_t x) {
    App_Message m{};
    m.tag = App_Message_Set_Text_Input;
    m.set_text_input.active = active;
    int32_t rect[4] = {x, 20, 1, 16};
    std::copy(rect, rect + 4, m.set_text_input.caret_rectangle);
    sdl_text_input_request(m);
  };
  // Puts the text on SDL's own queue instead of handing it to the translator, since the requests
  // act on SDL's state. Setting an event type to ignore drops what is queued of it, so a request
  // that switched text input off would lose characters pushed earlier.
  auto type = [](const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = 1;
    std::strcpy(e.text.text, text);
    // ASSERT_EQ needs a function returning void and leaves just this lambda, not the whole test.
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  };
  request(false, 0);
  type("2");
  request(false, 0);  // the frame of the click asked for none
  EXPECT_EQ(SDL_EventState(SDL_TEXTINPUT, SDL_QUERY), SDL_ENABLE) << "keys pressed now would bring no text";
  type("0");
  request(true, 10);
  type("0");
  request(true, 18);
  type("\xC3\xA9");
  request(false, 0);  // Enter ended the editing
  EXPECT_EQ(SDL_EventState(SDL_TEXTINPUT, SDL_QUERY), SDL_ENABLE);
  std::vector<std::string> got;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type != SDL_TEXTINPUT) continue;
    // "text_input " is 11 characters long, so the search from 11 finds the space after the code
    // point and the cut leaves "text_input U+0032".
    for (const std::string& r : f.feed(e)) got.push_back(r.substr(0, r.find(' ', 11)));
  }
  SDL_Quit();
  EXPECT_EQ(got, (std::vector<std::string>{"text_input U+0032", "text_input U+0030", "text_input U+0030",
                                          "text_input U+00E9"}));
}

// Shift is set straight in the state, with no key event. A horizontal step of 1 with no vertical
// part must then come out as scroll_y, still marked shift=1.
TEST(SdlEvents, ShiftedWheelWithoutVerticalPartScrollsVertically) {
  Fixture f;
  f.state->modifier_flags = MODIFIER_SHIFT;
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.windowID = 1;
  wheel.wheel.x = 1;
  wheel.wheel.preciseX = 1;
  EXPECT_EQ(f.feed(wheel),
            std::vector<std::string>{"scroll_y delta=1 lines=1 precision=0 ctrl=0 alt=0 shift=1 window=1"});
}

TEST(SdlEvents, DropsAreGatheredIntoOneRecord) {
  Fixture f;
  SDL_Event begin{};
  begin.type = SDL_DROPBEGIN;
  begin.drop.windowID = 1;
  EXPECT_TRUE(f.feed(begin).empty());
  // The names are stack arrays, so the translator must not free the pointers it is given here.
  char a[] = "/media/a.mov", b[] = "/media/b b.wav";
  for (char* p : {a, b}) {
    SDL_Event file{};
    file.type = SDL_DROPFILE;
    file.drop.file = p;
    file.drop.windowID = 1;
    EXPECT_TRUE(f.feed(file).empty());
  }
  SDL_Event complete = begin;
  complete.type = SDL_DROPCOMPLETE;
  // Called directly because feed would release the records before their fields could be read. A
  // mouse move is due first, giving the place of the drop, then a single record with both paths.
  sdl_translate_event(&f.t, complete);
  Platform_Event e;
  ASSERT_TRUE(ring_pop(&f.state->events, &e));
  EXPECT_EQ(e.message.tag, Message_Mouse_Move);
  EXPECT_EQ(e.message.mouse_move.pos_client[0], 20);
  ASSERT_TRUE(ring_pop(&f.state->events, &e));
  ASSERT_EQ(e.message.tag, Message_Drop_Files);
  EXPECT_EQ(e.window, nullptr);
  ASSERT_EQ(e.message.drop_files.count, 2);
  EXPECT_STREQ(e.message.drop_files.paths[0], a);
  EXPECT_STREQ(e.message.drop_files.paths[1], b);
  platform_event_release(&e);
  EXPECT_TRUE(f.feed(complete).empty()) << "an empty drop makes no record";
}

// A held drag takes its screen place from the window it is in, unless a
// window was moved during the press: then from the server, to the release.
TEST(SdlEvents, HeldMovesAskTheServerOnlyOnceAWindowMovedInThePress) {
  Fixture f;
  // The server answers 500,400 while the window sum gives 110,70, so the position shows which
  // source was used.
  f.t.global_mouse = [](void*, int32_t* x, int32_t* y) {
    *x = 500;
    *y = 400;
  };
  SDL_Event held{};
  held.type = SDL_MOUSEMOTION;
  held.motion = {SDL_MOUSEMOTION, 0, 1, 0, SDL_BUTTON_LMASK, 10, 20, 1, 1};
  SDL_Event free_move = held;
  free_move.motion.state = 0;
  enum Moved { none, unpressed, pressed };
  struct Step {
    const char* name;
    Moved window_moved;
    SDL_Event event;
    int32_t screen_x, screen_y;
  };
  // The steps share one fixture and run in order. Once a window has moved in the press, later held
  // moves keep asking the server; the motion with no button down ends that, and the next drag is
  // back at 110,70.
  const Step steps[] = {
      {"an ordinary drag", none, held, 110, 70},
      {"a window moved with no button down", unpressed, held, 110, 70},
      {"a window moved in the press", pressed, held, 500, 400},
      {"the press goes on", none, held, 500, 400},
      {"released", none, free_move, 110, 70},
      {"the next drag", none, held, 110, 70},
  };
  for (const Step& s : steps) {
    if (s.window_moved != none) sdl_translate_window_moved(&f.t, s.window_moved == pressed);
    sdl_translate_event(&f.t, s.event);
    Platform_Event e;
    ASSERT_TRUE(ring_pop(&f.state->events, &e)) << s.name;
    ASSERT_EQ(e.message.tag, Message_Mouse_Move) << s.name;
    EXPECT_EQ(e.message.mouse_move.pos_screen[0], s.screen_x) << s.name;
    EXPECT_EQ(e.message.mouse_move.pos_screen[1], s.screen_y) << s.name;
  }
}

// Closing the main window just raises quit_requested and leaves the window live, so the
// application can still decide. Closing the other one queues window_closed, clears its live flag
// and takes the visible count from 2 to 1.
TEST(SdlEvents, ClosingWindows) {
  Fixture f;
  Platform_State* s = f.state.get();
  s->main_window = MAIN;
  s->windows[0].window = MAIN;
  s->windows[0].live = s->windows[0].visible = true;
  s->windows[1].window = OTHER;
  s->windows[1].live = s->windows[1].visible = true;
  s->window_count = 2;
  s->visible_window_count = 2;
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  close.window.windowID = 1;
  EXPECT_TRUE(f.feed(close).empty()) << "the main window's button asks the application";
  EXPECT_TRUE(s->quit_requested.load());
  EXPECT_TRUE(s->windows[0].live);
  close.window.windowID = 2;
  EXPECT_EQ(f.feed(close), std::vector<std::string>{"window_closed ctrl=0 alt=0 shift=0 window=1"});
  EXPECT_FALSE(s->windows[1].live);
  EXPECT_EQ(s->visible_window_count, 1);
}

}  // namespace

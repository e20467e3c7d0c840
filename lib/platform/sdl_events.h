#pragma once
// SDL events to `Platform_Event` records of the event ring. Pure translation
// over a window lookup, so tests feed it constructed SDL_Event values.

#include <SDL.h>

#include <string>
#include <vector>

#include "lib/platform/platform.h"

struct Sdl_Window_Info {
  Window_Handle window;  // null when the id is not one of ours
  float scale;           // pixels per point
  int32_t x, y;          // window position on the screen (points)
};

struct Sdl_Translate {
  Platform_State* state;
  Sdl_Window_Info (*lookup)(void* data, uint32_t window_id);
  void (*global_mouse)(void* data, int32_t* x, int32_t* y);
  void* data;
  std::vector<std::string> drop_paths;  // gathered between drop begin and complete
  // One of our windows was moved while a button was held (a torn-off panel
  // following the pointer): until the release, held moves ask the server
  // for the pointer's screen place.
  bool window_moved_in_press;
};

Key key_from_sdl(SDL_Keycode sym, SDL_Scancode scancode);
uint64_t modifier_flags_from_sdl(uint16_t mod);

// A window was repositioned; `held` when any mouse button is down.
void sdl_translate_window_moved(Sdl_Translate* t, bool held);

// Pushes the records that `event` stands for; true when it was one of ours.
bool sdl_translate_event(Sdl_Translate* t, const SDL_Event& event);

// The application's wish for text input (App_Message_Set_Text_Input). Text
// events stay on whatever it says: stopping SDL's text input throws away
// the text events already queued, and keys pressed before the next start
// come without their text, so the first keys typed after the click that
// gives a field the keyboard, or typed while a slow frame still asked for
// none, would be lost. A field that wants input places the input method's
// window at its caret.
void sdl_text_input_request(const App_Message& request);

/*
 * Runs the SDL side of the platform: it creates windows and cursors, waits for events and carries
 * out the application's window requests. Each event goes through _handle to the translator, which
 * queues records; process_app_messages then runs and reaches SDL through the callbacks in
 * Window_System. The pump is what ties these together, since the translator, the callbacks and the
 * wake hook all get it as their data pointer. sdl_pump_init must succeed first, then either
 * sdl_pump_run blocks until told to stop or sdl_pump_step is called repeatedly, and sdl_pump_fini
 * comes last.
 */
#include <SDL.h>

#include <cstring>

#include "lib/platform/dialogs.h"
#include "lib/platform/display_tick.h"
#include "lib/platform/main_loop.h"
#include "lib/platform/pointer_x11.h"
#include "lib/platform/requests.h"
#include "lib/platform/sdl_events.h"

// Lives on the heap and must not be moved or copied: translate.data, the first member of system
// and state->pump.data all point back at it.
struct Sdl_Pump {
  uint32_t wake_event;
  Sdl_Translate translate;
  Window_System system;
  // Indexed by Cursor. The hidden entry is null, and so is one whose creation failed, so test an
  // entry before use.
  SDL_Cursor* cursors[CURSOR_COUNT];
  Display_Tick tick;
  bool press_capture;  // asked for by `_capture_press`
};

namespace {

// Posts an event that carries no data and serves to make SDL_WaitEvent return. _handle discards
// it, and the waiting work is done by the process_app_messages call that follows in the loop.
void _wake(Platform_State* state) {
  Sdl_Pump* pump = (Sdl_Pump*)state->pump.data;
  SDL_Event e{};
  e.type = pump->wake_event;
  SDL_PushEvent(&e);
}

// An id SDL does not know, such as that of a destroyed window, returns a null window and scale 0,
// which the translator turns into 1.
Sdl_Window_Info _lookup(void*, uint32_t id) {
  Sdl_Window_Info info{};
  SDL_Window* w = SDL_GetWindowFromID(id);
  if (!w) return info;
  info.window = w;
  int ww = 0, wh = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(w, &ww, &wh);
  SDL_GetWindowSizeInPixels(w, &pw, &ph);
  // Pixels over points: 1600 pixels across 800 points give 2. A zero width would divide by zero,
  // so it counts as scale 1.
  info.scale = ww > 0 ? (float)pw / (float)ww : 1;
  SDL_GetWindowPosition(w, &info.x, &info.y);
  return info;
}

// SDL's global pointer on X11 is a cache that raw device motion refreshes,
// and it lags behind moves that send none (XTEST's); the server knows.
void _global_mouse(void* data, int32_t* x, int32_t* y) {
  Sdl_Pump* pump = (Sdl_Pump*)data;
  // Falls back to SDL's own value when the server query gives no answer.
  if (x11_pointer_on_screen(pump->translate.state->main_window, x, y)) return;
  SDL_GetGlobalMouseState(x, y);
}

// A press keeps the pointer captured to its release, so its moves arrive
// unclamped wherever the pointer goes, and so does the release. SDL's own
// capture for a press ends when the keyboard focus moves, as it does to a
// window opened under the press (a torn-off panel's).
void _capture_press(Sdl_Pump* pump) {
  bool held = SDL_GetMouseState(nullptr, nullptr) != 0;
  SDL_Window* focus = SDL_GetKeyboardFocus();
  if (held && focus && !(SDL_GetWindowFlags(focus) & SDL_WINDOW_MOUSE_CAPTURE)) {
    // Records whether SDL granted the capture, so the branch below releases only what was taken
    // here. After a refusal, the next event with the button still held tries again.
    pump->press_capture = SDL_CaptureMouse(SDL_TRUE) == 0;
  } else if (!held && pump->press_capture) {
    SDL_CaptureMouse(SDL_FALSE);
    pump->press_capture = false;
  }
}

// The closed hand has no system cursor: a small drawn fist.
SDL_Cursor* _closed_hand_cursor() {
  // X is opaque black, a dot is opaque white and a space is fully transparent. The rows must stay
  // 16 by 16 to match the surface.
  static const char* rows[16] = {
      "                ", "                ", "                ", "                ",
      "     XX XX XX   ", "    X..X..X..X  ", "   XX........X  ", "  X.X........X  ",
      "  X...........X ", "  X...........X ", "   X..........X ", "    X........X  ",
      "     X.......X  ", "     X.......X  ", "     XXXXXXXXX  ", "                "};
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!s) return nullptr;
  for (int y = 0; y < 16; y++) {
    // Rows are stepped by pitch, in bytes, because a surface row may be longer than its pixels.
    uint32_t* row = (uint32_t*)((uint8_t*)s->pixels + y * s->pitch);
    for (int x = 0; x < 16; x++) {
      char c = rows[y][x];
      row[x] = c == 'X' ? 0xFF000000u : c == '.' ? 0xFFFFFFFFu : 0;
    }
  }
  // The hot spot is the middle of the 16 by 16 image. SDL copies the pixels into the cursor, so
  // the surface can be freed right after.
  SDL_Cursor* cursor = SDL_CreateColorCursor(s, 8, 8);
  SDL_FreeSurface(s);
  return cursor;
}

void _make_cursors(Sdl_Pump* pump) {
  // The position in this table is the Cursor value, so a change to that enum needs the same change
  // here. The entries at hidden and closed_hand are placeholders that the loop does not use.
  const SDL_SystemCursor table[CURSOR_COUNT] = {
      SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_IBEAM,
      SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_SIZENS,   SDL_SYSTEM_CURSOR_SIZENWSE,
      SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZEALL,  SDL_SYSTEM_CURSOR_HAND,
      SDL_SYSTEM_CURSOR_HAND,     SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_CROSSHAIR};
  for (int i = 0; i < CURSOR_COUNT; i++) {
    if (i == (int)Cursor::hidden) continue;
    pump->cursors[i] = i == (int)Cursor::closed_hand ? _closed_hand_cursor()
                                                     : SDL_CreateSystemCursor(table[i]);
  }
}

// Returns null on failure and fills *g only on success, with the size in pixels and the position
// in screen points.
Window_Handle _create_window(void* data, Platform_State* state, const App_Message& m,
                             Window_Geometry* g) {
  Sdl_Pump* pump = (Sdl_Pump*)data;
  const auto& c = m.create_window;
  uint32_t flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  // Popups replace the flags instead of adding to them, so they are neither resizable nor
  // high-DPI. They are created hidden below and need a later show request.
  if (c.popup) {
    flags = SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_ALWAYS_ON_TOP |
            SDL_WINDOW_POPUP_MENU;
  }
  if (c.hidden || c.popup) flags |= SDL_WINDOW_HIDDEN;
  if (c.is_maximized && !c.popup) flags |= SDL_WINDOW_MAXIMIZED;
  // A dimension below 1 counts as not given and takes the default, each axis on its own.
  int w = c.dimension[0] >= 1 ? (int)c.dimension[0] : 1280;
  int h = c.dimension[1] >= 1 ? (int)c.dimension[1] : 720;
  const char* title = state->desc.display_name.c_str();
  SDL_Window* window = SDL_CreateWindow(title, (int)c.screen_position[0], (int)c.screen_position[1],
                                        w, h, flags | SDL_WINDOW_VULKAN);
  // Without a Vulkan loader the window still serves input and the Null backend.
  if (!window) window = SDL_CreateWindow(title, (int)c.screen_position[0], (int)c.screen_position[1], w, h, flags);
  if (!window) {
    LOG_ERRORF(&state->source_logger, "[platform] SDL_CreateWindow: %s", SDL_GetError());
    return nullptr;
  }
  if (c.parent_window) SDL_SetWindowModalFor(window, (SDL_Window*)c.parent_window);
  if (!c.popup && !c.hidden && !state->no_focus) SDL_RaiseWindow(window);
  Sdl_Window_Info info = _lookup(nullptr, SDL_GetWindowID(window));
  int pw = 0, ph = 0;
  SDL_GetWindowSizeInPixels(window, &pw, &ph);
  g->backing_scale = info.scale;
  g->width = (float)pw;
  g->height = (float)ph;
  g->screen_x = (float)info.x;
  g->screen_y = (float)info.y;
  // The display tick takes its rate from the first window, while main_window is still unset; the
  // started test keeps another window from starting it again. If the display mode cannot be read,
  // 60 is used.
  if (!state->main_window && !pump->tick.started) {
    SDL_DisplayMode mode{};
    int hz = SDL_GetWindowDisplayMode(window, &mode) == 0 ? mode.refresh_rate : 60;
    display_tick_start(&pump->tick, state, hz);
  }
  return window;
}

void _window_op(void* data, Platform_State* state, const App_Message& m) {
  SDL_Window* w = (SDL_Window*)m.window.window;
  if (!w) return;
  switch (m.window.tag) {
    case App_Message_Window_Resize:
      SDL_SetWindowSize(w, (int)m.window.dimension[0], (int)m.window.dimension[1]);
      break;
    case App_Message_Window_Reposition: {
      SDL_SetWindowPosition(w, (int)m.window.screen_coordinates[0],
                            (int)m.window.screen_coordinates[1]);
      // Told at once, before further motion events are handled, so that held moves measured
      // against the old window position are given a fresh screen position.
      sdl_translate_window_moved(&((Sdl_Pump*)data)->translate, SDL_GetMouseState(nullptr, nullptr) != 0);
      // SDL reports no move of its own asking, so the slot learns it here.
      if (Platform_Window* slot = platform_window_slot(state, w)) {
        int x = 0, y = 0;
        SDL_GetWindowPosition(w, &x, &y);
        slot->screen_x = (float)x;
        slot->screen_y = (float)y;
      }
      break;
    }
    case App_Message_Window_Set_Opacity: {
      // Clamped to 0 to 1: 1.7 becomes 1 and -0.2 becomes 0.
      float o = m.window.opacity < 0 ? 0 : m.window.opacity > 1 ? 1 : m.window.opacity;
      SDL_SetWindowOpacity(w, o);
      break;
    }
    case App_Message_Window_Hide: SDL_HideWindow(w); break;
    case App_Message_Window_Show:
      SDL_ShowWindow(w);
      if (!state->no_focus) SDL_RaiseWindow(w);
      break;
    case App_Message_Window_Minimize: SDL_MinimizeWindow(w); break;
    case App_Message_Window_Maximize: SDL_MaximizeWindow(w); break;
    case App_Message_Window_Maximize_Toggle:
      if (SDL_GetWindowFlags(w) & SDL_WINDOW_MAXIMIZED) {
        SDL_RestoreWindow(w);
      } else {
        SDL_MaximizeWindow(w);
      }
      break;
    case App_Message_Window_Set_Fullscreen: {
      bool is = SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN_DESKTOP;
      // SDL is called only when the state differs, so a repeated request changes nothing.
      if (is != m.window.fullscreen) {
        SDL_SetWindowFullscreen(w, m.window.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
      }
      break;
    }
    case App_Message_Window_Restore: SDL_RestoreWindow(w); break;
    case App_Message_Window_Close:
      if (w == state->main_window) {
        SDL_HideWindow(w);  // the main window lives as long as the process
      } else {
        // The handle is dead after this. Events still queued for the window no longer resolve, and
        // _lookup gives them a null window.
        SDL_DestroyWindow(w);
      }
      break;
    default:
      // Regions, button opacity and window moves are the window manager's.
      break;
  }
}

// Hide wins over show and leaves the cursor image alone. When the wanted cursor is null, the
// current image stays.
void _set_cursor(void* data, Cursor c, bool hide, bool show) {
  Sdl_Pump* pump = (Sdl_Pump*)data;
  if (hide) {
    SDL_ShowCursor(SDL_DISABLE);
    return;
  }
  if (show) SDL_ShowCursor(SDL_ENABLE);
  if (pump->cursors[(int)c]) SDL_SetCursor(pump->cursors[(int)c]);
}

void _set_relative_mouse(void*, bool enabled) {
  SDL_SetRelativeMouseMode(enabled ? SDL_TRUE : SDL_FALSE);
}

void _set_mouse_pos(void*, const App_Message& m) {
  SDL_Window* w = (SDL_Window*)m.set_mouse_pos.window;
  if (!w) return;
  int x = 0, y = 0;
  // An axis the request does not set keeps the value read here, so a warp can move the pointer
  // along one axis.
  SDL_GetMouseState(&x, &y);
  if (m.set_mouse_pos.set_x) x = m.set_mouse_pos.target[0];
  if (m.set_mouse_pos.set_y) y = m.set_mouse_pos.target[1];
  SDL_WarpMouseInWindow(w, x, y);
}

void _set_text_input(void*, const App_Message& m) { sdl_text_input_request(m); }

bool _run_file_dialog(void*, Platform_State* state, const File_Dialog_Desc& desc,
                      std::string* path, std::vector<std::string>* paths) {
  bool ok = file_dialog_run(&state->source_logger, desc, path, paths);
  // The dialog held the keyboard: re-read the modifiers it swallowed.
  platform_flags_changed(state, nullptr, modifier_flags_from_sdl(SDL_GetModState()));
  return ok;
}

// A non-null set writes the clipboard; otherwise it is read into *got. Empty text counts as
// nothing to read and leaves *got untouched.
bool _clipboard_text(void*, const char* set, std::string* got) {
  if (set) return SDL_SetClipboardText(set) == 0;
  if (!SDL_HasClipboardText()) return false;
  char* text = SDL_GetClipboardText();
  bool ok = text && text[0];
  if (ok) *got = text;
  // SDL allocates the text even when it is empty, so it is freed on both outcomes, after the copy
  // into *got.
  SDL_free(text);
  return ok;
}

void _handle(Sdl_Pump* pump, Platform_State* state, SDL_Event& e) {
  if (e.type == pump->wake_event) return;
  // Must come before the rest: it copies the dropped path that is freed below, and it looks up a
  // closing window while that is still shown.
  sdl_translate_event(&pump->translate, e);
  _capture_press(pump);
  if (e.type == SDL_DROPFILE || e.type == SDL_DROPTEXT) SDL_free(e.drop.file);
  if (e.type == SDL_WINDOWEVENT) {
    SDL_Window* w = SDL_GetWindowFromID(e.window.windowID);
    if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
      // Losing the focus set the modifiers to zero, so keys already held when the window regains
      // it are read afresh.
      platform_flags_changed(state, w, modifier_flags_from_sdl(SDL_GetModState()));
    } else if (e.window.event == SDL_WINDOWEVENT_CLOSE && w && w != state->main_window) {
      // Hidden here and destroyed only by a later App_Message_Window_Close. The main window stays
      // up because the application may still ask about quitting.
      SDL_HideWindow(w);
    }
  }
  // Puts the wanted cursor back if something else changed it; the comparison avoids setting it on
  // every motion.
  if (e.type == SDL_MOUSEMOTION && state->cursor != Cursor::hidden) {
    SDL_Cursor* c = pump->cursors[(int)state->cursor];
    if (c && SDL_GetCursor() != c) SDL_SetCursor(c);
  }
}

}  // namespace

// Writes x, y, width and height for up to max displays and returns how many were written. A
// display whose bounds cannot be read is skipped without leaving a gap, and before video is
// initialised the result is 0.
int platform_screen_frames(float (*out)[4], int max) {
  int n = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetNumVideoDisplays() : 0;
  int count = 0;
  for (int i = 0; i < n && count < max; i++) {
    SDL_Rect b;
    if (SDL_GetDisplayBounds(i, &b) != 0) continue;
    out[count][0] = (float)b.x;
    out[count][1] = (float)b.y;
    out[count][2] = (float)b.w;
    out[count][3] = (float)b.h;
    count++;
  }
  return count;
}

bool rect_on_any_screen(const float rect[4]) {
  float screens[16][4];
  return rect_overlaps_any(rect, screens, platform_screen_frames(screens, 16));
}

Sdl_Pump* sdl_pump_init(Platform_State* state) {
  // With this off, SDL does not add a quit event when the last window closes; the translator's
  // close handling decides that itself.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // Lets the click that focuses a window also reach it as a press.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    LOG_ERRORF(&state->source_logger, "[platform] SDL_Init: %s", SDL_GetError());
    return nullptr;
  }
  // Without a display SDL falls back to a driver that shows nothing and
  // polls; that is never what was asked for unless named explicitly.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  if (driver && (!asked || !asked[0]) &&
      (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0)) {
    LOG_ERRORF(&state->source_logger, "[platform] No display to open windows on (video driver %s)", driver);
    SDL_Quit();
    return nullptr;
  }
  LOG_INFOF(&state->source_logger, "[platform] Video driver: %s", driver ? driver : "none");
  // Allocated after the last early return, so the failure paths have no pump to release.
  Sdl_Pump* pump = new Sdl_Pump{};
  pump->wake_event = SDL_RegisterEvents(1);
  pump->translate.state = state;
  pump->translate.lookup = _lookup;
  pump->translate.global_mouse = _global_mouse;
  pump->translate.data = pump;
  pump->system = {pump,           _create_window,  _window_op,       _set_cursor,
                  _set_relative_mouse, _set_mouse_pos, _set_text_input, _run_file_dialog,
                  _clipboard_text};
  _make_cursors(pump);
  // Text events from the first key on (see sdl_text_input_request).
  SDL_StartTextInput();
  // Published once the wake event is registered and the pump filled in, since _wake reads both.
  state->pump.wake = _wake;
  state->pump.data = pump;
  return pump;
}

void sdl_pump_run(Sdl_Pump* pump, Platform_State* state) {
  for (;;) {
    SDL_Event e;
    // Messages are processed even when the wait fails or the event was a bare wake; a true result
    // from them ends the loop.
    if (SDL_WaitEvent(&e)) _handle(pump, state, e);
    if (process_app_messages(state, &pump->system)) return;
  }
}

// The non-blocking counterpart of sdl_pump_run: it drains what is queued, processes messages once
// and ignores their stop result.
void sdl_pump_step(Sdl_Pump* pump, Platform_State* state) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) _handle(pump, state, e);
  process_app_messages(state, &pump->system);
}

void sdl_pump_fini(Sdl_Pump* pump, Platform_State* state) {
  // The tick is stopped while the pump holding it still exists. Cursors are freed before SDL_Quit,
  // which shuts down the video system they belong to.
  display_tick_stop(&pump->tick);
  for (SDL_Cursor* c : pump->cursors) {
    if (c) SDL_FreeCursor(c);
  }
  state->pump.wake = nullptr;
  delete pump;
  SDL_Quit();
}

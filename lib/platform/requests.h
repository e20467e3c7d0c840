#pragma once
// The main thread's half of the request ring: `process_app_messages` drains
// it and carries each request out through a window system (SDL, or none when
// running without graphics; tests pass a recording fake).

#include <string>
#include <vector>

#include "lib/platform/platform.h"

struct Window_Geometry {
  float backing_scale;
  float width, height;        // pixels
  float screen_x, screen_y;
};

struct Window_System {
  void* data;
  // Null when the window cannot be made.
  Window_Handle (*create_window)(void* data, Platform_State* state, const App_Message& request,
                                 Window_Geometry* geometry);
  // Carries out one window sub-message on the system window.
  void (*window_op)(void* data, Platform_State* state, const App_Message& request);
  // `hide` / `show` toggle visibility; `cursor` is set when not hidden.
  void (*set_cursor)(void* data, Cursor cursor, bool hide, bool show);
  void (*set_relative_mouse)(void* data, bool enabled);
  void (*set_mouse_pos)(void* data, const App_Message& request);
  void (*set_text_input)(void* data, const App_Message& request);
  // Runs the dialog to its end; false when cancelled or no dialog can be shown.
  bool (*run_file_dialog)(void* data, Platform_State* state, const File_Dialog_Desc& desc,
                          std::string* path, std::vector<std::string>* paths);
  // Plain text on the system clipboard: sets `set` when given, else reads
  // into `got`; false when the clipboard took or held no text.
  bool (*clipboard_text)(void* data, const char* set, std::string* got);
};

// True when the application must quit (a quit request, the last visible
// window went away, or the application thread has ended).
bool process_app_messages(Platform_State* state, const Window_System* system);

// The live slot of a window, or null.
Platform_Window* platform_window_slot(Platform_State* state, Window_Handle window);

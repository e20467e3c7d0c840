#include "src/dynamic/input.h"

Input_Window* input_window_find(Input_Window_Set* set, Window_Handle handle) {
  (void)set;
  (void)handle;
  return nullptr;
}

void digest_input(UI_Input* input, const Platform_Event* events, int64_t count,
                  bool invert_scroll_x, bool invert_scroll_y, Input_Window_Set* windows,
                  const Logger* logger) {
  (void)input, (void)events, (void)count, (void)invert_scroll_x, (void)invert_scroll_y,
      (void)windows, (void)logger;
}

uint8_t input_modifiers_held(const UI_Input* input) {
  (void)input;
  return 0;
}

bool key_chord_triggered(const UI_Input* input, Key_Chord chord, bool no_repeat) {
  (void)input, (void)chord, (void)no_repeat;
  return false;
}

void os_drag_end(Input_App_State* app, const Input_Services* services) {
  (void)app, (void)services;
}

void digest_platform_input(UI_Input* input, Platform_Event* events, int64_t count,
                           bool invert_scroll_x, bool invert_scroll_y, Input_Window_Set* windows,
                           Input_App_State* app, const Input_Services* services,
                           const Logger* logger) {
  (void)input, (void)events, (void)count, (void)invert_scroll_x, (void)invert_scroll_y,
      (void)windows, (void)app, (void)services, (void)logger;
}

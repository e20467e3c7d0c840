#pragma once
// What the window test programs share: a system window through the platform
// layer painted by the Vulkan painter, the interface fonts, the text state
// and a toolkit context over one toolkit window, and the frame's steps
// around the program's own build.

#include <string>

#include "lib/platform/platform.h"
#include "lib/text/layout_cache.h"
#include "lib/text/shape.h"
#include "lib/ui/ui.h"
#include "src/dynamic/frontend/fonts.h"
#include "src/dynamic/graphics/graphics.h"

struct UI_Window_Program {
  Platform_State* platform = nullptr;
  GFX_Context* gfx = nullptr;
  Window_Handle window = nullptr;
  Interface_Fonts* fonts = nullptr;
  Text_State text{};
  bool text_ok = false;
  Text_Layout_Cache* layouts = nullptr;
  UI_Context ui{};
  bool ui_ok = false;
  UI_ID window_id = 0;
  GFX_Window_Frame frame{};
  GFX_Render_Parameters params{};
  int exit_code = 0;
};

// Opens the window, the painter, the fonts and the toolkit; null when all
// is well, else why not.
const char* ui_window_program_open(UI_Window_Program* p, Platform_State* state, UI_ID window_id, float width,
                                   float height);
// Prints "error <why>", sets the exit code and ends the program.
void ui_window_program_fail(UI_Window_Program* p, const char* why);
// The platform's record of the window; null once it is gone.
const Platform_Window* ui_window_program_slot(const UI_Window_Program* p);
// The steps before `ui_frame_begin`: the glyph atlas and text caches start
// their frame, and the toolkit window learns its system window, size and
// the pointer (window pixels; far away when it is elsewhere).
void ui_window_program_frame_prepare(UI_Window_Program* p, const Platform_Window& slot, const float mouse[2]);
// Hands the toolkit window's commands to the painter and presents them.
void ui_window_program_paint(UI_Window_Program* p, UI_Color clear);
// Waits for the device, prints "validation_errors <count>" and ends it all.
void ui_window_program_close(UI_Window_Program* p);

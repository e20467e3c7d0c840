#include "src/dynamic/frontend/frontend.h"

#include "lib/platform/futex.h"
#include "src/dynamic/main.h"

// The main window follows its system window's size; until that exists the
// window is not pushed (its content would go nowhere).
void app_build_ui(App_State* app, double) {
  const Input_Window* main = nullptr;
  for (int32_t i = 0; i < app->input_windows.count; i++) {
    const Input_Window& w = app->input_windows.windows[i];
    if (w.id == (uint64_t)MAIN_WINDOW_UI_ID && w.platform_handle && !w.destroy_in_this_frame) main = &w;
  }
  if (!main) return;
  UI_Block* root = ui_window_push(&app->ui, MAIN_WINDOW_UI_ID, false, nullptr, main->size, main->size, nullptr);
  root->style.colors[(int)UI_Color_Type::fill] = app->ui_style->palette.color_background_0;
  ui_window_pop(&app->ui);
}

void status_message_set(App_State* app, const char* text) {
  app->status_message.text = text ? text : "";
  app->status_message.shown_at_ns = clock_monotonic_ns();
}

Panel_Handle panel_open(App_State*, Panel_Type) { return 0; }

bool media_selection_has(const Media_Selection* selection, Asset_Hash hash) {
  for (Asset_Hash h : selection->media)
    if (h == hash) return true;
  return false;
}

bool bin_selection_has(const Media_Selection* selection, Bin_ID bin) {
  for (Bin_ID b : selection->bins)
    if (b == bin) return true;
  return false;
}

#pragma once
// The title bar row across the top of the main window: the application
// menus and the logo on the left, the project's name in the middle, the
// version, the layout lock and the settings button on the right. The window
// manager draws the window's own frame and buttons, so the row keeps no gap
// for them and is no drag region. Application thread only.

#include <string>

struct App_State;
struct UI_Block;
struct UI_Context;

constexpr float TITLE_BAR_HEIGHT = 28;

// Draws the bar as the next child of the current parent (the main window's
// root); returns its right-hand group.
UI_Block* title_bar_build(App_State* app, float height = TITLE_BAR_HEIGHT);

// Where the name goes: `text` cut to fit `available` (ending in "..."), and
// its offset in a bar of width `bar_width` between the bounds.
struct Title_Bar_Name {
  std::string text;
  float width;
  float offset;
};
Title_Bar_Name title_bar_name_fit(UI_Context* ui, int32_t font, const std::string& name, float size,
                                  float bar_width, float left_bound, float right_bound);

int32_t title_bar_id(App_State* app);
int32_t title_bar_left_group_id(App_State* app);
int32_t title_bar_right_group_id(App_State* app);
int32_t title_bar_name_id(App_State* app);
int32_t title_bar_lock_id(App_State* app);
int32_t title_bar_update_id(App_State* app);
int32_t title_bar_settings_id(App_State* app);

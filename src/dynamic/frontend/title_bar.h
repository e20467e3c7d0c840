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

// The layout combo's field text: "Layout", the selected preset's name, or
// the name with " *" while the arrangement differs from it.
std::string title_bar_layout_text(const App_State* app);

int32_t title_bar_id(App_State* app);
// The layout combo: its field, the list below it, its scroll view, the
// selected row's overwrite button, the rows' delete buttons (mixed with the
// row index), the "+ New layout" row, the name field and the rows.
int32_t title_bar_layout_combo_id(App_State* app);
int32_t title_bar_layout_list_id(App_State* app);
int32_t title_bar_layout_scroll_id(App_State* app);
int32_t title_bar_layout_overwrite_id(App_State* app);
int32_t title_bar_layout_delete_id(App_State* app);
int32_t title_bar_layout_new_id(App_State* app);
int32_t title_bar_layout_name_id(App_State* app);
int32_t title_bar_layout_row_id(App_State* app, int64_t index);
int32_t title_bar_left_group_id(App_State* app);
int32_t title_bar_right_group_id(App_State* app);
int32_t title_bar_name_id(App_State* app);
int32_t title_bar_lock_id(App_State* app);
int32_t title_bar_update_id(App_State* app);
int32_t title_bar_settings_id(App_State* app);

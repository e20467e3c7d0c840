#pragma once
// One settings row's control, wherever it is drawn (the settings popup, the
// command palette): a change goes into the live settings record at once and
// reaches the settings file with the next snapshot.

#include <string>

#include "lib/ui/ui.h"
#include "lib/ui/widgets/widgets.h"
#include "src/dynamic/settings/settings.h"

struct App_State;

// The row's widget identity in the current window: its key, or its label
// for a row without one, so its edit state survives frames.
UI_ID setting_widget_id(const UI_Context* ui, const Setting_Desc& row);
// Draws the row's control in the current parent.
void setting_widget_draw(App_State* app, const Setting_Desc& row, UI_ID id);

// A one-line search field of the settings, its edit state kept under `name`
// in the current window; returns the query typed so far.
std::string settings_search_field(App_State* app, const char* name, float width, const char* placeholder,
                                  int64_t max_length);
// A vertical list in a popup: it takes the wheel, `wheel_step` units a line;
// `height` 0 fills.
UI_Scroll_View_Args settings_list_scroll(float height, float wheel_step);
// Pushes a section's container (the rows' rounded background) as the
// current parent; the caller pops it.
void settings_section_box_push(App_State* app);

#pragma once
// One settings row's control, wherever it is drawn (the settings popup, the
// command palette): a change goes into the live settings record at once and
// reaches the settings file with the next snapshot.

#include "lib/ui/ui.h"
#include "src/dynamic/settings/settings.h"

struct App_State;

// The row's widget identity in the current window: its key, or its label
// for a row without one, so its edit state survives frames.
UI_ID setting_widget_id(const UI_Context* ui, const Setting_Desc& row);
// Draws the row's control in the current parent.
void setting_widget_draw(App_State* app, const Setting_Desc& row, UI_ID id);

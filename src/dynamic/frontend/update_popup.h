#pragma once
// The update popup: the offered release, what changed, the terms of use and
// one action button that follows the state of the update. It reads the
// update record every frame and keeps no state of its own.

#include <string_view>

struct App_State;

// The body of the update popup, inside the popup frame.
void update_popup_draw(App_State* app);
// Draws changelog text as stacked blocks into the current parent.
void changelog_ui(App_State* app, std::string_view text, float wrap_width);
// The last step of every quit: installs an armed update first, or withdraws
// the quit and shows the popup when the install cannot be done.
void app_quit_final(App_State* app);

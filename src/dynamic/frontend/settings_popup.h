#pragma once
// The settings popup's body: a search over the settings table's rows, the
// rows by section with their controls, then the key bindings. The popup
// host draws the frame around it and closes it.

#include <string>

struct App_State;

// The popup's size in interface units for a window of that many pixels at
// that display scale (0 counts as 1).
void settings_popup_size(float window_width, float window_height, float scale, float out[2]);
// Whether the query shows the key bindings: empty, or matching "Keybindings".
bool settings_popup_shows_keybindings(const std::string& query);
// The body, in the popup frame (the current parent).
void settings_popup_draw(App_State* app);

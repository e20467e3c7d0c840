#pragma once
// The editor's frame as the core uses it: the interface build, the colour
// scheme and the status bar. The interface is not built yet: a frame draws
// nothing and the scheme is only remembered.

#include <cstdint>
#include <string>

struct App_State;

constexpr int THEME_SCHEME_COUNT = 6;

struct Status_Message {
  std::string text;
  int64_t shown_at_ns;
};

// The whole interface of all windows; `dt` is already capped at 1/30 s.
void app_build_ui(App_State* app, double dt);
// Applies built-in scheme `scheme` (0..5) to the interface style.
void theme_apply(App_State* app, int scheme);
// Replaces the status-bar text (already translated) and restarts its timer.
void status_message_set(App_State* app, const char* text);

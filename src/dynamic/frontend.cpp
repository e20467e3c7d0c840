/*
 * Keeps the scheme index in range and stamps each status text with the monotonic clock; the
 * interface build is empty.
 */
#include "src/dynamic/frontend.h"

#include "lib/platform/futex.h"
#include "src/dynamic/main.h"

void app_build_ui(App_State*, double) {}

// An index outside 0..5 selects the last scheme: -1 and 6 both give 5.
void theme_apply(App_State* app, int scheme) {
  app->theme_scheme = scheme < 0 || scheme >= THEME_SCHEME_COUNT ? THEME_SCHEME_COUNT - 1 : scheme;
}

void status_message_set(App_State* app, const char* text) {
  app->status_message.text = text ? text : "";
  app->status_message.shown_at_ns = clock_monotonic_ns();
}

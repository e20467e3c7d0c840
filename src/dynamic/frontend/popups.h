#pragma once
// The editor's one modal popup: the questions actions ask and the settings,
// drawn centred over the dimmed main window. An opener writes the popup's
// companions (`Editor_State::popup_*`), then `App_State::open_popup`.

#include <cstdint>
#include <string>
#include <string_view>

struct App_State;
enum class Popup_Kind : int64_t;
struct Input_Window;

struct Popup_State {
  float opacity;      // the modal layer's fade, 0..1
  int64_t last_kind;  // the kind drawn while it fades out after closing
  // The failure the "Render failed" popup shows, copied when it opens: a
  // render started meanwhile rewrites the job's own record.
  uint8_t render_failure;  // Encoder_Failure
  std::string render_detail;
};

// Draw order of the modal layer: above the panels and context menus.
constexpr int32_t POPUP_ROOT_ORDER = 100;

// Once per frame, after the panels: the palette, a render failure's status
// message and popup, the quit and new-project paths that need no question,
// then the modal popup of the main window and the choice made in it.
void popups_build(App_State* app);

// Opens a popup whose question names `text` (a layout's name); false, and
// nothing opened, for a text longer than the popup keeps (256 bytes).
bool popup_open_with_text(App_State* app, Popup_Kind kind, std::string_view text);

// What closing the popup by its close button, the dimmer or Escape does:
// withdraws a quit, drops a held project load.
void popup_cancel(App_State* app);

#pragma once
// The Render panel: export settings (video, advanced encoding, audio,
// output), the render range and controls, and the render's information
// rows. Settings live in the project document and the export state; the
// panel edits them through the same encoder routines the script commands
// use and queues the render actions.
//
// The arithmetic of the fields is plain functions, tested without a window.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lib/ui/ui.h"
#include "src/dynamic/frontend_panels/panels.h"

struct App_State;
struct Export_State;
struct Transcode_Job;

// A typed width or height: odd values move one step in the direction of
// the change, then 2..16384.
int64_t render_size_step(int64_t old_value, int64_t typed);
// The other side of a linked size: 2 * floor(value / aspect / 2 + 0.5) for
// a width (`from_width`), 2 * floor(aspect * value / 2 + 0.5) for a height.
int64_t render_linked_size(int64_t value, float aspect, bool from_width);
// Steps through `list` (ascending) from `stored` toward `typed`: the next
// entry above or below; equal picks the nearest entry (the lower on a tie).
int64_t render_list_step(int64_t stored, int64_t typed, std::span<const int64_t> list);
extern const int64_t RENDER_SAMPLE_RATES[11];
extern const int64_t RENDER_AUDIO_BITRATES[8];  // bits per second

// The render range's length in whole seconds.
int64_t render_length_seconds(const App_State* app);
// "~1.23 MB" / "~1.23 GB" of an estimated file of `seconds` at `bits_per_second`.
std::string render_size_estimate(int64_t seconds, int64_t bits_per_second);

// One information row of a render.
struct Render_Info_Row {
  std::string label;  // translated
  std::string value;
  uint32_t colour;    // 0xRRGGBBAA; 0 the default value colour
};
// The rows of the running export, else of the last finished one; empty
// before any. `now_ns` on the monotonic clock; `proxy_media` the media the
// running export reads from their proxies.
std::vector<Render_Info_Row> render_info_rows(const Export_State* e, int64_t now_ns, int64_t proxy_media = 0);
// The project's media an export now reads from a loaded proxy: those set to
// use it, and those whose own file is not loaded.
int64_t render_proxy_media_count(const App_State* app);
// HH:MM:SS, the hours going past 24 rather than wrapping.
std::string render_clock(int64_t seconds);
// Below a minute "%.1fs", else the clock of the whole seconds.
std::string render_format_elapsed(int64_t ns);
// "name (software)" / "name (hardware)"; a name that already ends in its
// kind in brackets stays as it is.
std::string render_encoder_display_name(const char* name, bool software);
// The information block's title after a render: "Last render" and the UTC
// date and minute it finished.
std::string render_last_title(int64_t finished_at_ns);

// The text after the last "/" of `path`; "." for an empty path.
std::string render_path_name(const std::string& path);

// A proxy job's row status: its text and colour (0xRRGGBBAA, 0 the second
// text colour), or the render's pulse colour when `pulse`.
struct Render_Proxy_Status {
  std::string text;
  uint32_t colour;
  bool pulse;
};
Render_Proxy_Status render_proxy_status(const Transcode_Job& job, int64_t now_ns);

// Identities of the panel's controls (fields, combos, buttons) by their
// fixed English name, for the panel and its tests.
UI_ID render_control_id(UI_ID panel, const char* name);

void panel_render(App_State* app, UI_ID panel, Panel_State_Render* state);

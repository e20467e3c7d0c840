#pragma once
// The layer over a timeline panel's track area: the playhead line with its
// head and its trail while playing, the view paging after the playhead in
// the active panel, the track cursor kept inside the track lists, and the
// export's status box while an export runs.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/ui/ui.h"
#include "src/dynamic/frontend_timeline/layout.h"

struct App_State;
struct Timeline_Draw_Context;

// One line of the export's status box.
struct Timeline_Export_Row {
  std::string label;
  std::string value;
  UI_Color color;  // 0: the theme's text colour
};

// The playhead's 1-pixel line in the layer.
UI_ID timeline_playhead_line_id(UI_ID panel);
// Trail length in pixels at a zoom, with the trail fully shown.
float timeline_playhead_trail_width(double zoom);
// The playhead colour of a panel that is not the active one while playback
// is stopped: darker and less saturated; alpha stays.
UI_Color timeline_playhead_dimmed(UI_Color color);
// The layer, in the current parent (the content block): `left` is the
// header column's width, `width` the track area's. The playhead and the
// playback state are the frame's reading in `draw`.
void timeline_playhead_layer(App_State* app, Panel_State_Timeline* state, const Timeline_Draw_Context* draw,
                             UI_ID panel, float left, float width);
// Pages the active panel's view after a playhead jump asked to be followed.
void timeline_view_follow(App_State* app, Panel_State_Timeline* state, const Timeline_Draw_Context* draw, UI_ID panel,
                          float width);
// Keeps each section's track cursor on a row of its list.
void timeline_track_cursor_clamp(App_State* app, Panel_State_Timeline* state);
// The export's status rows in a box at the track area's top-left; values
// pulse in step with the time since `start_ns` (monotonic clock).
void timeline_export_overlay(App_State* app, UI_ID panel, float left, const std::vector<Timeline_Export_Row>& rows,
                             int64_t start_ns);

#pragma once
// Range selection on the timeline panel: with the range-select hold down, a
// left drag over the track rows selects the time span under it, snapped to
// the clips there (and the same span of their linked clips), or the bare
// span on every row with the option key. Stored ranges are drawn over their
// rows. The list and its limits are the document's (timeline/ranges.h).

#include <cstdint>

#include "lib/ui/ui.h"
#include "src/dynamic/timeline/document.h"

struct App_State;
struct Panel_State_Timeline;

// The one range gesture of the editor.
struct Range_Drag {
  int64_t phase;  // 0 idle, 1 range selection drag
  UI_ID panel;    // the timeline panel of the drag
  int64_t anchor_ns;  // the fixed end of the new range
  bool video;         // the drag runs in the video section
  Track_Handle anchor_track;
  int64_t in_ns, out_ns;  // the span dragged out so far, in <= out
  int64_t anchor_row;     // the row of the press in its section
  float press_position[2];  // window points, for the drag threshold
  bool dragged;             // the pointer went past the threshold
};

// Appends to `out` (which holds `count` already) the ranges of the current
// selection drag over the rows from its anchor row to the row at `y` (points
// from the top of the drag's track area), while fewer than 64 are held;
// returns the new count.
int64_t ranges_select_track_span(App_State* app, const Panel_State_Timeline* state, bool option_down, Time_Range* out,
                                 int64_t count, float y);
// A left press that just made the track area of `video` active: starts a
// range selection when the range-select hold is down and the row under the
// pointer has an unlocked track. True when it started (the press is then
// not a scrub).
bool timeline_range_select_press(App_State* app, Panel_State_Timeline* state, UI_ID panel, bool video);
// The drag, the release ("Range selection" when ranges were added) and the
// drawing of the ranges; in the panel's content, after the sections.
void timeline_ranges_update_and_draw(App_State* app, Panel_State_Timeline* state, UI_ID panel);

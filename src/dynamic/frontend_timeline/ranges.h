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
  int64_t phase;  // 0 idle, 1 range selection drag, 2 range move
  UI_ID panel;    // the timeline panel of the drag
  int64_t anchor_ns;  // the fixed end of the new range
  bool video;         // the drag runs in the video section
  Track_Handle anchor_track;
  int64_t in_ns, out_ns;  // the span dragged out so far, in <= out
  int64_t anchor_row;     // the row of the press in its section
  float press_position[2];  // window points, for the drag threshold
  bool dragged;             // the pointer went past the threshold
  // The range move: the pressed range's track, the clip leading the move
  // once the ranges became clips, the row offset of the last frame and
  // whether the move copies.
  int64_t grabbed_range;
  Track_Handle grabbed_track;
  Clip_Handle anchor_clip;
  int64_t row_offset;
  bool primary_is_video;
  bool copy;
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
// A layer over one section's rows, clipped to the section, whose free
// shapes are painted in `fill`; its top left is the track area's. `part`
// names the caller's two blocks per section.
UI_Block* timeline_section_rows_layer(App_State* app, UI_ID panel, bool video, UI_Color fill, uint32_t part);
// A left press on a track area's background that started no range
// selection: on a selected range it starts a range move (true), which
// becomes a move of clips once the pointer goes 10 points away.
bool timeline_range_move_press(App_State* app, Panel_State_Timeline* state, UI_ID panel, bool video);
// Before the panel draws: past the threshold the ranges become selected
// clips (copies with shift); in the first frame with the button up the
// moved clips go to their rows and "Range move" or "Range copy" is stored.
// A move whose leading clip went away ends without a step.
void timeline_range_move_pre_frame(App_State* app, Panel_State_Timeline* state, UI_ID panel);
// A left press in the panel outside every selected range, with no range
// gesture running and the range-select hold up, lets the ranges go.
void timeline_ranges_press_outside(App_State* app, UI_ID panel);
// One frame of a running range move: the time delta and row offset that
// the frame's group drag shows.
void timeline_range_move_frame(App_State* app, Panel_State_Timeline* state, UI_ID panel);
// Before the panel draws, after the commits and the hover marks: with the
// range-select hold down and the pointer over the tracks, the range cursor
// follows the pointer (snapped over a clip, or anywhere with the option
// key), and the linked partners of the clip under it are marked; while a
// range press has no extent yet it stays at the press. -1 hides it.
void timeline_range_cursor_update(App_State* app, Panel_State_Timeline* state, UI_ID panel);
// The pointer tool of the range-select hold over a section's rows: the
// cursor mark on the row under the pointer (over a clip, or anywhere with
// the option key), in place of the mouse cursor.
void timeline_range_cursor_tool(App_State* app, Panel_State_Timeline* state, UI_ID panel, bool video);
// The drag, the release ("Range selection" when ranges were added) and the
// drawing of the ranges and of the cursor marks on the linked partners of
// the clip under the range cursor; in the panel's content, after the
// sections.
void timeline_ranges_update_and_draw(App_State* app, Panel_State_Timeline* state, UI_ID panel);

#pragma once
// The drag of clip bodies, one road for one clip and for a selection: the
// press collects the snap targets, every frame turns the pointer into the
// anchor's snapped start and a row offset for `group_drag_apply`, and the
// first frame after the release moves the selection to its rows with one
// undo step. A drag started with the add hold leaves copies in place.

#include <cstdint>

#include "lib/ui/ui.h"
#include "src/dynamic/frontend_timeline/timeline.h"

struct App_State;

// The press on a clip body: the snapping starts over with the targets this
// clip may meet (its own link chain, and the other selected clips when two
// or more are selected, are left out).
void timeline_clip_drag_press(App_State* app, const Clip* clip);
// One frame of a running drag of `clip`, pressed in the video or audio track
// area of panel `panel_id`: the time delta and the row offset the frame's
// `group_drag_apply` shows.
void timeline_clip_drag_frame(App_State* app, Panel_State_Timeline* state, const Clip* clip, bool video,
                              UI_ID panel_id);
// The first frame of a drag with the add hold down: every movable selected
// clip gets a copy left in its place, the copies linked among themselves.
void timeline_clip_drag_copy(App_State* app);
// In the first frame after a clip drag's release: the selection moves to its
// rows and "Clip move" (or "Clip copy") is stored. False when no drag ended.
bool timeline_clip_drag_commit(App_State* app, Panel_State_Timeline* state);
// The row offset for a pointer on row `row` (`new_rows` further rows of the
// new-track area already counted in) of the anchor's side, the anchor being
// on row `anchor_row`: audio rows count down, video rows up; 0 when either
// row is unknown.
int64_t timeline_clip_drag_row_offset(int64_t row, int64_t anchor_row, bool video);

/*
 * Turns a held clip body into a time delta and a row offset, and the end of the drag into a stored
 * move. The press starts the snap state, which lives in the editor's gesture state. The frame step
 * then measures the pointer against the track area and writes delta, row offset and side to the
 * panel state without moving a clip itself. Commit reads the offset and side back, so nothing may
 * reset them between the last frame step and the commit. Copy and commit do change clips, and sync
 * the time index afterwards.
 */
#include "src/dynamic/frontend_timeline/clip_drag.h"

#include <algorithm>
#include <cmath>

#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_timeline/commit.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/snap.h"
#include "src/dynamic/frontend_timeline/snap_app.h"
#include "src/dynamic/main.h"
#include "src/dynamic/timeline/group_move.h"
#include "src/dynamic/timeline/time_index.h"
#include "src/dynamic/translate.h"

namespace {

// The pointer's row in the anchor's section. Past the last audio row (or
// above the top video row) every further default-height step is one more
// new row; below the video rows the pointer counts as on row 0.
int64_t _clip_drag_pointer_row(App_State* app, const Panel_State_Timeline* state, bool video, float y) {
  int64_t count = 0;
  timeline_track_list(app, video, &count);
  bool new_area = false;
  int64_t row = track_row_at_y(app, state, video, video ? y : std::max(y, 0.0f), nullptr, &new_area, nullptr);
  // A miss under the video rows counts as row 0. The other misses return -1, which the offset
  // function turns into no row change.
  if (row < 0) return video && y > 0 ? 0 : -1;
  if (!new_area) return row;
  float edge = video ? section_tracks_top(app, state, Timeline_Section_Type::video)
                     : track_row_top_any(app, state, count, false);
  float past = video ? edge - y : y - edge;
  // Row `count` is the first new row. A pointer 2.5 default heights past the edge truncates to 2
  // further steps and gives count + 2.
  return count + (past > 0 ? (int64_t)std::trunc(past / TIMELINE_TRACK_HEIGHT_DEFAULT) : 0);
}

}  // namespace

int64_t timeline_clip_drag_row_offset(int64_t row, int64_t anchor_row, bool video) {
  if (row < 0 || anchor_row < 0) return 0;
  // Positive means down the screen on both sides: from anchor row 1 to row 3 the offset is -2 for
  // video and 2 for audio.
  return video ? anchor_row - row : row - anchor_row;
}

void timeline_clip_drag_press(App_State* app, const Clip* clip) {
  timeline_snap_begin(app, Snap_Drag::clip, clip->handle);
}

void timeline_clip_drag_frame(App_State* app, Panel_State_Timeline* state, const Clip* clip, bool video,
                              UI_ID panel_id) {
  Timeline_Document* doc = app->project.timeline;
  UI_Context* ui = &app->ui;
  Timeline_Gesture_State* g = &app->editor.timeline_gestures;
  float area[2], size[2];
  ui_block_logical_rect(ui, timeline_track_area_id(panel_id, video), area, size);
  Snap_Clip_Drag drag = {};
  drag.pointer_x = ui_mouse_logical(ui, 0);
  drag.origin_x = area[0];
  drag.scroll_x = state->scroll_x;
  drag.zoom = state->zoom;
  drag.grab_offset_ns = g->drag_grab_offset_ns;
  drag.threshold_px = app->config.snapping_threshold;
  bool group = doc->clip_selection.count >= 2;
  int64_t start = timeline_clip_drag_time(&g->snap, doc, clip, group, clip_length(clip), drag);
  state->group_drag_delta_ns = selection_delta_limit(doc, clip, start - clip->timeline_start);

  // The side comes from the clip itself; the `video` argument picks the area the pointer is
  // measured in.
  bool video_side = !clip_is_audio_side(clip);
  int64_t row = _clip_drag_pointer_row(app, state, video_side, ui_mouse_logical(ui, 1) - area[1]);
  state->drag_track_offset = timeline_clip_drag_row_offset(row, track_row_of(doc, clip->track, video_side), video_side);
  state->drag_primary_is_video = video_side;
}

void timeline_clip_drag_copy(App_State* app) {
  Timeline_Document* doc = app->project.timeline;
  selection_duplicate_in_place(doc);
  app->editor.timeline_gestures.drag_is_copy = true;
  clip_time_index_sync(doc);
}

bool timeline_clip_drag_commit(App_State* app, Panel_State_Timeline* state) {
  if (!timeline_group_drag_finished(state)) return false;
  Timeline_Document* doc = app->project.timeline;
  selection_move_to_tracks(doc, state->drag_track_offset, state->drag_primary_is_video,
                           tr(timeline_clip_drag_message(app)));
  // Cleared after the move has read it, so the next drag does not start with an old row offset.
  state->drag_track_offset = 0;
  clip_time_index_sync(doc);
  return true;
}

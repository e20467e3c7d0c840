/*
 * Shifts the selected clips in time for one frame of a group drag and counts the empty rows to
 * show, leaving their tracks unchanged. The delta is limited once for the whole group, so the
 * clips keep their distances.
 */
#include "src/dynamic/frontend_timeline/group_drag.h"

#include <algorithm>
#include <climits>

Group_Drag_Frame group_drag_apply(Timeline_Document* doc, Panel_State_Timeline* state, int64_t delta, int64_t rows,
                                  bool primary_is_video) {
  Selection_Row_Shift shift = selection_row_limits(doc, rows, primary_is_video);
  int64_t earliest = INT64_MAX, latest_end = INT64_MIN;
  selection_for_each_clip(doc, [&](const Clip* c) {
    if (clip_on_locked_track(doc, c)) return;
    earliest = std::min(earliest, c->timeline_start);
    latest_end = std::max(latest_end, clip_end(c));
  });
  if (earliest != INT64_MAX) {
    // With the earliest clip at 2 s, a delta of -5 s becomes -2 s.
    delta = std::max(delta, -earliest);
    delta = std::min(delta, std::max<int64_t>(TIMELINE_TIME_MAX - latest_end, 0));
  } else {
    delta = 0;
  }

  if (delta != 0) {
    selection_for_each_clip(doc, [&](Clip* c) {
      if (!clip_on_locked_track(doc, c)) c->timeline_start += delta;
    });
    doc->timeline_revision++;
  }
  group_drag_phantom_rows(doc, state, shift);
  return {delta, shift};
}

void group_drag_phantom_rows(const Timeline_Document* doc, Panel_State_Timeline* state, Selection_Row_Shift shift) {
  // the deepest clip of a side is its highest row, moved
  Selection_Row_Extremes e = selection_track_index_extremes(doc);
  // With a highest row of 5, shift.video of -2 and six tracks, the deepest row is 7, which needs 7
  // - 6 + 1 = 2 phantom rows.
  int64_t deepest_video = e.video_max >= 0 ? e.video_max - shift.video : -1;
  int64_t deepest_audio = e.audio_max >= 0 ? e.audio_max + shift.audio : -1;
  state->drag_phantom_video_tracks = std::max<int64_t>(deepest_video - doc->video_track_count + 1, 0);
  state->drag_phantom_audio_tracks = std::max<int64_t>(deepest_audio - doc->audio_track_count + 1, 0);
}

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
    delta = std::max(delta, -earliest);
    delta = std::min(delta, std::max<int64_t>(TIMELINE_TIME_MAX - latest_end, 0));
  } else {
    delta = 0;
  }

  int64_t deepest_video = -1, deepest_audio = -1;
  int64_t video_count = doc->video_track_count, audio_count = doc->audio_track_count;
  selection_for_each_clip(doc, [&](Clip* c) {
    if (clip_on_locked_track(doc, c)) return;
    c->timeline_start += delta;
    bool audio = clip_is_audio_side(c);
    int64_t j = track_row_of(doc, c->track, !audio);
    if (j < 0) return;
    if (audio) deepest_audio = std::max(deepest_audio, j + shift.audio);
    else deepest_video = std::max(deepest_video, j - shift.video);
  });
  if (delta != 0) doc->timeline_revision++;
  state->drag_phantom_video_tracks = std::max<int64_t>(deepest_video - video_count + 1, 0);
  state->drag_phantom_audio_tracks = std::max<int64_t>(deepest_audio - audio_count + 1, 0);
  return {delta, shift};
}

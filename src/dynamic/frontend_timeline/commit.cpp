#include "src/dynamic/frontend_timeline/commit.h"

#include <algorithm>

#include "src/dynamic/main.h"
#include "src/dynamic/timeline/selection.h"

void group_drag_apply(App_State* app, Panel_State_Timeline* state, UI_ID panel, int64_t delta_ns, int64_t rows,
                      bool primary_is_video) {
  (void)panel;
  Timeline_Document* doc = app->project.timeline;
  Selection_Row_Shift shift = selection_row_limits(doc, rows, primary_is_video);
  int64_t videos = std::clamp<int64_t>(doc->video_track_count, 0, TRACK_POOL_SIZE);
  int64_t audios = std::clamp<int64_t>(doc->audio_track_count, 0, TRACK_POOL_SIZE);
  // Each moving clip's row in its list, by track slot.
  std::vector<int64_t> row_of((size_t)TRACK_POOL_SIZE, -1);
  for (int64_t i = 0; i < videos; i++) row_of[handle_index(doc->video_tracks[i]) % TRACK_POOL_SIZE] = i;
  for (int64_t i = 0; i < audios; i++) row_of[handle_index(doc->audio_tracks[i]) % TRACK_POOL_SIZE] = i;
  int64_t phantom_video = 0, phantom_audio = 0;
  bool moved = false;
  selection_for_each(doc, [&](Clip* c) {
    if (clip_on_locked_track(doc, c)) return;
    if (delta_ns != 0) {
      c->timeline_start = std::clamp<int64_t>(c->timeline_start + delta_ns, 0, TIMELINE_TIME_MAX);
      moved = true;
    }
    bool video = c->type != Clip_Type::audio;
    int64_t j = row_of[handle_index(c->track) % TRACK_POOL_SIZE];
    const Track_Handle* list = video ? doc->video_tracks : doc->audio_tracks;
    if (j < 0 || j >= (video ? videos : audios) || list[j] != c->track) return;
    if (video) phantom_video = std::max(phantom_video, j - shift.video - videos + 1);
    else phantom_audio = std::max(phantom_audio, j + shift.audio - audios + 1);
  });
  state->drag_phantom_video_tracks = phantom_video;
  state->drag_phantom_audio_tracks = phantom_audio;
  if (moved) doc->timeline_revision++;
}

bool timeline_group_drag_finished(const Panel_State_Timeline* state) {
  return state->was_group_dragging && !state->any_clip_dragging;
}

const char* timeline_clip_drag_message(const App_State* app) {
  return app->editor.timeline_gestures.drag_is_copy ? "Clip copy" : "Clip move";
}

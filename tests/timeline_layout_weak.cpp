// STUB until the panel layout lands: the row heights and row tops the track
// headers read, as the layout defines them. Weak, so layout.cpp's own
// definitions take their place; delete this file when it is merged.

#include <algorithm>

#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/main.h"

// Keeps track heights in a map on the app and turns them into row tops. A scheduled height waits
// in a queue until the apply step writes it to the map, and the snapshot then copies the map into
// the panel state, which track_height reads first. A snapshotted track therefore changes height
// only after an apply followed by a new snapshot. Looking up a track with no entry stores the
// default height for it.
__attribute__((weak)) float _track_height_uncached(App_State* app, Track_Handle track) {
  auto it = app->track_heights.find(track);
  if (it == app->track_heights.end()) {
    it = app->track_heights.emplace(track, (int64_t)TIMELINE_TRACK_HEIGHT_DEFAULT).first;
  }
  return (float)it->second;
}

__attribute__((weak)) float track_height(App_State* app, const Panel_State_Timeline* state, Track_Handle track) {
  uint32_t i = (uint32_t)track;
  // Zero marks a track the snapshot did not cover, so its height comes from the map.
  if (i < TRACK_POOL_SIZE && state->frame_track_heights[i] > 0) return state->frame_track_heights[i];
  return _track_height_uncached(app, track);
}

__attribute__((weak)) void timeline_snapshot_track_heights(App_State* app, Panel_State_Timeline* state) {
  // Clearing first keeps tracks that left the timeline from holding a stale height.
  std::fill(std::begin(state->frame_track_heights), std::end(state->frame_track_heights), 0.0f);
  const Timeline_Document* d = app->project.timeline;
  for (const auto& [list, count] : {std::pair{d->video_tracks, d->video_track_count},
                                    std::pair{d->audio_tracks, d->audio_track_count}}) {
    for (int64_t i = 0; i < count; i++) {
      state->frame_track_heights[(uint32_t)list[i] % TRACK_POOL_SIZE] = _track_height_uncached(app, list[i]);
    }
  }
}

__attribute__((weak)) void timeline_track_height_schedule(App_State* app, Track_Handle track, int64_t height) {
  app->track_height_updates.push_back({track, height});
}

__attribute__((weak)) void timeline_track_heights_apply(App_State* app) {
  for (const Track_Height_Update& u : app->track_height_updates) {
    // Updates for tracks that no longer resolve are dropped; for duplicates, the last one queued
    // wins.
    if (track_get(app->project.timeline, u.track)) app->track_heights[u.track] = u.height;
  }
  app->track_height_updates.clear();
}

__attribute__((weak)) float track_row_top(App_State* app, const Panel_State_Timeline* state, int64_t row,
                                          bool is_video) {
  const Timeline_Document* d = app->project.timeline;
  float y = 0;
  if (is_video) {
    float sum = 0;
    for (int64_t i = 0; i < d->video_track_count; i++) sum += track_height(app, state, d->video_tracks[i]);
    // Short stacks sit at the viewport's bottom: tracks totalling 100 in a height of 300 start at
    // 200, provided the band fits above them.
    y = TIMELINE_EMPTY_BAND + std::max(state->section_viewport_h_video - (sum + TIMELINE_EMPTY_BAND), 0.0f);
    // Video rows stack upwards, so the highest index is on top and row 0 is lowest.
    for (int64_t i = d->video_track_count - 1; i > row; i--) y += track_height(app, state, d->video_tracks[i]);
  } else {
    for (int64_t i = 0; i < row; i++) y += track_height(app, state, d->audio_tracks[i]);
  }
  return y;
}

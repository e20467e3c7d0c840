#include "src/dynamic/frontend_timeline/timeline.h"

#include <algorithm>

#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/main.h"
#include "src/dynamic/timeline/selection.h"

bool action_hold_is_down(const App_State* app, Action_Type type) {
  // typing into a text field must not switch tool modes
  return app->editor.keyboard_focus_id == 0 && action_chord_held(app, type);
}

void selection_add_clip(App_State* app, Clip_Handle handle, bool with_links) {
  clip_selection_add(app->project.timeline, handle, with_links);
}

void selection_clear(App_State* app) {
  Timeline_Document* doc = app->project.timeline;
  clip_selection_clear(doc);
  keyframes_deselect_all(doc);
  if (doc->focused.tag == Selected_Item_Tag::clip || doc->focused.tag == Selected_Item_Tag::keyframe) {
    doc->focused = {};
  }
}

std::vector<Clip_Handle> timeline_effects_clips_collect(App_State* app) {
  Timeline_Document* doc = app->project.timeline;
  if (doc->clip_selection.count <= 0) return {};
  // Each track's place in its kind's list, by track slot; a track missing
  // from the list of its clip's kind counts as place 0.
  std::vector<Track_Handle> owner[2];
  std::vector<int64_t> place[2];
  for (int side = 0; side < 2; side++) {
    owner[side].assign(TRACK_POOL_SIZE, 0);
    place[side].assign(TRACK_POOL_SIZE, 0);
    const Track_Handle* list = side == 0 ? doc->video_tracks : doc->audio_tracks;
    int64_t count = std::clamp<int64_t>(side == 0 ? doc->video_track_count : doc->audio_track_count, 0, TRACK_POOL_SIZE);
    for (int64_t t = 0; t < count; t++) {
      owner[side][handle_index(list[t]) % TRACK_POOL_SIZE] = list[t];
      place[side][handle_index(list[t]) % TRACK_POOL_SIZE] = t;
    }
  }
  struct Keyed {
    int64_t side, order, start;
    Clip_Handle clip;
  };
  std::vector<Keyed> found;
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    const Clip* c = &doc->clips.records[i];
    if (!clip_is_selected(doc, c)) continue;
    int side = c->type == Clip_Type::audio ? 1 : 0;
    uint32_t slot = handle_index(c->track) % TRACK_POOL_SIZE;
    bool listed = c->track != 0 && owner[side][slot] == c->track;
    int64_t at = listed ? place[side][slot] : 0;
    // Video rows are listed bottom-up, audio rows top-down: both sides run
    // from the top of the screen down.
    found.push_back({side, side == 0 ? -at : at, c->timeline_start, c->handle});
  }
  std::stable_sort(found.begin(), found.end(), [](const Keyed& a, const Keyed& b) {
    if (a.side != b.side) return a.side < b.side;
    if (a.order != b.order) return a.order < b.order;
    return a.start < b.start;
  });
  std::vector<Clip_Handle> out;
  out.reserve(found.size());
  for (const Keyed& k : found) out.push_back(k.clip);
  return out;
}

Track_Handle track_cursor_track(const App_State* app) {
  const Timeline_Document* doc = app->project.timeline;
  const Track_Cursor& cursor = app->editor.track_cursor;
  if (cursor.section != 0 && cursor.section != 1) return 0;
  int64_t index = cursor.index[cursor.section];
  const Track_Handle* list = cursor.section == 0 ? doc->video_tracks : doc->audio_tracks;
  int64_t count = cursor.section == 0 ? doc->video_track_count : doc->audio_track_count;
  if (index < 0 || index >= count) return 0;
  return list[index];
}

void marker_edit_begin(App_State* app, int64_t index) {
  if (index < 0 || index >= app->project.document.marker_count) return;
  app->editor.marker_editing = true;
  app->editor.editing_marker = index;
  // the comment field takes the focus when it is next built
  app->editor.marker_comment_field_id = 0;
}

void marker_edit_end(App_State* app, int64_t index) {
  Editor_State* e = &app->editor;
  if (!e->marker_editing) return;
  if (e->editing_marker != index) {
    // a later marker moves down one place with the deletion: follow it
    if (e->editing_marker > index) e->editing_marker--;
    return;
  }
  if (e->marker_comment_field_id != 0 && e->keyboard_focus_id == e->marker_comment_field_id) {
    e->keyboard_focus_id = 0;
  }
  e->marker_editing = false;
  e->editing_marker = 0;
  e->marker_comment_field_id = 0;
}

/*
 * Carries out the selection commands of the editor: clearing, selecting clips, and turning a
 * selection into ranges across the tracks. The handlers work directly on the timeline document,
 * while the two select-all requests for media and effects only raise a flag. Commands that look
 * clips up by time sync the clip time index first, because the lookups read that index and not the
 * clip records. A command that changes the document's selection ends with action_checkpoint, and
 * the early returns come before the selection is touched.
 */
#include "src/dynamic/action/action.h"

#include <algorithm>
#include <vector>

#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/main.h"
#include "src/dynamic/timeline/time_index.h"
#include "src/dynamic/translate.h"

namespace {

// The current track when it exists and is not locked; 0 otherwise.
Track_Handle _current_unlocked_track(App_State* app) {
  // The flag test also covers a cursor track that does not resolve, so callers need only test for
  // 0.
  const Track* t = track_get(app->project.timeline, track_cursor_track(app));
  return t && !(t->flags & track_locked) ? t->handle : 0;
}

// A handle that no longer resolves counts as locked, which lets the track loops skip it without a
// test of their own.
bool _track_unlocked(const Timeline_Document* doc, Track_Handle h) {
  const Track* t = track_get(doc, h);
  return t && !(t->flags & track_locked);
}

void _deselect_all(App_State* app, const Action_Params&) {
  Timeline_Document* doc = app->project.timeline;
  Editor_State* e = &app->editor;
  // Read before anything is cleared; afterwards there would be no way to tell whether the
  // checkpoint is due.
  bool something = doc->selected_range_count > 0 || doc->clip_selection.count > 0 ||
                   doc->focused.tag != Selected_Item_Tag::none;
  doc->selected_range_count = 0;
  selection_clear(app);
  e->curve_editor.interaction = 0;
  // In any other panel state the media and bin selection stays, and so does a focus on media or a
  // font.
  if (e->panel_requests.media_panel_state == 0) {
    e->media_selection.media.clear();
    e->media_selection.bins.clear();
    if (doc->focused.tag == Selected_Item_Tag::media || doc->focused.tag == Selected_Item_Tag::font) doc->focused = {};
  }
  if (something) action_checkpoint(app, false, "Deselect all");
}

void _select_all_clips(App_State* app, const Action_Params&) {
  Timeline_Document* doc = app->project.timeline;
  // Slots are numbered from 1 and highest_index is itself a slot, hence the inclusive bound; freed
  // slots in between are skipped.
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    const Clip* c = &doc->clips.records[i];
    // Nothing is cleared first, so clips that were already selected stay selected.
    if (!clip_on_locked_track(doc, c)) clip_select(doc, c);
  }
  action_checkpoint(app, false, "Select all clips");
}

void _select_all_media(App_State* app, const Action_Params&) { app->editor.panel_requests.media_select_all = true; }

void _select_all_effects(App_State* app, const Action_Params&) {
  app->editor.panel_requests.effects_select_all = true;
}

void _select_clip_at_playhead(App_State* app, const Action_Params&) {
  Timeline_Document* doc = app->project.timeline;
  Track_Handle track = _current_unlocked_track(app);
  if (!track) return;
  clip_time_index_sync(doc);
  Clip_Handle clip = clip_time_index_lookup(doc, handle_index(track), doc->playhead.load());
  // With no clip under the playhead this leaves before the old selection is cleared.
  if (!clip_get(doc, clip)) return;
  if (!action_hold_is_down(app, Action_Type::timeline_add_hold)) selection_clear(app);
  // Linked clips come along unless the ignore-links hold is down.
  selection_add_clip(app, clip, !action_hold_is_down(app, Action_Type::timeline_ignore_links_hold));
  keyframes_deselect_all(doc);
  doc->focused = {};
  doc->focused.tag = Selected_Item_Tag::clip;
  doc->focused.clip = clip;
  action_checkpoint(app, false, "Select clip at playhead");
}

void _range_select_column(App_State* app, const Action_Params&) {
  Timeline_Document* doc = app->project.timeline;
  // Inverted start values let the first span win both comparisons. Clips at 100-200 and 250-300
  // with a range at 50-120 give begin 50 and end 300; with nothing selected begin stays above end
  // and the command stops.
  int64_t begin = INT64_MAX, end = INT64_MIN;
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    const Clip* c = &doc->clips.records[i];
    if (!clip_is_selected(doc, c)) continue;
    begin = std::min(begin, c->timeline_start);
    end = std::max(end, clip_end(c));
  }
  for (int64_t i = 0; i < doc->selected_range_count; i++) {
    begin = std::min(begin, doc->selected_ranges[i].start);
    end = std::max(end, doc->selected_ranges[i].end);
  }
  if (begin >= end) return;
  // Must follow both loops above, which read the selection being replaced.
  selection_clear(app);
  int64_t n = 0;
  // `reserved` carries the video-section flag of a range
  for (int64_t i = 0; i < doc->video_track_count && n < SELECTED_RANGES_MAX; i++) {
    if (_track_unlocked(doc, doc->video_tracks[i])) doc->selected_ranges[n++] = {doc->video_tracks[i], begin, end, 1};
  }
  // Video tracks are written first, so when SELECTED_RANGES_MAX is reached it is audio tracks that
  // go without a range.
  for (int64_t i = 0; i < doc->audio_track_count && n < SELECTED_RANGES_MAX; i++) {
    if (_track_unlocked(doc, doc->audio_tracks[i])) doc->selected_ranges[n++] = {doc->audio_tracks[i], begin, end, 0};
  }
  doc->selected_range_count = n;
  action_checkpoint(app, false, "Range select column");
}

// Selects the clips of one track before or after the playhead; the clip
// under the playhead counts as both.
void _select_on_track(App_State* app, Track_Handle track, bool after) {
  Timeline_Document* doc = app->project.timeline;
  int64_t T = doc->playhead.load();
  Clip_Time_Index_Reader r = clip_time_index_read_begin(&doc->time_index);
  const Clip_Time_Index_List& list = r.buffer->lists[handle_index(track) % TRACK_POOL_SIZE];
  // Handles are copied out so that the selection is changed only after the index read has ended.
  std::vector<Clip_Handle> picked;
  for (int64_t i = 0; i < list.count; i++) {
    const Clip_Time_Index_Entry& e = list.data[i];
    // With T = 100, a clip at 50-150 passes both ways, 50-100 only before and 100-150 only after.
    // The start test matters for an entry of no length at 100, whose end is not past T.
    if (after ? (e.end > T || e.start >= T) : e.start < T) picked.push_back(e.clip);
  }
  clip_time_index_read_end(&doc->time_index, r);
  for (Clip_Handle h : picked) {
    const Clip* c = clip_get(doc, h);
    // The list was found by slot index alone, so the full track handle is compared here. Links are
    // not followed.
    if (c && c->track == track) selection_add_clip(app, h, false);
  }
}

void _select_cursor_current(App_State* app, bool after) {
  Timeline_Document* doc = app->project.timeline;
  // Nothing at all without a usable track: clearing alone would leave a
  // change that no undo step holds.
  Track_Handle track = _current_unlocked_track(app);
  if (!track) return;
  selection_clear(app);
  // _select_on_track reads the index without syncing it, so its callers must.
  clip_time_index_sync(doc);
  _select_on_track(app, track, after);
  action_checkpoint(
      app, false,
      after ? "Select clips after cursor on current track" : TR_NOOP("Select clips before cursor on current track"));
}

void _select_cursor_all(App_State* app, bool after) {
  Timeline_Document* doc = app->project.timeline;
  // Clears even when all tracks are locked; the checkpoint below is unconditional, so that change
  // is recorded too.
  selection_clear(app);
  clip_time_index_sync(doc);
  for (int64_t i = 0; i < doc->video_track_count; i++) {
    if (_track_unlocked(doc, doc->video_tracks[i])) _select_on_track(app, doc->video_tracks[i], after);
  }
  for (int64_t i = 0; i < doc->audio_track_count; i++) {
    if (_track_unlocked(doc, doc->audio_tracks[i])) _select_on_track(app, doc->audio_tracks[i], after);
  }
  action_checkpoint(
      app, false,
      after ? "Select clips after cursor on all tracks" : TR_NOOP("Select clips before cursor on all tracks"));
}

void _select_after_cursor(App_State* app, const Action_Params&) { _select_cursor_current(app, true); }
void _select_before_cursor(App_State* app, const Action_Params&) { _select_cursor_current(app, false); }
void _select_after_cursor_all(App_State* app, const Action_Params&) { _select_cursor_all(app, true); }
void _select_before_cursor_all(App_State* app, const Action_Params&) { _select_cursor_all(app, false); }

}  // namespace

// Slots not assigned here are left as they were, so other groups can fill the same table.
void action_bodies_selection(Action_Body_Table table) {
  table[(int)Action_Type::deselect_all] = _deselect_all;
  table[(int)Action_Type::select_all_clips] = _select_all_clips;
  table[(int)Action_Type::select_all_media] = _select_all_media;
  table[(int)Action_Type::select_all_effects] = _select_all_effects;
  table[(int)Action_Type::select_clip_at_playhead] = _select_clip_at_playhead;
  table[(int)Action_Type::range_select_column] = _range_select_column;
  table[(int)Action_Type::select_after_cursor] = _select_after_cursor;
  table[(int)Action_Type::select_before_cursor] = _select_before_cursor;
  table[(int)Action_Type::select_after_cursor_all] = _select_after_cursor_all;
  table[(int)Action_Type::select_before_cursor_all] = _select_before_cursor_all;
}

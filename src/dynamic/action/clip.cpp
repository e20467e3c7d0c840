/*
 * Carries out the clip editing commands: cut, delete, split, link, sync, ripple edits, trims,
 * generated clips, speed and transform edits. A body gathers its clips from the selection, the
 * playhead or its payload, hands them to the timeline functions, and stores an undo checkpoint
 * once something changed; nudges instead raise a flag for the queue processor. Clips travel as
 * handles and are looked up again where an earlier step may have removed them. Commands that copy
 * do so before they remove, and the time index is synced before it is read. The exported helpers
 * reuse the same collectors, and the table function at the end connects action types to bodies.
 */
#include "src/dynamic/action/action.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "src/dynamic/clipboard/clipboard.h"
#include "src/dynamic/effects/effect_evaluate.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/main.h"
#include "src/dynamic/playback/geometry.h"
#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/links.h"
#include "src/dynamic/timeline/sync.h"
#include "src/dynamic/timeline/time_index.h"
#include "src/dynamic/timeline/trim.h"
#include "src/dynamic/translate.h"

namespace {

// One millisecond in nanoseconds, the unit of the times here; it is the floor below which trims
// and speed resets do not shorten a clip.
constexpr int64_t MS = 1'000'000;
constexpr int64_t GENERATED_CLIP_LENGTH = 5'000'000'000;
// Field indexes within the Transform effect, as the effect field functions take them. They must
// stay in step with that effect's field order.
constexpr int64_t TRANSFORM_FIELD_POSITION = 2;
constexpr int64_t TRANSFORM_FIELD_SCALE = 3;

// The span is half open: a clip from 0 to 100 holds 0 but not 100, so of two clips that meet at
// 100 only the later one holds it.
bool _holds(const Clip* c, int64_t t) { return c->timeline_start <= t && t < clip_end(c); }
// Leaves out the start as well, because a split exactly there would give an empty left piece.
bool _strictly_holds(const Clip* c, int64_t t) { return c->timeline_start < t && t < clip_end(c); }

// A handle without a live track counts as unlocked, so callers that need the track to exist test
// track_get separately.
bool _track_locked(const Timeline_Document* doc, Track_Handle h) {
  const Track* t = track_get(doc, h);
  return t && (t->flags & track_locked) != 0;
}

// Selected live clips in slot order; clips on locked tracks left out when asked.
std::vector<Clip_Handle> _selected(const Timeline_Document* doc, bool unlocked_only,
                                   int64_t max = CLIP_POOL_SIZE) {
  std::vector<Clip_Handle> out;
  if (doc->clip_selection.count <= 0) return out;
  // Slots count from 1, and freed slots below the highest index are skipped. Reaching max ends the
  // scan, so the clips in the lowest slots win.
  for (int64_t i = 1; i <= doc->clips.highest_index && (int64_t)out.size() < max; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    const Clip* c = &doc->clips.records[i];
    if (!clip_is_selected(doc, c) || (unlocked_only && clip_on_locked_track(doc, c))) continue;
    out.push_back(c->handle);
  }
  return out;
}

// Every live clip whose span strictly holds t.
std::vector<Clip_Handle> _clips_strictly_at(const Timeline_Document* doc, int64_t t) {
  std::vector<Clip_Handle> out;
  for (int64_t i = 1; i <= doc->clips.highest_index && (int64_t)out.size() < ACTION_CLIP_LIST_MAX; i++) {
    if (fixed_slot_map_is_live(&doc->clips, i) && _strictly_holds(&doc->clips.records[i], t)) {
      out.push_back(doc->clips.records[i].handle);
    }
  }
  return out;
}

// Goes through the host's seek service when one is installed; storing the playhead directly is the
// fallback without it.
void _seek(Timeline_Document* doc, int64_t t) {
  if (doc->services.seek) doc->services.seek(doc->services.user, t);
  else doc->playhead.store(t);
}

void _focus_clip(Timeline_Document* doc, Clip_Handle clip) {
  // Reset the whole item first, so that no field of the earlier focus survives next to the new
  // tag.
  doc->focused = {};
  doc->focused.tag = Selected_Item_Tag::clip;
  doc->focused.clip = clip;
}

// A formatted message: checkpoint and status bar.
void _checkpoint_and_status(App_State* app, const std::string& text) {
  // The text is final here, so it goes straight to the history; action_checkpoint would treat it
  // as an English key and translate it.
  _history_checkpoint(&app->project, true, text.c_str());
  action_status(app, text.c_str());
}

// Takes the first Transform in the clip's effect order, skipping handles that no longer resolve.
// Null means the clip has none, and the callers then leave it alone.
Effect* _first_transform(Timeline_Document* doc, const Clip* clip) {
  for (int64_t i = 0; i < clip->effect_count; i++) {
    Effect* e = effect_get(doc, clip->effects[i]);
    if (e && e->params.kind == effect_transform) return e;
  }
  return nullptr;
}

bool _selected_keyframes_exist(const Timeline_Document* doc) {
  // Clips on locked tracks count too: a cut may still copy their keyframes, although the deletion
  // passes over them.
  for (Clip_Handle h : _selected(doc, false)) {
    if (keyframes_count_selected(doc, clip_get(doc, h)) > 0) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Cut and delete.

void _cut_or_delete(App_State* app, bool cut) {
  // Picks one target by priority. A cut takes selected keyframes first, unless time ranges are
  // selected; a delete yields to the effects panel when that has the focus; after that come the
  // ranges, or without ranges the keyframes (delete only) and then the clips.
  Timeline_Document* doc = app->project.timeline;
  if (cut && doc->selected_range_count == 0 && _selected_keyframes_exist(doc)) {
    // The copy into buffer 0 comes before any deletion, so a failed copy leaves the timeline
    // untouched.
    if (!clipboard_copy_keyframes(app, 0)) return;
    // Saved because deleting keyframes moves the focus to their clip.
    Selected_Item focus = doc->focused;
    bool deleted = false;
    for (Clip_Handle h : timeline_effects_clips_collect(app)) {
      Clip* c = clip_get(doc, h);
      // The |= still calls the deletion for later clips after one has succeeded; a
      // short-circuiting || would stop at the first.
      if (c && !clip_on_locked_track(doc, c)) deleted |= keyframes_delete_selected(doc, c, false);
    }
    if (!deleted) return;
    // keyframe deletion focuses the clip; any other focus stays as it was
    if (focus.tag != Selected_Item_Tag::clip && focus.tag != Selected_Item_Tag::keyframe) doc->focused = focus;
    action_checkpoint(app, true, "Cut");
    return;
  }
  if (cut && !clipboard_copy_clips(app, 0)) return;
  if (!cut) {
    Tab_Panel* panel = focused_panel_get(app);
    if (panel && panel->type == Panel_Type::effects) {
      // The deletion is left to the panel: this only raises a request, and neither clips nor
      // keyframes are touched here.
      app->editor.panel_requests.effects_delete = true;
      return;
    }
  }

  bool deleted = false;
  if (doc->selected_range_count == 0) {
    std::vector<Clip_Handle> selected = _selected(doc, true);
    if (!cut) {
      bool keyframes = false;
      // Selected keyframes shield their clips: if one clip loses a keyframe, the body returns
      // below and no clip is deleted. A second delete then reaches the clips.
      for (Clip_Handle h : selected) keyframes |= keyframes_delete_selected(doc, clip_get(doc, h), false);
      if (keyframes) {
        action_checkpoint(app, true, "Keyframe(s) deleted");
        return;
      }
      // With a keyframe in focus and none deleted, stop here, so that a delete aimed at a keyframe
      // does not take the whole clip.
      if (doc->focused.tag == Selected_Item_Tag::keyframe) return;
    }
    for (Clip_Handle h : selected) deleted |= clip_delete(doc, h);
    if (!deleted) return;
    doc->timeline_revision++;
    action_checkpoint(app, true, cut ? "Cut" : TR_NOOP("Clip(s) deleted"));
    return;
  }

  // Works on a copy, so sorting leaves the document's own range order alone. Starts of 10, 50 and
  // 30 are handed on as 50, 30, 10.
  std::vector<Time_Range> ranges(doc->selected_ranges, doc->selected_ranges + doc->selected_range_count);
  std::sort(ranges.begin(), ranges.end(), [](const Time_Range& a, const Time_Range& b) { return a.start > b.start; });
  clip_time_index_sync(doc);
  for (Clip_Handle h : ranges_split_and_collect(doc, ranges.data(), (int64_t)ranges.size())) {
    deleted |= clip_delete(doc, h);
  }
  // The ranges are used up even if no clip lay inside them; a checkpoint is stored only when a
  // clip was deleted.
  doc->selected_range_count = 0;
  doc->timeline_revision++;
  if (deleted) action_checkpoint(app, true, cut ? "Cut" : TR_NOOP("Range delete"));
}

void _cut(App_State* app, const Action_Params&) { _cut_or_delete(app, true); }
void _delete(App_State* app, const Action_Params&) { _cut_or_delete(app, false); }

// ---------------------------------------------------------------------------
// Splits.

void _cut_clips(App_State* app, const Action_Params&) {
  Timeline_Document* doc = app->project.timeline;
  int64_t t = doc->playhead.load();
  // A selection limits the split to its clips, including those on locked tracks at this stage.
  // Without one, the clips on any track that strictly hold the playhead are taken.
  std::vector<Clip_Handle> list =
      doc->clip_selection.count > 0 ? _selected(doc, false, ACTION_CLIP_LIST_MAX) : _clips_strictly_at(doc, t);
  if (clips_split_at(doc, list.data(), (int64_t)list.size(), t).split) action_checkpoint(app, true, "Clip(s) splitted");
}

void _split_at_ns(App_State* app, const Action_Params& p) {
  if (p.tag != Action_Params_Tag::split) return;
  Timeline_Document* doc = app->project.timeline;
  const Split_Params& s = p.split;
  std::vector<Clip_Handle> list;
  // With all set, the track and the link flag of the payload are not looked at.
  if (s.all) {
    list = _clips_strictly_at(doc, s.ns);
  } else {
    if (!track_get(doc, s.track) || _track_locked(doc, s.track)) return;
    // The lookup reads the time index, so it has to reflect the latest edits first.
    clip_time_index_sync(doc);
    Clip* clip = clip_get(doc, clip_time_index_lookup(doc, handle_index(s.track), s.ns));
    if (!clip) return;
    list.push_back(clip->handle);
    // Linked clips join the list so that sound and picture are split together; whether they reach
    // the split time is not tested here.
    if (!s.ignore_links) {
      clip_for_each_linked(doc, clip, [&](Clip* c) {
        if ((int64_t)list.size() < ACTION_CLIP_LIST_MAX) list.push_back(c->handle);
      });
    }
  }
  if (clips_split_at(doc, list.data(), (int64_t)list.size(), s.ns).split) {
    action_checkpoint(app, true, "Clip(s) split at cursor");
  }
}

// ---------------------------------------------------------------------------
// Links and sync.

enum class Link_Mode { link, unlink, toggle };

void _link(App_State* app, Link_Mode mode) {
  Timeline_Document* doc = app->project.timeline;
  std::vector<Clip_Handle> selected = _selected(doc, true);
  if (selected.empty()) return;
  bool unlink = mode == Link_Mode::unlink;
  if (mode == Link_Mode::toggle) {
    for (Clip_Handle h : selected) {
      const Clip* c = clip_get(doc, h);
      // The neighbours are looked up rather than compared with 0, so a handle to a deleted clip
      // does not count as a link. One linked clip is enough: with three selected and one of them
      // linked, toggle unlinks all three.
      unlink |= clip_get(doc, c->prev) != nullptr || clip_get(doc, c->next) != nullptr;
    }
  }
  if (unlink) {
    clips_unlink(doc, selected.data(), (int64_t)selected.size());
  } else {
    // each selected clip links back to the one selected before it
    std::vector<Clip_Handle> chain(selected.rbegin(), selected.rend());
    // Selected slots 3, 5 and 9 arrive here as 9, 5, 3.
    clips_link(doc, chain.data(), (int64_t)chain.size());
  }
  _checkpoint_and_status(app, clips_link_message((int64_t)selected.size(), !unlink));
}

void _link_selected_clips(App_State* app, const Action_Params&) { _link(app, Link_Mode::link); }
void _unlink_selected_clips(App_State* app, const Action_Params&) { _link(app, Link_Mode::unlink); }
void _toggle_link(App_State* app, const Action_Params&) { _link(app, Link_Mode::toggle); }

void _set_clips_synced(App_State* app, const Action_Params&) {
  Timeline_Document* doc = app->project.timeline;
  std::vector<Clip_Handle> selected = _selected(doc, true);
  int64_t count = clips_set_synced(doc, selected.data(), (int64_t)selected.size());
  // The count comes from the sync call; at zero neither a checkpoint nor a message appears.
  if (count > 0) _checkpoint_and_status(app, tr_format("%v clips set as synced", count));
}

// Shared guard of the three sync bodies below: null for a payload of another kind, a clip that is
// gone or one on a locked track, and each body then does nothing.
Clip* _unlocked_clip_param(App_State* app, const Action_Params& p) {
  if (p.tag != Action_Params_Tag::clip) return nullptr;
  Clip* c = clip_get(app->project.timeline, p.clip);
  return c && !clip_on_locked_track(app->project.timeline, c) ? c : nullptr;
}

void _clear_clip_sync(App_State* app, const Action_Params& p) {
  Clip* c = _unlocked_clip_param(app, p);
  if (c && clip_sync_clear(app->project.timeline, c)) action_checkpoint(app, true, "Clip sync cleared");
}

void _move_clip_into_sync(App_State* app, const Action_Params& p) {
  Clip* c = _unlocked_clip_param(app, p);
  if (c && clip_move_into_sync(app->project.timeline, c)) action_checkpoint(app, true, "Clip moved into sync");
}

void _slip_clip_into_sync(App_State* app, const Action_Params& p) {
  Clip* c = _unlocked_clip_param(app, p);
  if (c && clip_slip_into_sync(app->project.timeline, c)) action_checkpoint(app, true, "Clip slipped into sync");
}

// ---------------------------------------------------------------------------
// Ripple edits.

void _ripple_delete(App_State* app, const Action_Params&) { ripple_delete_selection(app, nullptr); }

void _ripple_cut(App_State* app, const Action_Params&) {
  // A failed copy stops the command before anything is removed. The label passed on replaces the
  // default "Ripple delete" in the history.
  if (clipboard_copy_clips(app, 0)) ripple_delete_selection(app, TR_NOOP("Ripple cut"));
}

void _ripple_delete_clip_at_playhead(App_State* app, const Action_Params&) {
  Timeline_Document* doc = app->project.timeline;
  std::vector<Clip_Handle> list(ACTION_CLIP_LIST_MAX);
  // Collect before clearing the selection, because the collector itself reads it. The list must
  // offer ACTION_CLIP_LIST_MAX entries, as the collector gets no size.
  int64_t n = clips_under_time_collect(app, doc->playhead.load(), list.data());
  if (n == 0) return;
  selection_clear(app);
  for (int64_t i = 0; i < n; i++) selection_add_clip(app, list[i], false);
  if (clip_selection_ripple_delete(doc, nullptr, 0)) action_checkpoint(app, true, "Ripple delete at playhead");
}

// Walks the track's clips in index order, keeping the latest end seen. With clips 0 to 10 and 20
// to 30 and the playhead at 15, the first gives latest_end 10 and the second starts after 15, so
// the gap is 10 to 20. At 25 the playhead is inside a clip, and after the last clip the loop ends
// with nothing found.
void _ripple_delete_gap_at_playhead(App_State* app, const Action_Params&) {
  Timeline_Document* doc = app->project.timeline;
  clip_time_index_sync(doc);
  Track_Handle track = track_cursor_track(app);
  if (!track_get(doc, track) || _track_locked(doc, track)) return;
  int64_t t = doc->playhead.load();
  int64_t gap_begin = 0, gap_end = 0;
  bool found = false;
  // The index is read between begin and end, so the loop must leave by break, not return. The gap
  // is copied into locals and closed only after the read has ended, since closing it changes the
  // timeline.
  Clip_Time_Index_Reader r = clip_time_index_read_begin(&doc->time_index);
  // The remainder keeps the subscript inside the pool's range.
  const Clip_Time_Index_List& list = r.buffer->lists[handle_index(track) % TRACK_POOL_SIZE];
  int64_t latest_end = 0;
  for (int64_t i = 0; i < list.count; i++) {
    const Clip_Time_Index_Entry& e = list.data[i];
    if (e.end > t) {
      // inside a clip, or no gap before it
      found = t < e.start && latest_end < e.start;
      gap_begin = latest_end;
      gap_end = e.start;
      break;
    }
    // The maximum rather than the last end, so a short clip lying within a longer one does not
    // pull the gap's start back.
    latest_end = std::max(latest_end, e.end);
  }
  clip_time_index_read_end(&doc->time_index, r);
  if (found && timeline_ripple_close_gap(doc, gap_begin, gap_end) > 0) {
    action_checkpoint(app, true, "Ripple delete gap at playhead");
  }
}

// Trims to the playhead: start or end side, with or without closing the gap.
void _trim_to_playhead(App_State* app, bool start_side, bool ripple) {
  Timeline_Document* doc = app->project.timeline;
  int64_t t = doc->playhead.load();
  int64_t rate = doc->sequence_timebase;
  // One frame in nanoseconds, rounded up: a rate of 30 gives 33,333,334. A rate below 1 gives 0,
  // which leaves the millisecond as the limit.
  int64_t frame = rate < 1 ? 0 : (1'000'000'000 + rate - 1) / rate;
  // What must remain of a clip: one frame, or 1 ms where frames are shorter, as at a rate of 2,000
  // with frames of 500,000 ns.
  int64_t shortest = std::max(frame, MS);
  std::vector<Clip_Handle> list(ACTION_CLIP_LIST_MAX);
  int64_t n = clips_under_time_collect(app, t, list.data());
  if (n == 0) return;
  // Extreme start values let the first trimmed clip set them. The early return on an untouched
  // list keeps them from reaching the gap closing.
  int64_t earliest_start = INT64_MAX, latest_end = INT64_MIN;
  bool trimmed = false;
  for (int64_t i = 0; i < n; i++) {
    Clip* c = clip_get(doc, list[i]);
    if (!c) continue;
    int64_t length = clip_length(c);
    if (start_side) {
      // The cut is capped so that the shortest length remains. A clip from 2 s to 12 s with the
      // playhead at 5 s loses 3 s; one already at the shortest length gives 0 and is skipped.
      int64_t d = std::min(t - c->timeline_start, length - shortest);
      if (d < 1) continue;
      earliest_start = std::min(earliest_start, c->timeline_start);
      clip_trim_start_by(c, d);
    } else {
      if (c->timeline_start >= t) continue;
      // Works from the length to keep: for a clip from 2 s to 12 s and the playhead at 5 s, 3 s
      // stay and 7 s are cut from the end. A playhead just after the start still keeps a frame.
      int64_t kept = std::max({t - c->timeline_start, frame, MS});
      if (kept >= length) continue;
      // Read before the trim, because afterwards the clip's end is the new one and the width of
      // the gap would be lost.
      latest_end = std::max(latest_end, clip_end(c));
      clip_trim_end_by(c, length - kept);
    }
    trimmed = true;
  }
  if (!trimmed) return;
  doc->timeline_revision++;
  // The material after the cut moves left, so the playhead moves back by the amount closed and
  // stays on the same picture. With an earliest start of 2 s, a playhead at 5 s and 3 s closed, it
  // lands on 2 s.
  if (ripple && start_side) _seek(doc, t - timeline_ripple_close_gap(doc, earliest_start, t));
  if (ripple && !start_side) timeline_ripple_close_gap(doc, t, latest_end);
  if (start_side)
    action_checkpoint(app, true, ripple ? "Ripple trim start to playhead" : TR_NOOP("Trim start to playhead"));
  else action_checkpoint(app, true, ripple ? "Ripple trim end to playhead" : TR_NOOP("Trim end to playhead"));
}

void _ripple_trim_start(App_State* app, const Action_Params&) { _trim_to_playhead(app, true, true); }
void _ripple_trim_end(App_State* app, const Action_Params&) { _trim_to_playhead(app, false, true); }
void _trim_start(App_State* app, const Action_Params&) { _trim_to_playhead(app, true, false); }
void _trim_end(App_State* app, const Action_Params&) { _trim_to_playhead(app, false, false); }

// ---------------------------------------------------------------------------
// New text and colour clips.

void _add_generated_clip(App_State* app, bool text) {
  // A text clip depends on the focused panel: the monitor only arms its text tool, the timeline
  // creates the clip at once, and another panel or none ignores the command. A colour clip skips
  // these tests.
  if (text) {
    Tab_Panel* panel = focused_panel_get(app);
    if (!panel) return;
    if (panel->type == Panel_Type::monitor) {
      panel->state.monitor.text_tool_armed = true;
      return;
    }
    if (panel->type != Panel_Type::timeline) return;
  }
  action_add_generated_clip(app, text, nullptr);
}

void _add_text_clip(App_State* app, const Action_Params&) { _add_generated_clip(app, true); }
void _add_color_clip(App_State* app, const Action_Params&) { _add_generated_clip(app, false); }

// ---------------------------------------------------------------------------
// Speed and direction.

void _reset_clip_speed(App_State* app, const Action_Params&) {
  Timeline_Document* doc = app->project.timeline;
  std::vector<Clip_Handle> changed;
  for (Clip_Handle h : _selected(doc, true)) {
    Clip* c = clip_get(doc, h);
    if (c->speed == 1 && !c->reversed) continue;
    // Has to be computed before the speed is reset below. At speed 2 a clip of 4 s becomes 8 s, at
    // 0.5 it becomes 2 s; the result is never under 1 ms.
    int64_t length = std::max<int64_t>(std::llround(clip_speed(c) * (double)clip_length(c)), MS);
    c->reversed = false;
    c->speed = 1;
    // The start stays in place and only the end moves, so a clip that ran fast may now reach over
    // its neighbours.
    c->track_end_ts = c->track_begin_ts + length;
    changed.push_back(h);
  }
  if (changed.empty()) return;
  // A second pass, so that overlaps are resolved when the selected clips already have their final
  // lengths.
  for (Clip_Handle h : changed) {
    // an earlier clip's overlaps may have deleted or cut this one
    if (const Clip* c = clip_get(doc, h)) clip_resolve_overlaps(doc, c->track, c->timeline_start, clip_end(c), h);
  }
  doc->timeline_revision++;
  action_checkpoint(app, true, "Reset clip speed");
}

void _toggle_clip_reverse(App_State* app, const Action_Params&) {
  Timeline_Document* doc = app->project.timeline;
  bool any = false;
  for (Clip_Handle h : _selected(doc, true)) {
    Clip* c = clip_get(doc, h);
    if (c->type != Clip_Type::video && c->type != Clip_Type::audio) continue;
    // Each clip flips its own direction, so a mixed selection stays mixed with the roles
    // exchanged. Other clip types are passed over and do not cause a checkpoint by themselves.
    c->reversed = !c->reversed;
    any = true;
  }
  if (!any) return;
  doc->timeline_revision++;
  action_checkpoint(app, true, "Clip reverse toggled");
}

// ---------------------------------------------------------------------------
// Transform edits.

// Sets a two-component Transform field at the clip-local time of the
// playhead; false when the value already was that.
bool _transform_field_set(Timeline_Document* doc, const Clip* clip, Effect* transform, int64_t field, int64_t t,
                          float x, float y) {
  // Effect values are addressed in the clip's source time, so the timeline position is converted
  // before both the read and the write.
  int64_t local = clip_source_time_at(clip, t);
  float now[4];
  effect_field_value_at(transform, field, local, now);
  if (now[0] == x && now[1] == y) return false;
  // The setter takes four components; the two not being edited are handed back as they were read.
  float value[4] = {x, y, now[2], now[3]};
  effect_field_set_at(doc, transform, field, local, value);
  return true;
}

void _center_in_frame(App_State* app, const Action_Params&) {
  Timeline_Document* doc = app->project.timeline;
  int64_t t = doc->playhead.load();
  Document_View view = document_view(doc);
  bool changed = false;
  for (Clip_Handle h : _selected(doc, true)) {
    const Clip* c = clip_get(doc, h);
    Effect* e = _first_transform(doc, c);
    Effect_Transform tr = {};
    if (!e || !clip_transform_evaluate(doc, c, t, &tr)) continue;
    Clip_Source_Geometry g = clip_source_geometry(&view, &app->media_jobs.services, c, t);
    // The pixel aspect turns the stored width into the displayed one, and a quarter turn then
    // exchanges width and height, so the offsets below match the picture as seen.
    float w = g.size[0] * g.pixel_aspect, ht = g.size[1];
    if (g.rotation_degrees == 90 || g.rotation_degrees == 270) std::swap(w, ht);
    // The anchor is a percentage of the picture, and the position makes up for its distance from
    // the middle. At 50 the offset is 0; at 25 with a width of 1920 it is 1920 * (0.25 - 0.5) =
    // -480.
    changed |= _transform_field_set(doc, c, e, TRANSFORM_FIELD_POSITION, t, w * (tr.anchor[0] / 100 - 0.5f),
                                    ht * (tr.anchor[1] / 100 - 0.5f));
  }
  if (changed) action_checkpoint(app, true, "Center clip in frame");
}

void _flip(App_State* app, bool horizontal) {
  Timeline_Document* doc = app->project.timeline;
  int64_t t = doc->playhead.load();
  bool changed = false;
  for (Clip_Handle h : _selected(doc, true)) {
    const Clip* c = clip_get(doc, h);
    Effect* e = _first_transform(doc, c);
    Effect_Transform tr = {};
    if (!e || !clip_transform_evaluate(doc, c, t, &tr)) continue;
    // Mirroring negates one scale component and keeps its size, so flipping twice at the same time
    // restores the value.
    float sx = horizontal ? -tr.scale[0] : tr.scale[0];
    float sy = horizontal ? tr.scale[1] : -tr.scale[1];
    changed |= _transform_field_set(doc, c, e, TRANSFORM_FIELD_SCALE, t, sx, sy);
  }
  if (changed) action_checkpoint(app, true, "Clip flipped");
}

void _flip_horizontal(App_State* app, const Action_Params&) { _flip(app, true); }
void _flip_vertical(App_State* app, const Action_Params&) { _flip(app, false); }

void _nudge(App_State* app, float dx, float dy) {
  Timeline_Document* doc = app->project.timeline;
  int64_t t = doc->playhead.load();
  bool solo = false;
  for (int64_t i = 0; i < doc->video_track_count; i++) {
    const Track* tr = track_get(doc, doc->video_tracks[i]);
    // One soloed video track is enough to change the rule for the whole selection: clips then move
    // only on soloed tracks, otherwise on active ones. This keeps hidden clips from being shifted
    // unnoticed.
    solo |= tr && (tr->flags & track_solo);
  }
  bool changed = false;
  for (Clip_Handle h : _selected(doc, true)) {
    const Clip* c = clip_get(doc, h);
    const Track* tr = track_get(doc, c->track);
    if (!tr || !(tr->flags & (solo ? track_solo : track_active))) continue;
    Effect* e = _first_transform(doc, c);
    if (!e) continue;
    int64_t local = clip_source_time_at(c, t);
    float pos[4];
    effect_field_value_at(e, TRANSFORM_FIELD_POSITION, local, pos);
    // Adds to the value at the playhead, so repeated nudges accumulate. The position's y grows
    // downwards, which is why up passes -1.
    pos[0] += dx;
    pos[1] += dy;
    effect_field_set_at(doc, e, TRANSFORM_FIELD_POSITION, local, pos);
    changed = true;
  }
  // the processor stores one "Clip nudged" when the keys are released
  if (changed) {
    doc->timeline_revision++;
    app->nudge_burst = true;
  }
}

void _nudge_left(App_State* app, const Action_Params&) { _nudge(app, -1, 0); }
void _nudge_right(App_State* app, const Action_Params&) { _nudge(app, 1, 0); }
void _nudge_up(App_State* app, const Action_Params&) { _nudge(app, 0, -1); }
void _nudge_down(App_State* app, const Action_Params&) { _nudge(app, 0, 1); }

}  // namespace

int64_t clips_under_time_collect(App_State* app, int64_t t, Clip_Handle* out) {
  Timeline_Document* doc = app->project.timeline;
  int64_t n = 0;
  if (doc->clip_selection.count > 0) {
    // A selection decides alone: if none of its clips holds t the result is 0, with no fallback to
    // the track under the cursor. The count is checked before each write because out has a fixed
    // size.
    for (Clip_Handle h : _selected(doc, true)) {
      if (n < ACTION_CLIP_LIST_MAX && _holds(clip_get(doc, h), t)) out[n++] = h;
    }
    return n;
  }
  Track_Handle track = track_cursor_track(app);
  if (!track_get(doc, track) || _track_locked(doc, track)) return 0;
  clip_time_index_sync(doc);
  Clip* clip = clip_get(doc, clip_time_index_lookup(doc, handle_index(track), t));
  if (!clip) return 0;
  if (!clip_on_locked_track(doc, clip) && _holds(clip, t)) out[n++] = clip->handle;
  // Links can lead to locked tracks or to clips elsewhere in time, so each linked clip passes the
  // same tests as the first.
  clip_for_each_linked(doc, clip, [&](Clip* c) {
    if (n < ACTION_CLIP_LIST_MAX && !clip_on_locked_track(doc, c) && _holds(c, t)) out[n++] = c->handle;
  });
  return n;
}

// Selected ranges are first turned into a clip selection: the clips are split at the range edges
// and the pieces inside become selected. Without ranges the existing selection is used and kept
// stays empty.
void ripple_delete_selection(App_State* app, const char* english) {
  Timeline_Document* doc = app->project.timeline;
  std::vector<Time_Range> kept;
  if (doc->selected_range_count > 0) {
    std::vector<Time_Range> ranges;
    for (int64_t i = 0; i < doc->selected_range_count; i++) {
      const Time_Range& r = doc->selected_ranges[i];
      // a range whose track is gone has nothing to cut
      if (!track_get(doc, r.track)) continue;
      ranges.push_back(r);
      // The two lists differ on purpose: ranges drives the splitting, while kept, without the
      // locked tracks, tells the ripple step which spans to close.
      if (!_track_locked(doc, r.track)) kept.push_back(r);
    }
    // Done after the ranges have been copied and before the pieces are added, so that only the
    // pieces from the split end up selected.
    selection_clear(app);
    std::sort(ranges.begin(), ranges.end(), [](const Time_Range& a, const Time_Range& b) { return a.start > b.start; });
    clip_time_index_sync(doc);
    for (Clip_Handle h : ranges_split_and_collect(doc, ranges.data(), (int64_t)ranges.size())) {
      selection_add_clip(app, h, false);
    }
    doc->selected_range_count = 0;
  }
  if (clip_selection_ripple_delete(doc, kept.data(), (int64_t)kept.size())) {
    action_checkpoint(app, true, english ? english : "Ripple delete");
  }
}

void action_bodies_clip(Action_Body_Table table) {
  // Writes just the rows named below, indexed by the action's enum value; other rows keep what the
  // caller or another topic put there.
  auto set = [&](Action_Type type, Action_Body body) { table[(int)type] = body; };
  set(Action_Type::cut, _cut);
  set(Action_Type::delete_, _delete);
  set(Action_Type::cut_clips, _cut_clips);
  set(Action_Type::split_at_ns, _split_at_ns);
  set(Action_Type::toggle_link, _toggle_link);
  set(Action_Type::link_selected_clips, _link_selected_clips);
  set(Action_Type::unlink_selected_clips, _unlink_selected_clips);
  set(Action_Type::set_clips_synced, _set_clips_synced);
  set(Action_Type::clear_clip_sync, _clear_clip_sync);
  set(Action_Type::move_clip_into_sync, _move_clip_into_sync);
  set(Action_Type::slip_clip_into_sync, _slip_clip_into_sync);
  set(Action_Type::ripple_delete, _ripple_delete);
  set(Action_Type::ripple_cut, _ripple_cut);
  set(Action_Type::ripple_delete_clip_at_playhead, _ripple_delete_clip_at_playhead);
  set(Action_Type::ripple_delete_gap_at_playhead, _ripple_delete_gap_at_playhead);
  set(Action_Type::ripple_trim_start_to_playhead, _ripple_trim_start);
  set(Action_Type::ripple_trim_end_to_playhead, _ripple_trim_end);
  set(Action_Type::trim_start_to_playhead, _trim_start);
  set(Action_Type::trim_end_to_playhead, _trim_end);
  set(Action_Type::add_text_clip, _add_text_clip);
  set(Action_Type::add_color_clip, _add_color_clip);
  set(Action_Type::reset_clip_speed, _reset_clip_speed);
  set(Action_Type::toggle_clip_reverse, _toggle_clip_reverse);
  set(Action_Type::center_in_frame, _center_in_frame);
  set(Action_Type::flip_clip_horizontal, _flip_horizontal);
  set(Action_Type::flip_clip_vertical, _flip_vertical);
  set(Action_Type::nudge_clip_left, _nudge_left);
  set(Action_Type::nudge_clip_right, _nudge_right);
  set(Action_Type::nudge_clip_up, _nudge_up);
  set(Action_Type::nudge_clip_down, _nudge_down);
}

Clip_Handle action_add_generated_clip(App_State* app, bool text, const float* at) {
  Timeline_Document* doc = app->project.timeline;
  int64_t t = doc->playhead.load();
  Track_Handle track = video_track_for_range(doc, t, GENERATED_CLIP_LENGTH);
  // a locked track takes no new clip: it goes onto a new track instead
  if (_track_locked(doc, track)) track = track_create(doc, true);
  // Catches both a failed choice and a failed creation, since a missing track passes the lock test
  // above as unlocked.
  if (!track_get(doc, track)) return 0;
  float x = at ? at[0] : (float)doc->master_video_size_x * 0.5f;
  float y = at ? at[1] : (float)doc->master_video_size_y * 0.5f;
  Clip* clip = text ? media_init_text_clip(doc, track, t, x, y) : media_init_color_clip(doc, track, t);
  if (!clip) return 0;
  // The handle is kept from here on, and it tells the overlap step which clip is the new one. The
  // clip's end is read as an argument before that step changes the track.
  Clip_Handle h = clip->handle;
  clip_resolve_overlaps(doc, track, t, clip_end(clip), h);
  selection_clear(app);
  selection_add_clip(app, h, true);
  // Old keyframe selections are dropped along with the clip selection; otherwise the next cut or
  // delete could act on keyframes instead of the new clip.
  keyframes_deselect_all(doc);
  _focus_clip(doc, h);
  doc->timeline_revision++;
  action_checkpoint(app, true, text ? "Add text clip" : TR_NOOP("Add color clip"));
  return h;
}

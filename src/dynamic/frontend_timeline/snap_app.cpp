/*
 * Connects the timeline's drags to the one Snap_State in the editor's gesture state. Beginning a
 * drag resets that state and collects targets from the open project; later frames pass their time
 * through timeline_snap_point, and an idle frame releases the catch. Drags share the state, so a
 * new press discards what the last one held.
 */
#include "src/dynamic/frontend_timeline/snap_app.h"

#include <algorithm>

#include "src/dynamic/main.h"

namespace {

void snap_app_targets(App_State* app, Snap_Drag drag, Clip_Handle pressed, const Clip_Handle* participants,
                      int64_t participant_count, int64_t ripple_limit) {
  Timeline_Document* doc = app->project.timeline;
  Snap_State* snap = &app->editor.timeline_gestures.snap;
  bool ignore_links = action_hold_is_down(app, Action_Type::timeline_ignore_links_hold);
  Snap_Collect_Params params = snap_drag_params(drag, pressed, doc->clip_selection.count, participants,
                                                participant_count, ripple_limit, ignore_links);
  const Project_Document* d = &app->project.document;
  snap_collect_targets(snap, doc, params, d->markers, std::clamp<int64_t>(d->marker_count, 0, MARKERS_MAX));
}

void snap_app_collect(App_State* app, Snap_Drag drag, Clip_Handle pressed, const Clip_Handle* participants,
                      int64_t participant_count, int64_t ripple_limit) {
  snap_reset(&app->editor.timeline_gestures.snap);
  snap_app_targets(app, drag, pressed, participants, participant_count, ripple_limit);
}

}  // namespace

void timeline_snap_refresh_targets(App_State* app, Snap_Drag drag) {
  // Without the reset a held target survives, but collecting clears has_last, so the next step is
  // measured from the reference.
  snap_app_targets(app, drag, 0, nullptr, 0, INT64_MAX);
}

void timeline_snap_begin(App_State* app, Snap_Drag drag, Clip_Handle pressed) {
  snap_app_collect(app, drag, pressed, nullptr, 0, INT64_MAX);
}

void timeline_snap_begin_trim(App_State* app, const Trim_Edit* edit) {
  std::vector<Clip_Handle> participants = trim_edit_participant_handles(edit);
  snap_app_collect(app, Snap_Drag::trim, edit->clip, participants.data(), (int64_t)participants.size(),
                   edit->ripple ? edit->ripple_time_ns : INT64_MAX);
  // Only a stretch has this extra target, and a negative natural edge means there is none.
  if (edit->mode != Trim_Mode::stretch || edit->natural_edge_ns < 0) return;
  std::vector<int64_t>& t = app->editor.timeline_gestures.snap.targets;
  auto at = std::lower_bound(t.begin(), t.end(), edit->natural_edge_ns);
  // Inserted at its sorted place, and only if absent, because the crossing search needs ascending
  // targets.
  if (at == t.end() || *at != edit->natural_edge_ns) t.insert(at, edit->natural_edge_ns);
}

int64_t timeline_snap_point(App_State* app, const Panel_State_Timeline* state, int64_t reference, int64_t proposed,
                            bool* engaged) {
  Snap_State* snap = &app->editor.timeline_gestures.snap;
  int64_t refs[1] = {reference};
  // The reference doubles as the anchor, so its offset is 0 and a held result is the target
  // itself.
  int64_t v = snap_sticky_apply(snap, refs, 1, proposed, reference, state->zoom, app->config.snapping_threshold);
  if (engaged) *engaged = snap->engaged;
  return v;
}

void timeline_snap_release_when_idle(App_State* app) {
  // every drag that snaps holds the left button, bar a media drag from the
  // media panel and the range cursor, which snaps while its hold is down
  const Timeline_Gesture_State& g = app->editor.timeline_gestures;
  if (app->ui.mouse_buttons.left_down || g.range_select_hold_down || app->editor.media_panel.drag_active) return;
  Snap_State* snap = &app->editor.timeline_gestures.snap;
  snap_reset(snap);
  // snap_reset leaves this flag alone; a press needs no such line, as collecting clears it.
  snap->has_last = false;
}

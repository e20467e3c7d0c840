#include "src/dynamic/frontend_timeline/snap_app.h"

#include <algorithm>

#include "src/dynamic/main.h"

void timeline_snap_begin(App_State* app, Snap_Drag drag, Clip_Handle pressed) {
  Timeline_Document* doc = app->project.timeline;
  Snap_State* snap = &app->editor.timeline_gestures.snap;
  snap_reset(snap);
  bool ignore_links = action_hold_is_down(app, Action_Type::timeline_ignore_links_hold);
  Snap_Collect_Params params =
      snap_drag_params(drag, pressed, doc->clip_selection.count, nullptr, 0, INT64_MAX, ignore_links);
  const Project_Document* d = &app->project.document;
  snap_collect_targets(snap, doc, params, d->markers, std::clamp<int64_t>(d->marker_count, 0, MARKERS_MAX));
}

int64_t timeline_snap_point(App_State* app, const Panel_State_Timeline* state, int64_t reference, int64_t proposed,
                            bool* engaged) {
  Snap_State* snap = &app->editor.timeline_gestures.snap;
  int64_t refs[1] = {reference};
  int64_t v = snap_sticky_apply(snap, refs, 1, proposed, reference, state->zoom, app->config.snapping_threshold);
  if (engaged) *engaged = snap->engaged;
  return v;
}

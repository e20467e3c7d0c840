#include "src/dynamic/action/action.h"

#include "src/dynamic/main.h"

// While a marker is dragged the list belongs to the drag: an insertion or
// deletion would move the marker under the pointer to another index.
static void _insert_marker_at_playhead(App_State* app, const Action_Params&) {
  if (app->editor.marker_drag.active) return;
  int64_t t = app->project.timeline->playhead.load();
  if (marker_add(&app->project, t, nullptr, 0).added) action_checkpoint(app, true, "Add marker");
}

static void _edit_marker(App_State* app, const Action_Params& p) {
  if (p.tag != Action_Params_Tag::marker) return;
  marker_edit_begin(app, p.marker.index);
}

// marker_delete stores its own "Delete marker" step.
static void _delete_marker(App_State* app, const Action_Params& p) {
  if (p.tag != Action_Params_Tag::marker || app->editor.marker_drag.active) return;
  marker_delete(&app->project, p.marker.index);
}

void action_bodies_marker(Action_Body_Table table) {
  table[(int)Action_Type::insert_marker_at_playhead] = _insert_marker_at_playhead;
  table[(int)Action_Type::edit_marker] = _edit_marker;
  table[(int)Action_Type::delete_marker] = _delete_marker;
}

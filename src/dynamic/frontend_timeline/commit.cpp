/*
 * Reads gesture flags kept in the panel and the app to detect the frame where a clip drag ends and
 * choose its undo label.
 */
#include "src/dynamic/frontend_timeline/commit.h"

#include <algorithm>

#include "src/dynamic/main.h"
#include "src/dynamic/timeline/selection.h"
#include "src/dynamic/translate.h"

bool timeline_group_drag_finished(const Panel_State_Timeline* state) {
  return state->was_group_dragging && !state->any_clip_dragging;
}

const char* timeline_clip_drag_message(const App_State* app) {
  return app->editor.timeline_gestures.drag_is_copy ? TR_NOOP("Clip copy") : TR_NOOP("Clip move");
}

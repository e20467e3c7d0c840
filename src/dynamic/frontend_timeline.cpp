/*
 * Gives five timeline helpers fixed answers: no hold is down, selecting does nothing, no clips are
 * collected, track 0.
 */
#include "src/dynamic/frontend_timeline.h"

#include "src/dynamic/main.h"

bool action_hold_is_down(const App_State*, Action_Type) { return false; }
void selection_add_clip(App_State*, Clip_Handle, bool) {}
void selection_clear(App_State*) {}
std::vector<Clip_Handle> timeline_effects_clips_collect(App_State*) { return {}; }
Track_Handle track_cursor_track(const App_State*) { return 0; }

#pragma once
// The selection rules of src/dynamic/timeline/selection.h with the hold keys
// read from this frame's input, and the selection's undo step: a change of
// the selection is one step of its own that does not mark the project
// modified, and a press that changed nothing stores none.

#include <vector>

#include "src/dynamic/timeline/selection.h"

struct App_State;

// The add and ignore-links holds as they are down this frame.
Selection_Holds selection_holds(const App_State* app);

// The clip and its link chain, unless the ignore-links hold is down.
std::vector<Clip*> clip_link_group_collect(App_State* app, Clip* clip);
std::vector<Clip*> clip_edit_participants_collect(App_State* app, Clip* clip);

// The selection rule of a drag or trim starting on `clip`: the selection
// is replaced by the participants unless the add hold is down or the clip is
// already selected (and the ignore-links hold up); the clip is focused and
// every keyframe deselected. Returns the participants, which the gesture
// keeps.
std::vector<Clip*> clip_edit_begin(App_State* app, Clip* clip);

// A plain click on a clip that does not start a drag: an unselected clip
// replaces the selection (or joins it with the add hold) with its link
// chain; a selected one changes nothing. Stores "Select clip" only when the
// selection or the focus changed.
void clip_click_select(App_State* app, Clip* clip);

// Stores "Select clip" (not marking the project modified) when the
// selection or the focus differs from `before`; whether it did.
bool selection_checkpoint_if_changed(App_State* app, const Selection_Mark& before);

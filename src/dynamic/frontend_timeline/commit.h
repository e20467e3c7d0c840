#pragma once
// Gestures that change the document live while the pointer moves end in the
// first frame with the left button up; that frame finishes them before
// anything is drawn and stores one undo step per gesture. Here: the
// per-frame time shift of a drag of several selected clips, and the test
// for the end of such a drag.

#include <cstdint>

#include "lib/ui/ui.h"
#include "src/dynamic/frontend_timeline/timeline.h"

struct App_State;

// One frame of a drag of several selected clips: `delta_ns` is added to the
// start of every selected live clip on an unlocked track (the tracks change
// only when the drag ends), and the panel's phantom row counts are set for
// the rows the target would add beyond each side's last track.
void group_drag_apply(App_State* app, Panel_State_Timeline* state, UI_ID panel, int64_t delta_ns, int64_t rows,
                      bool primary_is_video);

// A drag of two or more selected clips ran at the end of the previous frame
// and the body is no longer dragged: the move across tracks is stored now.
bool timeline_group_drag_finished(const Panel_State_Timeline* state);
// The undo message of a finished clip drag: "Clip copy" when the drag left
// copies behind, else "Clip move" (untranslated; the checkpoint translates).
const char* timeline_clip_drag_message(const App_State* app);

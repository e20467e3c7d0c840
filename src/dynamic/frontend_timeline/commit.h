#pragma once
// Gestures that change the document live while the pointer moves end in the
// first frame with the left button up; that frame finishes them before
// anything is drawn and stores one undo step per gesture. Here: the test
// for the end of a drag of several selected clips and its message.

#include <cstdint>

#include "lib/ui/ui.h"
#include "src/dynamic/frontend_timeline/timeline.h"

struct App_State;

// A clip drag ran at the end of the previous frame and the body is no longer
// dragged: the move across tracks is stored now.
bool timeline_group_drag_finished(const Panel_State_Timeline* state);
// The undo message of a finished clip drag: "Clip copy" when the drag left
// copies behind, else "Clip move" (untranslated; the checkpoint translates).
const char* timeline_clip_drag_message(const App_State* app);

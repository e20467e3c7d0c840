#pragma once
// The pointer state a timeline frame relies on, derived before anything of
// the panel is drawn, from the input and from the previous frame's blocks:
// the range-select hold and the range under the pointer, the per-frame
// flags, whether a clip body is being dragged (and whether the drag copies),
// the knife cursor and the highlighting of the clip under the pointer. The
// commits of finished gestures run between these steps.

#include "lib/ui/ui.h"
#include "src/dynamic/frontend_timeline/timeline.h"

struct App_State;

// First of the frame: the range-select hold and the hovered range.
void timeline_pre_frame_pointer(App_State* app, Panel_State_Timeline* state, UI_ID panel);
// After the range commit: the per-frame resets, the end of a press whose
// button is up, and drag detection. A clip drag that starts with the add
// hold down leaves copies of the selected clips in place.
void timeline_pre_frame_drag_detect(App_State* app, Panel_State_Timeline* state, UI_ID panel);
// After the commits: the knife cursor and the hover highlighting.
void timeline_pre_frame_hover(App_State* app, Panel_State_Timeline* state, UI_ID panel);

// The time under the pointer in a track area whose left edge is `area_x`:
// (scroll + pointer x - area x) / zoom, in ns, at least 0.
int64_t timeline_pointer_time(const Panel_State_Timeline* state, float pointer_x, float area_x);
// The knife's time for a pointer time: on a video track, or on an audio
// track with shift, the nearest frame start of the sequence rate `fps`;
// otherwise the time itself (sample-exact).
int64_t timeline_knife_time(int64_t t, int64_t fps, bool on_frames);

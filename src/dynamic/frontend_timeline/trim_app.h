#pragma once
// The edge gestures as the editor runs them: the press on a trim handle or,
// with the slip hold, on a clip; the hover pass's highlight; the drag once
// per panel frame; and the commit in the first frame the button is up.

#include "lib/ui/ui.h"
#include "src/dynamic/frontend_timeline/timeline.h"

struct App_State;
struct Clip;

// Starts the gesture on `clip` in panel `panel`: the selection rule of an
// edit (`clip_edit_begin`), then the trim of `edge` (the stretch with the
// stretch hold) or, with `slip`, the slip. False when nothing started.
bool timeline_panel_trim_press(App_State* app, UI_ID panel, Clip* clip, Frontend_Handle_State edge, bool slip);

// The section's slip tool while the slip hold is down: over a video or audio
// clip with loaded media on an unlocked track it asks for the resize cursor
// and marks the clip hovered; a left press there starts the slip.
void timeline_panel_slip_tool(App_State* app, Panel_State_Timeline* state, UI_ID panel, bool video);

// The hover pass's part, after the flags were cleared: a running gesture
// lights its participants; otherwise a hovered (or held) trim handle of
// `hovered` names the highlighted edge and lights the clips that would move
// with it. True when a handle of `hovered` is under the pointer.
bool timeline_panel_trim_hover(App_State* app, UI_ID panel, Clip* hovered);

// Once per frame of the panel the gesture started in, after the minimap.
void timeline_panel_trim_drag(App_State* app, Panel_State_Timeline* state, UI_ID panel);

// The commit of a finished gesture (first frame with the button up), and
// whether one still runs.
void timeline_panel_trim_finish(App_State* app, Panel_State_Timeline* state);

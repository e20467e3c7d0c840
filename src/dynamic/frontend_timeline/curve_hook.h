#pragma once
// Where the keyframe view hands its space to the curve editor: in the
// curve-editor mode beside the sidebar, in the split mode below the dope
// sheet. The one call the effects section makes of it.

#include "lib/ui/ui.h"
#include "src/dynamic/frontend_timeline/timeline.h"

struct App_State;

// Draws the curve editor `height` points high in the current parent.
void timeline_draw_curve_editor(App_State* app, Panel_State_Timeline* state, UI_ID panel, float height);

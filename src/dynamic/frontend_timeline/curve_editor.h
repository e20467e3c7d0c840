#pragma once
// The curve editor of the keyframe view: one keyframe channel of a selected
// clip as a value-over-time graph on the timeline's time axis, with its
// keyframes, handles and transform box, its own value range, wheel zoom and
// middle-button pan.

#include <cstdint>

#include "lib/ui/ui.h"

struct App_State;
struct Panel_State_Timeline;

// Builds the editor for this frame inside the current parent, which begins
// at the left edge of the time area; it fills the parent, `height` points
// high.
void timeline_draw_curve_editor(App_State* app, Panel_State_Timeline* state, UI_ID panel, float height);


// Identities of the editor's blocks, for the panel's own tests and callers.
UI_ID curve_editor_root_id(UI_ID panel);
UI_ID curve_editor_ghost_id(UI_ID panel);
UI_ID curve_editor_key_id(UI_ID panel, int64_t channel, int64_t index);
UI_ID curve_editor_handle_id(UI_ID key, bool is_out);
UI_ID curve_editor_box_id(UI_ID panel);
// The rectangle of a keyframe box begun on the editor.
UI_ID curve_editor_marquee_id(UI_ID panel);
UI_ID curve_editor_grip_id(UI_ID panel, uint8_t bits);

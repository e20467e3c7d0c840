#pragma once
// The frame builder's hooks into the platform and the input stage: how
// floating panel windows reach the system, and what input digestion must
// know of a tab drag. `app_build_ui` itself is declared in frontend.h.

#include <cstdint>

#include "src/dynamic/input.h"

struct App_State;

// Wires the docking's window services to the platform and the input
// stage's `editor_drag` and `window_closed` slots to the frame.
void frame_docking_services_install(App_State* app);
// While a tab is dragged: its window that follows the mouse is left out
// when the window under the pointer is found.
Editor_Drag_View frame_editor_drag_view(App_State* app);
// The system closed a floating panel window: its panels are freed and its
// tree and record dropped.
void frame_window_closed(App_State* app, uint64_t window_id);

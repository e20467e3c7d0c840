#pragma once
// The frame builder's hooks into the platform and the input stage: how
// floating panel windows reach the system, and what input digestion must
// know of a tab drag. `app_build_ui` itself is declared in frontend.h.

#include <cstdint>

#include "src/dynamic/frontend_timeline/timeline.h"
#include "src/dynamic/input.h"

struct App_State;

// The timeline's tool modes from the held chords, the first of knife,
// slip, text, colour and marker excluding the later ones (stretch and
// ripple may both hold); none while a text field has the keyboard focus.
Timeline_Hold_Modes hold_modes_read(const App_State* app);
// Locked tracks keep nothing selected: their clips (with their keyframes),
// a keyframe focus on them and their time ranges are dropped.
void selection_drop_locked(Timeline_Document* doc);

// The input record of the toolkit window `id` while its system window
// lives, else null.
Input_Window* frame_input_window(App_State* app, UI_ID id);

// Wires the docking's window services to the platform and the input
// stage's `editor_drag` and `window_closed` slots to the frame.
void frame_docking_services_install(App_State* app);
// While a tab is dragged: its window that follows the mouse is left out
// when the window under the pointer is found.
Editor_Drag_View frame_editor_drag_view(App_State* app);
// The system closed a floating panel window: its panels are freed and its
// tree and record dropped.
void frame_window_closed(App_State* app, uint64_t window_id);

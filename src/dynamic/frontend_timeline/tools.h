#pragma once
// The pointer tools of the track areas, modes of their hold keys: the knife
// splits at its cursor (one row's clip with its links, or with shift every
// track), and the text and colour holds show a 5-second ghost on the frame
// grid and make a clip there on a press. Each press is one undo step of the
// same model operations the actions and the script commands use.

#include "lib/ui/ui.h"

struct App_State;
struct Panel_State_Timeline;

// One section's tools while the pointer is over its track area; in the
// panel's content after the section is built.
void timeline_pointer_tools(App_State* app, Panel_State_Timeline* state, UI_ID panel, bool video);

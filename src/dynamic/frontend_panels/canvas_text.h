#pragma once
// Editing a text clip's words on a monitor's picture: a double click on the
// clip lays an invisible text field over its box. Every change goes into
// the clip at once, so the next composition shows it; the editor draws only
// the box's outline and the caret. When the edit ends after a change, for
// whatever reason (the focus went elsewhere, the clip was deleted or its
// track locked), one undo step "Edit text clip" is stored.

#include "lib/ui/ui.h"
#include "src/dynamic/frontend_panels/canvas_edit.h"
#include "src/dynamic/frontend_panels/panels.h"

struct App_State;

// The selection's fill on the picture.
constexpr UI_Color CANVAS_TEXT_SELECTION = 0x3A6DAA64u;

// Where a text clip's layout lies on the picture: layout pixels to view
// pixels (relative to the picture) through the clip's box, its rotation and
// its mirroring, and back.
struct Canvas_Text_Map {
  float anchor[2];  // frame pixels
  float cos, sin;
  float size[2];  // the box, frame pixels
  float anchor_frac[2];
  float scale[2];  // frame pixels per layout pixel
  bool mirror[2];
  float r[2];  // view pixels per frame pixel
};
// False when the box or the layout has no size.
bool canvas_text_map_make(const Canvas_Box& box, const bool mirror[2], const float layout_size[2], const float r[2],
                          Canvas_Text_Map* out);
void canvas_text_to_view(const Canvas_Text_Map& m, float lx, float ly, float out[2]);
void canvas_text_from_view(const Canvas_Text_Map& m, const float view[2], float out[2]);

// The field's identity (and keyboard focus) in this monitor.
UI_ID canvas_text_field_id(UI_ID panel);

// Starts editing `clip` (a text clip) with its current text, the field
// focused.
void canvas_text_edit_begin(App_State* app, Panel_State_Monitor* s, Clip_Handle clip, UI_ID panel);
// One frame of the edit, inside the monitor's picture; ends it when the
// clip is no longer a live text clip on an unlocked track, its box is
// empty, or the field lost the focus.
void canvas_text_edit(App_State* app, Panel_State_Monitor* s, UI_ID panel, const Monitor_Canvas_View& view);
// Ends the edit now (the monitor shows something else).
void canvas_text_edit_end(App_State* app, Panel_State_Monitor* s, UI_ID panel);

#pragma once
// Markers on the timeline panel: their flags on the ruler with a thin line
// down the panel, dragging a marker along the ruler, adding one with the
// marker hold, the hover hint and the right-click menu. The marker list and
// its edits belong to the project document (project/markers.h); this file
// only turns gestures into those edits.

#include <cstdint>

#include "lib/ui/ui.h"

struct App_State;
struct Panel_State_Timeline;

// The one marker drag of the editor. The dragged marker is found again by
// its time each frame, so a marker edit by another road (undo, a script)
// never leaves the drag holding someone else's index.
struct Marker_Drag {
  bool active;
  UI_ID panel;        // the timeline panel the drag runs in
  int64_t index;      // the dragged marker, as of the last step
  int64_t time_ns;    // its time, as of the last step
  int64_t offset_ns;  // its time minus the pointer time at the press
  bool moved;         // its time changed during this drag
};

// A flag's width: as wide as its label where the gap to the next marker
// (`gap`, points) allows, never narrower than the smaller of half the ruler
// height and the gap less one (at least 3).
float marker_flag_width(float label_width, float gap, float ruler_height);
// The identifier of a marker's flag: the panel's, mixed with the low 32 bits
// of the marker's time.
UI_ID timeline_marker_flag_id(UI_ID panel, int64_t time_ns);
// The marker pass of the panel, right after the ruler, in the ruler's cell
// (`width` points of track area).
void timeline_markers_update_and_draw(App_State* app, Panel_State_Timeline* state, UI_ID panel, float width);
// Ends a drag whose button is up, storing "Move marker" when the marker
// moved. The panel calls it at the release; the frame calls it too, so a
// drag ends even when its panel was not built.
void timeline_marker_drag_finish(App_State* app);

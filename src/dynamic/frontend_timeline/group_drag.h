#pragma once
// One frame of a drag of several selected clips: the clips follow the
// pointer in time at once, while their rows change only at the commit
// (`selection_move_to_tracks`); the frame shows them on their target rows and
// asks the sections for the empty rows the move will need.

#include <cstdint>

#include "src/dynamic/frontend_timeline/timeline.h"
#include "src/dynamic/timeline/group_move.h"

// What one frame applied: the time delta, and the rows each side is shown
// moved by (video rows -video, audio rows +audio), for drawing the clips on
// their target rows.
struct Group_Drag_Frame {
  int64_t delta;
  Selection_Row_Shift rows;
};

// Adds `delta` to the start of every selected clip on an unlocked track,
// limited so that none starts before 0 (or ends past the timeline's range),
// and sets the panel's phantom row counts for the row offset `rows` of the
// primary side.
Group_Drag_Frame group_drag_apply(Timeline_Document* doc, Panel_State_Timeline* state, int64_t delta, int64_t rows,
                                  bool primary_is_video);
// The empty rows the sections show for a move of the selected clips by
// `shift`: past the last row of each side, as many as the deepest clip needs.
void group_drag_phantom_rows(const Timeline_Document* doc, Panel_State_Timeline* state, Selection_Row_Shift shift);

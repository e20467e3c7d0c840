#pragma once
// What the timeline's pointer gestures keep between frames, shared by every
// timeline panel (one pointer, one gesture at a time). It lives in the
// editor's state; the document keeps none of it.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/ui/ui.h"
#include "src/dynamic/frontend_timeline/box_select.h"
#include "src/dynamic/frontend_timeline/snap.h"
#include "src/dynamic/timeline/selection.h"

// Files dropped from the system. The system tells no position while files
// are dragged, so a drop is taken where the pointer was let go (window
// points) by the timeline panel whose tracks are there, and its files are
// placed at that row and time once the import has loaded them.
struct Timeline_System_Drop {
  std::vector<std::string> paths;  // empty: no drop waits
  uint64_t window;
  float point[2];
  int64_t frame;  // the UI frame the drop came in before
  UI_ID panel;    // the panel that took it, 0 until one did
  bool video;     // the section under the pointer
  int64_t row;
  int64_t time_ns;
};

struct Timeline_Gesture_State {
  // The press on a clip block: its ID, the pointer at the press (window
  // points) and whether the pointer has since gone more than 10 points away.
  UI_ID press_drag_id;
  float press_origin[2];
  bool press_moved;
  bool drag_announced;  // the clip reported the start of its drag
  Clip_Handle pressed_clip;
  // Pointer time minus the clip's start at the press; pointer y minus the
  // track area's top minus the row's top.
  int64_t drag_grab_offset_ns;
  float drag_grab_offset_y;
  bool drag_is_copy;  // the drag left copies of the selected clips in place
  // The snapping of whichever timeline drag runs (one at a time).
  Snap_State snap;
  // A media drop: its snapping has collected its targets, the drop time
  // after snapping, and the panel whose tracks the drag was over in frame
  // `drop_primary_frame` (0 none).
  bool drop_snap_ready;
  int64_t drop_snapped_ns;
  UI_ID drop_owner;
  int64_t drop_primary_frame;
  Timeline_System_Drop system_drop;
  // The selection and focus at the press, against which a click compares.
  Selection_Mark press_selection;
  // What the right button went down on, for the editor frame's menus: a
  // clip, or a transition of a clip (`context_menu_transition_set`).
  Clip_Handle context_menu_clip_request;
  Clip_Handle context_menu_transition_clip;
  Transition_Kind context_menu_transition_kind;
  bool context_menu_transition_set;
  // The range-select hold this frame, and the selected range under the
  // pointer (-1 none).
  bool range_select_hold_down;
  int64_t hovered_range;
  // The right-button box or right-click.
  Box_Selection box;
  // Per clip slot, this frame's highlight bits (Clip_Frame_Flag).
  uint8_t clip_frame_flags[CLIP_POOL_SIZE];
};

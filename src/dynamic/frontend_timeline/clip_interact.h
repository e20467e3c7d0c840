#pragma once
// A clip's own pointer gestures, run right after the clip's block is built:
// hover, the press that may start a drag, the click that changes the
// selection ("Select clip"), and the right press that asks for the clip's
// menu. The drag itself (single clip or group) and its drop are the clip
// drag's; it reads the result below to know when they happen.

#include <cstdint>

#include "lib/ui/ui.h"
#include "src/dynamic/frontend_timeline/clip_draw.h"

struct App_State;

// More than this many points (straight-line) from the press is a drag.
constexpr float TIMELINE_DRAG_THRESHOLD = 10.0f;

// Whether the pointer at `to` has travelled past the drag threshold from
// `from`: 10.00 points is still a click, 10.01 a drag.
bool timeline_press_moved(const float from[2], const float to[2]);

// What happened to the clip this frame.
struct Timeline_Clip_Gesture {
  bool pressed;       // the block was pressed: selection and grab offsets are set
  bool drag_started;  // the first frame of a drag: the drag takes over from here
  bool dragging;      // the block is held and the pointer has left the threshold
  bool clicked;       // released without a drag; the selection step is stored
  bool dropped;       // released after a drag: the drag commits
};

// The gestures of `clip` drawn as `block` (its ID is the clip block's) on
// `row` of the video or audio track area of panel `panel_id`. Nothing runs
// in the frame whose pre-frame committed a clip drag.
Timeline_Clip_Gesture timeline_clip_interact(App_State* app, Panel_State_Timeline* panel, Clip* clip,
                                             const UI_Block* block, const Timeline_Clip_Row& row, bool video,
                                             UI_ID panel_id);

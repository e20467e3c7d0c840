#pragma once
// The right mouse button on the track areas: dragged past 10 points it draws
// a selection box that selects the clips it overlaps (rebuilt every frame,
// so clips leave again when the box moves off them); released before that
// it is a right-click, which adjusts the selection to what lies under the
// pointer and opens that thing's context menu. A gap between clips becomes
// a selected range and takes the playhead. The selection change of either is
// one undo step that does not mark the project modified.

#include <cstdint>

#include "lib/ui/ui.h"
#include "src/dynamic/effects/transitions.h"
#include "src/dynamic/timeline/selection.h"

struct App_State;
struct Panel_State_Timeline;

// The one right-button gesture of the timeline panels.
struct Box_Selection {
  bool active;
  bool dragged;  // the pointer went more than 10 points from the press
  UI_ID panel;   // the panel the press was in
  float start_mouse[2];  // window points at the press
  int64_t start_ns;      // the time under the press; the box's start keeps it
  Selection_Mark before;  // the selection and focus at the press
  uint64_t hits[CLIP_POOL_SIZE / 64];  // clips inside the box this frame
  bool cleared_ranges;
  // What the press went down on, for the right-click's menu.
  Clip_Handle press_clip;
  Transition_Ref press_transition;
  bool press_transition_set;
  // The drawn rectangle (window points) and its fade after the gesture.
  float overlay_opacity;
  UI_ID overlay_owner;
  float overlay[4];
};

// Whether a clip rectangle (x0, y0, x1, y1) lies inside the box: edges that
// only touch do not count.
bool box_overlaps(const float box[4], const float rect[4]);
// The gap between clips holding `t` on a track whose clips, in start order,
// span [starts[i], ends[i]): the space from 0 or the latest end before it to
// the next start. False when `t` lies in a clip or after the last one.
bool box_gap_at(const int64_t* starts, const int64_t* ends, int64_t count, int64_t t, int64_t* gap_start,
                int64_t* gap_end);
// The frame step: start, drag and release of the box or right-click, and
// the drawing of its rectangle. In the panel's content after the sections.
void timeline_box_select(App_State* app, Panel_State_Timeline* state, UI_ID panel);

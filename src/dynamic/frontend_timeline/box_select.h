#pragma once
// The right mouse button on the track areas: dragged past 10 points it draws
// a selection box that selects the clips it overlaps (rebuilt every frame,
// so clips leave again when the box moves off them); released before that
// it is a right-click, which adjusts the selection to what lies under the
// pointer and opens that thing's context menu. A gap between clips becomes
// a selected range and takes the playhead. On the keyframe view's lanes the
// box selects keyframes instead (the view tests its keys against it). The
// selection change of either is one undo step that does not mark the
// project modified.

#include <cstdint>

#include "lib/ui/ui.h"
#include "src/dynamic/effects/transitions.h"
#include "src/dynamic/timeline/selection.h"

struct App_State;
struct Panel_State_Timeline;

// Selected keyframes a keyframe box remembers from its press.
constexpr int64_t BOX_KEYFRAMES_BEFORE_MAX = 4096;

// The one right-button gesture of the timeline panels.
struct Box_Selection {
  bool active;
  bool dragged;  // the pointer went more than 10 points from the press
  bool keyframes;  // begun on the keyframe view: it selects keyframes, not clips
  bool in_curve_editor;  // begun on the curve editor, which draws it
  UI_ID panel;   // the panel the press was in
  float start_mouse[2];  // window points at the press
  int64_t start_ns;      // the time under the press; the box's start keeps it
  Selection_Mark before;  // the selection and focus at the press
  uint64_t hits[CLIP_POOL_SIZE / 64];  // clips inside the box this frame
  // The keys selected at a keyframe box's press: with the add hold the box
  // adds to them.
  Keyframe_ID keyframes_before[BOX_KEYFRAMES_BEFORE_MAX];
  int64_t keyframes_before_count;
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
// Whether the keyframe box of this panel begun on the lanes (or on the
// curve editor) is past its threshold this frame, while its button holds:
// that view selects inside it then.
bool box_keyframes_dragging(App_State* app, UI_ID panel, bool curve_editor);
// The keyframe box's first step of a frame: the selection starts over from
// the keys selected at the press (with the add hold) or from none.
void box_keyframes_restart(App_State* app);
// The drawn rectangle of a keyframe box, for tests.
UI_ID box_keyframes_rect_id(UI_ID panel);
// The frame step: start, drag and release of the box or right-click, and
// the drawing of its rectangle. In the panel's content after the sections.
void timeline_box_select(App_State* app, Panel_State_Timeline* state, UI_ID panel);

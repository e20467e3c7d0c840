#pragma once
// The edge gestures of timeline clips: the trim handles at both edges of a
// hovered clip, and the trim, ripple trim, stretch and slip drags that they
// (or the slip hold) start. The time arithmetic is the timeline model's
// (`Trim_Edit`); this is what the panel does with it frame by frame: start at
// a press, apply the pointer's offset while the button is held, and commit
// once in the first frame the button is up.

#include <cstdint>

#include "src/dynamic/frontend_timeline/draw_context.h"
#include "src/dynamic/timeline/trim.h"

// The theme's 4.5-point metric plus 1.5.
constexpr float TIMELINE_TRIM_HANDLE_WIDTH = 6;

// One record for all timeline panels: only one gesture runs at a time.
struct Timeline_Trim_State {
  Frontend_Handle_State edge;   // the edge whose handles show highlighted
  Frontend_Handle_State state;  // the gesture in progress; none when idle
  float start_mouse_x;          // window points at the press
  UI_ID panel;                  // the panel it started in: its zoom drives the drag
  Trim_Edit edit;
};

UI_ID timeline_trim_handle_id(UI_ID panel_id, Clip_Handle clip, Frontend_Handle_State edge);
// x of an edge's handle inside a clip block `clip_width_px` wide.
float timeline_trim_handle_x(Frontend_Handle_State edge, float clip_width_px);
// The handle's share of the accent colour's alpha: 0.67 held, or hovered
// while nothing is held; 0.4 when only highlighted; else 0.
float timeline_trim_handle_alpha(bool held, bool hovered_idle, bool highlighted);

// Builds one edge handle inside the clip's block (the current parent), only
// while the clip block is under the pointer or the handle is highlighted;
// asks for the resize cursor while it is held or hovered. True in the frame
// it is pressed: the caller then starts the gesture (timeline_trim_start).
bool timeline_clip_trim_handle(Timeline_Draw_Context* ctx, const Timeline_Trim_State* trim, const Clip* clip,
                               UI_ID clip_block_id, Frontend_Handle_State edge, UI_ID panel_id, float clip_width_px,
                               float clip_height_px, bool track_locked, uint8_t frame_flags,
                               bool pointer_in_panel_window);

// A press on a handle (or, for slip, on a clip with the slip hold).
struct Timeline_Trim_Press {
  Clip_Handle clip;
  Frontend_Handle_State edge;  // begin or end; ignored for slip
  bool slip;                   // the slip hold started it
  bool stretch_held, ripple_held;
  float mouse_x;
  // The clip's edit participants (its link chain, or the selection when the
  // clip is selected), the clip among them.
  const Clip_Handle* edit_participants;
  int64_t edit_participant_count;
};
// Starts the gesture: the participants (one per track for an edge), the
// snapshot, the ripple room and the stretch's natural edge. False, with
// nothing started, for a clip that does not resolve, lies on a locked track,
// or cannot slip. The caller collects the snap targets next, leaving out
// `trim_edit_participant_handles` (and adds `edit.natural_edge_ns` when it
// is not -1).
bool timeline_trim_start(Timeline_Document* doc, Timeline_Trim_State* trim, const Timeline_Trim_Press& press);

struct Timeline_Trim_Drag_Input {
  float mouse_x;   // window points
  double zoom;     // pixels per second
  bool left_down;
  bool ripple_held;
  const Trim_Snap* snap;  // may be null
};
// Once per panel frame while a gesture runs and the button is down: applies
// the pointer's offset. True when the ripple choice changed this frame (the
// snap targets are then collected again).
bool timeline_handle_trim_drag(Timeline_Document* doc, Timeline_Trim_State* trim, const Timeline_Trim_Drag_Input& in);

// The hover pass's part, with `frame_flags` by clip slot: while a gesture
// runs, every participant not on a locked track gets the trim highlight;
// with none running, a hovered handle (`hovered_edge` not none) names the
// highlighted edge and lights the clips that would move with it.
void timeline_trim_highlight(const Timeline_Document* doc, Timeline_Trim_State* trim, Clip_Handle hovered_clip,
                             Frontend_Handle_State hovered_edge, const Clip_Handle* edit_participants,
                             int64_t edit_participant_count, uint8_t* frame_flags);

// In the first frame the button is up: ends a running gesture with its
// ripple shift, overlap resolution and one undo step. True when it did.
bool timeline_trim_finish(Timeline_Document* doc, Timeline_Trim_State* trim, bool left_down);

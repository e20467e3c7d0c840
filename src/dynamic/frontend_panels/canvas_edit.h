#pragma once
// Editing the timeline's visual clips on a monitor's picture: a click
// selects the clip under the mouse, a drag moves it (Shift holds an axis,
// the centre snaps unless Alt is held), an edge drag scales it. Values are
// written into the clip's first Transform effect at the clip's own time,
// and one undo step is stored when the mouse is released.
//
// The geometry is kept in plain functions over frame pixels, so it can be
// checked without a window.

#include <cstdint>

#include "lib/ui/ui.h"
#include "src/dynamic/frontend_panels/panels.h"

struct App_State;

// Hit distances and thresholds, in view pixels (times k for frame pixels).
constexpr float CANVAS_ANCHOR_REACH = 12;
constexpr float CANVAS_EDGE_REACH = 6;
constexpr float CANVAS_AXIS_LOCK = 3;
constexpr float CANVAS_SNAP = 4;
constexpr float CANVAS_ANCHOR_MARK = 20;  // the anchor's ring, view pixels
constexpr float CANVAS_BOX_MIN = 16;  // a text box's smallest side, layout pixels

// A clip's box in frame pixels: its anchor point, fitted size, the anchor
// as fractions of the size (mirrored on a flipped axis) and the rotation in
// turns.
struct Canvas_Box {
  float anchor[2];
  float size[2];
  float anchor_frac[2];
  float rotation;
};

struct Clip_Fit_Rect;
struct Effect_Transform;
// The box of a clip fitted to `fit` with Transform `tr` in a frame of
// `frame` pixels.
Canvas_Box canvas_box_make(const Effect_Transform& tr, const Clip_Fit_Rect& fit, const float frame[2]);
// The box's bounds in view pixels (`r` view pixels per frame pixel):
// x, y, width, height.
void canvas_box_view_bounds(const Canvas_Box& box, const float r[2], float out[4]);

// Corners top left, top right, bottom right, bottom left.
void canvas_box_corners(const Canvas_Box& box, float out[4][2]);
// Whether frame point `p` lies inside the (rotated) box; a box with no
// width or height holds nothing.
bool canvas_box_contains(const Canvas_Box& box, const float p[2]);
float canvas_segment_distance(const float p[2], const float a[2], const float b[2]);

struct Canvas_Hit {
  bool anchor;
  uint8_t edge;  // Canvas_Handle_Bits; 0 none
};
// The handle of a selected clip's box at `p`, with `k` frame pixels per view
// pixel: the anchor first, then the edges top, right, bottom, left.
// `no_top_bottom` leaves out the top and bottom edges.
bool canvas_handle_hit(const Canvas_Box& box, const float p[2], float k, bool no_top_bottom, Canvas_Hit* out);

// A move by `delta` view pixels from `start` (frame pixels): the axis lock
// (decided once past 3 px while Shift is held, released without it) and
// the snap to the frame centre within 4 view px unless `alt`. `snapped`
// (optional) says which axes snapped.
void canvas_move(const float start[2], const float delta[2], float k, bool shift, bool alt, Move_Axis* axis,
                 float out[2], bool snapped[2] = nullptr);

// An edge drag: the new position and scale (percent) from the start's
// position, fitted size and scale, the drag `g` in frame pixels, the box's
// anchor fractions and rotation, and the clip's base size. `free_aspect`
// changes the dragged axis only.
void canvas_scale(uint8_t edge, const float start_pos[2], const float start_size[2], const float start_scale[2],
                  const float g[2], const float anchor_frac[2], float rotation, const float base[2], bool free_aspect,
                  float pos[2], float scale[2]);

// An edge drag of a text clip's box (Ctrl held): the new box size (layout
// pixels) and position from the start's position, fitted size and box, the
// drag `g` in frame pixels, the box's anchor fractions and rotation, and the
// clip's scale (percent), which the drag leaves alone. A box without a
// width starts from the fitted width; no side goes below 16.
void canvas_box_resize(uint8_t edge, const float start_pos[2], const float start_size[2], const float start_box[2],
                       const float g[2], const float anchor_frac[2], float rotation, const float scale[2],
                       float pos[2], float box[2]);

// What the monitor hands its canvas: the picture's place in the window and
// the frame size.
struct Monitor_Canvas_View {
  float picture_pos[2];
  float picture_size[2];
  float frame_size[2];
  bool hovered;  // the picture is under the mouse
  bool clip_added;  // a tool made a clip with this frame's press: no clip is pressed
};

// The identity of a clip's block on the canvas.
UI_ID canvas_clip_block_id(UI_ID panel, Clip_Handle clip);
// The anchor marker of a selected clip's box.
UI_ID canvas_anchor_block_id(UI_ID panel, Clip_Handle clip);

// Hit test, gestures and overlays of one frame.
void monitor_canvas(App_State* app, UI_ID panel, Panel_State_Monitor* s, const Monitor_Canvas_View& view);

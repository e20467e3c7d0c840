/*
 * Lets the user select, move and scale clips on a monitor's picture, and draws their outlines and
 * anchor marks. Each frame monitor_canvas gathers the clips under the playhead as boxes in frame
 * pixels, finds the one under the mouse, handles presses, writes the running drag into the clip's
 * effects, then draws. The drag lives in Panel_State_Monitor between frames: a nonzero
 * start_handle marks it, and the start values taken at the press are the base for every later
 * frame's result. The canvas_ geometry functions take plain numbers and touch neither the document
 * nor the panel state.
 */
#include "src/dynamic/frontend_panels/canvas_edit.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "lib/text/layout.h"
#include "lib/ui/draw.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/action/action.h"
#include "src/dynamic/effects/effect.h"
#include "src/dynamic/effects/effect_evaluate.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/frontend/context_menus.h"
#include "src/dynamic/frontend_panels/canvas_text.h"
#include "src/dynamic/frontend_timeline/timeline.h"
#include "src/dynamic/main.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/playback/geometry.h"
#include "src/dynamic/timeline/selection.h"

namespace {

// Field indexes for effect_field_value_at and effect_field_set_at. Position and scale belong to
// the Transform effect, the box to the text clip's intrinsic text effect, so the two equal numbers
// address different effects.
constexpr int64_t CANVAS_FIELD_POSITION = 2;
constexpr int64_t CANVAS_FIELD_SCALE = 3;
constexpr int64_t CANVAS_FIELD_BOX = 2;
constexpr float CANVAS_SMOOTHED_LIFT = 102;  // of the text's own effect

// Box rotations are kept in turns: 0.25 gives a quarter circle, pi/2.
float _turns_to_radians(float turns) { return 2 * std::numbers::pi_v<float> * turns; }

// A candidate clip of this frame with its box.
struct Canvas_Clip {
  Clip_Handle handle;
  Canvas_Box box;
  Effect_Transform transform;
  // Supplies the box size and anchor fractions; its source_size also stands in as the base of a
  // scale drag that starts at 0 percent.
  Clip_Fit_Rect fit;
};

// The clip's first effect of `kind`.
Effect* _canvas_effect(Timeline_Document* doc, const Clip* clip, Effect_Kind kind) {
  for (int64_t i = 0; i < clip->effect_count; i++) {
    // A handle that resolves to no effect is skipped, so the search goes on to the next one.
    Effect* e = effect_get(doc, clip->effects[i]);
    if (e && e->params.kind == kind) return e;
  }
  return nullptr;
}

// Whether a smoothed Transform field of the clip stands off its keyframe
// curve at t, so the box drawn is not where the keyframes put it.
bool _canvas_smoothing_apart(Timeline_Document* doc, const Clip* clip, int64_t t) {
  Effect* e = _canvas_effect(doc, clip, effect_transform);
  const Effect_Schema* schema = effect_schema(effect_transform);
  if (!e || !schema) return false;
  int64_t local = clip_source_time_at(clip, t);
  for (int64_t f = 0; f < schema->field_count; f++) {
    // The same field is evaluated at the same local time with and without smoothing. Channels are
    // compared only where both results have a value, and a gap up to 0.001 counts as equal so
    // rounding does not change the outline's colour.
    Field_Values smooth = effect_field_evaluate(e, f, local, true), plain = effect_field_evaluate(e, f, local, false);
    for (int k = 0; k < 4; k++)
      if (smooth.has[k] && plain.has[k] && std::fabs(smooth.v[k] - plain.v[k]) > 0.001f) return true;
  }
  return false;
}

// The range is half open: a clip from 100 to 200 holds 100 and 199 but not 200, so of two clips
// that meet at a cut only the later one is found there.
bool _canvas_holds(const Clip* c, int64_t t) { return c->timeline_start <= t && t < clip_end(c); }

// The visual clips at `t` that take part, top track first; within a track
// in the order of the clip list.
std::vector<Canvas_Clip> _canvas_candidates(App_State* app, int64_t t, const float frame[2]) {
  std::vector<Canvas_Clip> out;
  Timeline_Document* doc = app->project.timeline;
  Document_View view = document_view(doc);
  const Media_Services* media = &app->media_jobs.services;
  // Tracks normally need the active flag. One soloed video track switches the mask, after which
  // the solo flag alone decides: with three tracks and the second soloed, only the second passes.
  uint32_t mask = track_active;
  for (int64_t i = 0; i < doc->video_track_count; i++) {
    const Track* tr = track_get(doc, doc->video_tracks[i]);
    if (tr && (tr->flags & track_solo)) mask = track_solo;
  }
  // Walks the tracks from last to first because the body hit test takes the first box that
  // contains the mouse, which has to be the topmost one.
  for (int64_t i = doc->video_track_count - 1; i >= 0; i--) {
    Track_Handle th = doc->video_tracks[i];
    const Track* tr = track_get(doc, th);
    if (!tr || (tr->flags & track_locked) || !(tr->flags & mask)) continue;
    // Slots are numbered from 1 up to and including highest_index, and the ones not in use have to
    // be passed over.
    for (int64_t c = 1; c <= doc->clips.highest_index; c++) {
      if (!fixed_slot_map_is_live(&doc->clips, c)) continue;
      const Clip* clip = &doc->clips.records[c];
      if (clip->track != th || clip->type == Clip_Type::audio || !_canvas_holds(clip, t)) continue;
      bool needs_media = clip->type == Clip_Type::video || clip->type == Clip_Type::image;
      // Video and image clips without a media entry are left out, so they get no box and cannot be
      // hit; text clips need no media.
      if (needs_media && !media_lookup(media, clip->src)) continue;
      Canvas_Clip cc = {};
      cc.handle = clip->handle;
      if (!clip_transform_evaluate(doc, clip, t, &cc.transform)) {
        // A clip without an evaluated Transform gets the neutral one: full scale, anchor in the
        // middle, no offset or turn. It can still be selected, but the drag code needs a Transform
        // effect to write to.
        cc.transform = {};
        cc.transform.scale[0] = cc.transform.scale[1] = 100;
        cc.transform.anchor[0] = cc.transform.anchor[1] = 50;
      }
      cc.fit = clip_fit_rect(&view, media, clip, cc.transform, t);
      cc.box = canvas_box_make(cc.transform, cc.fit, frame);
      out.push_back(cc);
    }
  }
  return out;
}

// Replaces the selection by the clip (and its links unless the hold is
// down); true when the selection or the focus changed.
bool _canvas_select(App_State* app, Clip_Handle h) {
  Timeline_Document* doc = app->project.timeline;
  // The mark and the old focus must be taken before the selection is cleared. A click on the clip
  // that is already the whole selection and the focus then compares equal, and the caller stores
  // no undo step for it.
  Selection_Mark before;
  selection_mark_take(doc, &before);
  Selected_Item was = doc->focused;
  // The key that ignores links counts only while no widget has the keyboard focus; with a focused
  // field the links are selected as usual.
  bool with_links = !action_hold_is_down(app, Action_Type::timeline_ignore_links_hold) ||
                    app->widgets.input.focus_id != 0;
  selection_clear(app);
  selection_add_clip(app, h, with_links);
  keyframes_deselect_all(doc);
  doc->focused = Selected_Item{};
  doc->focused.tag = Selected_Item_Tag::clip;
  doc->focused.clip = h;
  return selection_mark_changed(doc, before) || was.tag != Selected_Item_Tag::clip || was.clip != h;
}

// Writes two channels of a Transform field at the clip's time; true when
// they changed.
bool _canvas_write(Timeline_Document* doc, const Clip* clip, Effect* e, int64_t field, int64_t t, const float v[2]) {
  // Keyframes run on the clip's own source time, so the timeline time is converted before reading
  // and writing.
  int64_t local = clip_source_time_at(clip, t);
  float now[4];
  effect_field_value_at(e, field, local, now);
  // An exact match leaves before the set, so a press without movement neither touches the field
  // nor raises the revision.
  if (now[0] == v[0] && now[1] == v[1]) return false;
  // The setter takes four channels; the two that are not edited are passed back with their current
  // values.
  float value[4] = {v[0], v[1], now[2], now[3]};
  effect_field_set_at(doc, e, field, local, value);
  doc->timeline_revision++;
  return true;
}

// A thin block placed by pixel offset in the current parent, used for the guides. Subpixel sizes
// keep it from being rounded to whole pixels.
UI_Block* _canvas_line(App_State* app, float x, float y, float w, float h, UI_Color color, bool dashed) {
  UI_Block* b = ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::pixels, w), ui_size(UI_Size_Type::pixels, h),
                                dashed ? (uint32_t)ui_block_hatched_frame : 0u, UI_Layout_Direction::vertical, color);
  b->layout.position[0] = {UI_Position_Type::pixel_offset, x, true};
  b->layout.position[1] = {UI_Position_Type::pixel_offset, y, true};
  b->layout.size[0].subpixel = b->layout.size[1].subpixel = true;
  return b;
}

}  // namespace

// The Transform position is the anchor's offset from the frame centre: in a 1920 by 1080 frame,
// position (100, 0) puts the anchor at (1060, 540). This is why a position of 0 is what
// canvas_move snaps to.
Canvas_Box canvas_box_make(const Effect_Transform& tr, const Clip_Fit_Rect& fit, const float frame[2]) {
  Canvas_Box box = {};
  for (int i = 0; i < 2; i++) {
    box.anchor[i] = frame[i] / 2 + tr.pos[i];
    box.size[i] = fit.size[i];
    box.anchor_frac[i] = fit.anchor[i];
  }
  box.rotation = tr.rotation;
  return box;
}

// Takes the smallest and largest corner on each axis, so a 200 by 100 box turned by 0.25 has
// bounds of 100 by 200 frame pixels. The view scale is applied last, separately per axis.
void canvas_box_view_bounds(const Canvas_Box& box, const float r[2], float out[4]) {
  float corners[4][2];
  canvas_box_corners(box, corners);
  float lo[2] = {corners[0][0], corners[0][1]}, hi[2] = {lo[0], lo[1]};
  for (auto& q : corners)
    for (int i = 0; i < 2; i++) lo[i] = std::min(lo[i], q[i]), hi[i] = std::max(hi[i], q[i]);
  out[0] = lo[0] * r[0], out[1] = lo[1] * r[1];
  out[2] = (hi[0] - lo[0]) * r[0], out[3] = (hi[1] - lo[1]) * r[1];
}

void canvas_box_corners(const Canvas_Box& box, float out[4][2]) {
  float th = _turns_to_radians(box.rotation), c = std::cos(th), s = std::sin(th);
  float w = box.size[0], h = box.size[1], ax = box.anchor_frac[0], ay = box.anchor_frac[1];
  // The corners are first laid out relative to the anchor, then turned about it. For a 200 by 100
  // box with a centred anchor at (960, 540), the top left is (-100, -50): unturned it lands on
  // (860, 490), and with a turn of 0.25 on (1010, 440). With y pointing down, positive turns are
  // clockwise.
  float local[4][2] = {{-ax * w, -ay * h}, {(1 - ax) * w, -ay * h}, {(1 - ax) * w, (1 - ay) * h}, {-ax * w, (1 - ay) * h}};
  for (int i = 0; i < 4; i++) {
    out[i][0] = box.anchor[0] + c * local[i][0] - s * local[i][1];
    out[i][1] = box.anchor[1] + s * local[i][0] + c * local[i][1];
  }
}

bool canvas_box_contains(const Canvas_Box& box, const float p[2]) {
  float w = box.size[0], h = box.size[1];
  // Written as a negated comparison so that a NaN size is refused as well as zero and negative
  // ones.
  if (!(w > 0) || !(h > 0)) return false;
  float th = _turns_to_radians(box.rotation), c = std::cos(th), s = std::sin(th);
  float dx = p[0] - box.anchor[0], dy = p[1] - box.anchor[1];
  // Turns the point back by the box's rotation, the inverse of canvas_box_corners, so the test
  // becomes an upright range check around the anchor.
  float u = c * dx + s * dy, v = c * dy - s * dx;
  float ax = box.anchor_frac[0], ay = box.anchor_frac[1];
  return -ax * w <= u && u <= (1 - ax) * w && -ay * h <= v && v <= (1 - ay) * h;
}

float canvas_segment_distance(const float p[2], const float a[2], const float b[2]) {
  float ex = b[0] - a[0], ey = b[1] - a[1];
  // This is the squared length. A segment with no length keeps t at 0, which makes the result the
  // distance to a. Otherwise the projection is clamped to the ends: from (0, 0) to (10, 0), the
  // point (13, 4) projects to 1.3, is held at 1 and gives 5.
  float len = ex * ex + ey * ey;
  float t = len > 0 ? std::clamp(((p[0] - a[0]) * ex + (p[1] - a[1]) * ey) / len, 0.0f, 1.0f) : 0.0f;
  return std::hypot(p[0] - (a[0] + t * ex), p[1] - (a[1] + t * ey));
}

bool canvas_handle_hit(const Canvas_Box& box, const float p[2], float k, bool no_top_bottom, Canvas_Hit* out) {
  *out = {};
  if (!(box.size[0] > 0) || !(box.size[1] > 0)) return false;
  // The factor k keeps the reach constant on screen: a 1920 pixel frame shown 960 wide has k = 2,
  // so 12 view pixels are 24 frame pixels. The anchor is tested before the edges and so wins where
  // a small box brings them together.
  if (std::hypot(p[0] - box.anchor[0], p[1] - box.anchor[1]) <= CANVAS_ANCHOR_REACH * k) {
    out->anchor = true;
    return true;
  }
  float c[4][2];
  canvas_box_corners(box, c);
  // Entry i names the edge from corner i to corner i + 1, so this order depends on the corner
  // order of canvas_box_corners. The outline loop in monitor_canvas uses the same pairing to light
  // the edge that was hit.
  const uint8_t bits[4] = {canvas_handle_top, canvas_handle_right, canvas_handle_bottom, canvas_handle_left};
  for (int i = 0; i < 4; i++) {
    if (no_top_bottom && (i == 0 || i == 2)) continue;
    if (canvas_segment_distance(p, c[i], c[(i + 1) % 4]) <= CANVAS_EDGE_REACH * k) {
      out->edge = bits[i];
      return true;
    }
  }
  return false;
}

void canvas_move(const float start[2], const float delta[2], float k, bool shift, bool alt, Move_Axis* axis,
                 float out[2], bool snapped[2]) {
  // The result comes from the start and the whole movement since the press. With start (10, 0),
  // delta (-3, 2) and k = 2 it is (4, 4); both lie within the snap range of 8, so a free move ends
  // at (0, 0). With Shift, the 3 pixels across lock the move to horizontal, y returns to 0 by the
  // lock and only x reports a snap.
  out[0] = start[0] + delta[0] * k;
  out[1] = start[1] + delta[1] * k;
  if (!shift) {
    *axis = Move_Axis::free;
  } else if (*axis == Move_Axis::free && std::max(std::fabs(delta[0]), std::fabs(delta[1])) >= CANVAS_AXIS_LOCK) {
    *axis = std::fabs(delta[0]) >= std::fabs(delta[1]) ? Move_Axis::horizontal : Move_Axis::vertical;
  }
  // The lock comes before the snap, and the snap leaves out the locked axis, so that axis stays
  // exactly at its start even when the start is near the centre.
  if (*axis == Move_Axis::horizontal) out[1] = start[1];
  if (*axis == Move_Axis::vertical) out[0] = start[0];
  bool snap[2] = {false, false};
  if (!alt) {
    if (*axis != Move_Axis::vertical && std::fabs(out[0]) <= CANVAS_SNAP * k) out[0] = 0, snap[0] = true;
    if (*axis != Move_Axis::horizontal && std::fabs(out[1]) <= CANVAS_SNAP * k) out[1] = 0, snap[1] = true;
  }
  if (snapped) snapped[0] = snap[0], snapped[1] = snap[1];
}

void canvas_scale(uint8_t edge, const float start_pos[2], const float start_size[2], const float start_scale[2],
                  const float g[2], const float anchor_frac[2], float rotation, const float base[2], bool free_aspect,
                  float pos[2], float scale[2]) {
  float th = _turns_to_radians(rotation), c = std::cos(th), s = std::sin(th);
  // Turns the drag into the box's own axes, so that pulling an edge outward grows the box whatever
  // its rotation.
  float gx = c * g[0] + s * g[1], gy = c * g[1] - s * g[0];
  float ax = anchor_frac[0], ay = anchor_frac[1];
  float delta = 0, f = 0, dir[2] = {0, 0};
  int axis = 0;
  // For each edge, delta is the outward pull, f the share of the size between the anchor and that
  // edge, dir the edge's outward direction in the frame, and axis the side that changes.
  switch (edge) {
    case canvas_handle_top: delta = -gy, f = ay, dir[0] = s, dir[1] = -c, axis = 1; break;
    case canvas_handle_right: delta = gx, f = 1 - ax, dir[0] = c, dir[1] = s, axis = 0; break;
    case canvas_handle_bottom: delta = gy, f = 1 - ay, dir[0] = -s, dir[1] = c, axis = 1; break;
    default: delta = -gx, f = ax, dir[0] = -c, dir[1] = -s, axis = 0; break;
  }
  // With the anchor fixed, an edge moves by only f of the growth, so dividing keeps it under the
  // mouse: with a centred anchor, a pull of 30 grows the size by 60. When the anchor lies on the
  // dragged edge the division is left out and the position moves instead.
  if (f >= 0.001f) delta /= f;
  float size[2] = {start_size[0], start_size[1]};
  if (free_aspect) {
    size[axis] = start_size[axis] + delta;
  } else {
    // The ratio applies to both sides; dragging past the anchor makes it negative and flips the
    // dragged axis only. A 200 by 100 box at 100 percent with its right edge pulled by -150 gets
    // delta -300 and ratio -0.5, so its scale becomes (-50, 50). With free_aspect it would be
    // (-50, 100).
    float e = start_size[axis] != 0 ? delta / start_size[axis] + 1 : 1;
    size[0] = start_size[0] * std::fabs(e);
    size[1] = start_size[1] * std::fabs(e);
    if (e < 0) size[axis] = -size[axis];
  }
  for (int i = 0; i < 2; i++) {
    pos[i] = start_pos[i];
    // Here the anchor sits on the dragged edge. Moving it by the growth keeps the opposite edge in
    // place: a right edge pulled by 30 with the anchor fraction at 1 adds 30 to both the width and
    // the x position.
    if (f < 0.001f) pos[i] += dir[i] * (1 - f) * (size[axis] - start_size[axis]);
    scale[i] = base[i] > 0 ? size[i] / base[i] * 100 : start_scale[i];
    // The sizes carry no sign of a flip that was there at the start, so it is put back here: an
    // unchanged 200 over a base of 200 gives 100, and a clip that started at -100 stays at -100.
    if (start_scale[i] < 0) scale[i] = -scale[i];
  }
}

void canvas_box_resize(uint8_t edge, const float start_pos[2], const float start_size[2], const float start_box[2],
                       const float g[2], const float anchor_frac[2], float rotation, const float scale[2],
                       float pos[2], float box[2]) {
  float th = _turns_to_radians(rotation), c = std::cos(th), s = std::sin(th);
  // Scale factors without their sign, since a flipped clip has the same lengths. The lower limit
  // keeps the divisions below defined at a scale of 0.
  float sx = std::max(std::fabs(scale[0]), 1e-4f) / 100, sy = std::max(std::fabs(scale[1]), 1e-4f) / 100;
  // An automatic width is worked back from the fitted one, less the free pixel on either side of
  // the text: 204 frame pixels at 200 percent are 102 layout pixels, so the box starts at 100.
  float width = start_box[0] > 0 ? start_box[0] : start_size[0] / sx - 2, height = start_box[1];
  float dx = (c * g[0] + s * g[1]) / sx, dy = (c * g[1] - s * g[0]) / sy;
  float ax = anchor_frac[0], ay = anchor_frac[1];
  box[0] = width, box[1] = height;
  pos[0] = start_pos[0], pos[1] = start_pos[1];
  switch (edge) {
    case canvas_handle_right: {
      box[0] = std::max(width + dx, CANVAS_BOX_MIN);
      // The anchor moves by its share of the growth, which holds the opposite edge still. At 200
      // percent a pull of 40 frame pixels widens a box of 100 to 120; with a centred anchor the
      // position moves by 20. The width after the limit is used, so the position stops together
      // with the box.
      float d = sx * ax * (box[0] - width);
      pos[0] += c * d, pos[1] += s * d;
      break;
    }
    case canvas_handle_left: {
      box[0] = std::max(width - dx, CANVAS_BOX_MIN);
      // The left edge grows toward negative x, so the anchor's share is counted from the right
      // side, which has to stay in place.
      float d = sx * (1 - ax) * (box[0] - width);
      pos[0] -= c * d, pos[1] -= s * d;
      break;
    }
    case canvas_handle_bottom: {
      box[1] = std::max(height + dy, CANVAS_BOX_MIN);
      float d = sy * ay * (box[1] - height);
      // The direction (-s, c) is the box's own downward axis in the frame; the top edge uses its
      // opposite.
      pos[0] -= s * d, pos[1] += c * d;
      break;
    }
    case canvas_handle_top: {
      box[1] = std::max(height - dy, CANVAS_BOX_MIN);
      float d = sy * (1 - ay) * (box[1] - height);
      pos[0] += s * d, pos[1] -= c * d;
      break;
    }
    default: break;
  }
}

UI_ID canvas_anchor_block_id(UI_ID panel, Clip_Handle clip) {
  // Built on the clip block's identity with a further value mixed in, so the ring differs from the
  // clip's block while staying the same from frame to frame.
  return ui_combine_id(canvas_clip_block_id(panel, clip), 0x616e6368u);
}

UI_ID canvas_clip_block_id(UI_ID panel, Clip_Handle clip) {
  // The 16 is the length of the name and must change with it. The 64 bit clip handle is folded
  // into 32 bits, and the panel is mixed in so that one clip shown on two monitors gets two
  // identities.
  UI_ID named = ui_id_hash("compositor_clip_", 16, 0);
  return ui_combine_id(ui_combine_id(named, (UI_ID)(uint32_t)clip ^ (UI_ID)(uint32_t)(clip >> 32)), panel);
}

// The clip boxes are taken once at the top, before the drag writes anything, so the overlays show
// the boxes as they stood at the start of the frame. Selection comes before the start of a drag,
// which lets a single press select a clip and begin moving it.
void monitor_canvas(App_State* app, UI_ID panel, Panel_State_Monitor* s, const Monitor_Canvas_View& v) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Input& in = app->widgets.input;
  const UI_Theme_Palette& pal = app->ui_style->palette;
  Timeline_Document* doc = app->project.timeline;
  // The conversions below divide by these sizes, so an empty frame or picture ends the work here.
  if (v.frame_size[0] < 1 || v.frame_size[1] < 1 || v.picture_size[0] <= 0 || v.picture_size[1] <= 0) return;
  // k turns view pixels into frame pixels and r does the reverse per axis. A 1920 by 1080 frame
  // shown at 960 by 540 has k = 2 and r = 0.5.
  float k = v.frame_size[0] / v.picture_size[0];
  float r[2] = {v.picture_size[0] / v.frame_size[0], v.picture_size[1] / v.frame_size[1]};
  float mouse[2] = {ui_mouse_logical(ui, 0), ui_mouse_logical(ui, 1)};
  float P[2];
  // The mouse in frame pixels, the space of the boxes: at window x 580, with the picture starting
  // at 100 and 960 wide for a 1920 frame, this gives 960, the middle.
  for (int i = 0; i < 2; i++) P[i] = (mouse[i] - v.picture_pos[i]) / v.picture_size[i] * v.frame_size[i];
  // Read once, so that every box and every keyframe write of this frame uses the same time.
  int64_t t = doc->playhead.load(std::memory_order_acquire);
  std::vector<Canvas_Clip> clips = _canvas_candidates(app, t, v.frame_size);

  // Hit test: a selected clip's handles first, then any clip's body.
  const Canvas_Clip* hot = nullptr;
  Canvas_Hit hit = {};
  // While a text or colour tool is in use, or has just made a clip with this press, no clip
  // becomes hot and the press starts no selection or drag.
  bool tool = v.clip_added || s->text_tool_armed || app->editor.hold_modes.text || app->editor.hold_modes.color;
  if (v.hovered && !tool) {
    // Handles of selected clips on any track come before bodies, so a selected clip lying under
    // another can still be grabbed by its edge or anchor. A miss leaves hit empty, which later
    // code reads as a press on the body.
    for (const Canvas_Clip& c : clips) {
      const Clip* clip = clip_get(doc, c.handle);
      if (!clip || !clip_is_selected(doc, clip)) continue;
      // With Ctrl an edge drag changes the text box, and in the width only mode just its left and
      // right edges take part.
      bool width_only = clip->type == Clip_Type::text && in.ctrl && clip->text_box_mode == text_box_width_only;
      if (canvas_handle_hit(c.box, P, k, width_only, &hit)) {
        hot = &c;
        break;
      }
    }
    if (!hot) {
      for (const Canvas_Clip& c : clips) {
        if (canvas_box_contains(c.box, P)) {
          hot = &c;
          break;
        }
      }
    }
  }

  // Presses on the hovered clip.
  if (hot && ui->mouse_buttons.left_pressed && !hit.anchor && hit.edge == 0) {
    if (_canvas_select(app, hot->handle)) action_checkpoint(app, false, "Select clip");
  }
  if (hot && ui->mouse_buttons.right_pressed) {
    const Clip* clip = clip_get(doc, hot->handle);
    // A right press on a selected clip keeps the whole selection for the menu; on another clip it
    // replaces the selection first. The focus moves to the clip in both cases.
    if (clip && !clip_is_selected(doc, clip)) _canvas_select(app, hot->handle);
    doc->focused = Selected_Item{};
    doc->focused.tag = Selected_Item_Tag::clip;
    doc->focused.clip = hot->handle;
    app->editor.focused_panel = (Panel_Handle)panel;
    Context_Menu_Data data = {};
    data.tag = Context_Menu_Data_Tag::clip;
    data.clip = hot->handle;
    context_menu_open(app, Context_Menu_Kind::monitor_clip, data);
  } else if (!hot && v.hovered && !tool && ui->mouse_buttons.right_pressed) {
    app->editor.focused_panel = (Panel_Handle)panel;
    context_menu_open(app, Context_Menu_Kind::monitor_area, Context_Menu_Data{});
  }
  bool dragging = s->start_handle != 0;
  if (hot && ui->mouse_buttons.left_pressed && !dragging) {
    const Clip* clip = clip_get(doc, hot->handle);
    if (clip && clip_is_selected(doc, clip)) {
      app->editor.monitor_drag_clip = hot->handle;
      s->start_handle = hot->handle;
      s->start_mouse[0] = mouse[0], s->start_mouse[1] = mouse[1];
      // Later frames compute from these values and the whole mouse movement, so snapping and
      // rounding do not add up over a drag.
      for (int i = 0; i < 2; i++) {
        s->start_pos[i] = hot->transform.pos[i];
        s->start_size[i] = hot->fit.size[i];
        s->start_scale[i] = hot->transform.scale[i];
      }
      s->move_axis = Move_Axis::free;
      if (hit.edge) {
        s->handle = hit.edge;
        // The mode is fixed at the press: letting go of Ctrl in the middle of a drag does not turn
        // a box change into a scale.
        s->box_resize = clip->type == Clip_Type::text && in.ctrl;
        s->start_box[0] = s->start_box[1] = 0;
        if (Effect* e = clip->type == Clip_Type::text ? _canvas_effect(doc, clip, effect_intrinsic_text) : nullptr) {
          float box[4];
          effect_field_value_at(e, CANVAS_FIELD_BOX, clip_source_time_at(clip, t), box);
          s->start_box[0] = box[0], s->start_box[1] = box[1];
        }
      } else {
        // A press on the anchor arrives here too, so dragging the anchor mark moves the clip like
        // dragging its body.
        s->is_dragging = true;
      }
    }
  }

  // A double click on a text clip edits its words.
  if (hot && ui->mouse_buttons.left_pressed && in.double_click && hot->handle != s->canvas_edit_clip) {
    const Clip* clip = clip_get(doc, hot->handle);
    if (clip && clip->type == Clip_Type::text) canvas_text_edit_begin(app, s, hot->handle, panel);
  }

  // Cursor over a clip that is not dragged.
  if (hot && s->start_handle == 0 && !ui->mouse_buttons.left_down) {
    if (hit.edge == canvas_handle_top || hit.edge == canvas_handle_bottom) ui_request_cursor(ui, UI_Cursor::size_ns);
    else if (hit.edge) ui_request_cursor(ui, UI_Cursor::size_we);
    else if (hit.anchor) ui_request_cursor(ui, UI_Cursor::open_hand);
    else if (const Clip* clip = clip_get(doc, hot->handle); clip && clip_is_selected(doc, clip))
      ui_request_cursor(ui, UI_Cursor::open_hand);
  }

  // The drag of this frame.
  const Canvas_Clip* dragged = nullptr;
  // This stays null when the clip no longer takes part, for example once the playhead has left it.
  // Moving needs only the document's clip, while scaling and box changes need the evaluated box
  // too.
  for (const Canvas_Clip& c : clips)
    if (c.handle == s->start_handle) dragged = &c;
  Clip* dclip = s->start_handle ? clip_get(doc, s->start_handle) : nullptr;
  Effect* transform = dclip ? _canvas_effect(doc, dclip, effect_transform) : nullptr;
  Effect* text_box = dclip && dclip->type == Clip_Type::text ? _canvas_effect(doc, dclip, effect_intrinsic_text) : nullptr;
  float delta[2] = {mouse[0] - s->start_mouse[0], mouse[1] - s->start_mouse[1]};
  bool snapped[2] = {false, false};
  if (dclip && transform && ui->mouse_buttons.left_down && s->is_dragging) {
    ui_request_cursor(ui, UI_Cursor::closed_hand);
    float pos[2];
    canvas_move(s->start_pos, delta, k, in.shift, in.alt, &s->move_axis, pos, snapped);
    _canvas_write(doc, dclip, transform, CANVAS_FIELD_POSITION, t, pos);
  } else if (dclip && transform && dragged && ui->mouse_buttons.left_down && s->handle && !s->box_resize) {
    float g[2] = {delta[0] * k, delta[1] * k};
    float base[2];
    for (int i = 0; i < 2; i++) {
      float sc = std::fabs(s->start_scale[i]);
      // The size at 100 percent: a start size of 300 at 150 percent gives 200. A start scale of 0
      // cannot be divided by, so the source size is used.
      base[i] = sc > 0 ? s->start_size[i] * 100 / sc : dragged->fit.source_size[i];
    }
    float pos[2], scale[2];
    canvas_scale(s->handle, s->start_pos, s->start_size, s->start_scale, g, dragged->box.anchor_frac,
                 dragged->box.rotation, base, in.shift, pos, scale);
    _canvas_write(doc, dclip, transform, CANVAS_FIELD_POSITION, t, pos);
    _canvas_write(doc, dclip, transform, CANVAS_FIELD_SCALE, t, scale);
  } else if (dclip && text_box && dragged && ui->mouse_buttons.left_down && s->handle && s->box_resize &&
             (delta[0] != 0 || delta[1] != 0)) {
    // an unmoved press leaves an automatic width as it is
    float g[2] = {delta[0] * k, delta[1] * k};
    float pos[2], box[2];
    canvas_box_resize(s->handle, s->start_pos, s->start_size, s->start_box, g, dragged->box.anchor_frac,
                      dragged->box.rotation, dragged->transform.scale, pos, box);
    _canvas_write(doc, dclip, text_box, CANVAS_FIELD_BOX, t, box);
    if (transform) _canvas_write(doc, dclip, transform, CANVAS_FIELD_POSITION, t, pos);
  }
  if (ui->mouse_buttons.left_released && s->start_handle) {
    bool changed = false;
    // Compares the evaluated clip with its values at the press, with a small tolerance for the
    // computed size. If the clip is no longer among the candidates, only the stored fields below
    // decide. A click, or a drag that ends where it began, finds no difference and stores no undo
    // step.
    if (dragged) {
      for (int i = 0; i < 2; i++) {
        changed |= dragged->transform.pos[i] != s->start_pos[i];
        changed |= std::fabs(dragged->fit.size[i] - s->start_size[i]) > 1e-4f;
      }
    }
    // the values written in this frame count too
    if (dclip && transform) {
      float now[4];
      effect_field_value_at(transform, CANVAS_FIELD_POSITION, clip_source_time_at(dclip, t), now);
      changed |= now[0] != s->start_pos[0] || now[1] != s->start_pos[1];
    }
    if (dclip && text_box && s->handle) {
      float box[4];
      effect_field_value_at(text_box, CANVAS_FIELD_BOX, clip_source_time_at(dclip, t), box);
      changed |= box[0] != s->start_box[0] || box[1] != s->start_box[1];
    }
    s->start_handle = 0;
    if (changed) action_checkpoint(app, true, "Clip properties changed");
  }

  // Blocks of the clips, overlays of the selected ones, guides of the move.
  float frame = (float)app->ui_style->frame_thickness_default;
  UI_Window* window = ui_window_current(ui);
  float dpi = window && window->dpi_scale > 0 ? window->dpi_scale : 1.0f;
  for (const Canvas_Clip& c : clips) {
    float bounds[4];
    canvas_box_view_bounds(c.box, r, bounds);
    float x = bounds[0], y = bounds[1], w = bounds[2], h = bounds[3];
    // One infinite or NaN part makes the whole sum non-finite, so a single test covers all four.
    if (!std::isfinite(x + y + w + h)) continue;
    UI_Block* b = ui_widget_block(ui, canvas_clip_block_id(panel, c.handle), ui_size(UI_Size_Type::pixels, w),
                                  ui_size(UI_Size_Type::pixels, h), 0, UI_Layout_Direction::vertical, 0);
    b->layout.position[0] = {UI_Position_Type::pixel_offset, x, true};
    b->layout.position[1] = {UI_Position_Type::pixel_offset, y, true};
    b->layout.size[0].subpixel = b->layout.size[1].subpixel = true;
    const Clip* clip = clip_get(doc, c.handle);
    if (!clip || !clip_is_selected(doc, clip)) continue;
    // Holding Ctrl already shows the box colour before an edge is pressed, as a sign that an edge
    // drag would change the text box instead of the scale.
    bool box_mode = clip->type == Clip_Type::text && (s->box_resize || (in.ctrl && !s->handle));
    UI_Color color = box_mode ? pal.color_ghost_frame : pal.color_accent;
    if (!box_mode && c.handle != s->start_handle && _canvas_smoothing_apart(doc, clip, t))
      color = ui_color_lift(pal.color_frame_highlight, CANVAS_SMOOTHED_LIFT);
    // The box's own (rotated) edges, the one under the mouse stronger.
    float corners[4][2];
    canvas_box_corners(c.box, corners);
    const uint8_t bits[4] = {canvas_handle_top, canvas_handle_right, canvas_handle_bottom, canvas_handle_left};
    // The end points are divided by w and h, so a box with empty bounds gets no outline.
    for (int e = 0; e < 4 && w > 0 && h > 0; e++) {
      UI_Free_Shape* shape = ui_free_shape_add(ui, b, UI_Command_Tag::line);
      if (!shape) break;
      shape->size[0] = shape->size[1] = ui_size(UI_Size_Type::fill, 1);
      bool lit = hot == &c && hit.edge == bits[e];
      auto* line = (UI_Command_Line*)shape->variant.record;
      const float* a = corners[e];
      const float* z = corners[(e + 1) % 4];
      // Line ends are fractions of the clip's block, which covers the bounds: a corner at view x
      // 150 in a block starting at 100 and 200 wide becomes 0.25.
      line->line.position_a[0] = (a[0] * r[0] - x) / w, line->line.position_a[1] = (a[1] * r[1] - y) / h;
      line->line.position_b[0] = (z[0] * r[0] - x) / w, line->line.position_b[1] = (z[1] * r[1] - y) / h;
      line->line.roundness = (lit ? 3.0f : 1.5f) * frame * dpi / 2;  // half the stroke
      line->color = ui_color_alpha_scaled(color, lit ? 0.95f : 0.6f);
    }
    // The anchor: a ring and a cross, shown while the clip is highlighted.
    bool highlighted = v.hovered || c.handle == s->start_handle;
    // The ring and cross are built even at alpha 0, so their animated colours have a block to fade
    // on when the mouse enters or leaves the picture.
    float alpha = highlighted ? (hot == &c && hit.anchor ? 1.0f : 0.73f) : 0.0f;
    UI_Color mark = ui_color_alpha_scaled(color, alpha);
    UI_ID anchor_id = canvas_anchor_block_id(panel, c.handle);
    UI_Block* ring = ui_widget_block(ui, anchor_id, ui_size(UI_Size_Type::pixels, CANVAS_ANCHOR_MARK),
                                     ui_size(UI_Size_Type::pixels, CANVAS_ANCHOR_MARK), 0, UI_Layout_Direction::vertical, 0);
    ring->layout.position[0] = {UI_Position_Type::pixel_offset, c.box.anchor[0] * r[0] - CANVAS_ANCHOR_MARK / 2, true};
    ring->layout.position[1] = {UI_Position_Type::pixel_offset, c.box.anchor[1] * r[1] - CANVAS_ANCHOR_MARK / 2, true};
    ring->layout.align[0] = ring->layout.align[1] = UI_Align::center;
    ring->style.frame_thickness = (int32_t)std::max(std::round(1.5f * frame), 1.0f);
    ring->style.colors[(int)UI_Color_Type::frame] = mark;
    for (UI_Half& corner : ring->style.corner_roundness) corner = CANVAS_ANCHOR_MARK / 2;
    ring->style.animation_flags = ui_animate_frame_color;
    ui_parent_push(ui, ring);
    for (uint32_t k2 = 0; k2 < 2; k2++) {
      UI_Block* bar = ui_widget_block(ui, ui_combine_id(anchor_id, 1 + k2),
                                      ui_size(UI_Size_Type::pixels, k2 == 0 ? CANVAS_ANCHOR_MARK : 2),
                                      ui_size(UI_Size_Type::pixels, k2 == 0 ? 2 : CANVAS_ANCHOR_MARK), 0,
                                      UI_Layout_Direction::vertical, mark);
      // Bar 0 lies flat and bar 1 stands upright. Each is 2 thick, so an offset of 20 / 2 - 1 = 9
      // centres it in the ring.
      bar->layout.position[0] = {UI_Position_Type::pixel_offset, k2 == 0 ? 0.0f : CANVAS_ANCHOR_MARK / 2 - 1, true};
      bar->layout.position[1] = {UI_Position_Type::pixel_offset, k2 == 0 ? CANVAS_ANCHOR_MARK / 2 - 1 : 0.0f, true};
      bar->style.animation_flags = ui_animate_color;
    }
    ui_parent_pop(ui);
  }
  // Solid lines through the frame centre show an axis that snapped in this frame; a dashed line
  // through the anchor shows the axis a Shift move is locked to.
  if (dclip && s->is_dragging && ui->mouse_buttons.left_down) {
    UI_Color guide = ui_color_alpha_scaled(pal.color_accent, 0.8f);
    float cx = v.frame_size[0] / 2 * r[0], cy = v.frame_size[1] / 2 * r[1];
    if (snapped[0]) _canvas_line(app, cx, 0, 1, v.picture_size[1], guide, false);
    if (snapped[1]) _canvas_line(app, 0, cy, v.picture_size[0], 1, guide, false);
    if (dragged && s->move_axis == Move_Axis::vertical)
      _canvas_line(app, dragged->box.anchor[0] * r[0], 0, 1, v.picture_size[1], guide, true);
    if (dragged && s->move_axis == Move_Axis::horizontal)
      _canvas_line(app, 0, dragged->box.anchor[1] * r[1], v.picture_size[0], 1, guide, true);
  }
}

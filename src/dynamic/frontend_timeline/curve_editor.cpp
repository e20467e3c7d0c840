/*
 * Draws the curve panel of one timeline clip and turns pointer input on it into keyframe edits.
 * timeline_draw_curve_editor runs the whole frame: it settles which channel is shown, fills a
 * Curve_Frame with geometry, value range and pointer times, and passes that to the helpers.
 * Running drags are applied before anything is drawn, so curves, glyphs and read-outs show the
 * edited keyframes. Presses found while glyphs, handles and grips are placed start a drag that the
 * next frame carries on. The drag, transform box and chosen channel live in the editor state
 * between frames, while the view range lives in the timeline panel's state. Block positions are
 * read back from the last frame's layout.
 */
#include "src/dynamic/frontend_timeline/curve_editor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/ui/draw.h"
#include "lib/ui/icon.h"
#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/frontend/context_menus.h"
#include "src/dynamic/frontend/menu_items.h"
#include "src/dynamic/frontend_timeline/box_select.h"
#include "src/dynamic/frontend_timeline/clip_interact.h"
#include "src/dynamic/frontend_timeline/curve_draw.h"
#include "src/dynamic/frontend_timeline/curve_edit.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/place.h"
#include "src/dynamic/frontend_timeline/view.h"
#include "src/dynamic/input.h"
#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

namespace {

// Seeds for block ids, mixed with the panel's id by the curve_editor_*_id functions. They must
// differ from one another, or two kinds of block in a panel could share an id and with it their
// hover and press state.
constexpr uint32_t CURVE_ROOT = 0x5f1dce01u;
constexpr uint32_t CURVE_GHOST = 0x5f1dce02u;
constexpr uint32_t CURVE_KEY = 0x5f1dce03u;
constexpr uint32_t CURVE_HANDLE_IN = 0x5f1dce04u;
constexpr uint32_t CURVE_HANDLE_OUT = 0x5f1dce05u;
constexpr uint32_t CURVE_BOX = 0x5f1dce06u;
constexpr uint32_t CURVE_GRIP = 0x5f1dce07u;
constexpr uint32_t CURVE_LAYER = 0x5f1dce08u;
constexpr uint32_t CURVE_MARQUEE = 0x5f1dce09u;

constexpr float GLYPH = 28;          // glyph, dot and ghost blocks, points
constexpr float NEAR_CURVE = 10;     // reach of the pointer to a curve, points
constexpr float SNAP_EDGE = 8;       // keyframes catch on the clip's edges, points
constexpr float AXIS_DECIDE = 3;     // travel before the shift lock picks an axis
constexpr int64_t SEC = 1000000000;

// Indexed by a channel's component, clamped to 0..3, and used for coupled fields; other curves
// take the theme's text colour. Packed 0xRRGGBBAA.
const UI_Color COMPONENT_COLORS[4] = {0xff5a5aff, 0x6fd16fff, 0x5a9cffff, 0xd9a6ffff};

// Places a block by mixed coordinates: x is absolute, in window points, while y is an offset from
// the parent's top. Width and height are raised to at least 1 point, so a zero or negative extent
// still yields a block.
UI_Block* _place(UI_Context* ui, UI_ID id, float x, float y, float w, float h, UI_Color fill, uint32_t flags) {
  UI_Block* b = ui_widget_block(ui, id, UI_Size{UI_Size_Type::pixels, std::max(w, 1.0f), 0, 0, true},
                                UI_Size{UI_Size_Type::pixels, std::max(h, 1.0f), 0, 0, true}, flags,
                                UI_Layout_Direction::horizontal, fill);
  b->layout.position[0] = {UI_Position_Type::absolute, x, true};
  b->layout.position[1] = {UI_Position_Type::pixel_offset, y, true};
  return b;
}

// Centres a circle in the block. The radius is in physical pixels, so callers multiply points by
// the dpi scale. When no shape can be had the circle is left out and the block stays.
void _circle(UI_Context* ui, UI_Block* b, float radius, UI_Color color) {
  UI_Free_Shape* s = ui_free_shape_add(ui, b, UI_Command_Tag::circle);
  if (!s) return;
  s->size[0] = s->size[1] = ui_size(UI_Size_Type::fill, 1);
  auto* r = (UI_Command_Circle*)s->variant.record;
  r->circle = {{0.5f, 0.5f}, radius};
  r->color = color;
}

bool _same_channel(const Keyframe_Channel_ID& a, const Keyframe_Channel_ID& b) {
  return a.clip == b.clip && a.effect == b.effect && a.channel_idx == b.channel_idx;
}

// The loop is bounded by the array size as well as by the stored count, so a count above
// CLIP_MAX_EFFECTS can't read past the array.
bool _clip_has_effect(const Clip* clip, Effect_Handle e) {
  for (int64_t i = 0; i < clip->effect_count && i < CLIP_MAX_EFFECTS; i++) {
    if (clip->effects[i] == e) return true;
  }
  return false;
}

// The named channel while it can be shown: clip and effect live, the
// channel keyed and the clip selected.
bool _channel_usable(Timeline_Document* doc, const Keyframe_Channel_ID& id) {
  const Clip* clip = clip_get(doc, id.clip);
  Effect* e = effect_get(doc, id.effect);
  // An effect that still exists but no longer belongs to this clip makes the channel unusable, and
  // so does deselecting the clip; the editor then picks another channel.
  if (!clip || !e || !_clip_has_effect(clip, id.effect) || !clip_is_selected(doc, clip)) return false;
  // The index is checked against both the effect type's channels and the array size before it is
  // used on the next line.
  if (id.channel_idx < 0 || id.channel_idx >= std::min(effect_type_channel_count(e), EFFECT_CHANNEL_COUNT)) return false;
  return e->channels[id.channel_idx].enabled;
}

// The first keyed channel of the focused clip (a field's first component).
Keyframe_Channel_ID _channel_pick(Timeline_Document* doc) {
  Clip_Handle h = 0;
  // A focused keyframe counts as focus on its clip. With focus on anything else h stays 0.
  if (doc->focused.tag == Selected_Item_Tag::clip) h = doc->focused.clip;
  else if (doc->focused.tag == Selected_Item_Tag::keyframe) h = doc->focused.keyframe.clip;
  const Clip* clip = clip_get(doc, h);
  if (!clip || !clip_is_selected(doc, clip)) return {};
  for (int64_t i = 0; i < clip->effect_count && i < CLIP_MAX_EFFECTS; i++) {
    const Effect* e = effect_get(doc, clip->effects[i]);
    if (!e) continue;
    int64_t n = std::min(effect_type_channel_count(e), EFFECT_CHANNEL_COUNT);
    for (int64_t c = 0; c < n; c++) {
      const Keyframe_Channel& ch = e->channels[c];
      // For a colour or coupled field only component 0 can be picked, so the field is named by its
      // first component; such a field is passed over while component 0 isn't keyed. For other
      // fields the first keyed component wins, whichever it is.
      if (ch.enabled && ((!ch.is_color && !ch.coupled) || ch.component == 0)) return {clip->handle, e->handle, c};
    }
  }
  return {};
}

// Everything one frame of the editor shares.
struct Curve_Frame {
  App_State* app;
  UI_Context* ui;
  const UI_Widget_Theme* th;
  Timeline_Document* doc;
  Panel_State_Timeline* state;
  Curve_Editor_State* ce;
  UI_ID panel;
  Clip* clip;
  Curve_Channels shown;
  // The channels that get a curve and glyphs. A colour draws a single curve for its named channel,
  // although `shown` covers all its components; otherwise the two ranges are equal.
  int64_t drawn_first, drawn_count;
  // The curve area's left edge (window x) and width, the editor's top (window y) and height, all
  // in points, then physical pixels per point.
  float x0, W, y0, h, dpi;
  // The values at the bottom and top edge of the editor during this frame.
  float lo, hi;
  float px, py;  // pointer: window x, y below the editor's top
  // The pointer's time on the timeline, that time snapped to a frame, and the snapped time as
  // source time of the clip. Keyframes store source times, so compare them with t_f and never with
  // T_f.
  int64_t T_m, T_f, t_f;
  Curve_View view;
  bool marquee;         // a keyframe box begun here is past its threshold
  float marquee_box[4];  // its x0, y0, x1, y1 in window points

  double x(int64_t t) const { return curve_x(view, clip, (double)t); }
  double y(double v) const { return curve_y(view, v); }
  // Turns a height below the editor's top into a value; y = 0 is hi and y = h is lo. With lo 0, hi
  // 10 and h 200, a pointer at 50 gives 7.5.
  float value_at_y(float yy) const { return lo + (hi - lo) * (1 - yy / h); }
  Keyframe_Channel* channel(int64_t c) const { return &shown.effect->channels[c]; }
  // A keyframe's plotted value: its index on a colour channel.
  double plotted(int64_t c, int64_t k) const {
    return shown.is_color ? (double)k : (double)channel(c)->keyframes.data[k].value;
  }
  UI_Color channel_color(int64_t c) const {
    return shown.coupled ? COMPONENT_COLORS[std::clamp<int64_t>(channel(c)->component, 0, 3)] : th->palette.color_text_0;
  }
  bool hold(Action_Type a) const { return action_hold_is_down(app, a); }
  void checkpoint(const char* message) const { timeline_checkpoint(doc, true, tr(message)); }
};

// Rounds a timeline time to the nearest frame, then turns the frame number back into nanoseconds
// rounding up, so that truncating the result to a frame gives the same frame again. At 30 fps,
// 40000000 ns becomes frame 1 and returns 33333334; 33333333 would truncate to frame 0. Times
// below 1 become 0, and audio clips or a missing frame rate keep the time as it is.
int64_t _frame_snap(const Timeline_Document* doc, const Clip* clip, int64_t T) {
  int64_t fps = doc->sequence_timebase;
  if (T < 1) return 0;
  if (clip->type == Clip_Type::audio || fps < 1) return T;
  // 128 bits, since time in nanoseconds times the frame rate can exceed 64 bits. The next line
  // caps the frame number, which also bounds the product on the way back.
  __int128 n = ((__int128)T * fps + 500000000) / SEC;
  n = std::min<__int128>(n, 4294967295);
  return (int64_t)((n * SEC + fps - 1) / fps);
}

// Limits a value to the field's range if the field asks for it. A value that isn't finite passes
// through unchanged, so callers have to test for it themselves.
float _clamp_field(const Effect_Field* F, float v) {
  if (!(F->flags & EFFECT_FIELD_CLAMP)) return v;
  float a = std::min(F->min, F->max), b = std::max(F->min, F->max);  // bounds put in order first
  return std::isfinite(v) ? std::clamp(v, a, b) : v;
}

// Selects the keyframe at time t, and for a colour or coupled field the keyframes of all its shown
// components at that time, so the field is moved as one. It matches by exact time, as an index in
// one component need not name the same moment in another. It adds to the selection; callers clear
// it first where they want a fresh one.
void _select_with_field(Curve_Frame& f, int64_t c, int64_t t) {
  if (f.shown.is_color || f.shown.coupled) {
    for (int64_t j = f.shown.first; j < f.shown.first + f.shown.count; j++) {
      Keyframe_Array& a = f.channel(j)->keyframes;
      for (int64_t k = 0; k < a.count; k++) {
        if (a.data[k].time_ns == t) a.data[k].selected = true;
      }
    }
  } else {
    Keyframe_Array& a = f.channel(c)->keyframes;
    for (int64_t k = 0; k < a.count; k++) {
      if (a.data[k].time_ns == t) a.data[k].selected = true;
    }
  }
}

// Focus holds the keyframe's index, so it has to be set after any insertion that shifts the array,
// and goes stale when an earlier keyframe is removed.
void _focus_key(Curve_Frame& f, int64_t c, int64_t k) {
  f.doc->focused = {};
  f.doc->focused.tag = Selected_Item_Tag::keyframe;
  f.doc->focused.keyframe = {f.clip->handle, f.shown.effect->handle, c, k};
}

// Starts following a press. The timeline's gesture state holds one press at a time, so this
// replaces the one before. The origin is kept in window coordinates, hence py + y0.
void _drag_track(Curve_Frame& f, UI_ID id) {
  Timeline_Gesture_State* g = &f.app->editor.timeline_gestures;
  g->press_drag_id = id;
  g->press_origin[0] = f.px;
  g->press_origin[1] = f.py + f.y0;
  g->press_moved = false;
}

// The press has left the 10-point circle (tracked for `id` only).
bool _drag_moved(Curve_Frame& f, UI_ID id) {
  Timeline_Gesture_State* g = &f.app->editor.timeline_gestures;
  if (g->press_drag_id != id) return false;
  float p[2] = {f.px, f.py + f.y0};
  // press_moved latches: once the pointer has left the circle the drag goes on, even when it comes
  // back to the origin.
  if (!g->press_moved && timeline_press_moved(g->press_origin, p)) g->press_moved = true;
  return g->press_moved;
}

// Records what _keyframe_drag needs to work from the press. The grab offset keeps the keyframe
// from jumping under the pointer: a press at 2.05 s on a keyframe at 2 s stores 50 ms, and moving
// the pointer to 3.05 s then aims at 3 s. The keyframe must already be focused, because the drag
// follows the focus.
void _key_drag_begin(Curve_Frame& f, UI_ID id, int64_t key_T, float value, uint8_t duplicate) {
  Curve_Drag& d = f.ce->drag;
  _drag_track(f, id);
  d.id = id;
  d.moved = false;
  d.grab_offset_ns = f.T_m - key_T;
  d.start_value = value;
  d.start_mouse_ns = f.T_m;
  d.axis_lock = Curve_Axis_Lock::none;
  d.start_mouse_y = f.py + f.y0;
  d.duplicate = duplicate;
}

// The focused keyframe while it lies in the shown channels of this clip.
Keyframe* _focused_shown(Curve_Frame& f) {
  const Selected_Item& s = f.doc->focused;
  if (s.tag != Selected_Item_Tag::keyframe || s.keyframe.clip != f.clip->handle ||
      s.keyframe.effect != f.shown.effect->handle) {
    return nullptr;
  }
  int64_t c = s.keyframe.channel_idx;
  if (c < f.shown.first || c >= f.shown.first + f.shown.count) return nullptr;
  Keyframe_Array& a = f.channel(c)->keyframes;
  // The stored index may be out of date after an edit, so it is checked against the present count;
  // null ends a running keyframe drag.
  return s.keyframe.keyframe_idx >= 0 && s.keyframe.keyframe_idx < a.count ? &a.data[s.keyframe.keyframe_idx] : nullptr;
}

// The shift lock of either drag: the axis the pointer travelled most on in
// its first 3 points from the press.
void _axis_decide(Curve_Frame& f) {
  Curve_Drag& d = f.ce->drag;
  // A colour's keyframes move in time only, so there is no axis to lock. Letting go of shift
  // clears the choice, and pressing it again decides anew from the total travel.
  if (!f.app->widgets.input.shift || f.shown.is_color) {
    d.axis_lock = Curve_Axis_Lock::none;
    return;
  }
  // The press position is worked out again from its time with the present zoom and scroll, so
  // scrolling during the drag counts as travel.
  double dx = f.px - f.view.d - ((double)d.start_mouse_ns / 1e9 * f.state->zoom - f.state->scroll_x);
  double dy = f.py + f.y0 - d.start_mouse_y;
  // An axis once picked stays until shift is released. Equal travel picks horizontal.
  if (d.axis_lock == Curve_Axis_Lock::none && std::max(std::fabs(dx), std::fabs(dy)) >= AXIS_DECIDE) {
    d.axis_lock = std::fabs(dx) >= std::fabs(dy) ? Curve_Axis_Lock::horizontal : Curve_Axis_Lock::vertical;
  }
}

// Carries a keyframe drag on by one frame. The focused keyframe is the reference: its target time
// and value come from the press and the pointer, and the selection is shifted by the difference to
// where it is now. Repeated frames therefore don't add up, and a still pointer changes nothing.
// The drag ends when its block is no longer the active one, and then a single checkpoint covers
// the whole gesture.
void _keyframe_drag(Curve_Frame& f) {
  Curve_Drag& d = f.ce->drag;
  if (d.id == 0) return;
  Keyframe* focused = _focused_shown(f);
  if (!focused) {
    d.id = 0;
    d.duplicate = 0;
    return;
  }
  if (f.ui->active_id != d.id) {
    if (d.moved) f.checkpoint(d.duplicate == 2 ? "Keyframe(s) duplicated" : "Keyframe(s) moved");
    d.id = 0;
    d.duplicate = 0;
    return;
  }
  if (!_drag_moved(f, d.id)) return;
  f.state->any_keyframe_selected = true;
  _axis_decide(f);
  // With the time locked no move in time would make the duplicates, and the value step below waits
  // while duplicate is 1. Dropping the request lets a vertical drag change the originals.
  if (d.axis_lock == Curve_Axis_Lock::vertical && d.duplicate == 1) d.duplicate = 0;
  // Time.
  int64_t target;
  if (d.axis_lock == Curve_Axis_Lock::vertical) {
    // The keyframe's own time at the press, so locking the axis midway also brings it back to
    // where it was.
    target = d.start_mouse_ns - d.grab_offset_ns;
  } else {
    int64_t g = f.T_m - d.grab_offset_ns;
    // SNAP_EDGE as a time. Zoom is points per second: at zoom 100 the 8 points are 80000000 ns.
    int64_t e = f.state->zoom > 0 ? i64_from_double(SNAP_EDGE / f.state->zoom * 1e9) : 0;
    int64_t E = clip_end(f.clip);
    // Catching on an edge uses the exact edge time without frame snapping. The end is tested
    // first, so it wins on a clip so short that both are within reach.
    if (std::llabs(g - E) < e) target = E;
    else if (std::llabs(g - f.clip->timeline_start) < e) target = f.clip->timeline_start;
    else target = _frame_snap(f.doc, f.clip, g);
  }
  int64_t source = clip_source_time_at(f.clip, target);
  if (source != focused->time_ns) {
    // The move can be refused; nothing is marked then and the next frame tries again. Once it
    // succeeds with duplication, duplicate becomes 2, so later steps move the copies instead of
    // making more.
    if (keyframe_selection_move(f.doc, source - focused->time_ns, d.duplicate == 1)) {
      d.moved = true;
      if (d.duplicate == 1) d.duplicate = 2;
    }
    // Looked up again through the focus, because the pointer was taken before the move changed the
    // keyframes.
    focused = _focused_shown(f);
    if (!focused) return;
  }
  // Value.
  if (f.shown.is_color || d.duplicate == 1 || clip_on_locked_track(f.doc, f.clip)) return;
  float v = d.start_value;
  // Travel in points becomes value, upwards being positive: with a range of 0 to 10 over 200
  // points, moving 40 points up adds 2. Under a horizontal lock v stays the starting value, which
  // undoes an earlier vertical move.
  if (d.axis_lock != Curve_Axis_Lock::horizontal) v += (f.hi - f.lo) * (d.start_mouse_y - (f.py + f.y0)) / f.h;
  v = _clamp_field(f.shown.field, v);
  // The difference is taken from the focused keyframe after clamping and handed to the selected
  // keyframes of its channel. Each one is clamped on its own, so keyframes pushed against a limit
  // lose their spacing to the others. Selected keyframes of other channels keep their values.
  float delta = v - focused->value;
  if (delta == 0 || !std::isfinite(delta)) return;
  Keyframe_Channel* ch = f.channel(f.doc->focused.keyframe.channel_idx);
  for (int64_t k = 0; k < ch->keyframes.count; k++) {
    Keyframe& key = ch->keyframes.data[k];
    if (key.selected) key.value = _clamp_field(f.shown.field, key.value + delta);
  }
  keyframe_channel_update_handles(ch);
  d.moved = true;
}

// The keyframe a handle drag holds, while it is shown.
Keyframe* _handle_key(Curve_Frame& f) {
  // The drag stores an index and not a pointer. If clip, effect, drawn channels or keyframe count
  // no longer match, null is returned and the handle drag stops.
  const Keyframe_ID& id = f.ce->drag.handle.id;
  if (id.clip != f.clip->handle || id.effect != f.shown.effect->handle || id.channel_idx < f.drawn_first ||
      id.channel_idx >= f.drawn_first + f.drawn_count) {
    return nullptr;
  }
  Keyframe_Array& a = f.channel(id.channel_idx)->keyframes;
  return id.keyframe_idx >= 0 && id.keyframe_idx < a.count ? &a.data[id.keyframe_idx] : nullptr;
}

// Carries a handle drag on by one frame. It sets the dragged handle from the pointer and, unless
// the keyframe is broken, turns the opposite handle to stay in line with it on screen. As with
// keyframes, the checkpoint comes once, on release, and only if something changed.
void _handle_drag(Curve_Frame& f) {
  Curve_Drag& d = f.ce->drag;
  if (d.handle_id == 0) return;
  Keyframe* K = _handle_key(f);
  if (!K) {
    d.handle_id = 0;
    return;
  }
  if (f.ui->active_id != d.handle_id) {
    if (d.handle_changed) f.checkpoint(TR_NOOP("Keyframe handle adjusted"));
    d.handle_id = 0;
    return;
  }
  if (!_drag_moved(f, d.handle_id)) return;
  f.state->any_keyframe_selected = true;
  const Keyframe_ID& id = d.handle.id;
  Keyframe_Channel* ch = f.channel(id.channel_idx);
  double b = f.plotted(id.channel_idx, id.keyframe_idx);
  // Handles are stored as offsets from their keyframe in source time and value. The unsnapped
  // pointer time is used, so a handle can end between frames.
  int64_t dt = clip_source_time_at(f.clip, f.T_m) - K->time_ns;
  float dv = f.value_at_y(f.py) - (float)b;
  if (f.app->widgets.input.shift) {
    _axis_decide(f);
    // The locked direction returns to its offset at the press; the other keeps following the
    // pointer.
    if (d.axis_lock == Curve_Axis_Lock::vertical) dt = d.handle_start_dt;
    if (d.axis_lock == Curve_Axis_Lock::horizontal) dv = d.handle_start_dv;
  } else {
    d.axis_lock = Curve_Axis_Lock::none;
  }
  Curve_Handle_Offsets o = keyframe_handle_clamp(ch->keyframes.data, ch->keyframes.count, id.keyframe_idx, d.handle.is_out, dt, dv);
  // Holding the key breaks the link for good: the flag stays on the keyframe after the key is
  // released, and nothing in the drag clears it.
  if (f.hold(Action_Type::timeline_ignore_links_hold)) K->broken = true;
  int64_t& h_dt = d.handle.is_out ? K->out_dt : K->in_dt;
  float& h_dv = d.handle.is_out ? K->out_dv : K->in_dv;
  // Left before the preset is touched, so a drag that ends up changing nothing neither turns the
  // keyframe custom nor leaves a checkpoint.
  if (o.dt == h_dt && o.dv == h_dv) return;
  float P[2], O[2], N[2];
  // Both the keyframe and the opposite handle are taken to screen points, because angle and length
  // are kept as seen. Time and value have different units, so the same sum on the stored offsets
  // would bend the line.
  curve_point_position(f.view, f.clip, (double)K->time_ns, b, P);
  int64_t o_dt = d.handle.is_out ? K->in_dt : K->out_dt;
  float o_dv = d.handle.is_out ? K->in_dv : K->out_dv;
  curve_point_position(f.view, f.clip, (double)(K->time_ns + o_dt), b + o_dv, O);
  h_dt = o.dt;
  h_dv = o.dv;
  K->preset = Keyframe_Preset::custom;
  d.handle_changed = true;
  if (K->broken) return;
  curve_point_position(f.view, f.clip, (double)(K->time_ns + o.dt), b + o.dv, N);
  double ux = N[0] - P[0], uy = N[1] - P[1], u = std::hypot(ux, uy), l = std::hypot(O[0] - P[0], O[1] - P[1]);
  // A handle of no length has no direction to mirror, and an opposite handle of no length stays
  // absent. The negated tests also stop on NaN.
  if (!(u > 0) || !(l > 0)) return;
  // The opposite handle points the other way at its own old length. With the keyframe at (100,
  // 100), the dragged handle at (130, 60) and an opposite length of 25, it goes to (85, 120).
  double qx = P[0] - ux / u * l, qy = P[1] - uy / u * l;
  int64_t T = i64_from_double((qx - f.x0 + f.state->scroll_x) / f.state->zoom * 1e9);
  int64_t q_dt = clip_source_time_at(f.clip, T) - K->time_ns;
  float q_dv = f.value_at_y((float)qy) - (float)b;
  // The mirrored point must respect the limits of its own side, so it can come out shorter than
  // before.
  Curve_Handle_Offsets q = keyframe_handle_clamp(ch->keyframes.data, ch->keyframes.count, id.keyframe_idx, !d.handle.is_out, q_dt, q_dv);
  (d.handle.is_out ? K->in_dt : K->out_dt) = q.dt;
  (d.handle.is_out ? K->in_dv : K->out_dv) = q.dv;
}

// With no grip held, the box is taken afresh from the selection each frame. While a grip is held
// the entries are left alone, so each step scales from the keyframes as they were taken and
// rounding doesn't build up over a long drag.
void _transform_apply(Curve_Frame& f) {
  Curve_Transform& t = f.ce->transform;
  if (t.grip == 0) {
    curve_transform_take(&t, f.doc, f.shown);
    return;
  }
  if (f.ui->active_id != t.grip_id) {
    if (t.changed) f.checkpoint(TR_NOOP("Keyframe selection scaled"));
    t.changed = false;
    t.grip = 0;
    return;
  }
  if (!_drag_moved(f, t.grip_id)) return;
  f.state->any_keyframe_selected = true;
  // Edges follow the frame-snapped pointer time, converted to source time like the keyframes.
  int64_t m = clip_source_time_at(f.clip, f.T_f);
  int64_t A = t.grip_start_min_ns, B = t.grip_start_max_ns;
  float bottom = t.grip_start_min_value, top = t.grip_start_max_value;
  bool mirror = f.app->widgets.input.ctrl;
  // On a reversed clip source time runs right to left, so the left edge on screen is the later
  // time B. The grip bits refer to the screen.
  int64_t* left = f.clip->reversed ? &B : &A;
  int64_t* right = f.clip->reversed ? &A : &B;
  // Twice the middle of the box, so that middle2 - m mirrors m about it. The sum is made in 128
  // bits and rounded to an even number: for A = 100 and B = 201 it is 300, and dragging one edge
  // to 90 puts the other at 210.
  int64_t middle2 = (int64_t)(((__int128)A + B) / 2 * 2);
  float pv = f.value_at_y(f.py);
  if (t.grip & 8) {
    *left = m;
    if (mirror) *right = middle2 - m;
  }
  if (t.grip & 2) {
    *right = m;
    if (mirror) *left = middle2 - m;
  }
  // Taken before either edge changes, since mirroring needs the sum at the press: with bottom 2
  // and top 6, dragging the top to 7 puts the bottom at 1.
  float sum = bottom + top;
  if (t.grip & 1) {
    top = pv;
    if (mirror) bottom = sum - pv;
  }
  if (t.grip & 4) {
    bottom = pv;
    if (mirror) top = sum - pv;
  }
  // The box is already there, so a still pointer doesn't rewrite the keyframes.
  if (A == t.min_ns && B == t.max_ns && bottom == t.min_value && top == t.max_value) return;
  curve_transform_scale(&t, f.doc, f.shown, A, B, bottom, top);
}

// The value grid's step L0 and its three coarser levels, growing by 5 and
// 2 in turn until lines lie 6 points apart; none for a broken range.
struct Value_Levels {
  double L[4];
  bool ok;
};

// Picks the grid steps for the present range. With a span of 10 over 300 points the start is 0.1,
// where lines lie 3 points apart; one growth by 5 gives 0.5 at 15 points. The coarser levels go on
// in the same alternation: 1, 5 and 10.
Value_Levels _value_levels(const Curve_Frame& f) {
  Value_Levels v = {};
  float span = f.hi - f.lo;
  if (!(span > 0) || !std::isfinite(span) || f.h <= 0) return v;
  // The power of ten at or below the value that 6 points cover, so the search starts no coarser
  // than needed and takes few steps.
  double s = std::pow(10.0, std::floor(std::log10(6.0 * span / f.h)));
  bool by5 = false;
  bool five = true;
  for (int i = 0; i < 64 && f.h * s / span < 6; i++) {
    s *= five ? 5 : 2;
    // Remembers which factor was used last, so the levels above continue with the other one and
    // stay on 1 and 5 times powers of ten.
    by5 = five;
    five = !five;
  }
  v.L[0] = s;
  v.L[1] = (by5 ? 2 : 5) * s;
  v.L[2] = (by5 ? 5 : 2) * v.L[1];
  v.L[3] = (by5 ? 2 : 5) * v.L[2];
  v.ok = std::isfinite(s) && s > 0;
  return v;
}

bool _on_level(double v, double L) {
  // The values are products of doubles and rarely exact multiples, so a distance of a thousandth
  // of a step still counts as on the level.
  double q = v / L;
  return std::fabs(q - std::round(q)) < 0.001;
}

void _value_lines(Curve_Frame& f, const Value_Levels& lv) {
  if (!lv.ok) return;
  float span = f.hi - f.lo;
  double s = lv.L[0];
  const double* L = lv.L;
  // Lines are counted in whole steps and multiplied out, so no error accumulates along the range.
  // The next line gives up on counts above 4096 steps.
  int64_t k0 = (int64_t)std::ceil(f.lo / s), k1 = (int64_t)std::floor(f.hi / s);
  if (k1 - k0 > 4096) return;
  for (int64_t k = k0; k <= k1; k++) {
    double v = (double)k * s;
    int level = 0;
    // Searched from the coarsest level down, so a line takes the strength of the highest level it
    // lies on.
    for (int j = 3; j >= 1 && level == 0; j--) {
      if (_on_level(v, L[j])) level = j;
    }
    // The zero line has a fixed strength. Others fade in as their level's spacing grows from 6 to
    // 24 points: level 0 at 15 points has half of 0.025.
    float a = std::fabs(v) < s / 2
                  ? 0.18f
                  : std::clamp((0.025f + 0.02f * (float)level) *
                                   std::clamp(((float)(f.h * L[level] / span) - 6) / 18, 0.0f, 1.0f),
                               0.0f, 1.0f);
    timeline_place(f.ui, 0, 0, (float)f.y(v), -1, 1, ui_color_alpha_scaled(f.th->text_dimmed[0], a));
  }
}

void _frame_lines(Curve_Frame& f) {
  int64_t fps = f.doc->sequence_timebase;
  double zoom = f.state->zoom;
  // No frame grid without a frame rate.
  if (fps < 1 || !(zoom > 0) || zoom / (double)fps < 5) return;
  double a = std::min(std::max((zoom / (double)fps - 5) / 10, 0.0), 0.2);
  int64_t n0 = (int64_t)std::floor(std::max(f.state->scroll_x / zoom, 0.0) * (double)fps);
  int64_t n1 = (int64_t)std::ceil((f.W + f.state->scroll_x) / zoom * (double)fps);
  for (int64_t n = n0; n <= n1 && n - n0 < 100000; n++) {
    double x = (double)n / (double)fps * zoom - f.state->scroll_x;
    if (x < 0 || x >= f.W) continue;
    // Lines on whole seconds are four times as strong, up to 0.8.
    float alpha = (float)(n % fps == 0 ? 4 * a : a);
    timeline_place(f.ui, 0, (float)x, 0, 1, -1, ui_color_alpha_scaled(f.th->background_tints[1], alpha));
  }
}

void _clip_span(Curve_Frame& f) {
  // The clip's edges are timeline times, so they are placed directly from zoom and scroll; f.x()
  // takes source times.
  double xs = f.view.d + (double)f.clip->timeline_start / 1e9 * f.state->zoom - f.state->scroll_x;
  double xe = f.view.d + (double)clip_end(f.clip) / 1e9 * f.state->zoom - f.state->scroll_x;
  UI_Block* span = _place(f.ui, 0, (float)xs, 0, (float)(xe - xs), f.h,
                          ui_color_alpha_scaled(f.th->background_tints[0], 0.4f), 0);
  (void)span;
  for (double x : {xs, xe}) {
    UI_Block* edge = _place(f.ui, 0, (float)x, 0, 1, f.h, 0, ui_block_hatched_frame);
    edge->style.frame_thickness = 1;
    edge->style.colors[(int)UI_Color_Type::frame] = ui_color_alpha_scaled(f.th->text_dimmed[0], 0.15f);
  }
}

// What lies under the pointer at its snapped time: c_star is the drawn channel nearest to it,
// v_star that curve's value and delta the distance in points. sibling is another keyed component
// of the field that lies nearer still.
struct Pointer_Analysis {
  float V[4];
  int64_t c_star;
  double v_star, delta;
  int64_t sibling;  // -1 none
  bool near, free_time, hovered, can_add;
};

// The channel's value at source time t. The field's value in V stands in when there are no
// keyframes or the track can't be evaluated.
double _channel_value(Curve_Frame& f, int64_t c, int64_t t, const float* V) {
  const Keyframe_Channel* ch = f.channel(c);
  float out = V[std::clamp<int64_t>(ch->component, 0, 3)];
  if (ch->keyframes.count > 0) {
    float s;
    if (keyframe_track_evaluate_smoothed(ch, t, &s)) out = s;
  }
  return out;
}

// The colour curve's height (a keyframe index plus the eased progress) at t.
double _color_position(Curve_Frame& f, int64_t t) {
  const Keyframe_Array& a = f.channel(f.shown.channel)->keyframes;
  // These two tests leave only times strictly between the first and last keyframe, so k and k + 1
  // below both exist. Halfway through a linear segment from keyframe 1 to 2 the height is 1.5.
  if (a.count == 0 || t <= a.data[0].time_ns) return 0;
  if (t >= a.data[a.count - 1].time_ns) return (double)(a.count - 1);
  int64_t k = std::upper_bound(a.data, a.data + a.count, t, [](int64_t x, const Keyframe& key) { return x < key.time_ns; }) -
              a.data - 1;
  return (double)k + (double)keyframe_interpolate(a.data[k], a.data[k + 1], t, 0, 1);
}

Pointer_Analysis _pointer_analysis(Curve_Frame& f) {
  Pointer_Analysis p = {};
  p.sibling = -1;
  effect_field_value_at(f.shown.effect, f.channel(f.shown.channel)->field_idx, f.t_f, p.V);
  // Starting from infinity lets the first finite distance win. If none is, c_star remains the
  // first drawn channel, so it can always be used as an index.
  p.delta = INFINITY;
  p.c_star = f.drawn_first;
  for (int64_t c = f.drawn_first; c < f.drawn_first + f.drawn_count; c++) {
    double v = f.shown.is_color ? _color_position(f, f.t_f) : _channel_value(f, c, f.t_f, p.V);
    double dist = std::fabs(f.y(v) - f.py);
    if (dist < p.delta) {
      p.delta = dist;
      p.c_star = c;
      p.v_star = v;
    }
  }
  if (!f.shown.is_color && !f.shown.coupled) {
    // A sibling must be within reach and strictly nearer than the shown curve, so a tie stays with
    // the shown one.
    double best = std::min(p.delta, (double)NEAR_CURVE);
    for (int64_t j = 0; j < f.shown.field->components; j++) {
      int64_t c = f.shown.field->channel + j;
      if (c == f.shown.channel || !f.channel(c)->enabled) continue;
      double dist = std::fabs(f.y(_channel_value(f, c, f.t_f, p.V)) - f.py);
      if (dist < best) {
        best = dist;
        p.sibling = c;
      }
    }
  }
  // When a sibling is nearer, the shown curve doesn't count as near: a click there switches
  // components, and no keyframe may be added at the same time.
  p.near = f.shown.is_color ? p.delta < NEAR_CURVE : p.sibling < 0 && p.delta < NEAR_CURVE;
  const Keyframe_Array& a = f.channel(p.c_star)->keyframes;
  p.free_time = true;
  for (int64_t k = 0; k < a.count; k++) {
    // The nearest channel already has a keyframe on this frame, so no new one may be added there.
    if (a.data[k].time_ns == f.t_f) p.free_time = false;
  }
  UI_ID root = curve_editor_root_id(f.panel);
  const Curve_Drag& d = f.ce->drag;
  // Besides the root the ghost counts, because it sits under the pointer and would otherwise end
  // the hover that makes it appear. A block that was active in the last frame rules hovering out.
  p.hovered = d.id == 0 && d.handle_id == 0 && f.ui->active_id_previous == 0 &&
              (f.ui->hot_id == root || f.ui->hot_id == curve_editor_ghost_id(f.panel));
  if (p.hovered) {
    f.state->mouse_near_curve = p.near;
    p.can_add = p.near && p.free_time;
    // Away from a colour's curve, adding takes the add hold, since only the time matters for a
    // colour.
    if (f.shown.is_color && !p.near) p.can_add = p.free_time && f.hold(Action_Type::timeline_add_hold);
  }
  return p;
}

// The colour of a colour field Y of the way from keyframe k to the next
// (a missing alpha counts as 1), packed 0xRRGGBBAA.
uint32_t _key_color(const Curve_Frame& f, int64_t k, float Y) {
  uint32_t rgba = 0;
  for (int64_t comp = 0; comp < 4; comp++) {
    float cv = 1;
    if (comp < f.shown.field->components) {
      const Keyframe_Array& ca = f.channel(f.shown.field->channel + comp)->keyframes;
      if (k < ca.count) cv = ca.data[k].value;
      if (Y != 0 && k + 1 < ca.count) cv += Y * (ca.data[k + 1].value - ca.data[k].value);
    }
    // Components are shifted in from the top, so the first ends in the highest byte. Each is
    // rounded to 0..255: 0.5 gives 128. A value that isn't finite counts as 0.
    rgba = (rgba << 8) | (uint32_t)(std::clamp(std::isfinite(cv) ? cv : 0.0f, 0.0f, 1.0f) * 255 + 0.5f);
  }
  return rgba;
}

void _draw_curves(Curve_Frame& f, const Pointer_Analysis& p) {
  int64_t t_l = curve_source_time_at_x(f.view, f.clip, f.x0);
  int64_t t_r = curve_source_time_at_x(f.view, f.clip, f.x0 + f.W);
  const UI_Widget_Theme& th = *f.th;
  if (f.shown.is_color) {
    // Each segment in the colours it passes through, one piece per pixel
    // at most.
    const Keyframe_Channel* C = f.channel(f.shown.channel);
    const Keyframe_Array& a = C->keyframes;
    for (int64_t k = 0; k + 1 < a.count; k++) {
      double xa = f.x(a.data[k].time_ns), xb = f.x(a.data[k + 1].time_ns);
      // min and max are needed because on a reversed clip the later keyframe lies to the left.
      if (std::max(xa, xb) < f.x0 || std::min(xa, xb) > f.x0 + f.W) continue;
      int64_t n = std::clamp<int64_t>((int64_t)std::fabs(xb - xa), 1, 4096);
      for (int64_t j = 0; j < n; j++) {
        double q0 = (double)j / (double)n, q1 = (double)(j + 1) / (double)n, qm = (q0 + q1) / 2;
        int64_t ta = a.data[k].time_ns + (int64_t)(q0 * (double)(a.data[k + 1].time_ns - a.data[k].time_ns));
        int64_t tb = a.data[k].time_ns + (int64_t)(q1 * (double)(a.data[k + 1].time_ns - a.data[k].time_ns));
        // Interpolating from 0 to 1 yields the eased progress within the segment; added to k it is
        // the height of the curve. The colour is sampled in the middle of the piece and the height
        // at its two ends.
        float Y0 = keyframe_interpolate(a.data[k], a.data[k + 1], ta, 0, 1);
        float Y1 = keyframe_interpolate(a.data[k], a.data[k + 1], tb, 0, 1);
        float Ym = keyframe_interpolate(a.data[k], a.data[k + 1], a.data[k].time_ns +
                                        (int64_t)(qm * (double)(a.data[k + 1].time_ns - a.data[k].time_ns)), 0, 1);
        uint32_t rgba = _key_color(f, k, Ym);
        timeline_line_segment(f.ui, rgba, nullptr, (float)f.x(ta), (float)f.y(k + Y0), (float)f.x(tb), (float)f.y(k + Y1), 2);
      }
    }
    return;
  }
  // The values stored in the effect, handed along for channels that may have no keyframes.
  float stored[4] = {};
  effect_variant_field_read(&f.shown.effect->params, f.shown.field, stored);
  if (!f.shown.coupled) {
    for (int64_t j = 0; j < f.shown.field->components; j++) {
      int64_t c = f.shown.field->channel + j;
      if (c == f.shown.channel) continue;
      // The field's other components stay visible as faint curves, with the one a click would
      // switch to drawn twice as strong.
      UI_Color col = ui_color_alpha_scaled(th.palette.color_text_0, c == p.sibling ? 0.5f : 0.25f);
      timeline_draw_channel_curve(f.ui, f.view, f.clip, f.channel(c), t_l, t_r, col, nullptr, 0, stored[std::min<int64_t>(j, 3)],
                                  1, true);
    }
  }
  for (int64_t c = f.drawn_first; c < f.drawn_first + f.drawn_count; c++) {
    const Keyframe_Channel* ch = f.channel(c);
    float sv = stored[std::clamp<int64_t>(ch->component, 0, 3)];
    timeline_draw_channel_curve(f.ui, f.view, f.clip, ch, t_l, t_r, f.channel_color(c), nullptr, 0, sv, 1.2f, true);
    const Keyframe_Array& a = ch->keyframes;
    for (int64_t k = 0; k < a.count;) {
      // Finds a run of neighbouring selected keyframes and draws its stretch again in the accent
      // colour. With keyframes 1, 2 and 3 selected, e is 4 and the stretch goes from 1 to 3. A
      // lone one has no segment, hence the test for two.
      int64_t e = k;
      while (e < a.count && a.data[e].selected) e++;
      if (e - k >= 2) {
        timeline_draw_channel_curve(f.ui, f.view, f.clip, ch, a.data[k].time_ns, a.data[e - 1].time_ns, th.palette.color_accent,
                                    nullptr, 0, sv, 1.2f, false);
      }
      k = e > k ? e : k + 1;
    }
  }
  const Curve_Drag& d = f.ce->drag;
  if ((d.id || d.handle_id) && d.axis_lock != Curve_Axis_Lock::none) {
    UI_Color col = ui_color_alpha_scaled(th.palette.color_accent, 0.8f);
    if (d.axis_lock == Curve_Axis_Lock::horizontal) {
      // The guide passes through the point of the press; that y is in window coordinates and is
      // brought back to the editor's.
      double yy = d.start_mouse_y - f.y0;
      timeline_hatched_segment(f.ui, col, f.x0, yy, f.x0 + f.W, yy, f.x0, 0, f.x0 + f.W, f.h);
    } else {
      double xx = f.view.d + (double)d.start_mouse_ns / 1e9 * f.state->zoom - f.state->scroll_x;
      timeline_hatched_segment(f.ui, col, xx, 0, xx, f.h, f.x0, 0, f.x0 + f.W, f.h);
    }
  }
}

Keyframe_Preset_Glyph _glyph_of(const Curve_Frame& f, Keyframe_Preset preset) {
  // A field that can't be interpolated steps between values whatever preset is stored, so it gets
  // the hold glyph.
  return keyframe_preset_glyph(f.shown.field->interpolated ? preset : Keyframe_Preset::hold);
}

// Centres an icon in a GLYPH-sized block, which must be the current parent. The codepoint is cut
// to a single byte, so it has to fit in one.
void _icon(Curve_Frame& f, uint32_t codepoint, float scale, UI_Color color) {
  char glyph[2] = {(char)codepoint, 0};
  float size = 11.2f * scale;
  UI_Block* t = ui_text(f.ui, f.th->fonts[(int)UI_Font_Style::icon], color, glyph, 1, size, UI_Text_Options{});
  t->layout.position[0] = {UI_Position_Type::pixel_offset, (GLYPH - size) / 2, true};
  t->layout.position[1] = {UI_Position_Type::pixel_offset, (GLYPH - size) / 2, true};
}

// Places the glyphs and handles of the drawn channels and handles the presses on them. Selection
// and focus change at once, but removal waits until after the loops, because taking a keyframe out
// would shift the array being walked.
void _keyframes(Curve_Frame& f) {
  const UI_Widget_Theme& th = *f.th;
  UI_Widget_Input& in = f.app->widgets.input;
  bool ignore_links = f.hold(Action_Type::timeline_ignore_links_hold);
  bool add_hold = f.hold(Action_Type::timeline_add_hold);
  int64_t delete_channel = -1, delete_time = 0;
  int64_t selected_in_clip = keyframes_count_selected(f.doc, f.clip);
  for (int64_t c = f.drawn_first; c < f.drawn_first + f.drawn_count; c++) {
    Keyframe_Channel* ch = f.channel(c);
    for (int64_t k = 0; k < ch->keyframes.count; k++) {
      Keyframe* K = &ch->keyframes.data[k];
      double x = f.x(K->time_ns), y = f.y(f.plotted(c, k));
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      // the marquee also takes keys too crowded to be drawn
      const float* m = f.marquee_box;
      if (f.marquee && x > m[0] && x < m[2] && f.y0 + y > m[1] && f.y0 + y < m[3]) _select_with_field(f, c, K->time_ns);
      // Comes after the marquee test, so keyframes scrolled out of view but inside the box are
      // still selected.
      if (x < f.x0 - GLYPH || x > f.x0 + f.W + GLYPH) continue;
      UI_ID id = curve_editor_key_id(f.panel, c, k);
      // The distance on screen to the nearer neighbour. The glyph fades out between 8 and 3 points
      // and is then skipped with its handles and presses. A lone keyframe keeps the large start
      // value and stays opaque, as does one being pressed.
      double d = 1e9;
      for (int64_t nb : {k - 1, k + 1}) {
        if (nb < 0 || nb >= ch->keyframes.count) continue;
        d = std::min(d, std::hypot(f.x(ch->keyframes.data[nb].time_ns) - x, f.y(f.plotted(c, nb)) - y));
      }
      float a = f.ui->active_id == id ? 1.0f : std::clamp((float)(d - 3) / 5, 0.0f, 1.0f);
      if (a <= 0) continue;
      // Presses.
      if (ui_pressed(f.ui, id) && !ignore_links) {
        // Pressing a keyframe that is already selected keeps the selection, so a group can be
        // dragged by any member.
        if (!K->selected) {
          keyframes_deselect_all(f.doc);
          _select_with_field(f, c, K->time_ns);
        }
        keyframes_deselect_outside(f.doc, f.shown.effect->handle, f.shown.first, f.shown.count);
        _focus_key(f, c, k);
        if (!clip_is_selected(f.doc, f.clip)) clip_select(f.doc, f.clip);
        // The selection may have changed, so the old box is hidden; it is taken again in a later
        // frame while no grip is held.
        f.ce->transform.active = false;
        f.state->any_keyframe_selected = true;
        _key_drag_begin(f, id, i64_from_double(curve_timeline_time(f.clip, (double)K->time_ns)), K->value,
                        add_hold ? 1 : 0);
        if (in.double_click) {
          keyframe_default_handles(ch, k);
          // Handles shorter than a glyph on screen are stretched to one,
          // as far as the neighbour on that side allows.
          for (bool out : {false, true}) {
            int64_t& hdt = out ? K->out_dt : K->in_dt;
            float& hdv = out ? K->out_dv : K->in_dv;
            double l = std::hypot(f.x(K->time_ns + hdt) - x, f.y(f.plotted(c, k) + hdv) - y);
            if (!(l > 0) || l >= GLYPH) continue;
            // Time and value are scaled alike, so the angle stays. A handle of 7 points gets
            // factor 4; if it spans 10 ms and the neighbour is 30 ms away, the factor drops to 3.
            double s = GLYPH / l;
            int64_t nb = out ? k + 1 : k - 1;
            if (nb >= 0 && nb < ch->keyframes.count && hdt != 0) {
              double gap = (double)std::llabs(ch->keyframes.data[nb].time_ns - K->time_ns);
              if ((double)std::llabs(hdt) * s > gap) s = gap / (double)std::llabs(hdt);
            }
            hdt = i64_from_double(s * (double)hdt);
            hdv = (float)(hdv * s);
          }
          f.checkpoint(TR_NOOP("Keyframe preset changed"));
        }
      }
      // With this hold a press removes the keyframe instead of selecting it. Its time is kept
      // rather than its index, so the other components can be searched for it.
      if (ignore_links && f.ui->mouse_buttons.left_pressed && f.ui->hot_id == id) {
        delete_channel = c;
        delete_time = K->time_ns;
      }
      if (f.ui->hot_id == id && f.ui->mouse_buttons.right_pressed) {
        // A right click inside the selection keeps it, so the menu can act on the whole group.
        if (!K->selected) {
          keyframes_deselect_all(f.doc);
          _select_with_field(f, c, K->time_ns);
        }
        _focus_key(f, c, k);
        Context_Menu_Data data = {};
        data.tag = Context_Menu_Data_Tag::keyframe;
        data.keyframe = f.doc->focused.keyframe;
        context_menu_open(f.app, Context_Menu_Kind::keyframe, data);
      }
      // Handles.
      double b = f.plotted(c, k);
      if (K->preset != Keyframe_Preset::hold) {
        for (bool out : {false, true}) {
          // Limited for display only; the stored offsets stay as they are, so a handle cut short
          // by a close neighbour can grow back when the neighbour moves away.
          Curve_Handle_Offsets o = keyframe_handle_clamp(ch->keyframes.data, ch->keyframes.count, k, out,
                                                         out ? K->out_dt : K->in_dt, out ? K->out_dv : K->in_dv);
          if (o.dt == 0 && o.dv == 0) continue;
          double hx = f.x(K->time_ns + o.dt), hy = f.y(b + o.dv);
          // Handles fade in between 7 and 14 points from the keyframe, so short ones don't cover
          // its glyph. Below half strength the dot takes no presses.
          float ah = a * std::clamp(((float)std::hypot(hx - x, hy - y) - 7) / 7, 0.0f, 1.0f);
          if (!(ah > 0)) continue;
          UI_ID hid = curve_editor_handle_id(id, out);
          bool dragged = f.ce->drag.handle_id == hid;
          bool hovered = f.ui->hot_id == hid;
          UI_Color col;
          float line_a, dot_a;
          bool filled;
          if (dragged) {
            col = th.palette.color_accent, line_a = 0.8f, dot_a = 1, filled = true;
          } else if (K->selected && selected_in_clip == 1) {
            col = th.palette.color_keyframe, line_a = 0.8f, dot_a = 1, filled = true;
          } else {
            col = K->selected ? th.palette.color_keyframe : f.channel_color(c);
            line_a = 0.35f, dot_a = hovered ? 0.7f : 0.4f, filled = false;
          }
          timeline_hatched_segment(f.ui, ui_color_alpha_scaled(col, line_a * ah), x, y, hx, hy, f.x0 - GLYPH, -GLYPH,
                                   f.x0 + f.W + GLYPH, f.h + GLYPH);
          UI_Block* dot = _place(f.ui, hid, (float)hx - GLYPH / 2, (float)hy - GLYPH / 2, GLYPH, GLYPH, 0,
                                 ah >= 0.5f ? (uint32_t)ui_block_hittest : 0u);
          dot->opacity = ah;
          _circle(f.ui, dot, 4.5f * f.dpi, ui_color_alpha_scaled(col, dot_a));
          // A smaller disc in the background colour leaves a ring 1.5 points wide; filled dots
          // mark the dragged handle or those of the clip's only selected keyframe.
          if (!filled) _circle(f.ui, dot, 3 * f.dpi, th.palette.color_background_0);
          if (ui_pressed(f.ui, hid)) {
            Curve_Drag& dr = f.ce->drag;
            dr.handle_id = hid;
            dr.handle = {{f.clip->handle, f.shown.effect->handle, c, k}, out};
            dr.handle_changed = false;
            // The offsets as shown, after limiting, so an axis lock returns to the place where the
            // handle was picked up.
            dr.handle_start_dt = o.dt;
            dr.handle_start_dv = o.dv;
            dr.axis_lock = Curve_Axis_Lock::none;
            dr.start_mouse_y = f.py + f.y0;
            dr.start_mouse_ns = f.T_m;
            f.ce->transform.active = false;
            f.state->any_keyframe_selected = true;
            _drag_track(f, hid);
          }
          if (hovered && f.ui->mouse_buttons.right_pressed) {
            Context_Menu_Data data = {};
            data.tag = Context_Menu_Data_Tag::keyframe_handle;
            data.keyframe_handle = {{f.clip->handle, f.shown.effect->handle, c, k}, out};
            context_menu_open(f.app, Context_Menu_Kind::keyframe_handle, data);
          }
        }
      }
      // The glyph.
      UI_Block* glyph = _place(f.ui, id, (float)x - GLYPH / 2, (float)y - GLYPH / 2, GLYPH, GLYPH, 0,
                               a >= 0.5f ? (uint32_t)ui_block_hittest : 0u);
      glyph->opacity = a;
      bool hovered = f.ui->hot_id == id || f.ui->active_id == id;
      // Red on hover tells that a press will remove the keyframe.
      UI_Color k_col = hovered ? (ignore_links ? th.palette.color_meter_red : th.palette.color_accent) : f.channel_color(c);
      ui_parent_push(f.ui, glyph);
      if (f.shown.is_color) {
        // The outer disc shows selection and hover, the inner one the keyframe's own colour.
        _circle(f.ui, glyph, 6.5f * f.dpi, K->selected ? th.palette.color_keyframe : k_col);
        _circle(f.ui, glyph, 4.5f * f.dpi, _key_color(f, k, 0));
      } else {
        Keyframe_Preset_Glyph g = _glyph_of(f, K->preset);
        if (K->selected) _icon(f, g.outline, g.scale, th.palette.color_accent);
        _icon(f, g.codepoint, g.scale, k_col);
      }
      ui_parent_pop(f.ui);
    }
  }
  if (delete_channel >= 0) {
    bool removed = false;
    if (f.shown.is_color || f.shown.coupled) {
      // A colour or coupled field loses the keyframe in every shown component, so its components
      // stay keyed at the same times. One checkpoint covers them all.
      for (int64_t c = f.shown.first; c < f.shown.first + f.shown.count; c++) {
        removed |= keyframe_channel_remove_at(f.doc, f.channel(c), delete_time);
      }
    } else {
      removed = keyframe_channel_remove_at(f.doc, f.channel(delete_channel), delete_time);
    }
    if (removed) f.checkpoint(TR_NOOP("Removed keyframe from effect channel"));
    f.ce->transform.active = false;
    // Removal shifts indices, and the focus may have been on the removed keyframe.
    keyframe_focus_ensure(f.doc);
  }
}

// The keyframe box begun on the editor, drawn under its root: while it is
// dragged the transform box gives way to it; after the release its last
// rectangle fades unless the transform box is back.
void _marquee(Curve_Frame& f, UI_Block* root, float root_x) {
  const Box_Selection& b = f.app->editor.timeline_gestures.box;
  float r[4];
  float opacity = 1;
  if (box_keyframes_dragging(f.app, f.panel, true)) {
    f.ce->transform.active = false;
    f.state->any_keyframe_selected = true;
    // The starting corner is held as a time, so it stays on its moment when the view scrolls or
    // zooms during the drag; vertically it is a fixed window position.
    double sx = f.x0 + f.state->zoom * (double)b.start_ns / 1e9 - f.state->scroll_x;
    float px = f.px, py = f.py + f.y0, sy = b.start_mouse[1];
    r[0] = std::min((float)sx, px);
    r[1] = std::min(sy, py);
    r[2] = std::max((float)sx, px);
    r[3] = std::max(sy, py);
    // Read by _keyframes later in the same frame, so the marquee has to run before it.
    f.marquee = true;
    std::memcpy(f.marquee_box, r, sizeof r);
  } else if (b.keyframes && b.in_curve_editor && b.overlay_owner == f.panel && b.overlay_opacity > 0 &&
             !f.ce->transform.active) {
    std::memcpy(r, b.overlay, sizeof r);
    opacity = b.overlay_opacity;
  } else {
    return;
  }
  const UI_Theme_Palette& p = f.th->palette;
  // The rectangle is in window points and is moved into the root's own coordinates.
  timeline_overlay_rect(f.app, root, ui_color_alpha_scaled(p.color_text_0, 0.06f), p.color_frame_highlight,
                        curve_editor_marquee_id(f.panel), r[0] - root_x, r[1] - f.y0, r[2] - root_x, r[3] - f.y0,
                        opacity);
}

// Draws the box around the selection with its grips and starts their drags. It runs after
// _keyframes, which may have just switched the box off because of a press.
void _transform_box(Curve_Frame& f) {
  Curve_Transform& t = f.ce->transform;
  if (!t.active) return;
  const UI_Widget_Theme& th = *f.th;
  UI_Block* layer = _place(f.ui, timeline_part_id(f.panel, CURVE_LAYER, 1), f.x0, 0, f.W, f.h, 0, 0);
  layer->layout.size[0] = layer->layout.size[1] = ui_size(UI_Size_Type::fill, 1);
  layer->layout.position[0] = {UI_Position_Type::pixel_offset, 0, true};
  layer->root_order = 1;
  ui_parent_push(f.ui, layer);
  double xa = f.x(t.min_ns), xb = f.x(t.max_ns);
  double ya = f.y(t.max_value), yb = f.y(t.min_value);
  // On a reversed clip the later time lies to the left. The 6 points of margin below are for show
  // only: grips scale the extent of the keyframes without it.
  if (xa > xb) std::swap(xa, xb);
  if (ya > yb) std::swap(ya, yb);
  float bx = (float)xa - 6, by = (float)ya - 6, bw = std::max((float)(xb - xa) + 12, 1.0f), bh = std::max((float)(yb - ya) + 12, 1.0f);
  UI_ID box_id = curve_editor_box_id(f.panel);
  UI_Block* box = _place(f.ui, box_id, bx, by, bw, bh, ui_color_alpha_scaled(th.palette.color_frame_highlight, 0.04f),
                         ui_block_hittest | ui_block_marching_ants);
  box->style.frame_thickness = 1;
  box->style.colors[(int)UI_Color_Type::frame] = th.palette.color_frame_highlight;
  if (ui_pressed(f.ui, box_id) || ui_pressed_right(f.ui, box_id)) {
    keyframes_deselect_outside(f.doc, f.shown.effect->handle, f.shown.first, f.shown.count);
    // A keyframe drag measures from the focus, so a press on the box first makes sure there is
    // one. If it isn't in the shown channels the press does nothing more.
    keyframe_focus_ensure(f.doc);
    if (Keyframe* K = _focused_shown(f)) {
      f.state->any_keyframe_selected = true;
      if (ui_pressed(f.ui, box_id)) {
        _key_drag_begin(f, box_id, i64_from_double(curve_timeline_time(f.clip, (double)K->time_ns)), K->value, 0);
      } else {
        Context_Menu_Data data = {};
        data.tag = Context_Menu_Data_Tag::keyframe;
        data.keyframe = f.doc->focused.keyframe;
        context_menu_open(f.app, Context_Menu_Kind::keyframe, data);
      }
    }
  }
  struct Grip {
    uint8_t bits;
    float fx, fy;
  };
  // Edge bits with the grip's place as a fraction of the box. 12 is bottom plus left, at (0, 1),
  // since y grows downwards. Corners set two bits, and _transform_apply then moves both edges.
  static constexpr Grip GRIPS[] = {{8, 0, 0.5f}, {2, 1, 0.5f}, {4, 0.5f, 1}, {1, 0.5f, 0},
                                   {12, 0, 1},   {9, 0, 0},    {6, 1, 1},    {3, 1, 0}};
  ui_parent_push(f.ui, box);
  for (const Grip& g : GRIPS) {
    // A colour's keyframes are plotted by index and have no value to scale, so just the left and
    // right grips remain.
    if (f.shown.is_color && g.bits != 8 && g.bits != 2) continue;
    UI_ID gid = curve_editor_grip_id(f.panel, g.bits);
    UI_Color col = th.palette.color_frame_highlight;
    if (t.grip == g.bits) col = ui_color_lift(col, -63.75f);
    else if (f.ui->hot_id == gid) col = ui_color_shift(col, 25.5f, -0.3f);
    UI_Block* grip = timeline_place(f.ui, gid, g.fx * bw - 4, g.fy * bh - 4, 8, 8, col, ui_block_hittest);
    for (UI_Half& r : grip->style.corner_roundness) r = 1;
    if (ui_pressed(f.ui, gid)) {
      // The extent at the press is the base for each later step. _transform_apply has already run
      // in this frame, so scaling begins with the next one.
      t.grip = g.bits;
      t.grip_id = gid;
      t.changed = false;
      t.grip_start_min_ns = t.min_ns;
      t.grip_start_max_ns = t.max_ns;
      t.grip_start_min_value = t.min_value;
      t.grip_start_max_value = t.max_value;
      f.state->any_keyframe_selected = true;
      _drag_track(f, gid);
    }
  }
  ui_parent_pop(f.ui);
  ui_parent_pop(f.ui);
}

// Adds a keyframe at the snapped pointer time, by pressing the ghost shown during the add hold or
// by double-clicking near the curve without it. The new keyframe becomes the sole selection and
// the focus.
void _add_keyframe(Curve_Frame& f, const Pointer_Analysis& p) {
  if (!p.can_add) return;
  UI_Widget_Input& in = f.app->widgets.input;
  bool add_hold = f.hold(Action_Type::timeline_add_hold);
  Keyframe_Channel* cs = f.channel(p.c_star);
  Keyframe_Preset preset = keyframe_starting_preset(
      cs, f.t_f, f.shown.field->interpolated ? Keyframe_Preset::linear : Keyframe_Preset::hold);
  UI_ID ghost = curve_editor_ghost_id(f.panel);
  bool pressed = false;
  if (add_hold && in.focus_id == 0) {
    Keyframe_Preset shown_preset = preset;
    const Keyframe_Array& a = cs->keyframes;
    if (!f.shown.is_color && a.count > 0) {
      // r is the first keyframe at or after the pointer. Clamping makes L and R the same keyframe
      // outside the keyed range, which the test for a span below 1 catches: before the first
      // keyframe the ghost shows hold, after the last one linear.
      int64_t r = std::lower_bound(a.data, a.data + a.count, f.t_f,
                                   [](const Keyframe& k, int64_t t) { return k.time_ns < t; }) - a.data;
      const Keyframe& L = a.data[std::max<int64_t>(r - 1, 0)];
      const Keyframe& R = a.data[std::min<int64_t>(r, a.count - 1)];
      bool with_handles = L.out_dt != 0 || L.out_dv != 0 || R.in_dt != 0 || R.in_dv != 0;
      if (L.preset == Keyframe_Preset::hold || R.time_ns - L.time_ns < 1) {
        shown_preset = R.time_ns >= f.t_f ? Keyframe_Preset::hold : Keyframe_Preset::linear;
      } else {
        shown_preset = with_handles ? Keyframe_Preset::custom : Keyframe_Preset::linear;
      }
    }
    // The ghost sits on the snapped time and on the curve rather than under the pointer, where the
    // keyframe will really land.
    double gx = f.view.d + (double)f.T_f / 1e9 * f.state->zoom - f.state->scroll_x;
    double gy = f.y(f.shown.is_color ? _color_position(f, f.t_f) : p.v_star);
    UI_Block* g = _place(f.ui, ghost, (float)gx - GLYPH / 2, (float)gy - GLYPH / 2, GLYPH, GLYPH, 0, ui_block_hittest);
    ui_parent_push(f.ui, g);
    Keyframe_Preset_Glyph glyph = _glyph_of(f, shown_preset);
    _icon(f, glyph.codepoint, glyph.scale, ui_color_alpha_scaled(f.th->palette.color_accent, 0.35f));
    ui_parent_pop(f.ui);
    pressed = ui_pressed(f.ui, ghost);
  }
  bool double_click = !add_hold && in.double_click && ui_pressed(f.ui, curve_editor_root_id(f.panel));
  if (!pressed && !double_click) return;
  const Effect_Field* F = f.shown.field;
  int64_t field_index = f.channel(f.shown.channel)->field_idx;
  if (f.shown.is_color) {
    // Each component gets a keyframe, so the colour's tracks stay aligned by index, which
    // _key_color relies on.
    for (int64_t j = 0; j < F->components; j++) {
      keyframe_channel_add(f.doc, f.channel(F->channel + j), f.t_f, preset, p.V[std::min<int64_t>(j, 3)]);
    }
  } else if (f.shown.coupled) {
    keyframe_field_key_current_value(f.doc, f.shown.effect, field_index, f.t_f);
  } else if (cs->keyframes.count > 0) {
    // Splits an existing curve without changing its course; the branch below gives a channel's
    // first keyframe the field's present value.
    keyframe_channel_insert_keep_shape(f.doc, cs, f.t_f);
  } else {
    keyframe_channel_add(f.doc, cs, f.t_f, preset, p.V[std::clamp<int64_t>(cs->component, 0, 3)]);
  }
  keyframes_deselect_all(f.doc);
  _select_with_field(f, p.c_star, f.t_f);
  const Keyframe_Array& a = cs->keyframes;
  // The insertion moved the indices, so the new keyframe is found again by its time before it is
  // focused.
  for (int64_t k = 0; k < a.count; k++) {
    if (a.data[k].time_ns == f.t_f) _focus_key(f, p.c_star, k);
  }
  if (!clip_is_selected(f.doc, f.clip)) clip_select(f.doc, f.clip);
  f.ce->transform.active = false;
  f.state->any_keyframe_selected = true;
  f.checkpoint(TR_NOOP("Added keyframe to effect channel"));
  // The ghost is the block being held, so the same press can go on to drag the new keyframe. After
  // a double-click the root is held instead, and no drag starts.
  if (pressed) _key_drag_begin(f, ghost, f.T_f, p.V[std::clamp<int64_t>(cs->component, 0, 3)], 0);
}

// A value as the field shows it: its decimals, else 2 for a single
// component and 0 for a vector.
int _decimals(const Curve_Frame& f) {
  // 0 decimals means the field sets none. A count other than 0, 1, 3 or 4 ends as 2, so a field
  // asking for 5 shows 2.
  int64_t d = f.shown.field->decimals != 0 ? f.shown.field->decimals : (f.shown.field->components == 1 ? 2 : 0);
  return d == 0 || d == 1 || d == 3 || d == 4 ? (int)d : 2;
}

void _label(Curve_Frame& f, int32_t font, UI_Color color, double v, int decimals, float x, float y, bool right_aligned,
            bool clamp_y) {
  char text[64];
  int n = std::snprintf(text, sizeof text, "%.*f", decimals, v);
  if (n <= 0) return;
  float size[2] = {};
  ui_text_width(f.ui, font, text, n, f.th->font_size_default, size);
  float th = size[1] > 0 ? size[1] : f.th->font_size_default;
  // y is where the text's bottom goes. With clamp_y the label stays inside the editor even when
  // its curve runs out of view.
  float ty = clamp_y ? std::clamp(y - th - 2, 0.0f, std::max(f.h - th, 0.0f)) : y - th;
  UI_Block* b = ui_text(f.ui, font, color, text, n, f.th->font_size_default, UI_Text_Options{});
  b->layout.position[0] = {UI_Position_Type::absolute, right_aligned ? x - size[0] : x, true};
  b->layout.position[1] = {UI_Position_Type::pixel_offset, ty, true};
}

double _stored_or_keyed(Curve_Frame& f, int64_t c, int64_t t) {
  float stored[4] = {};
  effect_variant_field_read(&f.shown.effect->params, f.shown.field, stored);
  const Keyframe_Channel* ch = f.channel(c);
  float v = stored[std::clamp<int64_t>(ch->component, 0, 3)];
  // Differs from _channel_value in its fallback: the value stored in the effect, used when the
  // channel isn't keyed or can't be evaluated.
  if (ch->enabled && ch->keyframes.count > 0) {
    float s;
    if (keyframe_track_evaluate_smoothed(ch, t, &s)) v = s;
  }
  return v;
}

// The playhead's dots with their values, and each curve's values at both
// ends of the view.
void _readouts(Curve_Frame& f) {
  const UI_Widget_Theme& th = *f.th;
  UI_Block* layer = _place(f.ui, timeline_part_id(f.panel, CURVE_LAYER, 2), 0, 0, 1, 1, 0, 0);
  layer->layout.size[0] = layer->layout.size[1] = ui_size(UI_Size_Type::fill, 1);
  layer->layout.position[0] = {UI_Position_Type::pixel_offset, 0, true};
  layer->root_order = 1;
  ui_parent_push(f.ui, layer);
  int32_t mono = th.fonts[(int)UI_Font_Style::mono];
  int decimals = _decimals(f);
  // Read once, so the dot's position and the value beside it belong to the same moment even if the
  // playhead moves meanwhile.
  int64_t playhead = f.doc->playhead.load(std::memory_order_relaxed);
  double px = f.view.d + (double)playhead / 1e9 * f.state->zoom - f.state->scroll_x;
  int64_t tp = clip_source_time_at(f.clip, playhead);
  for (int64_t c = f.drawn_first; c < f.drawn_first + f.drawn_count; c++) {
    UI_Color col = f.channel_color(c);
    // A colour without keyframes has no curve for the dot to sit on.
    if (px >= f.x0 && px <= f.x0 + f.W && (!f.shown.is_color || f.channel(c)->keyframes.count > 0)) {
      double v = f.shown.is_color ? _color_position(f, tp) : _stored_or_keyed(f, c, tp);
      double y = f.y(v);
      if (std::isfinite(y)) {
        UI_Block* dot = _place(f.ui, 0, (float)px - GLYPH / 2, (float)y - GLYPH / 2, GLYPH, GLYPH, 0, 0);
        _circle(f.ui, dot, 4.5f * f.dpi, th.palette.color_frame_highlight);
        _circle(f.ui, dot, 3 * f.dpi, th.palette.color_background_0);
        if (!f.shown.is_color) _label(f, mono, col, v, decimals, (float)px + 7.5f, (float)y - 4.5f, false, false);
      }
    }
    if (f.shown.is_color) continue;
    for (bool right : {false, true}) {
      // The labels stand 44 points in from the edges and show the value at that x, not at the edge
      // itself.
      float x = right ? f.x0 + f.W - 44 : f.x0 + 44;
      double v = _stored_or_keyed(f, c, curve_source_time_at_x(f.view, f.clip, x));
      if (std::isfinite(v)) _label(f, mono, col, v, decimals, x, (float)f.y(v), right, true);
    }
  }
  ui_parent_pop(f.ui);
}

// The value ruler: labels of the grid's levels over a fade at the left, and
// the mirrored fade at the right.
void _value_ruler(Curve_Frame& f, const Value_Levels& lv) {
  const UI_Widget_Theme& th = *f.th;
  UI_Color bg = th.palette.color_background_0;
  UI_Block* left = _place(f.ui, 0, f.x0, 0, 60, f.h, bg, 0);
  // The same colour with its alpha byte cleared, so the fade keeps its hue to the end.
  left->style.colors[(int)UI_Color_Type::gradient] = bg & 0xFFFFFF00u;
  left->style.gradient_direction = UI_Gradient_Direction::horizontal;
  float span = f.hi - f.lo;
  if (lv.ok) {
    int32_t font = th.fonts[(int)UI_Font_Style::regular];
    for (int j = 0; j < 4; j++) {
      // Coarser levels are stronger, from 0.4 to 1, and labels fade in as their spacing grows from
      // 28 to 44 points: level 2 at 36 points gives half of 0.8.
      float alpha = (0.2f * (float)j + 0.4f) * std::clamp(((float)(f.h * lv.L[j] / span) - 28) * 0.0625f, 0.0f, 1.0f);
      if (!(alpha > 0)) continue;
      // Just enough decimals for the step: 0.5 needs 1 and 10 needs none. The factor 1.001 keeps a
      // step that falls a hair below a power of ten from gaining a digit.
      int decimals = (int)std::max(-std::floor(std::log10(1.001 * lv.L[j])), 0.0);
      int64_t k0 = (int64_t)std::ceil(f.lo / lv.L[j]), k1 = (int64_t)std::floor(f.hi / lv.L[j]);
      if (k1 - k0 > 1024) continue;
      for (int64_t k = k0; k <= k1; k++) {
        double v = (double)k * lv.L[j];
        if (std::fabs(v) < lv.L[j] / 2) v = 0;
        bool coarser = false;
        // A value that also lies on a coarser level is labelled there, so no label is drawn twice.
        for (int c = j + 1; c < 4 && !coarser; c++) coarser = _on_level(v, lv.L[c]);
        if (coarser) continue;
        _label(f, font, ui_color_alpha_scaled(th.text_dimmed[0], alpha), v, decimals, f.x0 + 4, (float)f.y(v) - 1,
               false, false);
      }
    }
  }
  UI_Block* right = _place(f.ui, 0, f.x0 + f.W - 60, 0, 60, f.h, bg & 0xFFFFFF00u, 0);
  right->style.colors[(int)UI_Color_Type::gradient] = bg;
  right->style.gradient_direction = UI_Gradient_Direction::horizontal;
}

// Sets the range that shows the whole field as the target to ease towards. With current_too it
// also jumps there at once, and f.lo and f.hi follow because the rest of the frame is laid out
// with them.
void _fit(Curve_Frame& f, bool current_too) {
  float lo, hi;
  curve_fit_range(f.shown, &lo, &hi);
  f.state->curve_view_target_min = lo;
  f.state->curve_view_target_max = hi;
  if (current_too) {
    f.state->curve_view_min = f.lo = lo;
    f.state->curve_view_max = f.hi = hi;
  }
}

void _wheel(Curve_Frame& f) {
  UI_Widget_Input& in = f.app->widgets.input;
  if (!ui_mouse_over(f.ui, curve_editor_root_id(f.panel)) || in.modal_popup_open) return;
  bool precise = f.app->input.scroll_precise;
  float p = precise ? in.wheel_precise[1] : in.wheel_lines[1];
  if (p == 0 || !std::isfinite(p)) return;
  Scroll_Modifier held = Scroll_Modifier::none;
  // One modifier counts at a time: alt before shift before ctrl.
  if (in.alt) held = Scroll_Modifier::alt_or_option;
  else if (in.shift) held = Scroll_Modifier::shift;
  else if (in.ctrl) held = Scroll_Modifier::ctrl_or_cmd;
  const App_Config& config = f.app->config;
  const Scroll_Bindings& b = config.scroll_bindings;
  float& tmin = f.state->curve_view_target_min;
  float& tmax = f.state->curve_view_target_max;
  float r = tmax - tmin;
  // Panning is tested first, so it wins if both actions are bound to the same modifier. Only the
  // targets change here; the shown range follows by easing.
  if (held == b[(int)Scroll_Binding::pan_y]) {
    float d = r * p * (precise ? 5.0f : 1.0f) * TIMELINE_SCROLL_STEP * config.scroll_sensitivity / f.h;
    if (std::isfinite(d)) {
      tmin += d;
      tmax += d;
    }
  } else if (held == b[(int)Scroll_Binding::zoom_y]) {
    // The value under the pointer, which stays in place during the zoom: with targets 0 and 10 and
    // the pointer a quarter of the way down it is 7.5.
    float a = tmax - r * f.py / f.h;
    // At a sensitivity of 1, one line of positive wheel travel scales the range by 1 / 1.33, about
    // 0.75, and a negative one by 1.33. Precise travel counts a tenth.
    float factor = std::pow(1.33f, -p * (precise ? 0.1f : 1.0f) * config.zoom_sensitivity);
    curve_zoom_range(&tmin, &tmax, a, factor);
  } else {
    return;
  }
  // Marks the wheel as used, so nothing later in the frame scrolls with it too. The early returns
  // above leave it for others.
  in.wheel_lines[1] = 0;
  in.wheel_precise[1] = 0;
}

}  // namespace

UI_ID curve_editor_root_id(UI_ID panel) { return timeline_part_id(panel, CURVE_ROOT); }
UI_ID curve_editor_ghost_id(UI_ID panel) { return timeline_part_id(panel, CURVE_GHOST); }
UI_ID curve_editor_key_id(UI_ID panel, int64_t channel, int64_t index) {
  // The channel is spread by a multiplier before it is mixed in, so the same index in two channels
  // gives different ids. The id follows the index, not the keyframe.
  return timeline_part_id(panel, CURVE_KEY ^ ((uint32_t)channel * 0x85EBCA6Bu), (uint32_t)index);
}
// Built from the keyframe's id, so it already carries panel, channel and index.
UI_ID curve_editor_handle_id(UI_ID key, bool is_out) { return ui_id_mix(is_out ? CURVE_HANDLE_OUT : CURVE_HANDLE_IN, key); }
UI_ID curve_editor_box_id(UI_ID panel) { return timeline_part_id(panel, CURVE_BOX); }
UI_ID curve_editor_marquee_id(UI_ID panel) { return timeline_part_id(panel, CURVE_MARQUEE); }
UI_ID curve_editor_grip_id(UI_ID panel, uint8_t bits) { return timeline_part_id(panel, CURVE_GRIP, bits); }

// Builds and runs the editor for one frame; `height` is its height in points. The numbered steps
// depend on their order: the range must be final before the view is made, the view before the
// pointer times and drags, and the marquee before the keyframes it selects.
void timeline_draw_curve_editor(App_State* app, Panel_State_Timeline* state, UI_ID panel, float height) {
  Curve_Frame f = {};
  f.app = app;
  f.ui = &app->ui;
  f.th = app->ui_style;
  f.doc = app->project.timeline;
  f.state = state;
  f.ce = &app->editor.curve_editor;
  f.panel = panel;
  const UI_Widget_Theme& th = *f.th;
  UI_ID root_id = curve_editor_root_id(panel);
  // 1. Root.
  UI_Block* root = ui_widget_block(f.ui, root_id, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1),
                                   ui_block_hittest | ui_block_clip_children, UI_Layout_Direction::horizontal,
                                   th.palette.color_background_0);
  ui_parent_push(f.ui, root);
  // 2. Channel.
  if (!_channel_usable(f.doc, f.ce->channel)) f.ce->channel = _channel_pick(f.doc);
  f.clip = clip_get(f.doc, f.ce->channel.clip);
  // Without a usable channel a hint is shown instead. The root was pushed above, so this path has
  // to pop it before returning.
  if (!f.clip || height <= 0 || !curve_channels_of(f.doc, f.ce->channel, &f.shown)) {
    f.ce->channel = {};
    root->layout.align[0] = root->layout.align[1] = UI_Align::center;
    const char* hint = tr("Select a channel to edit its curve.");
    ui_text(f.ui, th.fonts[(int)UI_Font_Style::regular], th.text_dimmed[2], hint, (int64_t)std::strlen(hint),
            th.font_size_default, UI_Text_Options{});
    ui_parent_pop(f.ui);
    return;
  }
  f.drawn_first = f.shown.is_color ? f.shown.channel : f.shown.first;
  f.drawn_count = f.shown.is_color ? 1 : f.shown.count;
  // 3. Geometry, from the last frame.
  float cpos[2], csize[2], rpos[2], rsize[2];
  ui_block_logical_rect(f.ui, timeline_block_id(panel, Timeline_Block::content), cpos, csize);
  ui_block_logical_rect(f.ui, root_id, rpos, rsize);
  UI_Window* window = ui_window_current(f.ui);
  f.dpi = window && window->dpi_scale > 0 ? window->dpi_scale : 1;
  // The sidebar's width is cut to whole physical pixels and turned back into points, so the curve
  // area starts on a pixel edge: 1001 points at scale 1.5 and fraction 0.2 give 300 pixels, or 200
  // points.
  float s = std::floor(csize[0] * f.dpi * state->sidebar_fract);
  f.x0 = s / f.dpi + cpos[0];
  f.W = std::max(csize[0] - s / f.dpi, 0.0f);
  f.y0 = rpos[1];
  f.h = height;
  f.px = ui_mouse_logical(f.ui, 0);
  f.py = ui_mouse_logical(f.ui, 1) - f.y0;
  // 4. The range of a colour channel, or a fit for a newly shown channel.
  if (f.shown.is_color) {
    state->curve_view_channel = f.ce->channel;
    // A colour's keyframes are plotted at 0 to count - 1, so this leaves one unit free below and
    // above. It is set each frame, which makes the range follow added and removed keyframes.
    state->curve_view_min = state->curve_view_target_min = -1;
    state->curve_view_max = state->curve_view_target_max = (float)f.channel(f.shown.channel)->keyframes.count;
  }
  f.lo = state->curve_view_min;
  f.hi = state->curve_view_max;
  // Besides a change of channel, an empty or non-finite range also causes a fit, as mapping values
  // to the screen divides by the span.
  if (!f.shown.is_color && (!_same_channel(state->curve_view_channel, f.ce->channel) || !(f.hi - f.lo > 0) ||
                            !std::isfinite(f.hi - f.lo))) {
    state->curve_view_channel = f.ce->channel;
    _fit(f, true);
  }
  // 5., 6. Wheel and middle-button pan.
  _wheel(f);
  UI_Widget_Input& in = app->widgets.input;
  // The pan must begin over the editor, but then lasts until the button is released, wherever the
  // pointer goes.
  if (in.middle_pressed && ui_mouse_over(f.ui, root_id)) state->curve_middle_pan_active = true;
  bool middle_held = (app->input.keys[(int)Key::mouse_m].state & KEY_STATE_DOWN) != 0;
  if (!middle_held) {
    state->curve_middle_pan_active = false;
  } else if (state->curve_middle_pan_active && !f.shown.is_color) {
    // Pointer travel is divided by the dpi scale to give points, then turned into value. It moves
    // both the shown range and the targets, so the curve follows the hand without easing.
    float d = in.mouse_delta[1] / std::max(f.dpi, 0.0001f) / f.h * (f.hi - f.lo);
    if (std::isfinite(d)) {
      state->curve_view_min += d;
      state->curve_view_max += d;
      state->curve_view_target_min += d;
      state->curve_view_target_max += d;
      f.lo += d;
      f.hi += d;
    }
  }
  // 7. The shown range eases after its targets.
  {
    float tmin = state->curve_view_target_min, tmax = state->curve_view_target_max;
    // Within a ten-thousandth of the span the range takes its target exactly, so the easing comes
    // to an end.
    float e = (tmax - tmin) * 0.0001f;
    float time = in.animations_enabled ? th.animation_half_lives[2] : 0;
    // The share of the way covered in this frame; with animations off it is 1 and the target is
    // reached in one step.
    float k = time > 0 ? std::clamp((float)app->editor.frame_dt / time, 0.0f, 1.0f) : 1.0f;
    bool far = std::fabs(state->curve_view_min - tmin) > e || std::fabs(state->curve_view_max - tmax) > e;
    float nmin = far ? tmin * k + state->curve_view_min * (1 - k) : tmin;
    float nmax = far ? tmax * k + state->curve_view_max * (1 - k) : tmax;
    // The new range is queued by address and not written here, so this frame is drawn with f.lo
    // and f.hi unchanged.
    app->scheduled_updates.f32.push_back({&state->curve_view_min, nmin});
    app->scheduled_updates.f32.push_back({&state->curve_view_max, nmax});
  }
  f.view = curve_view_make(f.ui, state->zoom, state->scroll_x, f.x0, f.lo, f.hi - f.lo, f.h);
  // Pointer times.
  f.T_m = state->zoom > 0 ? i64_from_double((state->scroll_x + f.px - f.x0) / state->zoom * 1e9) : 0;
  f.T_f = _frame_snap(f.doc, f.clip, f.T_m);
  f.t_f = clip_source_time_at(f.clip, f.T_f);
  // 8.-10. Drags and the transform box's rescaling.
  _keyframe_drag(f);
  _handle_drag(f);
  _transform_apply(f);
  // 11. The keyframe box's marquee.
  _marquee(f, root, rpos[0]);
  // 12. Grid and the clip's span.
  Value_Levels levels = _value_levels(f);
  if (!f.shown.is_color) _value_lines(f, levels);
  _frame_lines(f);
  _clip_span(f);
  // 13.-14. Pointer analysis and curves.
  Pointer_Analysis p = _pointer_analysis(f);
  if (p.sibling >= 0 && f.ce->drag.id == 0 && f.ce->drag.handle_id == 0 && f.ui->hot_id == root_id) {
    state->mouse_near_curve = true;
    // Hovering a nearer sibling counts as near the curve too, although _pointer_analysis reported
    // near as false for it.
    ui_request_cursor(f.ui, UI_Cursor::hand_point);
    if (ui_pressed(f.ui, root_id)) {
      // the view keeps its range on a switch to a sibling component
      f.ce->channel.channel_idx = p.sibling;
      state->curve_view_channel = f.ce->channel;
    }
  }
  _draw_curves(f, p);
  // 15., 16. Keyframes and the transform box.
  _keyframes(f);
  _transform_box(f);
  // 17., 18. Read-outs and adding.
  _readouts(f);
  _add_keyframe(f, p);
  // 19., 20. Fit requests: the action, or a double-click on the value ruler.
  if (f.ce->fit_view_request) {
    // Cleared for a colour as well, whose range is fixed; a request left standing would otherwise
    // fire on the next channel shown.
    f.ce->fit_view_request = false;
    if (!f.shown.is_color) _fit(f, false);
  }
  // The 60 points match the width of the ruler's fade. If a keyframe could be added here, the
  // double-click has already done that in _add_keyframe and must not refit the view as well.
  if (!f.shown.is_color && f.ui->hot_id == root_id && f.px < f.x0 + 60 && in.double_click &&
      f.ui->mouse_buttons.left_pressed && !p.can_add) {
    _fit(f, false);
  }
  if (!f.shown.is_color) _value_ruler(f, levels);
  ui_parent_pop(f.ui);
}

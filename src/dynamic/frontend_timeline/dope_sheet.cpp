/*
 * Builds the keyframe view of the timeline: a sidebar of value rows for the effects of the
 * collected clips and, beside it, lanes with their keys on the time axis. The section entry point
 * fills one frame record, lays out the sidebar, then the lanes, and passes that record to the
 * helpers that draw keys, take presses and run the key drag. Sidebar, lanes and hit test each walk
 * clips, effects and shown channels with the same row geometry, so a change to one has to be made
 * in all. A drag outlives the frame in the editor state: a press starts it, each later frame steps
 * it, and the release records it. Positions come from last frame's block rectangles, and edits
 * that change the number of keys wait until a clip's rows are drawn.
 */
#include "src/dynamic/frontend_timeline/dope_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "lib/ui/widgets/widgets.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/action/action.h"
#include "src/dynamic/effects/effect_values.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/frontend/context_menus.h"
#include "src/dynamic/frontend_panels/effect_rows.h"
#include "src/dynamic/frontend_timeline/box_select.h"
#include "src/dynamic/frontend_timeline/clip_draw.h"
#include "src/dynamic/frontend_timeline/curve_editor.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/panel.h"
#include "src/dynamic/frontend_timeline/place.h"
#include "src/dynamic/frontend_timeline/section.h"
#include "src/dynamic/main.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/timeline/frame_rate.h"
#include "src/dynamic/translate.h"

namespace {

// These kinds keep apart blocks that are otherwise numbered alike: a glyph and a bar of the same
// clip, effect, channel and key index get different IDs only through the kind.
constexpr uint32_t DOPE_SIDEBAR = 0x5f1d0e01u;
constexpr uint32_t DOPE_LANES = 0x5f1d0e02u;
constexpr uint32_t DOPE_GLYPH = 0x5f1d0e03u;
constexpr uint32_t DOPE_BAR = 0x5f1d0e04u;
constexpr uint32_t DOPE_ROW = 0x5f1d0e05u;
constexpr uint32_t DOPE_SCROLL = 0x5f1d0e06u;
constexpr uint32_t DOPE_BAND = 0x5f1d0e07u;
constexpr UI_Color DOPE_BAR_GREY = 0x535353FF;
constexpr UI_Color DOPE_BAR_AMBER = 0xE3AD38FF;
// Pointer travel in logical points that has to be exceeded before a press becomes a drag: a move
// of 6 across and 8 down is exactly 10 and still counts as a click.
constexpr float DOPE_DRAG_THRESHOLD = 10;
constexpr float DOPE_GLYPH_SIZE = 8;

// Packs the clip and three numbers into 32 bytes, hashes them under the part's kind and mixes in
// the panel, so two timeline panels don't share IDs. A result of 0 becomes 1, because 0 stands for
// a block without identity.
UI_ID _dope_id(UI_ID panel, uint32_t kind, Clip_Handle clip, int64_t a, int64_t b, int64_t c) {
  uint8_t bytes[32];
  uint64_t words[4] = {clip, (uint64_t)a, (uint64_t)b, (uint64_t)c};
  std::memcpy(bytes, words, sizeof bytes);
  UI_ID id = ui_id_mix(ui_id_hash((const char*)bytes, (int64_t)sizeof bytes, kind), panel);
  return id ? id : 1;
}

// Looks the field up in the effect's schema. Null means an unknown effect kind or an index out of
// range, and callers then treat the channel as a plain one that stands alone.
const Effect_Field* _field(const Effect* e, int64_t field_index) {
  const Effect_Schema* s = effect_schema(e->params.kind);
  if (!s || field_index < 0 || field_index >= s->field_count) return nullptr;
  return &s->fields[field_index];
}

// The channels a key of `channel` moves with: its whole field when the
// field is coupled or a colour, else itself.
void _siblings(const Effect* e, int64_t channel, int64_t* first, int64_t* count) {
  *first = channel;
  *count = 1;
  // For a coupled field that starts at channel 2 with 3 components, the result is first 2 and
  // count 3, whichever of channels 2, 3 and 4 was passed in. The count is cut so the range ends
  // within the effect's channel array.
  const Keyframe_Channel& ch = e->channels[channel];
  const Effect_Field* f = _field(e, ch.field_idx);
  if ((ch.is_color || ch.coupled) && f) {
    *first = f->channel;
    *count = std::clamp<int64_t>(f->components, 1, EFFECT_CHANNEL_COUNT - f->channel);
  }
}

// Toggle fields show a box whatever preset the key holds; elsewhere the preset decides the shape.
UI_Keyframe_Glyph _glyph(Keyframe_Preset preset, bool toggle) {
  return toggle ? UI_Keyframe_Glyph::box : keyframe_glyph_for_preset(preset);
}

// A channel whose field can't be found counts as no toggle.
bool _toggle_channel(const Effect* e, int64_t channel) {
  const Effect_Field* f = _field(e, e->channels[channel].field_idx);
  return f && f->kind == Effect_Field_Kind::toggle;
}

// What one frame of the section knows.
struct Dope_Frame {
  App_State* app;
  Panel_State_Timeline* state;
  UI_ID panel;
  float R;              // row height
  float lanes_left;     // L: the lanes' left edge in window points, last frame
  float lanes_top;      // the lanes' top in window points, last frame
  float lanes_width;    // W
  // The two held actions, read once at the start of the frame so that every row sees the same
  // state.
  bool add_hold, delete_mode;
  // A value below 1 turns frame snapping off, see dope_frame_grid.
  int64_t fps;
  bool boxing;   // a keyframe box past its threshold selects the keys inside
  float box[4];  // its x0, y0, x1, y1 relative to the lanes
};

// The zoom is in points per second and the scroll in points: at zoom 100 and scroll 50, a time of
// 2 s lies at 100 * 2 - 50 = 150 from the lanes' left edge.
double _x_of(const Dope_Frame& f, int64_t t) { return f.state->zoom * (double)t / 1e9 - f.state->scroll_x; }

// The inverse of _x_of, but from a window position: with the lanes starting at 200, zoom 100 and
// scroll 50, window x 350 gives (50 + 150) / 100 = 2 s. A zoom that is not positive is replaced by
// 1 to avoid dividing by zero.
int64_t _time_at(const Dope_Frame& f, float window_x) {
  double zoom = f.state->zoom > 0 ? f.state->zoom : 1;
  return (int64_t)((f.state->scroll_x + (double)window_x - (double)f.lanes_left) / zoom * 1e9);
}

// The timeline times whose keys stand strictly between lane x `a` and `b`:
// [from, to], found from the same mapping the keys are drawn with.
bool _box_span(const Dope_Frame& f, double a, double b, int64_t* from, int64_t* to) {
  // Written as negated comparisons so that a NaN zoom or edge is refused along with a zero zoom
  // and an empty span.
  double zoom = f.state->zoom;
  if (!(zoom > 0) || !(a < b)) return false;
  // The clamp keeps the value inside the range of int64_t, which ends near 9.2e18; converting a
  // larger double would be undefined.
  auto time_at = [&](double x) { return std::clamp((x + f.state->scroll_x) / zoom * 1e9, -4e18, 4e18); };
  // Floor and ceil only give starting points. The loops then move each bound by single nanoseconds
  // against _x_of itself, so rounding in the division can't disagree with where the keys are
  // drawn.
  int64_t lo = (int64_t)std::floor(time_at(a)), hi = (int64_t)std::ceil(time_at(b));
  // the estimate is within a step or two of the exact bounds
  for (int i = 0; i < 64 && _x_of(f, lo) <= a; i++) lo++;
  // Steps back when the estimate began too far inside. The cap of 64 steps bounds the work where
  // neighbouring times round to the same position.
  for (int i = 0; i < 64 && _x_of(f, lo - 1) > a; i++) lo--;
  for (int i = 0; i < 64 && _x_of(f, hi) >= b; i++) hi--;
  for (int i = 0; i < 64 && _x_of(f, hi + 1) < b; i++) hi++;
  *from = lo;
  *to = hi;
  // False when no whole nanosecond falls between the edges.
  return lo <= hi;
}

// The keyframe box over one row: a key whose square (0.35 of the row high
// each side of its centre) overlaps the box is selected, with the keys at
// its time in the rest of a coupled or colour field.
void _row_box(const Dope_Frame& f, const Clip* clip, Effect* e, int64_t channel, float y) {
  // Widening the box by h on both sides turns the overlap test into a test of key centres. With R
  // 20, h is 7: a row at y 100 has squares from 103 to 117, and a box from x 50 to 90 takes the
  // keys centred between 43 and 97.
  float h = 0.35f * f.R, mid = y + f.R / 2;
  int64_t from = 0, to = 0;
  if (!(f.box[1] < mid + h && f.box[3] > mid - h) || !_box_span(f, f.box[0] - h, f.box[2] + h, &from, &to)) return;
  int64_t first = 0, count = 0;
  _siblings(e, channel, &first, &count);
  for (int64_t c = first; c < first + count; c++) keyframe_channel_span_select(clip, &e->channels[c], from, to);
}

// The glyph block: a row-high square at x (lanes) and y, the keyframe
// shape centred in it; hit-testable only with an ID.
UI_Block* _draw_keyframe(const Dope_Frame& f, bool selected, UI_Keyframe_Glyph glyph, UI_Color hover, UI_ID id,
                         float x, float y) {
  // With ID 0, as for the preview of a new key, the block has neither hover nor hit test, so the
  // press still reaches the lanes beneath it.
  UI_Context* ui = &f.app->ui;
  bool hovered = id != 0 && ui_hovered(ui, id);
  UI_Block* b = timeline_place(ui, id, x, y, f.R, f.R, hovered ? tl_alpha(hover, 0.5f) : tl_alpha(hover, 0),
                               id ? (uint32_t)ui_block_hittest : 0u);
  for (UI_Half& r : b->style.corner_roundness) r = 4;
  b->layout.align[0] = b->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, b);
  ui_keyframe_shape(&f.app->widgets, selected, glyph, true, DOPE_GLYPH_SIZE);
  ui_parent_pop(ui);
  return b;
}

void _draw_band(const Dope_Frame& f, UI_ID id, bool any_selected, bool all_selected, float x0, float x1, float y) {
  float width = std::max(x1 - x0, 2.0f);
  // The bar takes the middle 0.6 of the row, and its radius of 0.3 R is half that height, which
  // makes the ends round. With R 20 it is 12 high and starts 4 below the row's top.
  UI_Block* b = timeline_place(&f.app->ui, id, x0, y + f.R * 0.2f, width, f.R * 0.6f,
                               all_selected ? DOPE_BAR_AMBER : DOPE_BAR_GREY, ui_block_hittest);
  for (UI_Half& r : b->style.corner_roundness) r = f.R * 0.3f;
  // Three states are told apart: grey for no key selected, amber for all, and grey with a hatched
  // amber frame for only some.
  if (any_selected && !all_selected) {
    b->style.colors[(int)UI_Color_Type::frame] = DOPE_BAR_AMBER;
    b->style.frame_thickness = 1;
    b->layout.flags |= ui_block_hatched_frame;
  }
}

// The focus holds indices, not a pointer, so it is resolved and range-checked on each use; keys or
// effects may have gone since it was set. effect_out is written only on success.
Keyframe* _focused_key(Timeline_Document* doc, const Clip* clip, Effect** effect_out) {
  if (doc->focused.tag != Selected_Item_Tag::keyframe || doc->focused.keyframe.clip != clip->handle) return nullptr;
  const Keyframe_ID& id = doc->focused.keyframe;
  Effect* e = effect_get(doc, id.effect);
  if (!e || id.channel_idx < 0 || id.channel_idx >= EFFECT_CHANNEL_COUNT) return nullptr;
  Keyframe_Array& a = e->channels[id.channel_idx].keyframes;
  if (id.keyframe_idx < 0 || id.keyframe_idx >= a.count) return nullptr;
  if (effect_out) *effect_out = e;
  return &a.data[id.keyframe_idx];
}

// Resets the whole record first, so nothing of a focused item of another kind stays behind. It
// moves the focus only and leaves the selection as it is.
void _focus_key(Timeline_Document* doc, Clip_Handle clip, Effect_Handle effect, int64_t channel, int64_t key) {
  doc->focused = {};
  doc->focused.tag = Selected_Item_Tag::keyframe;
  doc->focused.keyframe = {clip, effect, channel, key};
}

// Starts a drag on a press, after the caller has settled the selection. The pressed key gets the
// focus and becomes the anchor that _drag_step measures from; nothing moves yet.
void _drag_begin(const Dope_Frame& f, const Clip* clip, Effect* e, int64_t channel, int64_t key, UI_ID id,
                 int64_t run_first, int64_t run_last) {
  App_State* app = f.app;
  _focus_key(app->project.timeline, clip->handle, e->handle, channel, key);
  app->editor.curve_editor.channel = {clip->handle, e->handle, channel};
  f.state->any_keyframe_selected = true;
  Keyframe_Drag& d = app->editor.curve_editor.keyframe_drag;
  d = {};
  d.active = true;
  d.id = id;
  d.press[0] = ui_mouse_logical(&app->ui, 0);
  d.press[1] = ui_mouse_logical(&app->ui, 1);
  int64_t key_t = dope_key_timeline_ns(clip, e->channels[channel].keyframes.data[key].time_ns);
  // The distance in time between pointer and key at the press. A key at 2.00 s grabbed at 2.03 s
  // keeps 30 ms, which _drag_step subtracts so the key doesn't jump to the pointer.
  d.grab_offset_ns = _time_at(f, d.press[0]) - key_t;
  // 0 is a plain move, 1 a copy still to be made, 2 a copy made. The hold counts only at the
  // moment of the press.
  d.duplicate = f.add_hold ? 1 : 0;
  // A bar passes its first and last key and a single glyph passes its own index twice; the release
  // tells the two apart by this.
  d.run_first = run_first;
  d.run_last = run_last;
}

// The drag of the selection while its press holds, and its end.
void _drag_step(const Dope_Frame& f, const Clip* clip) {
  App_State* app = f.app;
  Timeline_Document* doc = app->project.timeline;
  Keyframe_Drag& d = app->editor.curve_editor.keyframe_drag;
  // Called once for each listed clip, but only the clip of the focused key gets past this test, so
  // a drag advances once per frame even with several clips listed.
  if (!d.active || doc->focused.tag != Selected_Item_Tag::keyframe || doc->focused.keyframe.clip != clip->handle) {
    return;
  }
  UI_Context* ui = &app->ui;
  Effect* e = nullptr;
  Keyframe* k = _focused_key(doc, clip, &e);
  if (ui->active_id == d.id) {
    float mx = ui_mouse_logical(ui, 0), my = ui_mouse_logical(ui, 1);
    // Once exceeded, the threshold stays passed, so the pointer may return close to the press and
    // the keys still follow.
    if (!d.started && std::hypot(mx - d.press[0], my - d.press[1]) > DOPE_DRAG_THRESHOLD) d.started = true;
    if (!d.started || !k) return;
    f.state->any_keyframe_selected = true;
    // The step is measured from where the focused key stands now, not from the press. A key at 1.0
    // s with the pointer asking for 1.5 s moves by 0.5 s, and the next frame with an unmoved
    // pointer yields 0 and changes nothing.
    int64_t t = _time_at(f, mx) - d.grab_offset_ns;
    // Keys of audio clips are not held to frames. The snapping is done in timeline time, before
    // the conversion to source time.
    if (clip->type != Clip_Type::audio) t = dope_frame_grid(t, f.fps);
    int64_t delta = dope_key_source_ns(clip, t) - k->time_ns;
    if (delta != 0 && keyframe_selection_move(doc, delta, d.duplicate == 1)) {
      d.moved = true;
      // From here on the selection is moved without copying; staying at 1 would ask for another
      // copy on every step.
      if (d.duplicate == 1) d.duplicate = 2;
    }
    return;
  }
  // A press released without any move is a click: it narrows the selection to the pressed bar's
  // run, or to the keys at the pressed key's time. This is why the press itself can leave a larger
  // selection alone.
  if (!d.moved) {
    if (k) {
      const Keyframe_ID id = doc->focused.keyframe;
      if (d.run_first < d.run_last) {
        keyframe_run_select(doc, id.clip, id.effect, id.channel_idx, d.run_first, d.run_last);
      } else {
        keyframes_select_at_time(doc, id.clip, id.effect, id.channel_idx, k->time_ns, false);
      }
    }
  } else {
    // One checkpoint at the release covers all the steps of the drag.
    action_checkpoint(app, true, d.duplicate == 2 ? "Keyframe(s) duplicated" : TR_NOOP("Keyframe(s) moved"));
  }
  d = {};
}

// A removal asked for while a row is being drawn. It waits for the end of the clip's rows because
// removing at once would shift the keys under the running loop. The key is named by time, not
// index, since the sibling channels have arrays of their own; a null effect means there is nothing
// to remove.
struct Pending_Delete {
  Effect* effect;
  int64_t channel;
  int64_t time;
};

// The keys of one row: runs as bars, the rest as glyphs, and their presses.
void _row_keys(const Dope_Frame& f, Clip* clip, Effect* e, int64_t position, int64_t channel, float y,
               Pending_Delete* pending) {
  App_State* app = f.app;
  UI_Context* ui = &app->ui;
  Timeline_Document* doc = app->project.timeline;
  const UI_Widget_Theme& th = *app->ui_style;
  Keyframe_Array& a = e->channels[channel].keyframes;
  if (a.count <= 0) return;
  // Done before drawing, so the glyphs and bars below already show this frame's box selection.
  if (f.boxing) _row_box(f, clip, e, channel, y);
  bool toggle = _toggle_channel(e, channel);
  std::vector<double> xs((size_t)a.count);
  // Positions are worked out once for the whole row; the run search then compares neighbours,
  // which relies on the keys standing in time order.
  for (int64_t i = 0; i < a.count; i++) xs[(size_t)i] = _x_of(f, dope_key_timeline_ns(clip, a.data[i].time_ns));
  int64_t i = 0;
  while (i < a.count) {
    // A run grows as long as each key is closer to the one before it than DOPE_RUN_GAP, so its
    // total width has no limit. Keys at 10, 12, 14 and 60, with a gap between 2 and 46, give a bar
    // of three and one glyph.
    int64_t last = i;
    while (last + 1 < a.count && xs[(size_t)last + 1] - xs[(size_t)last] < DOPE_RUN_GAP) last++;
    if (last > i) {
      bool any = false, all = true;
      for (int64_t j = i; j <= last; j++) {
        any |= a.data[j].selected;
        all &= a.data[j].selected;
      }
      float x0 = (float)xs[(size_t)i] - 4, x1 = (float)xs[(size_t)last] + 4;
      // A run outside the lanes builds no block, with 8 points to spare on either side, but the
      // index still moves past it.
      if (x1 >= -8 && x0 <= f.lanes_width + 8) {
        UI_ID id = dope_bar_id(f.panel, clip->handle, position, channel, i);
        _draw_band(f, id, any, all, x0, x1, y);
        // In delete mode a bar ignores the press: removal works on single glyphs only.
        if (ui_pressed(ui, id) && !f.delete_mode) {
          // If the run already holds a selected key, the first such key is grabbed and the
          // selection is kept, so a larger group can be dragged by any of its bars. Otherwise the
          // whole run becomes the selection.
          int64_t grabbed = -1;
          for (int64_t j = i; j <= last && grabbed < 0; j++) {
            if (a.data[j].selected) grabbed = j;
          }
          if (grabbed < 0) {
            keyframe_run_select(doc, clip->handle, e->handle, channel, i, last);
            grabbed = i;
          }
          _drag_begin(f, clip, e, channel, grabbed, id, i, last);
        }
        // The menu acts on the keyframe that has the focus; the right press on a bar changes
        // neither focus nor selection, and without a focused keyframe no menu opens.
        if (ui_pressed_right(ui, id)) {
          app->editor.focused_panel = (Panel_Handle)f.panel;
          if (doc->focused.tag == Selected_Item_Tag::keyframe) {
            Context_Menu_Data data = {};
            data.tag = Context_Menu_Data_Tag::keyframe;
            data.keyframe = doc->focused.keyframe;
            context_menu_open(app, Context_Menu_Kind::keyframe, data);
          }
        }
      }
      i = last + 1;
      continue;
    }
    double x = xs[(size_t)i];
    if (x >= -8 && x <= f.lanes_width + 8) {
      UI_ID id = dope_glyph_id(f.panel, clip->handle, position, channel, i);
      bool hovered = ui_hovered(ui, id);
      // Red under the pointer shows which key a press would remove while the delete hold is down.
      UI_Color hover = f.delete_mode && hovered ? th.palette.color_meter_red : th.text_dimmed[1];
      _draw_keyframe(f, a.data[i].selected, _glyph(a.data[i].preset, toggle), hover, id, (float)x - f.R / 2, y);
      if (ui_pressed(ui, id)) {
        if (f.delete_mode) {
          *pending = {e, channel, a.data[i].time_ns};
        } else {
          // A key that is already selected leaves the selection alone, so the group moves
          // together; an unselected one is selected afresh with the keys at its time.
          if (!a.data[i].selected) keyframes_select_at_time(doc, clip->handle, e->handle, channel, a.data[i].time_ns, false);
          _drag_begin(f, clip, e, channel, i, id, i, i);
        }
        // after the press's focus, so the step holds it
        if (app->widgets.input.double_click) {
          keyframe_handles_from_double_click(&e->channels[channel], i);
          action_checkpoint(app, true, "Keyframe preset changed");
        }
      }
      if (ui_pressed_right(ui, id)) {
        // Selection and focus are set before the menu opens, because the menu's data is copied
        // from the focus.
        if (!a.data[i].selected) keyframes_select_at_time(doc, clip->handle, e->handle, channel, a.data[i].time_ns, false);
        _focus_key(doc, clip->handle, e->handle, channel, i);
        app->editor.focused_panel = (Panel_Handle)f.panel;
        Context_Menu_Data data = {};
        data.tag = Context_Menu_Data_Tag::keyframe;
        data.keyframe = doc->focused.keyframe;
        context_menu_open(app, Context_Menu_Kind::keyframe, data);
      }
    }
    i++;
  }
}

// A click on a key with the ignore-links hold removes it (every component
// of a coupled or colour field).
void _delete_pending(App_State* app, const Pending_Delete& p) {
  if (!p.effect) return;
  Timeline_Document* doc = app->project.timeline;
  int64_t first = 0, count = 0;
  _siblings(p.effect, p.channel, &first, &count);
  // Collects the result over all components, so a coupled field gives a single checkpoint, and
  // none is made if no key stood at that time.
  bool removed = false;
  for (int64_t c = first; c < first + count; c++) {
    removed |= keyframe_channel_remove_at(doc, &p.effect->channels[c], p.time);
  }
  if (removed) action_checkpoint(app, true, "Removed keyframe from effect channel");
}

// The add hold over a lane: the preview of a new key at the frame under the
// pointer, and on a press the key itself.
void _add_key(const Dope_Frame& f, Clip* clip, float band_top) {
  // Runs once per listed clip with the top of that clip's band. The hit test finds a row only for
  // the clip under the pointer, so the other calls end early.
  App_State* app = f.app;
  UI_Context* ui = &app->ui;
  Timeline_Document* doc = app->project.timeline;
  // over the lanes themselves (not a key or bar), the button not held before
  UI_ID lanes = dope_lanes_id(f.panel);
  if (!f.add_hold || ui->active_id_previous != 0 || !(ui_hovered(ui, lanes) || ui_pressed(ui, lanes))) return;
  float my = ui_mouse_logical(ui, 1) - f.lanes_top;
  // The rows are searched from below the band, which is one row high.
  Dope_Row_Hit hit = effects_row_at(doc, clip, my, f.R, band_top + f.R);
  if (hit.channel < 0) return;
  Effect* e = effect_get(doc, hit.effect);
  if (!e) return;
  int64_t t = _time_at(f, ui_mouse_logical(ui, 0) - 4);
  if (clip->type != Clip_Type::audio) t = dope_frame_grid(t, f.fps);
  int64_t k = dope_key_source_ns(clip, t);
  Keyframe_Channel* ch = &e->channels[hit.channel];
  // A key already at exactly this source time ends the attempt: no preview is shown and no second
  // key is put there.
  for (int64_t i = 0; i < ch->keyframes.count; i++) {
    if (ch->keyframes.data[i].time_ns == k) return;
  }
  bool toggle = _toggle_channel(e, hit.channel);
  // The last argument is hold for a toggle and linear for other fields.
  Keyframe_Preset preset =
      keyframe_starting_preset(ch, k, toggle ? Keyframe_Preset::hold : Keyframe_Preset::linear);
  // Drawn at the snapped time rather than at the pointer, and without an ID so that the press
  // tested next belongs to the lanes.
  _draw_keyframe(f, false, _glyph(preset, toggle), 0, 0, (float)_x_of(f, t) - f.R / 2, hit.top);
  if (!ui_pressed(ui, lanes)) return;
  float values[4] = {};
  // The field is sampled before the loop adds any key, so each component gets the value it had at
  // this time. The mask with 3 further down keeps the component index inside the four values.
  effect_field_value_at(e, ch->field_idx, k, values);
  int64_t first = 0, count = 0;
  _siblings(e, hit.channel, &first, &count);
  // Only the new keys are to be selected, so the old selection goes first.
  keyframes_deselect_all(doc);
  int64_t focus = -1;
  for (int64_t c = first; c < first + count; c++) {
    Keyframe_Channel* target = &e->channels[c];
    int64_t index = keyframe_channel_add(doc, target, k, preset, values[target->component & 3]);
    if (index < 0) continue;
    target->keyframes.data[index].selected = true;
    // The focus goes to the key in the channel that was hit, not to those of its siblings. Its
    // index stays right because later rounds add to other arrays.
    if (c == hit.channel) focus = index;
  }
  if (focus >= 0) _focus_key(doc, clip->handle, e->handle, hit.channel, focus);
  app->editor.curve_editor.channel = {clip->handle, e->handle, hit.channel};
  f.state->any_keyframe_selected = true;
  action_checkpoint(app, true, "Added keyframe to effect channel");
}

// True while some value field is focused, dragged or still has its release to record. The section
// then builds the controls of all rows, including those far out of view.
bool _fields_engaged(const std::unordered_map<UI_ID, UI_Text_Edit_Context>& fields) {
  for (const auto& [id, c] : fields) {
    if (c.was_focused || c.dragging || c.drag_adjusting || c.drag_active || c.drag_release_checkpoint) return true;
  }
  return false;
}

// The clip's label in the sidebar header.
void _clip_label(App_State* app, const Clip* clip) {
  // Without a registry the label is made without a media file.
  const Media_File* media = app->asset_registry ? asset_get_media(app->asset_registry, clip->src) : nullptr;
  std::string_view label = timeline_clip_label_text(app->project.timeline, clip, media);
  const UI_Widget_Theme& th = *app->ui_style;
  ui_text(&app->ui, th.font_size_default, th.palette.color_text_0, label.data(), (int64_t)label.size());
}

}  // namespace

// A colour or coupled field gets a single row, shown at component 0 and standing for all its
// components; independent components get a row each. Only the component tested here has to be
// enabled.
bool dope_channel_shown(const Keyframe_Channel& ch) {
  return ch.enabled && ((!ch.is_color && !ch.coupled) || ch.component == 0);
}

// Zero for an effect kind without a schema, which the callers take as a sign to leave the whole
// effect out, title included.
int64_t dope_effect_row_count(const Effect* e) {
  if (!effect_schema(e->params.kind)) return 0;
  int64_t n = 0, channels = std::min<int64_t>(effect_type_channel_count(e), EFFECT_CHANNEL_COUNT);
  for (int64_t c = 0; c < channels; c++) n += dope_channel_shown(e->channels[c]);
  return n;
}

// Each effect with rows takes one title row, its channel rows and 11 points of spacing, 6 of them
// above the title: with R 20 and 3 rows that is 20 * 4 + 11 = 91. The drawing loops and
// effects_row_at repeat this sum and have to agree with it.
float effects_clip_rows_height(const Timeline_Document* doc, const Clip* clip, float R) {
  float h = 0;
  for (int64_t i = 0; i < std::min<int64_t>(clip->effect_count, CLIP_MAX_EFFECTS); i++) {
    const Effect* e = effect_get(doc, clip->effects[i]);
    int64_t rows = e ? dope_effect_row_count(e) : 0;
    if (rows > 0) h += R * (float)(rows + 1) + 11;
  }
  return h;
}

// Walks the rows as they are drawn. y and first_effect_y have to share one origin, the top of the
// sidebar or lanes. With R 20 and a first effect at 100, the first row spans 126 up to but not
// including 146. Titles, gaps and places outside the clip give channel -1.
Dope_Row_Hit effects_row_at(const Timeline_Document* doc, const Clip* clip, float y, float R, float first_effect_y) {
  float top = first_effect_y;
  for (int64_t i = 0; i < std::min<int64_t>(clip->effect_count, CLIP_MAX_EFFECTS); i++) {
    const Effect* e = effect_get(doc, clip->effects[i]);
    int64_t rows = e ? dope_effect_row_count(e) : 0;
    if (rows <= 0) continue;
    float row_top = top + 6 + R;
    int64_t channels = std::min<int64_t>(effect_type_channel_count(e), EFFECT_CHANNEL_COUNT);
    for (int64_t c = 0; c < channels; c++) {
      if (!dope_channel_shown(e->channels[c])) continue;
      // The position returned counts all entries of the clip's effect list, also those without
      // rows, as the block IDs do.
      if (y >= row_top && y < row_top + R) return {e->handle, i, c, row_top};
      row_top += R;
    }
    top += R * (float)(rows + 1) + 11;
  }
  return {0, -1, -1, 0};
}

// Keys are stored in the clip's source time. This and dope_key_source_ns are the two directions
// used for drawing keys and for placing them.
int64_t dope_key_timeline_ns(const Clip* clip, int64_t key_ns) { return keyframe_timeline_position(clip, key_ns); }

int64_t dope_key_source_ns(const Clip* clip, int64_t t) { return clip_source_time_at(clip, t); }

// A rate below 1 gives no grid, so the time passes through unchanged.
int64_t dope_frame_grid(int64_t t, int64_t fps) { return fps < 1 ? t : time_round_to_frame(t, fps); }

void keyframe_run_select(Timeline_Document* doc, Clip_Handle clip, Effect_Handle effect, int64_t channel,
                         int64_t first, int64_t last) {
  Effect* e = effect_get(doc, effect);
  if (!e || channel < 0 || channel >= EFFECT_CHANNEL_COUNT) return;
  // Clears first and then adds key by key, with the last argument true so that each call keeps
  // what the earlier ones selected.
  keyframes_deselect_all(doc);
  Keyframe_Array& a = e->channels[channel].keyframes;
  // Indices outside the array are cut to it. If nothing is left, the selection stays empty and the
  // focus is not touched.
  first = std::max<int64_t>(first, 0);
  last = std::min(last, a.count - 1);
  for (int64_t k = first; k <= last; k++) {
    keyframes_select_at_time(doc, clip, effect, channel, a.data[k].time_ns, true);
  }
  if (first <= last) _focus_key(doc, clip, effect, channel, first);
}

// Turns the key into a custom one with flat handles reaching 0.6 of the way to its neighbours.
// With the previous key 1 s before and the next 2 s after, the handles are about -0.6 s and 1.2 s
// long. Handles that are already set are kept.
void keyframe_handles_from_double_click(Keyframe_Channel* channel, int64_t index) {
  Keyframe_Array& a = channel->keyframes;
  if (index < 0 || index >= a.count) return;
  Keyframe& k = a.data[index];
  int64_t before = index > 0 ? k.time_ns - a.data[index - 1].time_ns : 0;
  int64_t after = index + 1 < a.count ? a.data[index + 1].time_ns - k.time_ns : 0;
  // A side without a neighbour borrows the gap of the other side, and a lone key uses 1 s for
  // both.
  int64_t g_in = before != 0 ? before : (after > 0 ? after : 1000000000);
  int64_t g_out = after != 0 ? after : g_in;
  k.preset = Keyframe_Preset::custom;
  if (k.in_dt == 0 && k.in_dv == 0) {
    k.in_dt = (int64_t)(-0.6f * (float)g_in);
    k.in_dv = 0;
  }
  if (k.out_dt == 0 && k.out_dv == 0) {
    k.out_dt = (int64_t)(0.6f * (float)g_out);
    k.out_dv = 0;
  }
}

UI_ID dope_sidebar_id(UI_ID panel) { return timeline_part_id(panel, DOPE_SIDEBAR); }
UI_ID dope_lanes_id(UI_ID panel) { return timeline_part_id(panel, DOPE_LANES); }
// The ID follows the key's index, not the key itself: after a key is inserted before it, the same
// key has another ID.
UI_ID dope_glyph_id(UI_ID panel, Clip_Handle clip, int64_t position, int64_t channel, int64_t key) {
  return _dope_id(panel, DOPE_GLYPH, clip, position, channel, key);
}
UI_ID dope_bar_id(UI_ID panel, Clip_Handle clip, int64_t position, int64_t channel, int64_t first_key) {
  return _dope_id(panel, DOPE_BAR, clip, position, channel, first_key);
}
UI_ID dope_row_id(UI_ID panel, Clip_Handle clip, int64_t position, int64_t channel) {
  return _dope_id(panel, DOPE_ROW, clip, position, channel, 0);
}

// The order inside matters: layout from last frame's rectangles, the sidebar, the press that no
// key takes, the lanes, the end of a lost drag, and the curve editor last, outside the scroll
// view.
void timeline_draw_effects_section(App_State* app, Panel_State_Timeline* state, UI_ID panel, float sidebar,
                                   float height) {
  UI_Context* ui = &app->ui;
  UI_Widgets* w = &app->widgets;
  const UI_Widget_Theme& th = *app->ui_style;
  Timeline_Document* doc = app->project.timeline;
  Dope_Frame f = {};
  f.app = app;
  f.state = state;
  f.panel = panel;
  f.R = th.row_height > 0 ? th.row_height : EFFECT_ROW_HEIGHT;
  f.add_hold = action_hold_is_down(app, Action_Type::timeline_add_hold);
  f.delete_mode = action_hold_is_down(app, Action_Type::timeline_ignore_links_hold);
  f.fps = doc->sequence_timebase;
  float pos[2] = {}, size[2] = {};
  ui_block_logical_rect(ui, dope_lanes_id(panel), pos, size);
  // Falls back to the sidebar's width and to zeros while the lanes have no finite rectangle yet.
  f.lanes_left = std::isfinite(pos[0]) ? pos[0] : sidebar;
  f.lanes_top = std::isfinite(pos[1]) ? pos[1] : 0;
  f.lanes_width = std::isfinite(size[0]) ? size[0] : 0;
  const float R = f.R;
  Effects_Section_Mode mode = state->effects_mode;

  std::vector<Clip_Handle> clips = timeline_effects_clips_collect(app);
  // The keyframe view's header covers the top of the header column.
  float top = DOPE_TOP_PAD + timeline_effects_header_height(th);
  float content = 0;
  for (Clip_Handle h : clips) {
    const Clip* c = clip_get(doc, h);
    float rows = c ? effects_clip_rows_height(doc, c, R) : 0;
    if (rows <= 0) continue;
    // The gap stands only between clips that have rows; both drawing passes add it in the same
    // way.
    if (content > 0) content += DOPE_CLIP_GAP;
    content += R + rows;
  }
  // In the split mode a height of 400 with curve_split 0.25 gives the dope sheet 300 and the curve
  // editor 100.
  float dope_height = mode == Effects_Section_Mode::both ? height * (1 - state->curve_split) : height;
  float curve_height = height - dope_height;
  // At least as high as the view, so a short sheet still fills it with background and takes
  // presses below its last row.
  float column_height = std::max(content + top, dope_height);

  // The curve editor stands to the right of the sidebar in its own mode and below the dope sheet
  // in the split mode, hence the two directions.
  UI_Block* frame = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::pixels, height), 0,
                                    mode == Effects_Section_Mode::curve_editor ? UI_Layout_Direction::horizontal
                                                                              : UI_Layout_Direction::vertical,
                                    0);
  ui_parent_push(ui, frame);
  UI_Scroll_View_Args args = timeline_rows_scroll_args(w);
  if (mode == Effects_Section_Mode::curve_editor) args.size[0] = ui_size(UI_Size_Type::pixels, sidebar);
  args.size[1] = ui_size(UI_Size_Type::pixels, dope_height);
  args.offset = state->scroll_y_effects_offset;
  args.target = state->scroll_target_effects;
  ui_scrollview_begin(w, timeline_part_id(panel, DOPE_SCROLL), args);

  // Sidebar: per clip a header with its label, per effect a title and one
  // value row per shown channel.
  UI_Block* side = ui_widget_block(ui, dope_sidebar_id(panel), ui_size(UI_Size_Type::pixels, sidebar),
                                   ui_size(UI_Size_Type::pixels, column_height), ui_block_hittest,
                                   UI_Layout_Direction::vertical, th.palette.color_background_0);
  ui_parent_push(ui, side);
  // One geometry for every row: the widest label of the shown rows, and
  // value boxes for the most components one row shows.
  float widest = 0;
  int64_t most = 1;
  for (Clip_Handle h : clips) {
    const Clip* c = clip_get(doc, h);
    for (int64_t i = 0; c && i < std::min<int64_t>(c->effect_count, CLIP_MAX_EFFECTS); i++) {
      const Effect* e = effect_get(doc, c->effects[i]);
      if (!e || dope_effect_row_count(e) <= 0) continue;
      int64_t channels = std::min<int64_t>(effect_type_channel_count(e), EFFECT_CHANNEL_COUNT);
      for (int64_t ch = 0; ch < channels; ch++) {
        const Keyframe_Channel& kc = e->channels[ch];
        if (!dope_channel_shown(kc)) continue;
        bool whole = kc.is_color || kc.coupled;
        widest = std::max(widest, effect_field_label_width(app, e, kc.field_idx, whole, nullptr));
        // Only whole number fields raise the count, since they put several value boxes in one row;
        // a colour row doesn't.
        const Effect_Field* fd = _field(e, kc.field_idx);
        if (whole && fd && fd->kind == Effect_Field_Kind::number) most = std::max(most, fd->components);
      }
    }
  }
  float N = (float)most;
  // The lengths that depend on N grow with the widest row but have a floor. With R 20, one
  // component gives 50 and 72, three give 108 and 132.
  Effect_Row_Layout layout =
      effect_row_layout(false, &state->store->keyframe_view_value_width, sidebar - 63 - 8 * th.hairline, widest + 4,
                        11 * R, std::max(2.5f, 1.8f * N) * R, std::max(3.6f, 2.2f * N) * R, R,
                        (float)app->editor.frame_dt);
  // Rows a view's height or more outside it build neither controls nor
  // keys: a keyed sheet can hold hundreds of thousands of keys. Controls
  // stay while the sheet is in use (a press, Tab navigation, a field being
  // edited or dragged), so no edit loses its field.
  float view_top = state->scroll_y_effects_offset[1];
  // With a view 300 high scrolled to 600 and R 20, rows starting from 280 to 1200 are kept: the
  // view itself and one view height on either side.
  auto row_near_view = [&](float row_y) {
    return row_y + R >= view_top - dope_height && row_y <= view_top + 2 * dope_height;
  };
  bool cull_controls = ui->active_id == 0 && ui->active_id_previous == 0 &&
                       !state->store->tab_navigation.is_in_tab_navigation_mode &&
                       !_fields_engaged(state->store->field_contexts);
  float y = top;
  Panel_State_Timeline* s = state;
  bool left_pressed = ui->mouse_buttons.left_pressed;
  for (Clip_Handle h : clips) {
    Clip* c = clip_get(doc, h);
    float rows = c ? effects_clip_rows_height(doc, c, R) : 0;
    if (rows <= 0) continue;
    if (y > top) {
      timeline_place(ui, 0, 0, y + 6, sidebar, 1, th.background_tints[3]);
      y += DOPE_CLIP_GAP;
    }
    // The band is highlighted both when the clip itself has the focus and when one of its keys has
    // it.
    bool focused = (doc->focused.tag == Selected_Item_Tag::clip && doc->focused.clip == h) ||
                   (doc->focused.tag == Selected_Item_Tag::keyframe && doc->focused.keyframe.clip == h);
    UI_Block* head = timeline_place(ui, _dope_id(panel, DOPE_BAND, h, 0, 0, 0), 0, y, sidebar, R,
                                    focused ? color_mul_rgba8(th.background_tints[2], th.palette.color_frame_highlight)
                                            : th.background_tints[2],
                                    ui_block_hittest);
    head->layout.margin[0] = 6;
    head->layout.align[1] = UI_Align::center;
    ui_parent_push(ui, head);
    _clip_label(app, c);
    ui_parent_pop(ui);
    float sidebar_y = ui_mouse_logical(ui, 1);
    float side_pos[2] = {}, side_size[2] = {};
    ui_block_logical_rect(ui, dope_sidebar_id(panel), side_pos, side_size);
    bool over = ui_mouse_over(ui, dope_sidebar_id(panel)) || ui_mouse_over(ui, dope_lanes_id(panel));
    // Made relative to the sidebar's top, which moves with the scrolling, so the value can be
    // compared with y and handed to effects_row_at. It serves the lanes too, as both columns start
    // at the same height.
    float local_y = sidebar_y - (std::isfinite(side_pos[1]) ? side_pos[1] : 0);
    if (over && local_y >= y && local_y < y + R + rows) {
      s->effects_hover_clip = h;
      // A press anywhere on a channel's row, in the sidebar or the lanes, makes it the curve
      // editor's channel.
      if (left_pressed) {
        Dope_Row_Hit hit = effects_row_at(doc, c, local_y, R, y + R);
        if (hit.channel >= 0) app->editor.curve_editor.channel = {h, hit.effect, hit.channel};
      }
    }
    float ey = y + R;
    for (int64_t i = 0; i < std::min<int64_t>(c->effect_count, CLIP_MAX_EFFECTS); i++) {
      Effect* e = effect_get(doc, c->effects[i]);
      int64_t nrows = e ? dope_effect_row_count(e) : 0;
      if (nrows <= 0) continue;
      const Effect_Schema* schema = effect_schema(e->params.kind);
      UI_Block* block = timeline_place(ui, 0, 7, ey + 6, sidebar - 7, R * (float)(nrows + 1), th.background_tints[0]);
      block->style.corner_roundness[0] = block->style.corner_roundness[3] = 6;
      UI_Block* title = timeline_place(ui, 0, 17, ey + 6, sidebar - 17, R, 0);
      title->layout.align[1] = UI_Align::center;
      ui_parent_push(ui, title);
      const char* name = schema ? tr(schema->name) : tr("Unknown");
      ui_text(ui, th.font_size_default, th.palette.color_text_0, name, (int64_t)std::strlen(name));
      ui_parent_pop(ui);
      float ry = ey + 6 + R;
      int64_t channels = std::min<int64_t>(effect_type_channel_count(e), EFFECT_CHANNEL_COUNT);
      for (int64_t ch = 0; ch < channels; ch++) {
        const Keyframe_Channel& kc = e->channels[ch];
        if (!dope_channel_shown(kc)) continue;
        if (cull_controls && !row_near_view(ry)) {
          // A skipped row still takes its height, so the rows after it keep their places.
          ry += R;
          continue;
        }
        const Keyframe_Channel_ID& current = app->editor.curve_editor.channel;
        bool lit = current.clip == h && current.effect == e->handle && current.channel_idx == ch;
        UI_ID row_id = dope_row_id(panel, h, i, ch);
        UI_Block* row = timeline_place(ui, row_id, 7, ry, sidebar - 7, R, lit ? tl_alpha(th.palette.color_frame_highlight, 0.065f) : 0,
                                       ui_block_hittest);
        row->layout.margin[0] = 10;
        ui_parent_push(ui, row);
        Effect_Channel_Args a = {};
        a.panel = panel;
        a.clip = c;
        a.effect = e;
        a.effect_position = i;
        a.field_index = kc.field_idx;
        a.contexts = &state->store->field_contexts;
        a.tab = &state->store->tab_navigation;
        a.layout = 1;
        // -1 asks for the controls of the whole field, because this one row stands for all its
        // components.
        a.component = (kc.is_color || kc.coupled) ? -1 : kc.component;
        a.row = &layout;
        effect_channel_controls(app, a);
        ui_parent_pop(ui);
        if (ui_pressed_right(ui, row_id)) {
          app->editor.curve_editor.channel = {h, e->handle, ch};
          app->editor.focused_panel = (Panel_Handle)panel;
          Context_Menu_Data data = {};
          data.tag = Context_Menu_Data_Tag::keyframe_channel;
          data.keyframe_channel = {h, e->handle, ch};
          context_menu_open(app, Context_Menu_Kind::keyframe_channel, data);
        }
        ry += R;
      }
      ey += R * (float)(nrows + 1) + 11;
    }
    y += R + rows;
  }
  ui_parent_pop(ui);
  // A press on the section that no key takes focuses the clip band under
  // it, or, outside every band, keeps a focus on a selected key.
  bool over_section = ui_mouse_over(ui, dope_sidebar_id(panel)) || ui_mouse_over(ui, dope_lanes_id(panel));
  // The lanes are built after this, so when a key is pressed in the same frame, _drag_begin runs
  // later and its focus replaces the clip's.
  if (!app->editor.context_menu_open && over_section && left_pressed && !state->any_keyframe_selected) {
    if (state->effects_hover_clip == 0) {
      keyframe_focus_ensure(doc);
    } else {
      doc->focused = {};
      doc->focused.tag = Selected_Item_Tag::clip;
      doc->focused.clip = state->effects_hover_clip;
      // A channel of another clip is dropped, so the curve editor doesn't go on showing a clip
      // that lost the focus.
      if (app->editor.curve_editor.channel.clip != state->effects_hover_clip) app->editor.curve_editor.channel = {};
    }
  }

  if (mode != Effects_Section_Mode::curve_editor) {
    // Lanes: the keys of every row on the time axis of the tracks above.
    UI_Block* lanes = ui_widget_block(ui, dope_lanes_id(panel), ui_size(UI_Size_Type::fill, 1),
                                      ui_size(UI_Size_Type::pixels, column_height),
                                      ui_block_hittest | ui_block_clip_children, UI_Layout_Direction::horizontal,
                                      tl_alpha(th.palette.color_background_0, 0.5f));
    ui_parent_push(ui, lanes);
    f.boxing = box_keyframes_dragging(app, panel, false);
    if (f.boxing) {
      // the selection is made again every frame: the press's (with the add
      // hold) and the keys inside the box
      box_keyframes_restart(app);
      state->any_keyframe_selected = true;
      const Box_Selection& b = app->editor.timeline_gestures.box;
      float px = ui_mouse_logical(ui, 0) - f.lanes_left, py = ui_mouse_logical(ui, 1) - f.lanes_top;
      // The box's start is kept as a time and mapped anew each frame, so that edge stays with the
      // content when the view scrolls or zooms sideways.
      float sx = (float)_x_of(f, b.start_ns), sy = b.start_mouse[1] - f.lanes_top;
      // Sorting the corners allows the box to be drawn in any direction.
      f.box[0] = std::min(sx, px);
      f.box[1] = std::min(sy, py);
      f.box[2] = std::max(sx, px);
      f.box[3] = std::max(sy, py);
    }
    // A box or a key drag reaches every row.
    bool cull_keys = !f.boxing && !app->editor.curve_editor.keyframe_drag.active;
    float ly = top;
    for (Clip_Handle h : clips) {
      Clip* c = clip_get(doc, h);
      if (!c) continue;
      float rows = effects_clip_rows_height(doc, c, R);
      // Limits the drawn extent of long clips at high zoom: with lanes 800 wide, a clip from -5000
      // to 9000 is drawn from -800 to 1600, still well past both edges.
      double x0 = std::max(_x_of(f, c->timeline_start), -(double)f.lanes_width);
      double x1 = std::min(_x_of(f, clip_end(c)), 2.0 * f.lanes_width);
      // The clip's start and end lines run the full height of the column and are drawn also for
      // clips that have no rows.
      timeline_place(ui, 0, (float)x0 - 1, 0, 1, column_height, tl_alpha(th.text_dimmed[0], 0.1f));
      timeline_place(ui, 0, (float)x1 - 1, 0, 1, column_height, tl_alpha(th.text_dimmed[0], 0.1f));
      if (rows <= 0) continue;
      if (ly > top) ly += DOPE_CLIP_GAP;
      timeline_place(ui, 0, 0, ly, f.lanes_width, R, th.background_tints[2]);
      timeline_place(ui, 0, (float)x0, ly, (float)(x1 - x0), R + rows, tl_alpha(th.background_tints[1], 0.4f));
      // Comes before the rows, so the keys are drawn where this frame's step put them and a
      // release is settled before new presses are read.
      _drag_step(f, c);
      Pending_Delete pending = {};
      float ey = ly + R;
      for (int64_t i = 0; i < std::min<int64_t>(c->effect_count, CLIP_MAX_EFFECTS); i++) {
        Effect* e = effect_get(doc, c->effects[i]);
        int64_t nrows = e ? dope_effect_row_count(e) : 0;
        if (nrows <= 0) continue;
        float ry = ey + 6 + R;
        int64_t channels = std::min<int64_t>(effect_type_channel_count(e), EFFECT_CHANNEL_COUNT);
        for (int64_t ch = 0; ch < channels; ch++) {
          if (!dope_channel_shown(e->channels[ch])) continue;
          if (!cull_keys || row_near_view(ry)) {
            timeline_place(ui, 0, 0, ry, f.lanes_width, 1, th.background_tints[2]);
            _row_keys(f, c, e, i, ch, ry, &pending);
          }
          ry += R;
        }
        ey += R * (float)(nrows + 1) + 11;
      }
      // Only now are the loops over the clip's keys over, so keys can be removed and added without
      // disturbing them.
      _delete_pending(app, pending);
      _add_key(f, c, ly);
      ly += R + rows;
    }
    ui_parent_pop(ui);
  }
  // A drag whose key went away with its clip's listing ends with the button.
  Keyframe_Drag& drag = app->editor.curve_editor.keyframe_drag;
  // Has to stay after the lanes: _drag_step handles an ordinary release there, and clearing the
  // drag earlier would lose the click's selection or the move's checkpoint.
  if (drag.active && ui->active_id != drag.id) drag = {};
  ui_scrollview_end(w);
  if (mode != Effects_Section_Mode::dope_sheet) timeline_draw_curve_editor(app, state, panel, mode == Effects_Section_Mode::both ? curve_height : height);
  ui_parent_pop(ui);
}

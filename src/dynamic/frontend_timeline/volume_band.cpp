#include "src/dynamic/frontend_timeline/volume_band.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/ui/icon.h"
#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/action/action.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/frontend/context_menus.h"
#include "src/dynamic/frontend/menu_items.h"
#include "src/dynamic/frontend_timeline/clip_draw.h"
#include "src/dynamic/frontend_timeline/curve_draw.h"
#include "src/dynamic/frontend_timeline/dope_sheet.h"
#include "src/dynamic/frontend_timeline/place.h"
#include "src/dynamic/frontend_timeline/selection.h"
#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

namespace {

constexpr uint32_t BAND_BLOCK = 0x5f1d0f01u;
constexpr uint32_t BAND_KEY = 0x5f1d0f02u;
constexpr uint32_t BAND_LINE = 0x5f1d0f03u;
constexpr uint32_t BAND_GHOST = 0x5f1d0f04u;
constexpr float BAND_KEY_HIT = 40;
constexpr float BAND_GHOST_SIZE = 56.57f;  // the key's block turned by 45°: 40 √2
constexpr float BAND_ICON_SIZE = 11.04f;   // an icon glyph at scale 1
constexpr float BAND_LINE_NEAR = 6;     // points from the line that grab it
constexpr float BAND_KEY_CLEAR = 12;    // points around a key where the line is not grabbed
constexpr float BAND_DRAG_THRESHOLD = 10;

// What one frame of a clip's band knows.
struct Band {
  App_State* app;
  Panel_State_Timeline* panel;
  Clip* clip;
  Effect* effect;
  const Effect_Field* field;
  Keyframe_Channel* channel;
  float minimum, range, static_value;
  float H, top;  // band height, and its top in the clip block
  double clip_x;
  float window_x, window_y;  // the band's top left in the window, last frame
  int64_t source_in, source_end;  // the clip's span of source time
  float visible;
  UI_ID panel_id;
};

// A damaged value (not a number) draws at the bottom of the band.
float _y_of(const Band& b, float v) { return std::isfinite(v) ? b.H * (1 - (v - b.minimum) / b.range) : b.H; }

double _x_of_time(const Band& b, int64_t t) {
  return b.clip_x + b.panel->zoom * (double)(t - b.clip->timeline_start) / 1e9;
}

int64_t _time_of_x(const Band& b, double x) {
  double zoom = b.panel->zoom > 0 ? b.panel->zoom : 1;
  return b.clip->timeline_start + (int64_t)((x - b.clip_x) / zoom * 1e9);
}

// Keys count as the curve only while keyframing is on, as the line draws.
bool _keyed(const Band& b) { return b.channel->enabled && b.channel->keyframes.count > 0; }

// The curve's value at a timeline time: its keys, or the static value.
float _value_at(const Band& b, int64_t t) {
  float v = b.static_value;
  if (_keyed(b)) keyframe_track_evaluate_smoothed(b.channel, clip_source_time_at(b.clip, t), &v);
  return v;
}

// The pointer in the band's coordinates (the band block of last frame).
bool _pointer(const Band& b, float out[2]) {
  if (!std::isfinite(b.window_x) || !std::isfinite(b.window_y)) return false;
  out[0] = ui_mouse_logical(&b.app->ui, 0) - b.window_x;
  out[1] = ui_mouse_logical(&b.app->ui, 1) - b.window_y;
  return true;
}

Effect* _band_effect(Timeline_Document* doc, Clip* clip) {
  for (int64_t i = 0; i < std::min<int64_t>(clip->effect_count, CLIP_MAX_EFFECTS); i++) {
    Effect* e = effect_get(doc, clip->effects[i]);
    if (e && e->params.kind == effect_intrinsic_audio) return e;
  }
  return nullptr;
}

// Where key i shows, and how much of it (0 when it is outside the clip's
// source span or crowded out by a neighbour).
float _key_place(const Band& b, int64_t i, float* x, float* y) {
  const Keyframe_Array& a = b.channel->keyframes;
  const Keyframe& k = a.data[i];
  if (k.time_ns < b.source_in || k.time_ns >= b.source_end) return 0;
  *x = (float)_x_of_time(b, dope_key_timeline_ns(b.clip, k.time_ns));
  *y = _y_of(b, k.value);
  if (k.selected) return 1;
  float dl = i > 0 ? std::fabs(*x - (float)_x_of_time(b, dope_key_timeline_ns(b.clip, a.data[i - 1].time_ns))) : 1e9f;
  float dr = i + 1 < a.count ? std::fabs((float)_x_of_time(b, dope_key_timeline_ns(b.clip, a.data[i + 1].time_ns)) - *x)
                             : 1e9f;
  return volume_band_key_visibility(std::min(dl, dr));
}

// The gaps the line leaves around the fully shown linear and hold keys, in
// the curve's window coordinates; none when the frame's storage is full.
int64_t _exclusions(const Band& b, Curve_Exclusion** out) {
  *out = nullptr;
  const Keyframe_Array& a = b.channel->keyframes;
  int64_t n = 0;
  for (int64_t i = 0; i < a.count; i++) {
    float x, y;
    Keyframe_Preset p = a.data[i].preset;
    n += (p == Keyframe_Preset::linear || p == Keyframe_Preset::hold) && _key_place(b, i, &x, &y) >= 1;
  }
  if (n == 0) return 0;
  Curve_Exclusion* e = arena_push_array<Curve_Exclusion>(&b.app->frame_arena, (size_t)n);
  if (!e) return 0;
  int64_t j = 0;
  for (int64_t i = 0; i < a.count && j < n; i++) {
    float x, y;
    Keyframe_Preset p = a.data[i].preset;
    if ((p != Keyframe_Preset::linear && p != Keyframe_Preset::hold) || _key_place(b, i, &x, &y) < 1) continue;
    bool hold = p == Keyframe_Preset::hold;
    e[j++] = {{x + b.window_x + 0.5f, y + 0.5f}, hold ? 3.06f : 3.6f, !hold};
  }
  *out = e;
  return j;
}

// The line through the shared curve drawing, over the clip's source span,
// in the band's height and value range.
void _draw_line(const Band& b, UI_Color color, float thickness, const Curve_Exclusion* exclusions, int64_t count) {
  if (!std::isfinite(b.window_x)) return;  // the band is not laid out yet
  UI_Context* ui = &b.app->ui;
  // d puts timeline time 0 where the clip's own placement (with a ripple
  // preview's shift) would have it
  double d = b.window_x + b.clip_x - b.panel->zoom * (double)b.clip->timeline_start / 1e9 + b.panel->scroll_x;
  Curve_View v = curve_view_make(ui, b.panel->zoom, b.panel->scroll_x, d, b.minimum, b.range, b.H);
  timeline_draw_channel_curve(ui, v, b.clip, b.channel, b.source_in, b.source_end, color, exclusions, count,
                              b.static_value, thickness, false);
}

// How a key's glyph is drawn: the outline pass lays a halo under the
// line's main pass, the main pass the ring and the fill (or the eased
// preset's icon) over it; the ghost of a key the add hold would add is a
// plain fill.
enum class Glyph_Pass : uint8_t { outline, main, ghost };
struct Glyph_Paint {
  Glyph_Pass pass;
  bool selected;
  UI_Color ring, fill;  // the outline pass uses `ring` only, the ghost `fill`
};

// A key's glyph in the block that holds it (centred on the key).
void _key_glyph(const Band& b, UI_Block* holder, Keyframe_Preset preset, const Glyph_Paint& p) {
  UI_Context* ui = &b.app->ui;
  UI_Keyframe_Glyph kind = keyframe_glyph_for_preset(preset);
  ui_parent_push(ui, holder);
  if (kind == UI_Keyframe_Glyph::diamond || kind == UI_Keyframe_Glyph::box) {
    const UI_Window* w = ui_window_current(ui);
    float thickness = BAND_KEY_HIT * (w && w->dpi_scale > 0 ? w->dpi_scale : 1.0f);
    if (p.pass == Glyph_Pass::ghost) {
      keyframe_marker_shape(ui, p.fill, kind, 0.2f, 0.2f, 0);
    } else {
      keyframe_marker_shape(ui, p.ring, kind, p.pass == Glyph_Pass::outline ? 0 : 0.2f, 0.32f, thickness);
      if (p.pass == Glyph_Pass::main) keyframe_marker_shape(ui, p.fill, kind, 0.32f, 0.32f, 0);
    }
  } else {
    Keyframe_Preset_Glyph g = keyframe_preset_glyph(preset);
    bool outline = p.pass == Glyph_Pass::outline;
    uint32_t icon = outline ? g.background : (p.selected ? g.codepoint : g.unselected);
    ui_icon_glyph(ui, *b.app->ui_style, icon, outline ? p.ring : p.fill, false, g.scale * BAND_ICON_SIZE);
  }
  ui_parent_pop(ui);
}

// A block of the glyph's size centred on (x, y) of the band.
UI_Block* _glyph_block(UI_Context* ui, UI_ID id, float x, float y, float size, uint32_t flags) {
  UI_Block* block = timeline_place(ui, id, x - size / 2, y - size / 2, size, size, 0, flags);
  block->layout.align[0] = block->layout.align[1] = UI_Align::center;
  return block;
}

void _key_drag_step(const Band& b, float pointer[2]) {
  App_State* app = b.app;
  UI_Context* ui = &app->ui;
  Timeline_Document* doc = app->project.timeline;
  Volume_Band_Drag& d = app->editor.curve_editor.band;
  if (!d.key_drag || d.clip != b.clip->handle || d.effect != b.effect->handle) return;
  if (ui->active_id == d.key_id) {
    float mx = ui_mouse_logical(ui, 0), my = ui_mouse_logical(ui, 1);
    if (std::hypot(mx - d.press[0], my - d.press[1]) <= BAND_DRAG_THRESHOLD) return;
    if (clip_on_locked_track(doc, b.clip) || doc->focused.tag != Selected_Item_Tag::keyframe) return;
    Keyframe_ID& id = doc->focused.keyframe;
    if (id.clip != b.clip->handle || id.effect != b.effect->handle) return;
    Keyframe_Array& a = b.channel->keyframes;
    if (id.keyframe_idx < 0 || id.keyframe_idx >= a.count) return;
    b.panel->mouse_near_curve = true;
    int64_t t = clip_source_time_at(b.clip, _time_of_x(b, pointer[0]) - d.grab_offset_ns);
    t = std::clamp(t, b.source_in, std::max(b.source_in, b.source_end));
    float v = std::clamp(d.start_value + b.range * (d.start_y - pointer[1]) / std::max(b.H, 1.0f), b.minimum,
                         b.minimum + b.range);
    Keyframe& k = a.data[id.keyframe_idx];
    bool changed = false;
    if (k.value != v) {
      k.value = v;
      changed = true;
    }
    bool taken = false;
    for (int64_t i = 0; i < a.count; i++) taken |= i != id.keyframe_idx && !a.data[i].selected && a.data[i].time_ns == t;
    if (!taken && k.time_ns != t) {
      k.time_ns = t;
      changed = true;
    }
    if (!changed) return;
    keyframe_channel_sort(b.channel);
    keyframe_channel_update_handles(b.channel);
    for (int64_t i = 0; i < a.count; i++) {
      if (a.data[i].selected) {
        id.keyframe_idx = i;
        break;
      }
    }
    d.key_moved = true;
    return;
  }
  if (d.key_moved) action_checkpoint(app, true, "Keyframe(s) moved");
  d.key_drag = d.key_moved = false;
}

void _key_press(const Band& b, int64_t index, UI_ID id, float pointer[2]) {
  App_State* app = b.app;
  Timeline_Document* doc = app->project.timeline;
  clip_click_select(app, b.clip);
  int64_t t = b.channel->keyframes.data[index].time_ns;
  keyframes_select_at_time(doc, b.clip->handle, b.effect->handle, b.field->channel, t, false);
  // the coupled flag may be off: every component of the field is selected
  for (int64_t c = b.field->channel; c < b.field->channel + b.field->components; c++) {
    Keyframe_Array& a = b.effect->channels[c].keyframes;
    for (int64_t k = 0; k < a.count; k++) a.data[k].selected |= a.data[k].time_ns == t;
  }
  doc->focused = {};
  doc->focused.tag = Selected_Item_Tag::keyframe;
  doc->focused.keyframe = {b.clip->handle, b.effect->handle, b.field->channel, index};
  b.panel->mouse_near_curve = true;
  Volume_Band_Drag& d = app->editor.curve_editor.band;
  d.clip = b.clip->handle;
  d.effect = b.effect->handle;
  d.key_drag = true;
  d.key_moved = false;
  d.key_id = id;
  d.grab_offset_ns = _time_of_x(b, pointer[0]) - dope_key_timeline_ns(b.clip, t);
  d.start_value = b.channel->keyframes.data[index].value;
  d.start_y = pointer[1];
  d.press[0] = ui_mouse_logical(&app->ui, 0);
  d.press[1] = ui_mouse_logical(&app->ui, 1);
}

// The line's drag: relative pointer travel moves the static value or the
// two keys around the press.
void _line_drag_step(const Band& b) {
  App_State* app = b.app;
  UI_Context* ui = &app->ui;
  Volume_Band_Drag& d = app->editor.curve_editor.band;
  UI_ID line = volume_band_line_id(b.panel_id, b.clip->handle);
  if (d.curve_id != line) return;
  if (ui->active_id == line) {
    // asserted every frame the button holds the line; the frame loop lets
    // go of the pointer in the first frame nobody asserts it
    app->widgets.input.relative_mouse_requested = true;
    ui_request_cursor(ui, UI_Cursor::hidden);
    if (clip_on_locked_track(app->project.timeline, b.clip)) return;
    d.accum += app->widgets.input.mouse_delta[1] * (app->widgets.input.shift ? 0.2f : 1.0f);
    float low = std::min(d.around_start[0], d.around_start[1]), high = std::max(d.around_start[0], d.around_start[1]);
    float offset = volume_band_drag_offset(d.accum, low, high, b.minimum, b.range);
    if (d.curve_static) {
      float v = d.around_start[0] + offset;
      if (v != b.static_value) {
        float values[4] = {};
        effect_variant_field_read(&b.effect->params, b.field, values);
        effect_field_write_vector(b.effect, 0, v, values[1], values[2], values[3]);
        d.curve_changed = true;
      }
      return;
    }
    Keyframe_Array& a = b.channel->keyframes;
    bool changed = false;
    for (int i = 0; i < 2; i++) {
      int64_t k = d.around[i];
      if (k < 0 || k >= a.count || (i == 1 && k == d.around[0])) continue;
      float v = d.around_start[i] + offset;
      if (a.data[k].value != v) {
        a.data[k].value = v;
        changed = true;
      }
    }
    if (changed) {
      keyframe_channel_update_handles(b.channel);
      d.curve_changed = true;
    }
    return;
  }
  if (d.curve_changed)
    action_checkpoint(app, true, d.curve_static ? "Effect value changed" : TR_NOOP("Keyframe(s) moved"));
  d.curve_id = 0;
  d.curve_changed = false;
}

void _line_press(const Band& b, float pointer[2]) {
  App_State* app = b.app;
  clip_click_select(app, b.clip);
  Volume_Band_Drag& d = app->editor.curve_editor.band;
  d = {};
  d.clip = b.clip->handle;
  d.effect = b.effect->handle;
  d.curve_id = volume_band_line_id(b.panel_id, b.clip->handle);
  d.curve_static = !_keyed(b);
  d.around[0] = d.around[1] = -1;
  app->widgets.input.relative_mouse_requested = true;
  ui_request_cursor(&app->ui, UI_Cursor::hidden);
  if (d.curve_static) {
    d.around_start[0] = d.around_start[1] = b.static_value;
    return;
  }
  int64_t t = clip_source_time_at(b.clip, _time_of_x(b, pointer[0]));
  const Keyframe_Array& a = b.channel->keyframes;
  int64_t next = 0;
  while (next < a.count && a.data[next].time_ns <= t) next++;
  d.around[0] = next > 0 ? next - 1 : 0;
  d.around[1] = next < a.count ? next : a.count - 1;
  for (int i = 0; i < 2; i++) d.around_start[i] = a.data[d.around[i]].value;
}

}  // namespace

float volume_band_key_visibility(float d) { return std::clamp((d - 10) / 14, 0.0f, 1.0f); }

float volume_band_drag_offset(float accum, float start_low, float start_high, float minimum, float range) {
  float sign = accum > 0 ? 1.0f : (accum < 0 ? -1.0f : 0.0f);
  float offset = -0.005f * std::max(std::fabs(accum) - 3, 0.0f) * sign;
  float lo = minimum - std::min(start_low, start_high), hi = minimum + range - std::max(start_low, start_high);
  // start values outside the range would turn the bounds round
  if (lo > hi) lo = hi = std::clamp(0.0f, std::min(lo, hi), std::max(lo, hi));
  return std::clamp(offset, lo, hi);
}

UI_ID volume_band_id(UI_ID panel, Clip_Handle clip) { return timeline_item_id(panel, BAND_BLOCK, clip); }
UI_ID volume_band_key_id(UI_ID panel, Clip_Handle clip, int64_t key) {
  return ui_id_mix((uint32_t)key * 0x9E3779B9u, timeline_item_id(panel, BAND_KEY, clip));
}
UI_ID volume_band_line_id(UI_ID panel, Clip_Handle clip) { return timeline_item_id(panel, BAND_LINE, clip); }
UI_ID volume_band_ghost_id(UI_ID panel, Clip_Handle clip) { return timeline_item_id(panel, BAND_GHOST, clip); }

void timeline_volume_band(App_State* app, Panel_State_Timeline* panel, Clip_Handle handle, const Timeline_Clip_Row& row,
                          double clip_x, float visible, UI_ID panel_id) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  Timeline_Document* doc = app->project.timeline;
  Clip* clip = clip_get(doc, handle);
  if (!clip || visible < 15) return;
  Effect* e = _band_effect(doc, clip);
  const Effect_Schema* schema = e ? effect_schema(e->params.kind) : nullptr;
  if (!schema || schema->field_count < 1) return;
  Band b = {};
  b.app = app;
  b.panel = panel;
  b.clip = clip;
  b.effect = e;
  b.field = &schema->fields[0];
  b.channel = &e->channels[b.field->channel];
  // bounds in order, so a damaged schema cannot turn the clamps round
  b.minimum = std::min(b.field->min, b.field->max);
  b.range = std::max(std::max(b.field->min, b.field->max) - b.minimum, 0.001f);
  float values[4] = {};
  effect_variant_field_read(&e->params, b.field, values);
  b.static_value = b.field->kind == Effect_Field_Kind::number ? values[0] : 0;
  float g = std::min(std::max(row.height - 23.0f, 0.0f) / 23.0f, 1.0f);
  float hf = std::min(std::max(row.height - 17.0f, 0.0f) * 0.075f, 1.0f);
  b.H = std::max(row.height - 22 * g - 2, 1.0f);
  b.top = 22 * g - 1;
  b.clip_x = clip_x + 1;  // the block's children start inside its 1-point margin
  b.visible = visible;
  b.panel_id = panel_id;
  b.source_in = clip->track_begin_ts;
  b.source_end = b.source_in + (int64_t)(clip_speed(clip) * (double)clip_length(clip));
  // a band not laid out before has no place yet: no line, no pointer
  float band_pos[2] = {NAN, NAN}, band_size[2];
  if (ui_block_by_id(ui, volume_band_id(panel_id, handle))) {
    ui_block_logical_rect(ui, volume_band_id(panel_id, handle), band_pos, band_size);
  }
  b.window_x = band_pos[0];
  b.window_y = band_pos[1];
  // The band rides on its clip's block, placed at a new offset while the
  // view scrolls: moved by that offset's change, the line does not trail
  // the clip (its keys, its waveform) by a frame.
  const UI_Block* clip_now = ui_parent(ui);
  const UI_Block* clip_before = ui_block_by_id(ui, timeline_clip_block_id(panel_id, handle));
  if (clip_now && clip_before && clip_before->layout.dpi_scale > 0) {
    const UI_Position &now = clip_now->layout.position[0], &before = clip_before->layout.position[0];
    if (now.type == UI_Position_Type::pixel_offset && before.type == UI_Position_Type::pixel_offset) {
      float dpi = clip_before->layout.dpi_scale;
      auto placed = [dpi](const UI_Position& p) { return p.subpixel ? p.value : ui_round_pixels(p.value * dpi) / dpi; };
      b.window_x += placed(now) - placed(before);
    }
  }

  UI_Block* band = timeline_place(ui, volume_band_id(panel_id, handle), -1, b.top, visible, b.H, 0);
  ui_parent_push(ui, band);
  float pointer[2] = {};
  bool have_pointer = _pointer(b, pointer);
  bool over = have_pointer && ui_mouse_over(ui, timeline_clip_block_id(panel_id, handle));
  bool add_hold = action_hold_is_down(app, Action_Type::timeline_add_hold);
  _key_drag_step(b, pointer);
  _line_drag_step(b);

  const Volume_Band_Drag& d = app->editor.curve_editor.band;
  UI_ID line = volume_band_line_id(panel_id, handle);
  bool line_hot = ui_hovered(ui, line) || ui->active_id == line;
  float wf = std::min(std::max(visible - 15.0f, 0.0f) * 0.075f, 1.0f);
  // Keys, from the first at or after the clip's source start to the last
  // before its source end, while the row is tall enough for them.
  Keyframe_Array& a = b.channel->keyframes;
  bool glyphs = hf > 0.5f;
  UI_Color outline = tl_alpha(th.background_tints[1], std::clamp(0.7f * hf, 0.0f, 1.0f));
  if (wf > 0) {
    Curve_Exclusion* ex = nullptr;
    int64_t ex_count = glyphs ? _exclusions(b, &ex) : 0;
    _draw_line(b, outline, 3.0f, ex, ex_count);
    for (int64_t i = 0; i < a.count && glyphs; i++) {
      float x = 0, y = 0;
      float visibility = _key_place(b, i, &x, &y);
      if (visibility <= 0) continue;
      UI_Block* under = _glyph_block(ui, 0, x, y, BAND_KEY_HIT, 0);
      Glyph_Paint paint = {Glyph_Pass::outline, a.data[i].selected, tl_alpha(outline, visibility), 0};
      _key_glyph(b, under, a.data[i].preset, paint);
    }
    _draw_line(b, th.palette.color_text_0, 0.8f, ex, ex_count);
    if (line_hot) _draw_line(b, th.palette.color_accent, 1.5f, ex, ex_count);
  }

  int64_t remove_at = -1;
  bool near_key = false;
  for (int64_t i = 0; i < a.count && glyphs; i++) {
    const Keyframe& k = a.data[i];
    float x = 0, y = 0;
    float visibility = _key_place(b, i, &x, &y);
    if (visibility <= 0) continue;
    if (have_pointer && std::fabs(pointer[0] - x) < BAND_KEY_CLEAR && std::fabs(pointer[1] - y) < BAND_KEY_CLEAR) {
      near_key = true;
    }
    UI_ID id = volume_band_key_id(panel_id, handle, i);
    UI_Block* hit = _glyph_block(ui, id, x, y, BAND_KEY_HIT, ui_block_hittest);
    if (wf > 0) {
      // a hovered or dragged key in the accent, red while a click removes
      // it; a key the ghost added is dragged with the ghost's ID held
      const Keyframe_ID& focus = doc->focused.keyframe;
      bool dragged = d.key_drag && ui->active_id == d.key_id && d.clip == handle && d.effect == e->handle &&
                     doc->focused.tag == Selected_Item_Tag::keyframe && focus.clip == handle &&
                     focus.effect == e->handle && focus.keyframe_idx == i;
      bool hot = ui_hovered(ui, id) || ui->active_id == id || dragged;
      UI_Color hot_color = add_hold ? th.palette.color_meter_red : th.palette.color_accent;
      UI_Color fill = k.selected ? tl_alpha(th.text_dimmed[0], 0.9f * wf * hf)
                                 : tl_alpha(th.background_tints[1], 0.8f * wf * hf);
      UI_Color ring = hot ? hot_color : th.palette.color_text_0;
      Glyph_Paint paint = {Glyph_Pass::main, k.selected, tl_alpha(ring, visibility),
                           tl_alpha(hot ? hot_color : fill, visibility)};
      _key_glyph(b, hit, k.preset, paint);
    }
    if (ui_pressed(ui, id)) {
      if (add_hold) remove_at = k.time_ns;
      else _key_press(b, i, id, pointer);
    }
    if (ui_pressed_right(ui, id)) {
      clip_click_select(app, clip);
      if (!k.selected) keyframes_select_at_time(doc, handle, e->handle, b.field->channel, k.time_ns, false);
      doc->focused = {};
      doc->focused.tag = Selected_Item_Tag::keyframe;
      doc->focused.keyframe = {handle, e->handle, b.field->channel, i};
      Context_Menu_Data data = {};
      data.tag = Context_Menu_Data_Tag::keyframe;
      data.keyframe = doc->focused.keyframe;
      context_menu_open(app, Context_Menu_Kind::keyframe, data);
    }
  }
  if (remove_at >= 0) keyframe_remove_from_field(doc, e, 0, remove_at);

  // The line's grip: within 6 points of the line, away from every key.
  bool near_line = false;
  if (over && !near_key && d.curve_id != line) {
    for (int i = -6; i <= 6 && !near_line; i++) {
      float x = pointer[0] + (float)i;
      float y = _y_of(b, _value_at(b, _time_of_x(b, x)));
      near_line = std::hypot(x - pointer[0], y - pointer[1]) <= BAND_LINE_NEAR;
    }
  }
  if (near_line || d.curve_id == line) {
    if (near_line) panel->mouse_near_curve = true;
    if (add_hold && near_line) {
      // a press adds a key on the line with the preset of the key before;
      // its ghost shows where, while no drag holds the button
      int64_t t = clip_source_time_at(clip, _time_of_x(b, pointer[0]));
      Keyframe_Preset preset = keyframe_starting_preset(
          b.channel, t, b.field->interpolated ? Keyframe_Preset::linear : Keyframe_Preset::hold);
      UI_ID ghost_id = volume_band_ghost_id(panel_id, handle);
      if (ui->active_id == 0 && !ui->mouse_buttons.left_down) {
        float gy = _y_of(b, _value_at(b, _time_of_x(b, pointer[0])));
        // hit-tested, so that the press is the ghost's and not the clip's
        UI_Block* ghost = _glyph_block(ui, ghost_id, pointer[0], gy, BAND_GHOST_SIZE, ui_block_hittest);
        UI_Color c = tl_alpha(th.palette.color_accent, 0.35f);
        _key_glyph(b, ghost, preset, {Glyph_Pass::ghost, true, c, c});
      }
      if (ui_pressed(ui, ghost_id)) {
        clip_click_select(app, clip);
        float now[4] = {};
        effect_field_value_at(e, 0, t, now);
        b.channel->enabled = true;
        keyframe_add_to_field(doc, e, 0, t, false, preset, now);
        // selected and focused as a key's press leaves it, and the same press
        // goes on as a drag of the new key, held by the ghost
        const Keyframe_Array& added = b.channel->keyframes;
        for (int64_t i = 0; i < added.count; i++) {
          if (added.data[i].time_ns == t) {
            _key_press(b, i, ghost_id, pointer);
            break;
          }
        }
        // stored once the key is selected and focused, so that redo gives
        // back what the add left
        timeline_checkpoint_effects(doc, true, tr("Added keyframe to effect channel"));
      }
    } else {
      float gy = _y_of(b, _value_at(b, _time_of_x(b, pointer[0])));
      timeline_place(ui, line, pointer[0] - 6, gy - 6, 12, 12, 0, ui_block_hittest);
      if (!app->relative_mouse_on) ui_request_cursor(ui, UI_Cursor::size_ns);
      if (ui_pressed(ui, line)) _line_press(b, pointer);
    }
  }
  ui_parent_pop(ui);
}

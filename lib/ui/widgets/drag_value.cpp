// The drag value box, which becomes a text field while a value is typed.

#include "lib/ui/widgets/drag_value.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib/text/utf8.h"
#include "lib/ui/draw.h"
#include "lib/ui/text.h"
#include "lib/ui/widgets/color_picker.h"
#include "lib/ui/widgets/widgets_internal.h"

namespace {

// Buffer size for number text, terminator included, so ui_format_number hands back at most 63
// characters of it.
constexpr int32_t VALUE_TEXT_MAX = 64;
constexpr float LOG_SPAN = 53.59815f;  // e^4 - 1: both ends of the logarithmic scale stay at 0 and 1
// The pointer has to move more than this, in logical pixels along the drag axis, before a press
// becomes a drag. A click with a slight wobble therefore leaves the value alone.
constexpr float DRAG_THRESHOLD = 3;
constexpr float ARROW_WIDTH = 12;
// The knob's hit zone is wider than its visible line. The line sits in the middle of the zone, (10
// - 4) / 2 = 3 pixels from its left edge.
constexpr float KNOB_ZONE = 10;
constexpr float KNOB_LINE = 4;

UI_Block* _label(UI_Widgets* w, const char* text, float size, UI_Color color) {
  UI_Block* b = ui_text(w->ui, size, color, text, (int64_t)std::strlen(text));
  b->font_index = w->theme.fonts[(int)UI_Font_Style::regular];
  return b;
}

// Null or empty text measures 0, so a box with no label or suffix reserves no text width for it.
float _text_width(UI_Widgets* w, const char* text, float size) {
  float out[2] = {0, 0};
  if (text && *text) ui_text_width(w->ui, w->theme.fonts[(int)UI_Font_Style::regular], text, (int64_t)std::strlen(text), size, out);
  return out[0];
}

// Makes a child of the current parent, as high as the parent and `x` pixels from its left edge.
// Purely drawn pieces pass ID 0; pieces that answer the mouse pass their own.
UI_Block* _placed(UI_Context* ui, UI_ID id, float x, float width, uint32_t flags, UI_Color fill) {
  UI_Block* b = ui_widget_block(ui, id, ui_size(UI_Size_Type::pixels, width), ui_size(UI_Size_Type::fill, 1), flags,
                                UI_Layout_Direction::horizontal, fill);
  b->layout.position[0] = {UI_Position_Type::pixel_offset, x, true};
  b->layout.position[1] = {UI_Position_Type::pixel_offset, 0, false};
  return b;
}

void _arrow(UI_Widgets* w, UI_ID id, bool increment, float x, float height) {
  UI_Context* ui = w->ui;
  UI_Block* b = _placed(ui, id, x, ARROW_WIDTH, ui_block_hittest, 0);
  (void)height;
  UI_Free_Shape* shape = ui_free_shape_add(ui, b, UI_Command_Tag::triangle);
  // Without a shape the block made above still stands, so the arrow's hit zone remains and just
  // the triangle is absent.
  if (!shape) return;
  shape->size[0] = shape->size[1] = ui_size(UI_Size_Type::fill, 1);
  auto* tri = (UI_Command_Triangle*)shape->variant.record;
  // Horizontal places of the triangle's point and base. With the tip at 0.7 and the base at 0.35
  // it points right for an increment; 0.3 and 0.65 point it left.
  float tip = increment ? 0.7f : 0.3f, back = increment ? 0.35f : 0.65f;
  tri->triangle = {{back, 0.35f}, {tip, 0.5f}, {back, 0.65f}};
  tri->color = ui_hovered(ui, id) ? w->theme.palette.color_text_0 : w->theme.text_dimmed[1];
}

// The box fill pulled 42 % toward the highlight, its saturation raised.
UI_Color _bar_color(UI_Color fill, UI_Color highlight) {
  float rgb[3], hsv[3], out[3];
  for (int i = 0; i < 3; i++) {
    // Colors carry red, green and blue in the top three bytes, reached by shifts of 24, 16 and 8,
    // and alpha in the lowest.
    float a = (float)((fill >> (24 - 8 * i)) & 0xFF) / 255, b = (float)((highlight >> (24 - 8 * i)) & 0xFF) / 255;
    rgb[i] = a + (b - a) * 0.42f;
  }
  ui_rgb_to_hsv(rgb, hsv);
  hsv[1] = std::min(hsv[1] + 0.15f, 1.0f);
  ui_hsv_to_rgb(hsv[0], hsv[1], hsv[2], out);
  // Only the three color bytes come from the mix. Alpha is copied from `fill`, so the bar is
  // exactly as opaque as the box under it.
  return (ui_color_pack(out, 100) & 0xFFFFFF00u) | (fill & 0xFFu);
}

}  // namespace

// Works on a length, so the text needs no terminator. `out` is written only on success, which lets
// a caller keep or supply its own fallback.
bool ui_parse_number(const char* text, int64_t length, double* out) {
  if (!text || length <= 0) return false;
  const char* end = text + length;
  const char* p = text;
  if (*p == '+') p++;  // from_chars refuses a plus sign
  double v = 0;
  auto [at, error] = std::from_chars(p, end, v, std::chars_format::general);
  // from_chars stops at the first character it can't use, so "1-2" parses as 1 with `at` short of
  // `end` and is refused. It also accepts "inf" and "nan", which the finiteness test turns away.
  if (error != std::errc() || at != end || !std::isfinite(v) || std::fabs(v) > FLT_MAX) return false;
  *out = v;
  return true;
}

// Returns the length actually held in `out`, without the terminator.
int32_t ui_format_number(char* out, int32_t capacity, const char* format, double value) {
  if (!out || capacity <= 0) return 0;
  // One conversion of f, F, e, E, g or G, with flags, width and precision;
  // "%%" anywhere.
  bool valid = format != nullptr;
  // Counts the conversions, because snprintf below is given exactly one argument. "%f %f" would
  // read a second one that was never passed.
  int32_t conversions = 0;
  for (const char* p = format; valid && *p; p++) {
    if (*p != '%') continue;
    p++;
    if (*p == '%') continue;
    while (*p && std::strchr("-+ #0", *p)) p++;
    while (*p >= '0' && *p <= '9') p++;
    if (*p == '.') {
      p++;
      while (*p >= '0' && *p <= '9') p++;
    }
    // The test of `*p` has to come first: strchr also finds the terminator, so a pattern ending in
    // a bare "%" would otherwise pass as valid. A "*" width or a length such as "l" fails here
    // too.
    valid = *p && std::strchr("fFeEgG", *p) != nullptr;
    conversions++;
    // Stops on the terminator, before the loop's own increment steps past it.
    if (!*p) break;
  }
  // A pattern with no conversion falls back as well: "100%%" counts 0, so the value is still
  // shown.
  if (!valid || conversions != 1) format = "%g";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::snprintf(out, (size_t)capacity, format, value);
#pragma GCC diagnostic pop
  // snprintf reports the length it wanted, which can exceed the buffer: 100 characters into 64
  // bytes gives 63 here. A negative error result becomes 0.
  return std::clamp(n, 0, capacity - 1);
}

// --- Drag value box --------------------------------------------------------------

bool ui_value_unbounded(float min, float max) { return min == -FLT_MAX || max == FLT_MAX; }

float ui_value_position(float value, float min, float max, bool logarithmic) {
  if (!(min < max) || !std::isfinite(value)) return 0;
  float n = std::clamp((value - min) / (max - min), 0.0f, 1.0f);
  return logarithmic ? std::log(1 + LOG_SPAN * n) / 4 : n;
}

// The inverse of ui_value_position: 0.83 on the logarithmic scale of 0..10 leads back to about 5.
// Positions outside 0..1 land on the nearer end.
float ui_value_at_position(float position, float min, float max, bool logarithmic) {
  if (!(min < max)) return min;
  float u = std::clamp(position, 0.0f, 1.0f);
  float n = logarithmic ? (std::exp(4 * u) - 1) / LOG_SPAN : u;
  return min + (max - min) * n;
}

// Runs once per frame for each box. Input is handled first, by block ID, and may change `*value`;
// the blocks are then built from the new value. A box being typed into takes a branch of its own
// and returns early. What must last between frames lives in UI_Value_Drag_State, and the edit text
// in the caller's `edit`.
uint32_t ui_effect_value_widget(UI_Widgets* w, const UI_Value_Args& a) {
  UI_Context* ui = w->ui;
  UI_Widget_Input& in = w->input;
  ui_widget_half_lives(w);
  const UI_Widget_Theme& t = w->theme;
  uint32_t result = 0;
  float scratch = 0;
  // With no value given, the widget works on a local 0 that is dropped on return.
  float* value = a.value ? a.value : &scratch;
  UI_ID id = a.id;
  UI_ID knob = ui_value_knob_id(id);
  UI_ID arrows[2] = {ui_value_arrow_id(id, false), ui_value_arrow_id(id, true)};
  // The knob, arrow and box IDs start from the same scrambled ID; a different constant gives this
  // state a key apart from theirs.
  auto* s = (UI_Value_Drag_State*)ui_memory_get(w, (UI_ID)((uint32_t)ui_id_scramble(id) ^ 0x03707344u),
                                                sizeof(UI_Value_Drag_State));
  UI_Value_Drag_State spare = {};
  // If no stored state can be had, a zeroed local one lets the rest run without null checks. A
  // press is then forgotten when the frame ends.
  if (!s) s = &spare;
  bool disabled = (a.flags & ui_value_disabled) != 0;
  bool text_only = (a.flags & (ui_value_text_only | ui_value_text_only_no_arrows)) != 0;
  // One extreme bound is enough. A range from 0 to the highest float drags by steps and shows no
  // bar, yet `clamped` still holds it at 0 or above.
  bool unbounded = ui_value_unbounded(a.min, a.max);
  bool clamp = !(a.flags & ui_value_unclamped);
  bool logarithmic = (a.flags & ui_value_logarithmic) != 0;
  // Only an unbounded box can drag vertically; a bounded one follows its horizontal bar.
  int axis = (unbounded && (a.flags & ui_value_vertical)) ? 1 : 0;
  float width = std::max(a.width, 1.0f), height = std::max(a.height, 1.0f);
  float font_size = a.font_size > 0 ? a.font_size : t.font_size_default;
  const char* format = a.format ? a.format : "%.2f";
  auto clamped = [&](double v) {
    // std::clamp requires ordered bounds, so with a reversed range the value passes through
    // unchanged.
    if (clamp && a.min <= a.max) v = std::clamp(v, (double)a.min, (double)a.max);
    return v;
  };
  // The one place that writes the value. Non-finite results are ignored, and the double is brought
  // into float range before the cast, which would be undefined beyond it. The changed bit is set
  // only if the float differs, so a drag held against a limit reports no change.
  auto store = [&](double v) {
    if (!std::isfinite(v)) return;
    float f = (float)std::clamp(v, (double)-FLT_MAX, (double)FLT_MAX);
    if (f != *value) {
      *value = f;
      result |= ui_value_changed;
    }
  };

  // 1. Tab stop; typing mode.
  bool tab_current = false;
  UI_Tab_Navigation_Context* tab = disabled ? nullptr : a.tab_navigation;
  int32_t tab_index = ui_tab_stop(tab, &tab_current);
  // `was_focused` keeps the typing branch running in a frame where the focus has already moved
  // elsewhere, so the field is still processed and its result handled.
  bool typing = a.edit && !disabled && (in.focus_id == id || a.edit->was_focused);

  // 2. Press.
  float mouse[2] = {ui_mouse_logical(ui, 0), ui_mouse_logical(ui, 1)};
  if (!disabled && !typing && (ui_pressed(ui, id) || ui_pressed(ui, knob))) {
    if (tab) tab->current_tab_index = tab_index;
    if (in.double_click || text_only) {
      // Typing doesn't open on the press itself. The request waits in the state until the left
      // button is up, in step 4.
      s->edit_requested = true;
    } else {
      s->slider = ui_pressed(ui, knob);
      s->pressed = true;
      s->dragging = false;
      s->start_mouse[0] = mouse[0];
      s->start_mouse[1] = mouse[1];
      s->accumulated = 0;
      // Both the mouse and the value are remembered as they were at the press. Each drag frame
      // computes from these, so rounding and clamping in one frame don't feed into the next.
      s->start_value = *value;
    }
  }

  // 3. Arrows.
  if (!disabled) {
    for (int i = 0; i < 2; i++) {
      // Index 0 is the decrement arrow, 1 the increment. A click is a complete edit, so it sets
      // neither the in-progress nor the ended bit.
      if (ui_clicked(ui, arrows[i])) store(clamped((double)*value + (i ? a.step : -a.step)));
    }
  }

  // 4. Requests to type.
  bool hovered = !disabled && (ui_hovered(ui, id) || ui_hovered(ui, knob) || ui_hovered(ui, arrows[0]) ||
                               ui_hovered(ui, arrows[1]));
  bool start_typing = false;
  if (s->edit_requested && !ui->mouse_buttons.left_down) {
    s->edit_requested = false;
    start_typing = true;
  }
  if (hovered && !s->pressed && ui->mouse_buttons.right_pressed) {
    // Consumes the press, so widgets handled later in the frame don't react to it too.
    ui->mouse_buttons.right_pressed = false;
    start_typing = true;
  }
  if (tab_current) start_typing = true;
  bool focus_now = false;
  if (start_typing && a.edit && !disabled && !typing) {
    char text[VALUE_TEXT_MAX];
    // The field opens with the text as displayed: 1.2345 under "%.2f" starts as "1.23".
    ui_text_edit_set_text(a.edit, text, ui_format_number(text, sizeof text, format, *value));
    focus_now = typing = true;
    s->pressed = s->dragging = false;
  }

  // 5. Drag.
  if (s->pressed && ui->mouse_buttons.left_down && !disabled) {
    if (!s->dragging && std::fabs(mouse[axis] - s->start_mouse[axis]) > DRAG_THRESHOLD) s->dragging = true;
    if (s->dragging) {
      UI_Window* win = ui_window_current(ui);
      // `mouse` is in logical pixels, but the movement used by the bounded drag is divided by the
      // window's scale as well as the width. A missing scale counts as 1.
      float scale = win && win->dpi_scale > 0 ? win->dpi_scale : 1;
      float start = ui_value_position(s->start_value, a.min, a.max, logarithmic);
      double v;
      if (s->slider) {
        ui_request_cursor(ui, UI_Cursor::arrow);
        // The knob moves by the pointer's distance from the press, not to the pointer itself, so
        // grabbing it off center causes no jump.
        v = ui_value_at_position(start + (mouse[0] - s->start_mouse[0]) / width, a.min, a.max, logarithmic);
      } else if (unbounded) {
        if (in.relative_mouse_allowed) in.relative_mouse_requested = true;
        ui_request_cursor(ui, UI_Cursor::hidden);
        double factor = in.ctrl ? 0.02 : (in.shift ? 1 : 0.1);
        // Here `accumulated` is in units of the value. With a step of 0.5, a movement of 20 adds
        // 1.0, or 0.2 with Ctrl and 10 with Shift. Ctrl wins if both are held.
        s->accumulated += factor * a.step * in.mouse_delta[axis];
        v = (double)s->start_value + s->accumulated;
      } else {
        if (in.relative_mouse_allowed) in.relative_mouse_requested = true;
        ui_request_cursor(ui, UI_Cursor::hidden);
        double factor = in.ctrl ? 0.2 : 1;
        // Here `accumulated` is in knob positions, where a full box width is 1. At width 200 and
        // scale 2, a movement of 40 adds 0.1. It isn't limited, so an overshoot must be dragged
        // back before the value leaves its end.
        s->accumulated += factor * in.mouse_delta[0] / (width * scale);
        v = ui_value_at_position((float)(start + s->accumulated), a.min, a.max, logarithmic);
      }
      // Shift snaps to multiples of the step: 1.37 with a step of 0.25 becomes 1.25. Clamping
      // comes afterwards, so a limit that is no multiple can still be reached.
      if (in.shift && a.step > 0) v = std::round(v / a.step) * a.step;
      store(clamped(v));
    }
    if (s->dragging) result |= ui_value_in_progress;
  }

  // 6. Release. Relative mode ends with it: nothing asserts it any more.
  if (s->pressed && !ui->mouse_buttons.left_down) {
    // Only a press that became a drag ends a gesture; a plain click has nothing to store.
    if (s->dragging) result |= ui_value_ended;
    s->pressed = s->dragging = false;
  }
  if (s->pressed) result |= ui_value_engaged;

  // The box.
  UI_Color base = t.palette.color_std_default[0];
  // The drag keeps the hover fill even when the pointer has left the box.
  UI_Color fill = disabled ? t.button_disabled_fill : ((hovered || s->dragging) ? t.std_hover[0] : base);
  // The outer box has an ID of its own, since the widget's ID goes to the block or text field
  // inside. It clips its children because the knob's zone reaches 5 pixels past the edge at either
  // end of the range.
  UI_Block* box = ui_widget_block(ui, ui_value_box_id(id), ui_size(UI_Size_Type::pixels, width),
                                  ui_size(UI_Size_Type::pixels, height), ui_block_clip_children,
                                  UI_Layout_Direction::horizontal, typing ? t.background_tints_fine[1] : fill);
  for (int i = 0; i < 4; i++) box->style.corner_roundness[i] = a.corners[i] < 0 ? t.corner_roundness_default : a.corners[i];
  box->style.animation_flags = ui_animate_color;
  box->style.animation_alphas[ui_alpha_color] = t.animation_half_lives[2];
  ui_parent_push(ui, box);
  if (typing) {
    // 8. Typing: the wheel steps the typed number, then the field's keys.
    if (ui_hovered(ui, id) && in.wheel_lines[1] != 0) {
      const char* typed = ui_text_edit_text_of(a.edit);
      double n;
      // Half-typed text such as "-" doesn't parse; the wheel then steps from the stored value.
      if (!ui_parse_number(typed, (int64_t)std::strlen(typed), &n)) n = *value;
      n = clamped(n + a.step * in.wheel_lines[1]);
      // Uses up the wheel movement, so nothing handled later scrolls by it as well.
      in.wheel_lines[1] = 0;
      char text[VALUE_TEXT_MAX];
      int32_t length = ui_format_number(text, sizeof text, format, n);
      ui_text_edit_set_text(a.edit, text, length);
      a.edit->state.selection[0] = length;  // the new text selected whole
      a.edit->state.selection[1] = 0;
      store(n);
      result |= ui_value_in_progress;
      // Wheel steps report a gesture in progress; this flag remembers that it still has to be
      // ended when the field loses focus.
      s->wheel_edited = true;
    }
    UI_Text_Edit_Args field = {};
    field.id = id;
    field.kind = UI_Text_Field_Kind::real;
    field.flags = (focus_now ? (uint32_t)ui_field_focus_now : 0u) | (clamp ? 0u : (uint32_t)ui_field_unclamped);
    field.style = ui_field_style_no_fill;
    field.font_size = font_size;
    field.font = t.fonts[(int)UI_Font_Style::regular];
    field.min = a.min;
    field.max = a.max;
    field.width = -1;
    field.height = -1;
    UI_Text_Edit_Result r = ui_process_text_edit(w, a.edit, field);
    const char* typed = ui_text_edit_text_of(a.edit);
    double n;
    // Text that doesn't parse leaves the value as it was, even when committed.
    if (r.committed && ui_parse_number(typed, (int64_t)std::strlen(typed), &n)) store(clamped(n));
    // Tab navigation would start typing again the next frame.
    if ((r.committed || r.cancelled) && tab) tab->is_in_tab_navigation_mode = false;
    box->style.colors[(int)UI_Color_Type::frame] = t.palette.color_frame_highlight;
    box->style.frame_thickness = t.frame_thickness_default;
    ui_render_text_edit(w, a.edit, field, r);
    if (!r.focused && s->wheel_edited) {
      s->wheel_edited = false;
      // If the commit has just changed the value, the changed bit arrives without the in-progress
      // bit and the caller can act on that. Otherwise the wheel gesture needs an explicit end.
      if (!(result & ui_value_changed)) result |= ui_value_ended;
    }
    result |= ui_value_engaged;
    ui_parent_pop(ui);
    return result;
  }

  UI_Block* inner = ui_widget_block(ui, id, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1),
                                    disabled ? 0u : (uint32_t)ui_block_hittest, UI_Layout_Direction::horizontal, 0);
  inner->layout.align[0] = inner->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, inner);

  // 7. Display.
  float position = ui_value_position(*value, a.min, a.max, logarithmic);
  if (!unbounded && !text_only) {
    // A range on both sides of 0 grows its bar from 0, not from the left edge. For 1 in -1..3,
    // zero lies at 0.25 and the value at 0.5, so a box 200 wide is filled from 50 to 100.
    float zero = (a.min < 0 && a.max > 0) ? ui_value_position(0, a.min, a.max, logarithmic) : 0;
    float lo = std::min(zero, position), hi = std::max(zero, position);
    _placed(ui, 0, lo * width, (hi - lo) * width, 0, _bar_color(fill, t.palette.color_frame_highlight));
    bool knob_lit = ui_hovered(ui, knob) || (s->dragging && s->slider);
    // Half the zone's width is taken off to center it on the value. Disabled, it has neither ID
    // nor hit testing.
    UI_Block* zone = _placed(ui, disabled ? 0 : knob, position * width - KNOB_ZONE / 2, KNOB_ZONE,
                             disabled ? 0u : (uint32_t)ui_block_hittest, 0);
    if (knob_lit) {
      ui_parent_push(ui, zone);
      _placed(ui, 0, (KNOB_ZONE - KNOB_LINE) / 2, KNOB_LINE, 0, t.palette.color_frame_highlight);
      ui_parent_pop(ui);
    }
  }
  bool show_arrows = unbounded && hovered && !s->dragging && !(a.flags & ui_value_text_only_no_arrows);

  char text[VALUE_TEXT_MAX];
  int32_t n = ui_format_number(text, sizeof text, format, *value);
  text[n] = 0;
  const char* suffix = a.suffix ? a.suffix : "";
  const char* label = a.label ? a.label : "";
  float label_size = 0.8f * font_size;
  float label_width = _text_width(w, label, label_size);
  // The label is drawn only when everything fits. A label of 30, text of 28 and suffix of 8 need
  // 30 + 4 + 28 + 8 + 10 = 80 pixels; in a narrower box the number gets the room.
  bool label_fits = *label && width >= label_width + 4 + _text_width(w, text, font_size) +
                                           _text_width(w, suffix, font_size) + 10;
  UI_Block* row = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1), 0,
                                  UI_Layout_Direction::horizontal, 0);
  row->layout.position[0] = {UI_Position_Type::pixel_offset, 0, false};
  row->layout.position[1] = {UI_Position_Type::pixel_offset, 0, false};
  row->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, row);
  if (label_fits) {
    UI_Block* room = ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, label_width + 4),
                                     ui_size(UI_Size_Type::fill, 1), 0, UI_Layout_Direction::horizontal, 0);
    room->layout.align[1] = UI_Align::center;
    ui_parent_push(ui, room);
    // While the arrows show, the label is drawn fully transparent and not left out. It keeps its
    // width, so the number doesn't shift on hover, and the left arrow takes its place.
    UI_Block* l = _label(w, label, label_size, show_arrows ? 0 : t.text_dimmed[1]);
    l->layout.position[0] = {UI_Position_Type::pixel_offset, 5, false};
    ui_parent_pop(ui);
  }
  UI_Block* center = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1), 0,
                                     UI_Layout_Direction::horizontal, 0);
  center->layout.align[0] = center->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, center);
  UI_Color color = disabled ? t.text_dimmed[3]
                            : ((a.flags & ui_value_keyframed) ? t.palette.color_keyframe : t.palette.color_text_0);
  _label(w, text, font_size, color);
  if (*suffix) _label(w, suffix, font_size, t.text_dimmed[1]);
  ui_parent_pop(ui);
  ui_parent_pop(ui);

  // Added after the content, at both ends of the box. Their IDs count as hovering the widget, so
  // moving onto an arrow doesn't make it vanish.
  if (show_arrows) {
    _arrow(w, arrows[0], false, 0, height);
    _arrow(w, arrows[1], true, width - ARROW_WIDTH, height);
  }
  if (hovered && !s->dragging) {
    // The checks run from the most specific part to the least: arrows, knob, then the body, whose
    // cursor tells whether it is typed into or dragged, and along which axis.
    UI_Cursor cursor = UI_Cursor::size_we;
    if (ui_hovered(ui, arrows[0]) || ui_hovered(ui, arrows[1])) {
      cursor = UI_Cursor::hand_point;
    } else if (ui_hovered(ui, knob)) {
      cursor = UI_Cursor::arrow;
    } else if (text_only) {
      cursor = UI_Cursor::ibeam;
    } else if (axis == 1) {
      cursor = UI_Cursor::size_ns;
    }
    ui_request_cursor(ui, cursor);
    if (a.hint && *a.hint) {
      w->hover_hint = a.hint;
      w->hover_hint_chord = 0;
    }
  }
  ui_parent_pop(ui);
  ui_parent_pop(ui);
  return result;
}

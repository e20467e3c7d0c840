// The colour picker, its colour conversions and the screen pick's frame step.

#include "lib/ui/widgets/color_picker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib/ui/widgets/widgets_internal.h"

namespace {

// Draws a colour swatch and, while it is open, a panel that edits the colour as hue, saturation,
// value and opacity. The working colour lives in a stored state keyed by the swatch ID: it is
// loaded from the caller's colour on opening, changed by the wheel, the fields, the slider or a
// finished pick, and packed back only in frames where something changed. Hit tests use last
// frame's block areas, so input is handled before the blocks are rebuilt. The screen pick spans
// two entry points that share `ui->color_pick`: the panel's button starts it, the frame step
// samples pixels and ends it, and the panel then takes the colour.
constexpr float TWO_PI = 6.28318530717958647692f;
// The shader receives this value, while the wheel's hit test uses 0.84, which is 1 - RING; the two
// must change together.
constexpr float RING = 0.16f;  // of the radius
constexpr float HALF = UI_COLOR_WHEEL_SIZE / 2;
constexpr float ROW = 22;
constexpr float GAP = 5;
constexpr float PREVIEW = 28;
constexpr int32_t WHEEL_SHADER = 5;

// Floor rounds downwards, so negative input wraps too: -0.25 gives 0.75.
float _fract(float x) { return x - std::floor(x); }

UI_Block* _gap(UI_Context* ui, float height) {
  return ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, 1), ui_size(UI_Size_Type::pixels, height), 0,
                         UI_Layout_Direction::horizontal, 0);
}

UI_Block* _row(UI_Context* ui) {
  UI_Block* r = ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, UI_COLOR_WHEEL_SIZE), ui_size(UI_Size_Type::pixels, ROW),
                                0, UI_Layout_Direction::horizontal, 0);
  return r;
}

// The text edit context of one of a picker's fields, kept in the widget
// store; null when the store is full (the field then only shows its value).
UI_Text_Edit_Context* _field_context(UI_Widgets* w, UI_ID swatch, int32_t field) {
  return ui_text_edit_context_stored(w, ui_color_field_id(swatch, field));
}

UI_Text_Edit_Args _field_args(UI_Widgets* w, UI_ID swatch, int32_t field, const char* prefix, float width,
                              int32_t font) {
  UI_Text_Edit_Args f = {};
  f.id = ui_color_field_id(swatch, field);
  f.prefix = prefix;
  f.width = width;
  f.height = ROW;
  f.font = font;
  f.font_size = w->theme.font_size_default;
  return f;
}

// Replaces all three HSV values and leaves the opacity alone. A grey carries no hue, so the hue
// becomes 0.
void _set_from_rgb(UI_Color_Picker_State* s, const float rgb[3]) {
  float hsv[3];
  ui_rgb_to_hsv(rgb, hsv);
  s->hue = hsv[0];
  s->saturation = hsv[1];
  s->value = hsv[2];
}

int _hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#RRGGBB" or "RRGGBBAA" (either case, "#" optional); false for anything else.
bool _parse_hex(const char* text, int32_t length, uint32_t* out, int32_t* digits) {
  if (length > 0 && text[0] == '#') {
    text++;
    length--;
  }
  // At most eight digits pass, which just fill 32 bits, so the sum below cannot overflow. On
  // failure the outputs stay unset, so callers must test the result first.
  if (length != 6 && length != 8) return false;
  uint32_t v = 0;
  for (int32_t i = 0; i < length; i++) {
    int d = _hex_digit(text[i]);
    if (d < 0) return false;
    v = v * 16 + (uint32_t)d;
  }
  *out = v;
  *digits = length;
  return true;
}

// The pointer's weights against the triangle (pure hue, white, black),
// clamped at 0 and normalised.
void _triangle_weights(const float p[2], const float corners[3][2], float out[3]) {
  const float* a = corners[0];
  const float* b = corners[1];
  const float* c = corners[2];
  // Twice the signed area of the triangle, the common divisor of the barycentric weights.
  float den = (b[1] - c[1]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[1] - c[1]);
  // Corners on one line have no weights; all zeros then read as black in the caller.
  if (std::fabs(den) < 1e-12f) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  out[0] = ((b[1] - c[1]) * (p[0] - c[0]) + (c[0] - b[0]) * (p[1] - c[1])) / den;
  out[1] = ((c[1] - a[1]) * (p[0] - c[0]) + (a[0] - c[0]) * (p[1] - c[1])) / den;
  // The three weights add up to 1, so the last needs no division.
  out[2] = 1 - out[0] - out[1];
  float sum = 0;
  // A negative weight means the pointer lies beyond that edge. Weights of 1.2, -0.2 and 0 become
  // 1.2, 0 and 0, then 1, 0 and 0, so a drag outside the triangle still lands on its border.
  for (int i = 0; i < 3; i++) sum += out[i] = std::max(out[i], 0.0f);
  if (sum > 0) {
    for (int i = 0; i < 3; i++) out[i] /= sum;
  }
}

// Copies the bits instead of converting the number, because the shader data is passed as integers;
// memcpy does this without breaking the aliasing rules.
int32_t _float_bits(float f) {
  int32_t i;
  std::memcpy(&i, &f, sizeof i);
  return i;
}

}  // namespace

void ui_hsv_to_rgb(float h, float s, float v, float rgb[3]) {
  // Each channel is the same curve shifted by a third of a turn. For hue 0 the curve gives 1 for
  // red, 0 for green and 0 for blue.
  const float k[3] = {1, 2.0f / 3, 1.0f / 3};
  for (int i = 0; i < 3; i++) {
    // The distance from the middle of the turn, 0 to 3; less 1 and clamped, it is the pure hue's
    // channel. Whole turns drop out, so hue 1 equals hue 0.
    float p = std::fabs(_fract(h + k[i]) * 6 - 3);
    // Saturation blends from white to the pure hue and value scales the result, so saturation 0
    // gives three channels equal to `v`.
    rgb[i] = v * (1 + s * (std::clamp(p - 1, 0.0f, 1.0f) - 1));
  }
}

void ui_rgb_to_hsv(const float rgb[3], float hsv[3]) {
  float r = rgb[0], g = rgb[1], b = rgb[2];
  float M = std::max({r, g, b}), m = std::min({r, g, b}), C = M - m;
  float h = 0;
  // Below this spread the colour counts as grey: the hue stays 0 and nothing is divided by a tiny
  // difference.
  if (C >= 0.000001f) {
    if (M == r) {
      h = (g - b) / C;
    } else if (M == g) {
      h = (b - r) / C + 2;
    } else {
      h = (r - g) / C + 4;
    }
    h /= 6;
    // Reds that lean to blue come out negative: 1, 0, 0.5 gives -0.5 / 6 = -0.083, which wraps to
    // 0.917.
    if (h < 0) h += 1;
  }
  hsv[0] = h;
  // Black has no saturation; the test avoids dividing by zero.
  hsv[1] = M > 0 ? C / M : 0;
  hsv[2] = M;
}

UI_Color ui_color_pack(const float rgb[3], float alpha_percent) {
  uint32_t c = 0;
  for (int i = 0; i < 3; i++) {
    // NaN and infinity become 0 before the cast, since converting an out-of-range float to an
    // integer is undefined. A channel of 0.5 gives 127.5 + 0.5 = 128, or 0x80.
    float x = std::isfinite(rgb[i]) ? std::clamp(rgb[i], 0.0f, 1.0f) : 0;
    c = (c << 8) | (uint32_t)std::floor(x * 255 + 0.5f);
  }
  // A non-finite opacity counts as fully opaque, unlike a non-finite channel, which becomes 0.
  float a = std::isfinite(alpha_percent) ? std::clamp(alpha_percent, 0.0f, 100.0f) : 100;
  return (c << 8) | (uint32_t)std::floor(a / 100 * 255 + 0.5f);
}

void ui_color_unpack(UI_Color c, float rgb[3]) {
  // Shifts of 24, 16 and 8 read red, green and blue. The low alpha byte is ignored; callers that
  // want it read it themselves.
  for (int i = 0; i < 3; i++) rgb[i] = (float)((c >> (24 - 8 * i)) & 0xFFu) / 255;
}

void ui_screen_pick_step(UI_Widgets* w, uint64_t mouse_window, UI_Mouse_Buttons* buttons) {
  UI_Context* ui = w->ui;
  UI_Color_Pick& pick = ui->color_pick;
  // Cleared on every call, before the early return, so `done` is seen for one frame only.
  pick.done = false;
  if (!pick.active) return;
  // Copied first, because the caller's buttons are blanked next and the step still has to see the
  // presses.
  UI_Mouse_Buttons b = *buttons;
  *buttons = UI_Mouse_Buttons{};  // the pick owns the mouse
  // The block looked up here is the requesting panel's, so a panel that is no longer built ends
  // its pick and frees the mouse.
  if (b.right_pressed || ui_key_went_down(w, Key::esc) || !ui_block_by_id(ui, pick.requester)) {
    // Escape also closes the panel; consuming it here makes the first press end only the pick.
    ui_key_consume(w, Key::esc);
    pick.active = false;
    return;
  }
  for (int32_t i = 0; i < ui->window_count; i++) {
    UI_Window& win = ui->windows[i];
    if (!win.platform_handle || win.platform_handle != mouse_window) continue;
    // A non-zero `pick.window` limits the pick to that window; 0 accepts any of them.
    if (pick.window != 0 && pick.window != win.id) continue;
    float dpi = win.dpi_scale > 0 ? win.dpi_scale : 1;
    // The position is kept in logical units for the preview, while the pixel read needs physical
    // ones: client x 300 at a scale of 1.5 is logical 200 but pixel 300.
    pick.position[0] = win.mouse_client[0] / dpi;
    pick.position[1] = win.mouse_client[1] / dpi;
    int32_t pixel[2] = {(int32_t)std::floor(win.mouse_client[0]), (int32_t)std::floor(win.mouse_client[1])};
    uint8_t rgba[4];
    // The reader is optional and may fail; the pick then keeps the last colour it had.
    if (w->input.read_pixel && w->input.read_pixel(w->input.read_pixel_user, win.platform_handle, pixel, rgba)) {
      // The alpha read from the window is dropped and the picked colour is opaque.
      pick.color = ((uint32_t)rgba[0] << 24) | ((uint32_t)rgba[1] << 16) | ((uint32_t)rgba[2] << 8) | 0xFFu;
    }
    pick.read_window = win.id;
  }
  // A press over no matching window ends the pick as well, with the colour last stored.
  if (b.left_pressed) {
    pick.done = true;
    pick.active = false;
  }
}

// Runs as one pass per frame: swatch, toggle, panel, input, fields, write-back, closing. While the
// panel is closed only the swatch is built and 0 is returned. Without room for the state, not even
// the swatch is built.
uint16_t ui_color_picker(UI_Widgets* w, const UI_Color_Picker_Args& a) {
  UI_Context* ui = w->ui;
  UI_Widget_Input& in = w->input;
  ui_widget_half_lives(w);
  const UI_Widget_Theme& t = w->theme;
  uint16_t result = 0;
  UI_Color scratch = 0;
  // With no caller colour the edits go into a local that is gone after the call, so the code below
  // needs no null checks.
  UI_Color* color = a.color ? a.color : &scratch;
  UI_ID id = a.id;
  UI_ID panel_id = ui_color_panel_id(id);
  auto* s = (UI_Color_Picker_State*)ui_memory_get(w, id, sizeof(UI_Color_Picker_State));
  if (!s) return 0;

  // 1. The swatch.
  bool open = s->open_id == id;
  bool tab_current = false;
  int32_t tab_index = ui_tab_stop(a.tab_navigation, &tab_current);
  UI_Block* swatch = ui_widget_block(ui, id, a.width < 0 ? ui_size(UI_Size_Type::fill, 1) : ui_size(UI_Size_Type::pixels, a.width),
                                     ui_size(UI_Size_Type::pixels, a.height), ui_block_hittest,
                                     UI_Layout_Direction::horizontal, *color);
  for (UI_Half& c : swatch->style.corner_roundness) c = a.corner_radius;
  if (ui_hovered(ui, id) || open || tab_current) {
    swatch->style.colors[(int)UI_Color_Type::frame] = tab_current ? t.palette.color_frame_highlight : t.palette.color_text_0;
    swatch->style.frame_thickness = t.frame_thickness_default;
  }

  // 2, 3. Tab stop and toggle.
  bool enter_press = tab_current && !open && ui_enter_went_down(w);
  if (enter_press) ui_enter_consume(w);
  // Resets the panel state, focus and any pick it started. It also clears `dirty`, so a caller
  // that wants to commit must read that flag first.
  auto close = [&] {
    s->open_id = 0;
    s->dirty = false;
    s->drag_mode = ui_color_drag_none;
    if (a.tab_navigation) a.tab_navigation->is_in_tab_navigation_mode = false;
    // Keyboard focus goes back, or hold keys and shortcuts stay dead.
    if (in.focus_id == panel_id) in.focus_id = 0;
    for (int32_t f = 0; f < UI_COLOR_FIELD_COUNT; f++) {
      if (in.focus_id == ui_color_field_id(id, f)) in.focus_id = 0;
    }
    // Otherwise a pick would go on swallowing the mouse buttons for a panel that has closed.
    if (ui->color_pick.requester == panel_id) ui->color_pick.active = false;
  };
  if (open && ui_key_went_down(w, Key::tab) && !tab_current) {
    close();
    return 0;
  }
  bool just_opened = false;
  if (ui_pressed(ui, id) || enter_press) {
    if (open) {
      close();
      return 0;
    }
    if (a.tab_navigation) a.tab_navigation->current_tab_index = tab_index;
    s->open_id = id;
    float p[2], size[2];
    ui_block_logical_rect(ui, id, p, size);
    // Opens at the pointer when it is over the swatch; an Enter press with the pointer elsewhere
    // opens it at the swatch's lower left corner.
    if (ui_hovered(ui, id)) {
      s->position[0] = ui_mouse_logical(ui, 0);
      s->position[1] = ui_mouse_logical(ui, 1);
    } else {
      s->position[0] = p[0];
      s->position[1] = p[1] + size[1];
    }
    float rgb[3];
    ui_color_unpack(*color, rgb);
    // Loaded from the caller's colour on opening only. Converting every frame would reset the hue
    // to 0 as soon as a drag reached grey or black.
    _set_from_rgb(s, rgb);
    s->alpha_percent = (float)(*color & 0xFFu) / 255 * 100;
    s->dirty = false;
    s->drag_mode = ui_color_drag_none;
    // Fields start afresh: one left focused when the panel last closed
    // would otherwise commit its stale text.
    for (int32_t f = 0; f < UI_COLOR_FIELD_COUNT; f++) {
      if (UI_Text_Edit_Context* c = _field_context(w, id, f)) ui_text_edit_context_destroy(c);
    }
    // `just_opened` keeps the press or Enter that opened the panel from closing it again further
    // down.
    open = just_opened = true;
  }
  if (!open) return 0;

  // 4. The panel, kept inside the window.
  bool changed = false, commit = false;
  // The height is the sum of the parts: two margins of 12, the wheel's 220, a gap of 12, three
  // rows of 22 and two gaps of 5 make 332. Opacity adds 34 for its gap and slider. Change it along
  // with the layout.
  float panel_height = a.with_alpha ? 366 : 332;
  UI_Window* win = ui_window_current(ui);
  float dpi = win && win->dpi_scale > 0 ? win->dpi_scale : 1;
  float window_size[2] = {win ? win->size[0] / dpi : 0, win ? win->size[1] / dpi : 0};
  // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow. In
  // a window 800 wide, a position of 700 becomes 800 - 244 = 556.
  float x = std::clamp(s->position[0], 0.0f, std::max(window_size[0] - UI_COLOR_PANEL_WIDTH, 0.0f));
  float y = std::clamp(s->position[1], 0.0f, std::max(window_size[1] - panel_height, 0.0f));
  UI_Block* panel = ui_widget_block(ui, panel_id, ui_size(UI_Size_Type::pixels, UI_COLOR_PANEL_WIDTH),
                                    ui_size(UI_Size_Type::pixels, panel_height),
                                    ui_block_hittest | ui_block_reset_clip_by_parents, UI_Layout_Direction::vertical,
                                    t.palette.color_background_0);
  panel->root_order = a.root_order;
  panel->layout.position[0] = {UI_Position_Type::absolute, x, false};
  panel->layout.position[1] = {UI_Position_Type::absolute, y, false};
  panel->layout.margin[0] = panel->layout.margin[1] = 12;
  panel->style.colors[(int)UI_Color_Type::frame] = t.background_tints[1];
  panel->style.frame_thickness = t.frame_thickness_default;
  for (UI_Half& c : panel->style.corner_roundness) c = t.corner_roundness_default;
  // Takes the keyboard focus only when nobody holds it, so a field being edited keeps its own.
  if (in.focus_id == 0) in.focus_id = panel_id;
  if (ui_mouse_over(ui, panel_id)) {
    // Swallows the wheel so that widgets built after this one do not scroll under the panel.
    in.wheel_lines[0] = in.wheel_lines[1] = 0;
    in.wheel_precise[0] = in.wheel_precise[1] = 0;
    ui_request_cursor(ui, UI_Cursor::arrow);
  }
  ui_parent_push(ui, panel);

  // 5. The screen pick's preview follows the pointer in the window it reads.
  UI_Color_Pick& pick = ui->color_pick;
  // `read_window` is set by the frame step, so in an application with several windows the preview
  // shows only where the pointer was read.
  if (pick.active && pick.requester == panel_id && win && pick.read_window == win->id) {
    float px = std::clamp(pick.position[0] + 18, 0.0f, std::max(window_size[0] - PREVIEW, 0.0f));
    float py = std::clamp(pick.position[1] + 18, 0.0f, std::max(window_size[1] - PREVIEW, 0.0f));
    // Not hit-testable, so the preview never gets between the pointer and what lies below it.
    UI_Block* preview = ui_widget_block(ui, ui_color_preview_id(id), ui_size(UI_Size_Type::pixels, PREVIEW),
                                        ui_size(UI_Size_Type::pixels, PREVIEW), ui_block_reset_clip_by_parents,
                                        UI_Layout_Direction::horizontal, pick.color);
    preview->root_order = a.root_order + 1;
    preview->layout.position[0] = {UI_Position_Type::absolute, px, false};
    preview->layout.position[1] = {UI_Position_Type::absolute, py, false};
    preview->style.colors[(int)UI_Color_Type::frame] = t.background_tints[1];
    preview->style.frame_thickness = t.frame_thickness_default;
    for (UI_Half& c : preview->style.corner_roundness) c = t.corner_roundness_default;
  }

  // 6. A finished pick.
  if (pick.done && pick.requester == panel_id) {
    float rgb[3];
    ui_color_unpack(pick.color, rgb);
    _set_from_rgb(s, rgb);
    // A pick is a single finished action, so it is written and committed in the same frame. The
    // opacity is not touched.
    changed = commit = true;
  }

  // 7. The wheel: ring and triangle, hit-tested on last frame's area.
  UI_ID wheel_id = ui_color_wheel_id(id);
  {
    float p[2], size[2];
    // The wheel is built further down, so this is where it stood last frame.
    ui_block_logical_rect(ui, wheel_id, p, size);
    float d[2] = {ui_mouse_logical(ui, 0) - (p[0] + HALF), ui_mouse_logical(ui, 1) - (p[1] + HALF)};
    float distance = std::hypot(d[0], d[1]);
    // The triangle's side of the ring: at a scale of 1 it is 0.84 * 109 = 91.56.
    float inner = 0.84f * (HALF - 1 / dpi);
    if (ui_pressed(ui, wheel_id)) {
      // The mode is fixed at the press, so a drag that leaves its part keeps going. At a scale of
      // 1, up to 91.56 from the centre is the triangle, up to 114 the ring with 4 units of slack,
      // and the square's corners are neither.
      s->drag_mode = distance <= inner ? ui_color_drag_triangle : (distance <= HALF + 4 ? ui_color_drag_ring : ui_color_drag_none);
    }
    if (ui->mouse_buttons.left_down && s->drag_mode == ui_color_drag_ring) {
      // Measured clockwise from the top, since y grows downwards: a pointer straight right gives
      // 0.25, and straight left gives -0.25, which wraps to 0.75.
      float h = std::atan2(d[0], -d[1]) / TWO_PI;
      s->hue = h < 0 ? h + 1 : h;
      changed = true;
    } else if (ui->mouse_buttons.left_down && s->drag_mode == ui_color_drag_triangle) {
      float r = inner - 2 / dpi;
      float corners[3][2];
      for (int k = 0; k < 3; k++) {
        // Pure hue sits at the hue's own angle, white a third of a turn on and black a third back.
        // The ring uses the same angles, so the hue corner points at the chosen spot.
        float angle = (s->hue + (float)(k == 1 ? 1 : (k == 2 ? -1 : 0)) / 3) * TWO_PI;
        corners[k][0] = r * std::sin(angle);
        corners[k][1] = -r * std::cos(angle);
      }
      float weights[3];
      _triangle_weights(d, corners, weights);
      // White and pure hue together make the value, and the hue's share of them is the saturation.
      // Weights of 0.3 hue, 0.5 white and 0.2 black give value 0.8 and saturation 0.375.
      s->value = std::clamp(weights[1] + weights[0], 0.0f, 1.0f);
      float lit = weights[1] + weights[0];
      // Close to black the share is undefined, so the saturation becomes 0 instead of dividing by
      // almost nothing.
      s->saturation = lit > 0.0001f ? std::clamp(weights[0] / lit, 0.0f, 1.0f) : 0;
      changed = true;
    }
    if (!ui->mouse_buttons.left_down) s->drag_mode = ui_color_drag_none;
  }

  // 8-10. The number fields and the hexadecimal field.
  auto number_row = [&](int32_t first, const char* const* prefixes, float* values, const float* max) {
    bool committed = false;
    UI_Block* row = _row(ui);
    ui_parent_push(ui, row);
    // Three fields and two gaps fill the wheel's width: (220 - 10) / 3 = 70.
    float field_width = (UI_COLOR_WHEEL_SIZE - 2 * GAP) / 3;
    for (int32_t i = 0; i < 3; i++) {
      if (i) ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, GAP), ui_size(UI_Size_Type::pixels, 1), 0,
                             UI_Layout_Direction::horizontal, 0);
      UI_Text_Edit_Args f =
          _field_args(w, id, first + i, prefixes[i], field_width, t.fonts[(int)UI_Font_Style::regular]);
      f.drag_format = "%.0f";
      f.drag_speed = 10;
      f.min = 0;
      f.max = max[i];
      UI_Text_Edit_Context* c = _field_context(w, id, first + i);
      if (c && ui_number_field_f32(w, c, &values[i], f)) committed = true;
    }
    ui_parent_pop(ui);
    return committed;
  };

  // Built after the drag was handled, so the shader already gets this frame's hue, saturation and
  // value.
  UI_Block* wheel = ui_widget_block(ui, wheel_id, ui_size(UI_Size_Type::pixels, UI_COLOR_WHEEL_SIZE),
                                    ui_size(UI_Size_Type::pixels, UI_COLOR_WHEEL_SIZE),
                                    ui_block_hittest | ui_block_custom_shader, UI_Layout_Direction::horizontal, 0);
  wheel->custom_shader_id = WHEEL_SHADER;
  const float parameters[4] = {s->hue, s->saturation, s->value, RING};
  for (int i = 0; i < 4; i++) wheel->custom_shader_data[i] = _float_bits(parameters[i]);
  _gap(ui, 12);
  {
    const char* prefixes[3] = {"H  ", "S  ", "V  "};
    float values[3] = {s->hue * 360, s->saturation * 100, s->value * 100};
    const float max[3] = {360, 100, 100};
    if (number_row(ui_color_field_h, prefixes, values, max)) {
      s->hue = values[0] / 360;
      s->saturation = values[1] / 100;
      s->value = values[2] / 100;
      changed = true;
    }
  }
  _gap(ui, GAP);
  {
    const char* prefixes[3] = {"R  ", "G  ", "B  "};
    float rgb[3];
    // Derived again after the H, S, V row, so an edit there shows in this row in the same frame.
    ui_hsv_to_rgb(s->hue, s->saturation, s->value, rgb);
    float values[3] = {rgb[0] * 255, rgb[1] * 255, rgb[2] * 255};
    const float max[3] = {255, 255, 255};
    if (number_row(ui_color_field_r, prefixes, values, max)) {
      for (int i = 0; i < 3; i++) rgb[i] = std::clamp(values[i], 0.0f, 255.0f) / 255;
      _set_from_rgb(s, rgb);
      changed = true;
    }
  }
  _gap(ui, GAP);
  {
    UI_Block* row = _row(ui);
    ui_parent_push(ui, row);
    float rgb[3];
    ui_hsv_to_rgb(s->hue, s->saturation, s->value, rgb);
    UI_Color current = ui_color_pack(rgb, s->alpha_percent);
    char shown[16];
    if (a.with_alpha) {
      std::snprintf(shown, sizeof shown, "%08X", (unsigned)current);
    } else {
      // Shifting out the alpha byte leaves RRGGBB: 0xFF8000FF is shown as FF8000.
      std::snprintf(shown, sizeof shown, "%06X", (unsigned)(current >> 8));
    }
    UI_Text_Edit_Context* c = _field_context(w, id, ui_color_field_hex);
    UI_Text_Edit_Args f = _field_args(w, id, ui_color_field_hex, "#", UI_COLOR_WHEEL_SIZE - GAP - ROW,
                                      t.fonts[(int)UI_Font_Style::mono]);
    if (c) {
      // Refreshed only while the field is and was unfocused, so neither typing nor text that is
      // just being committed is overwritten.
      if (in.focus_id != f.id && !c->was_focused) ui_text_edit_set_text(c, shown, (int64_t)std::strlen(shown));
      UI_Text_Edit_Result r = ui_process_text_edit(w, c, f);
      const char* typed = ui_text_edit_text_of(c);
      uint32_t v;
      int32_t digits;
      if (r.committed && _parse_hex(typed, (int32_t)std::strlen(typed), &v, &digits)) {
        // Both forms are reduced to RRGGBB and then shifted back to where ui_color_unpack expects
        // them. "80FF0040" gives 0x80FF00 and, with opacity on, 64 / 255 or about 25.1 %; six
        // digits leave the opacity as it was.
        uint32_t rrggbb = digits == 8 ? v >> 8 : v;
        float picked[3];
        ui_color_unpack(rrggbb << 8, picked);
        _set_from_rgb(s, picked);
        if (digits == 8 && a.with_alpha) s->alpha_percent = (float)(v & 0xFFu) / 255 * 100;
        changed = true;
      } else if (r.committed || r.cancelled) {
        ui_text_edit_set_text(c, shown, (int64_t)std::strlen(shown));  // shows the current colour again
        // The result still describes the rejected text, so it is pointed at the restored one
        // before drawing.
        r.text = ui_text_edit_text_of(c);
        r.length = (int64_t)std::strlen(r.text);
      }
      ui_render_text_edit(w, c, f, r);
    }
    ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, GAP), ui_size(UI_Size_Type::pixels, 1), 0,
                    UI_Layout_Direction::horizontal, 0);
    UI_Button_Args b = {};
    b.id = ui_color_pick_button_id(id);
    b.width = b.height = ROW;
    b.font_size = 17.6f / 0.8f;  // the icon is drawn at 0.8 of the font size
    b.icon = UI_Icon::picker;
    for (float& c : b.corners) c = -1;
    const char* hint = UI_TR_NOOP("Pick a color from the screen.");
    b.hint = ui->text_hook ? ui->text_hook(hint) : hint;
    if (ui_button_standard(w, b)) {
      // Starts from a cleared pick, so no window limit or result of an earlier one carries over.
      pick = UI_Color_Pick{};
      pick.active = true;
      // The panel is the requester rather than the swatch, so the pick ends when the panel's block
      // goes away.
      pick.requester = panel_id;
      // Until a pixel has been read, the pick holds the present colour, made opaque.
      pick.color = current | 0xFFu;
    }
    ui_parent_pop(ui);
  }

  // 11. Opacity.
  if (a.with_alpha) {
    _gap(ui, GAP);
    UI_Slider_Args sa = {ui_color_alpha_id(id), &s->alpha_percent, false, 0, 100, 0, false, 0, ui_field_style_standard,
                         "%.0f", "%", 0, 0};
    if (ui_slider(w, sa).changed) changed = true;
  }
  ui_parent_pop(ui);

  // 12. Write-back.
  if (changed) {
    // Edits of every kind meet here, RGB and hexadecimal ones included, as they were turned into
    // HSV first. Merely opening the panel never rewrites the caller's colour.
    float rgb[3];
    ui_hsv_to_rgb(s->hue, s->saturation, s->value, rgb);
    *color = ui_color_pack(rgb, s->alpha_percent);
    result |= ui_color_picker_written;
    s->dirty = true;
  }
  // A drag writes the colour in each frame but commits on release, so it makes one undo step.
  if (s->dirty && ui->mouse_buttons.left_released) commit = true;

  // 13. Closing. A pending change is committed on the way out, so every
  // change the caller kept gets its undo step.
  bool enter = ui_enter_went_down(w) && !just_opened;
  // The swatch does not count as outside, because a press on it is handled by the toggle above.
  // During a pick the buttons are blanked, so picking does not close the panel.
  bool outside = ui->mouse_buttons.left_pressed && !just_opened && !ui_mouse_over(ui, panel_id) && !ui_mouse_over(ui, id);
  if (outside || ui_key_went_down(w, Key::esc) || enter) {
    if (enter) ui_enter_consume(w);
    if (ui_key_went_down(w, Key::esc)) ui_key_consume(w, Key::esc);
    // Must come before `close`, which clears `dirty`.
    if (s->dirty) commit = true;
    close();
  }
  if (commit) {
    result |= ui_color_picker_commit;
    s->dirty = false;
  }
  return result;
}

// The small controls: the standard button, checkboxes, the slider and the
// reset arrow.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/ui/draw.h"
#include "lib/ui/text.h"
#include "lib/ui/widgets/text_field.h"
#include "lib/ui/widgets/widgets.h"
#include "lib/ui/widgets/widgets_internal.h"

namespace {

// The factor that text alpha is multiplied by: a higher theme contrast dims more. With k 0.85 a
// contrast of 1 leaves 0.15 and a contrast of 0 leaves 1; the clamp keeps large contrasts from
// going negative.
float _dim(float k, float text_contrast) { return std::clamp(1 - k * text_contrast, 0.0f, 1.0f); }

// A press that began on `id` was released this frame, wherever the pointer is.
bool _released(const UI_Context* ui, UI_ID id) {
  // Zero must be ruled out: with no active id last frame and one taken this frame, the rest of the
  // test would report a release for id 0.
  return id != 0 && ui->active_id_previous == id && ui->active_id != id;
}


// Text of one character in the icon font. The enum value is the character code, of which only the
// low byte survives the cast. This ui_text overload takes no font, so the icon font is set on the
// block afterwards.
UI_Block* _icon_text(UI_Widgets* w, UI_Icon icon, float size, UI_Color color) {
  char glyph[2] = {(char)(int64_t)icon, 0};
  UI_Block* b = ui_text(w->ui, size, color, glyph, 1);
  b->font_index = w->theme.fonts[(int)UI_Font_Style::icon];
  return b;
}

// The shape glyphs: free shapes with points as fractions of a square of
// `size` points; a glyph of two shapes gives each its own full-size child.
struct Glyph_Shape {
  UI_Command_Tag tag;
  float p[6];  // triangle: three points; line: two; rect: centre and half size
};

// Adds one shape covering all of `b` and fills in its record. The record is cast by tag, and any
// tag other than triangle or line is written as a rect, so a new shape kind needs its own case
// here. If no shape can be added, the glyph merely lacks it.
void _glyph_shape(UI_Context* ui, UI_Block* b, const Glyph_Shape& g, UI_Color c) {
  UI_Free_Shape* s = ui_free_shape_add(ui, b, g.tag);
  if (!s) return;
  s->size[0] = s->size[1] = ui_size(UI_Size_Type::fill, 1);
  switch (g.tag) {
    case UI_Command_Tag::triangle: {
      auto* r = (UI_Command_Triangle*)s->variant.record;
      r->triangle = {{g.p[0], g.p[1]}, {g.p[2], g.p[3]}, {g.p[4], g.p[5]}};
      r->color = c;
      break;
    }
    case UI_Command_Tag::line: {
      auto* r = (UI_Command_Line*)s->variant.record;
      r->line = {{g.p[0], g.p[1]}, {g.p[2], g.p[3]}, 0.5f};
      r->color = c;
      break;
    }
    default: {
      auto* r = (UI_Command_Rect*)s->variant.record;
      r->rect.center_position[0] = g.p[0], r->rect.center_position[1] = g.p[1];
      r->rect.half_size[0] = g.p[2], r->rect.half_size[1] = g.p[3];
      r->color = c;
      break;
    }
  }
}

// Builds the glyph as a square block in the current parent, or returns null for a glyph without
// shapes here, which the button takes as having no glyph and so leaves out the gap before its
// label.
UI_Block* _button_glyph(UI_Widgets* w, UI_Button_Glyph glyph, float size, UI_Color c) {
  using T = UI_Command_Tag;
  Glyph_Shape shapes[2] = {};
  int count = 1;
  switch (glyph) {
    // y grows downwards: at size 20 the base runs from (4, 14) to (16, 14) and the tip is at (10,
    // 6).
    case UI_Button_Glyph::triangle_up: shapes[0] = {T::triangle, {0.2f, 0.7f, 0.8f, 0.7f, 0.5f, 0.3f}}; break;
    case UI_Button_Glyph::triangle_down: shapes[0] = {T::triangle, {0.2f, 0.3f, 0.8f, 0.3f, 0.5f, 0.7f}}; break;
    case UI_Button_Glyph::triangle_left: shapes[0] = {T::triangle, {0.7f, 0.2f, 0.7f, 0.8f, 0.3f, 0.5f}}; break;
    case UI_Button_Glyph::triangle_right: shapes[0] = {T::triangle, {0.3f, 0.2f, 0.3f, 0.8f, 0.7f, 0.5f}}; break;
    case UI_Button_Glyph::cross:
      shapes[0] = {T::line, {0.3f, 0.3f, 0.7f, 0.7f}};
      shapes[1] = {T::line, {0.7f, 0.3f, 0.3f, 0.7f}};
      count = 2;
      break;
    case UI_Button_Glyph::skip_back:
      shapes[0] = {T::rect, {0.26f, 0.5f, 0.1f, 0.6f}};
      shapes[1] = {T::triangle, {0.8f, 0.2f, 0.8f, 0.8f, 0.38f, 0.5f}};
      count = 2;
      break;
    case UI_Button_Glyph::skip_forward:
      shapes[0] = {T::rect, {0.74f, 0.5f, 0.1f, 0.6f}};
      shapes[1] = {T::triangle, {0.2f, 0.2f, 0.2f, 0.8f, 0.62f, 0.5f}};
      count = 2;
      break;
    case UI_Button_Glyph::pause:
      shapes[0] = {T::rect, {0.33f, 0.5f, 0.1f, 0.6f}};
      shapes[1] = {T::rect, {0.66f, 0.5f, 0.1f, 0.6f}};
      count = 2;
      break;
    default: return nullptr;
  }
  UI_Context* ui = w->ui;
  // No id and no hit-test flag: the pointer belongs to the button block around the glyph.
  UI_Block* square = ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, size), ui_size(UI_Size_Type::pixels, size), 0,
                                     UI_Layout_Direction::horizontal, 0);
  if (count == 1) {
    _glyph_shape(ui, square, shapes[0], c);
    return square;
  }
  ui_parent_push(ui, square);
  for (int i = 0; i < count; i++) {
    UI_Block* layer = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fraction_of_parent, 1),
                                      ui_size(UI_Size_Type::fraction_of_parent, 1), 0, UI_Layout_Direction::horizontal, 0);
    // Pinning each layer to the corner takes it out of the row layout, so that the two shapes
    // overlap instead of standing side by side.
    layer->layout.position[0] = layer->layout.position[1] = {UI_Position_Type::pixel_offset, 0, false};
    _glyph_shape(ui, layer, shapes[i], c);
  }
  ui_parent_pop(ui);
  return square;
}

// The reset arrow of a button: a square of the font size turning after
// its target angle.
UI_Block* _reset_arrow_glyph(UI_Widgets* w, UI_ID id, bool pressed, float size, UI_Color c,
                             UI_Source_Location location) {
  constexpr float full_turn = 6.28318531f;
  UI_Context* ui = w->ui;
  // The angles live in the widget store between frames. Without a stored state the spare one
  // starts from zero each frame, so the arrow is still drawn but does not keep turning.
  auto* s = (UI_Reset_Arrow_State*)ui_memory_get(w, ui_reset_arrow_key(ui, id), sizeof(UI_Reset_Arrow_State));
  UI_Reset_Arrow_State spare = {};
  if (!s) s = &spare;
  // One non-finite angle would spread through the blend below and never leave, so both start over.
  if (!std::isfinite(s->shown) || !std::isfinite(s->target)) *s = {};
  // Each press moves the target by a whole turn, so presses during a spin add up and the arrow
  // still comes to rest in the same pose.
  if (pressed) s->target -= full_turn;
  float t = ui_animation_factor(ui->dt, w->theme.animation_half_lives[2]);
  // Moves by the share t of the remaining way: from 0 towards -6.283 with t at 0.5, the first
  // frame shows -3.142 and the next -4.712.
  s->shown = s->target * t + s->shown * (1 - t);
  // Once settled both come back within one turn, so that years of presses
  // do not wear the float's precision away.
  if (std::fabs(s->shown - s->target) < 0.0001f) s->shown = s->target = std::fmod(s->target, full_turn);
  UI_Block* square = ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, size), ui_size(UI_Size_Type::pixels, size), 0,
                                     UI_Layout_Direction::horizontal, 0, location);
  // The ring's radius and thickness are lengths, not fractions of the square, so the size is
  // scaled by the block's DPI factor before drawing. A scale that is not positive counts as 1.
  float dpi = square->layout.dpi_scale > 0 ? square->layout.dpi_scale : 1;
  ui_parent_push(ui, square);
  ui_draw_reset_arrow(w, c, size * dpi, s->shown, location);
  ui_parent_pop(ui);
  return square;
}

}  // namespace

// Mixes the button's id with two constants, so that the arrow's state has a key of its own, apart
// from the id of the button. The same button must give the same key every frame or the angle is
// lost.
UI_ID ui_reset_arrow_key(UI_Context* ui, UI_ID button) {
  return ui_widget_mixed_id(ui, button, 0x1A2DB26Fu, 0x97CA4534u);
}

// Draws a keyframe marker in a square block and returns that block. The full diamond and box are
// four triangles meeting at the centre, each in its own shade, which gives a bevelled look;
// compact ones and the easing icons use the body shade alone. A glyph without a case leaves the
// square empty.
UI_Block* ui_keyframe_shape(UI_Widgets* w, bool selected, UI_Keyframe_Glyph glyph, bool compact, float size,
                            UI_Source_Location location) {
  using T = UI_Command_Tag;
  UI_Context* ui = w->ui;
  // light, mid, body, outline
  const UI_Color on[4] = {0xFFDC18FFu, 0xEFC230FFu, 0xE3AD38FFu, 0xD28B28FFu};
  const UI_Color off[4] = {0x3B3B3BFFu, 0x535353FFu, 0x535353FFu, 0x7F7F7FFFu};
  const UI_Color* k = selected ? on : off;
  // A non-finite size becomes 0 here because clamp would let a NaN through to the layout.
  float s = std::isfinite(size) ? std::clamp(size, 0.0f, 4096.0f) : 0;
  // A diamond spans its block from corner to corner, so the block is the diagonal of a square of
  // side `s`: size 10 gives 14.142. The box gets 12.071.
  float side = (glyph == UI_Keyframe_Glyph::box ? 1.2071f : 1.4142f) * s;
  UI_Block* square = ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, side), ui_size(UI_Size_Type::pixels, side), 0,
                                     UI_Layout_Direction::horizontal, 0, location);
  // Matters for the easing icons, whose text is placed by the layout; the shapes fill the square
  // anyway.
  square->layout.align[0] = square->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, square);
  // Takes one edge of the outline; the third point is the centre of the square.
  auto triangle = [&](float ax, float ay, float bx, float by, UI_Color c) {
    _glyph_shape(ui, square, Glyph_Shape{T::triangle, {ax, ay, bx, by, 0.5f, 0.5f}}, c);
  };
  switch (glyph) {
    case UI_Keyframe_Glyph::diamond:
      if (compact) {
        // The upper and lower halves, sharing the horizontal diagonal.
        _glyph_shape(ui, square, Glyph_Shape{T::triangle, {0, 0.5f, 0.5f, 0, 1, 0.5f}}, k[2]);
        _glyph_shape(ui, square, Glyph_Shape{T::triangle, {0, 0.5f, 0.5f, 1, 1, 0.5f}}, k[2]);
      } else {
        triangle(0, 0.5f, 0.5f, 0, k[0]);  // upper left
        triangle(0.5f, 0, 1, 0.5f, k[1]);  // upper right
        triangle(0, 0.5f, 0.5f, 1, k[2]);  // lower left
        triangle(0.5f, 1, 1, 0.5f, k[3]);  // lower right
      }
      break;
    case UI_Keyframe_Glyph::box:
      if (compact) {
        _glyph_shape(ui, square, Glyph_Shape{T::rect, {0.5f, 0.5f, 1, 1}}, k[2]);
      } else {
        triangle(0, 0, 0, 1, k[1]);  // left
        triangle(0, 0, 1, 0, k[0]);  // top
        triangle(0, 1, 1, 1, k[3]);  // bottom
        triangle(1, 0, 1, 1, k[2]);  // right
      }
      break;
    case UI_Keyframe_Glyph::ease_in:
    case UI_Keyframe_Glyph::ease_out:
    case UI_Keyframe_Glyph::easy_ease:
    case UI_Keyframe_Glyph::swish: {
      UI_Icon icon = glyph == UI_Keyframe_Glyph::ease_in    ? UI_Icon::kf_ease_in_1
                     : glyph == UI_Keyframe_Glyph::ease_out ? UI_Icon::kf_ease_out_1
                     : glyph == UI_Keyframe_Glyph::swish    ? UI_Icon::kf_swish_1
                                                            : UI_Icon::kf_easy_ease_1;
      // The font size is 0.92 of the square's side: for size 10, about 13.01 in a square of 14.14.
      _icon_text(w, icon, 1.4142f * 0.92f * s, k[2]);
      break;
    }
  }
  ui_parent_pop(ui);
  return square;
}

// Every control writes the half-lives first, so that disabled animations
// finish every transition in one frame.
void ui_widget_half_lives(UI_Widgets* w) {
  // Overwrites all four theme values on every call. The controls in this file read index 2.
  const float on[4] = {0.005f, 0.01f, 0.03f, 0.05f};
  for (int i = 0; i < 4; i++) w->theme.animation_half_lives[i] = w->input.animations_enabled ? on[i] : 0;
}

// Turns one number into a layout size: negative fills, 0 to 1 is a fraction of the parent, above 1
// is pixels with a minimum of 10. So 1 means the full parent, 5 becomes 10 pixels and 120 stays
// 120.
UI_Size ui_button_size(float value) {
  if (value < 0) return ui_size(UI_Size_Type::fill, 1);
  if (value <= 1) return ui_size(UI_Size_Type::fraction_of_parent, value);
  return ui_size(UI_Size_Type::pixels, std::max(value, 10.0f));
}

// Draws an outer block that carries the size and an inner one that carries the id, colours and
// content. Returns true in the frame of a click, or of Enter while the button has the tab focus; a
// disabled button never returns true. `out_block` receives the outer block.
bool ui_button_standard(UI_Widgets* w, const UI_Button_Args& a, UI_Source_Location location) {
  UI_Context* ui = w->ui;
  ui_widget_half_lives(w);
  const UI_Widget_Theme& t = w->theme;
  const char* label = a.label ? a.label : "";
  int64_t label_length = (int64_t)std::strlen(label);
  UI_ID id = ui_id_for_label(ui, label, label_length, a.id, location);
  // An explicit id wins over the one derived from the label, which keeps the button's identity
  // when its text changes.
  if (a.id != 0) id = a.id;

  bool hovered = false, held = false, clicked = false, focused = false, enter = false, pressed = false;
  // A disabled button skips all of this, tab stop included, so it takes no place in the tab order.
  if (!a.disabled) {
    hovered = ui_hovered(ui, id);
    pressed = ui_pressed(ui, id);
    held = ui_held(ui, id);
    clicked = ui_clicked(ui, id);
    if (a.tab_navigation) {
      UI_Tab_Navigation_Context* tab = a.tab_navigation;
      int32_t index = ui_tab_stop(tab, &focused);
      // Pressing with the mouse moves the tab position here. `focused` has already been answered
      // for this frame and is not updated.
      if (held) tab->current_tab_index = index;
      enter = focused && w->input.enter_pressed;
    }
  }

  UI_Block* outer = ui_widget_block(ui, 0, ui_button_size(a.width), ui_button_size(a.height), 0,
                                    UI_Layout_Direction::horizontal, 0, location);
  ui_parent_push(ui, outer);
  if (hovered) ui_widget_hover(w, id, a.hint);

  // Keeps an out-of-range style inside the colour tables indexed below.
  int64_t style = std::clamp<int64_t>((int64_t)a.style, 0, UI_BUTTON_COLOR_STYLE_COUNT - 1);
  UI_Color base = t.palette.color_std_default[style];
  // Precedence: disabled, then held or Enter, then hovered, then the plain style colour.
  UI_Color fill = a.disabled ? t.button_disabled_fill
                             : ((held || enter) ? t.std_pressed[style] : (hovered ? t.std_hover[style] : base));
  UI_Block* inner = ui_widget_block(ui, id, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1),
                                    ui_block_clip_children | (a.disabled ? 0u : (uint32_t)ui_block_hittest),
                                    UI_Layout_Direction::horizontal, fill, location);
  inner->layout.align[0] = inner->layout.align[1] = UI_Align::center;
  // A negative corner asks for the theme's roundness; 0 is a real value and gives a square corner.
  for (int i = 0; i < 4; i++) inner->style.corner_roundness[i] = a.corners[i] < 0 ? t.corner_roundness_default : a.corners[i];
  inner->style.frame_thickness = 1;
  inner->style.animation_flags = ui_animate_color | ui_animate_gradient_color;
  inner->style.animation_alphas[ui_alpha_color] = t.animation_half_lives[2];
  inner->style.animation_alphas[ui_alpha_gradient_color] = t.animation_half_lives[2];
  inner->style.colors[(int)UI_Color_Type::frame] = focused ? t.palette.color_frame_highlight : ui_color_lift(fill, 12.75f);
  ui_parent_push(ui, inner);

  // A text colour of 0 means unset and selects the theme's.
  UI_Color c = a.text_color ? a.text_color : t.palette.color_text_0;
  if (a.disabled) {
    c = ui_color_alpha_scaled(c, _dim(0.85f, t.palette.text_contrast));
  } else if (a.flat && !(hovered && !held)) {
    c = ui_color_alpha_scaled(c, _dim(0.5f, t.palette.text_contrast));
  }
  // Must follow the general styling above, since it undoes the fill, gradient, frame, rounding and
  // animation set there.
  if (a.flat) {
    inner->style.colors[(int)UI_Color_Type::fill] = 0;
    inner->style.colors[(int)UI_Color_Type::gradient] = 0;
    inner->style.frame_thickness = 0;
    inner->style.animation_flags = 0;
    for (UI_Half& r : inner->style.corner_roundness) r = 0.0f;
  }
  float font_size = a.font_size > 0 ? a.font_size : t.font_size_default;
  UI_Block* last = nullptr;
  bool glyph = false;
  // `none` with an icon set still shows the icon, so callers need not choose the icon glyph
  // explicitly.
  if (a.glyph == UI_Button_Glyph::none || a.glyph == UI_Button_Glyph::icon) {
    glyph = a.icon != UI_Icon::none;
    if (glyph) last = _icon_text(w, a.icon, 0.8f * font_size, c);
  } else if (a.glyph == UI_Button_Glyph::reset_arrow) {
    last = _reset_arrow_glyph(w, id, pressed, font_size, c, location);
    glyph = true;
  } else {
    UI_Block* shape = _button_glyph(w, a.glyph, font_size, c);
    glyph = shape != nullptr;
    if (glyph) last = shape;
  }
  if (label_length > 0) {
    // The gap exists only between a glyph and a label, so that a button with just one of them
    // stays centred.
    if (glyph) ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, 7), ui_size(UI_Size_Type::pixels, 1), 0,
                               UI_Layout_Direction::horizontal, 0);
    // Measured, so the centring of the inside centres the label itself.
    int32_t font = a.font ? a.font : t.fonts[(int)UI_Font_Style::regular];
    last = ui_text(ui, font, c, label, label_length, font_size, UI_Text_Options{}, location);
  }
  // The colour fade that the flat inner block gave up moves to its content. `last` is the label
  // when there is one, otherwise the glyph, so beside a label the glyph changes colour at once.
  // The id is derived from the button's but differs from it, as the inner block already uses that
  // one.
  if (a.flat && last) {
    last->id = (UI_ID)((uint32_t)ui_id_scramble(id) ^ 0x0E2EDD3Eu);
    last->style.animation_flags |= ui_animate_color | ui_animate_text_color;
    last->style.animation_alphas[ui_alpha_color] = t.animation_half_lives[2];
    last->style.animation_alphas[ui_alpha_text_color] = t.animation_half_lives[2];
  }
  ui_parent_pop(ui);
  ui_parent_pop(ui);
  if (a.out_block) *a.out_block = outer;
  return clicked || enter;
}

// A filled square that flips `*value` in the frame its press is released. A null `value` draws as
// off and nothing is toggled. The caller gets the block, not whether it changed.
UI_Block* ui_checkbox(UI_Widgets* w, UI_ID id, int32_t size, bool* value, const char* hint) {
  UI_Context* ui = w->ui;
  ui_widget_half_lives(w);
  const UI_Widget_Theme& t = w->theme;
  // Toggled before `on` is read, so the new state shows in this same frame.
  if (value && _released(ui, id)) *value = !*value;
  bool on = value && *value;
  float side = (float)std::clamp(size, 0, 4096);
  UI_Color highlight = t.palette.color_frame_highlight;
  // Off is the highlight with its alpha byte cleared, not plain 0: 0x3399FFFF would become
  // 0x3399FF00, so the fade changes the opacity and keeps the hue.
  UI_Block* b = ui_widget_block(ui, id, ui_size(UI_Size_Type::pixels, side), ui_size(UI_Size_Type::pixels, side),
                                ui_block_hittest, UI_Layout_Direction::horizontal,
                                on ? highlight : (highlight & 0xFFFFFF00u));
  b->style.colors[(int)UI_Color_Type::frame] =
      ui_hovered(ui, id) ? highlight : (on ? t.background_tints[4] : t.background_tints[2]);
  b->style.frame_thickness = t.frame_thickness_default;
  for (UI_Half& r : b->style.corner_roundness) r = 0.8f * t.corner_roundness_default;
  b->style.animation_flags = ui_animate_color | ui_animate_frame_color;
  b->style.animation_alphas[ui_alpha_color] = t.animation_half_lives[2];
  b->style.animation_alphas[ui_alpha_frame_color] = t.animation_half_lives[2];
  ui_widget_hover(w, id, hint);
  return b;
}

// A checkbox drawn as one of two icons. Returns true only in the frame it flips `*value`, which
// needs a non-null `value` and an enabled control.
bool ui_checkbox_icon(UI_Widgets* w, UI_Icon icon_off, UI_Icon icon_on, UI_ID id, bool* value, bool disabled,
                      const char* hint, float size) {
  UI_Context* ui = w->ui;
  ui_widget_half_lives(w);
  const UI_Widget_Theme& t = w->theme;
  bool toggled = false;
  if (!disabled && value && _released(ui, id)) {
    *value = !*value;
    toggled = true;
  }
  bool on = value && *value;
  UI_Color c;
  if (disabled) {
    c = ui_color_alpha_scaled(on ? t.palette.color_text_0 : t.text_dimmed[3], 0.25f);
  } else {
    c = on ? t.palette.color_text_0 : (ui_hovered(ui, id) ? t.text_dimmed[1] : t.text_dimmed[3]);
  }
  UI_Block* b = _icon_text(w, on ? icon_on : icon_off, size, c);
  // The icon text is created without identity, so the id and the hit-test flag are added here;
  // without them no press would reach the control.
  b->id = id;
  if (!disabled) b->layout.flags |= ui_block_hittest;
  ui_widget_hover(w, id, hint);
  return toggled;
}

// Lays out a track and, if asked for, a number field in one row, both editing `*value`. The order
// matters: drag, then reset to default, then drawing from the resulting value, then the field.
UI_Slider_Result ui_slider(UI_Widgets* w, const UI_Slider_Args& a) {
  UI_Context* ui = w->ui;
  ui_widget_half_lives(w);
  const UI_Widget_Theme& t = w->theme;
  UI_Slider_Result r = {};
  float dummy = 0;
  // With a null `value` the slider works on a local that is dropped on return, so the code below
  // needs no null checks.
  float* value = a.value ? a.value : &dummy;
  float range = a.max - a.min;
  // `range` is a divisor further down. A negative range is left alone and works: from 10 to 0, the
  // value 7.5 gives -2.5 / -10 = 0.25.
  if (range == 0 || !std::isfinite(range)) range = 1;
  bool exponential = (a.flags & ui_slider_exponential) != 0;
  UI_ID knob_id = ui_slider_knob_id(a.id);
  bool with_field = a.field_mode != UI_FIELD_MODE_NONE;
  UI_ID field_id = ui_slider_field_id(a.id);

  UI_Block* row = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::pixels, 22), 0,
                                  UI_Layout_Direction::horizontal, 0);
  row->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, row);
  UI_Block* track = ui_widget_block(ui, a.id, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::pixels, 22),
                                    a.disabled ? 0u : (uint32_t)ui_block_hittest, UI_Layout_Direction::horizontal, 0);
  ui_parent_push(ui, track);

  bool held = !a.disabled && ui_held(ui, a.id);
  if (held) {
    float p[2], s[2];
    ui_block_logical_rect(ui, a.id, p, s);
    // The 12 point knob travels the track's width less its own, and the 6 below puts its centre
    // under the pointer. For a track 212 wide starting at 100, a pointer at 156 gives (156 - 100 -
    // 6) / 200 = 0.25. A track no wider than the knob ignores the drag.
    float usable = std::max(s[0] - 12, 0.0f);
    if (usable > 0) {
      float x = std::clamp((ui_mouse_logical(ui, 0) - p[0] - 6) / usable, 0.0f, 1.0f);
      // 53.59815 is e^4 - 1, so 0 and 1 map to themselves while the low end gets finer control:
      // halfway along gives 6.389 / 53.598, about 0.119 of the range.
      if (exponential) x = (std::exp(4 * x) - 1) / 53.59815f;
      float v = a.min + range * x;
      // Holding the knob still does not report a change.
      if (v != *value) {
        *value = v;
        r.changed = true;
      }
    }
  }
  // A middle press over the track, the knob or the field restores the default. Coming after the
  // drag, it wins when both happen in one frame, and it reports a change only if the value
  // differs.
  if (a.has_default && !a.disabled && w->input.middle_pressed &&
      (ui_mouse_over(ui, a.id) || ui_mouse_over(ui, knob_id) || (with_field && ui_mouse_over(ui, field_id)))) {
    if (*value != a.default_value) r.changed = true;
    *value = a.default_value;
  }

  // Only the drawn position is clamped; a value outside the limits is kept as it is. A non-finite
  // one is drawn at the start.
  float x = std::isfinite(*value) ? std::clamp((*value - a.min) / range, 0.0f, 1.0f) : 0;
  // The inverse of the drag's curve, so the knob stays under the pointer: 0.119 comes back as
  // ln(7.389) / 4 = 0.5. Change both together.
  if (exponential) x = std::log(53.59815f * x + 1) / 4;
  UI_Color fill_color = (a.flags & ui_slider_keyframe_color) ? t.palette.color_keyframe : t.palette.color_frame_highlight;
  if (a.disabled) fill_color = ui_color_alpha_scaled(fill_color, 0.3f);

  UI_Block* rail = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::pixels, 2), 0,
                                   UI_Layout_Direction::horizontal, t.background_tints[2]);
  rail->layout.position[0] = {UI_Position_Type::pixel_offset, 0, false};
  // (22 - 2) / 2 centres the rail in the track's height.
  rail->layout.position[1] = {UI_Position_Type::pixel_offset, 10, false};
  // The fill ends at x of the whole track, which always lies beneath the knob: on a track 212 wide
  // at 0.25 it ends at 53 while the knob covers 50 to 62.
  UI_Block* fill = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fraction_of_parent, x), ui_size(UI_Size_Type::pixels, 2),
                                   0, UI_Layout_Direction::horizontal, fill_color);
  fill->layout.position[0] = {UI_Position_Type::pixel_offset, 0, false};
  fill->layout.position[1] = {UI_Position_Type::pixel_offset, 10, false};

  bool knob_hovered = ui_hovered(ui, a.id) || ui_hovered(ui, knob_id);
  UI_Color tint = a.disabled ? t.background_tints[2] : t.background_tints[4];
  UI_Color knob_color = held ? fill_color : (knob_hovered && !a.disabled ? ui_color_lift(tint, 38.25f) : tint);
  UI_Block* knob = ui_widget_block(ui, knob_id, ui_size(UI_Size_Type::pixels, 12), ui_size(UI_Size_Type::pixels, 12), 0,
                                   UI_Layout_Direction::horizontal, knob_color);
  knob->layout.position[0] = {UI_Position_Type::fraction_of_parent, x, false};
  // Pulls the knob back by its own width in proportion to x, so it is flush with the left end at 0
  // and with the right end at 1.
  knob->layout.position_offset[0] = -12 * x;
  knob->layout.position[1] = {UI_Position_Type::pixel_offset, 5, false};
  // Without a number field the knob is a circle.
  for (UI_Half& c : knob->style.corner_roundness) c = with_field ? 3.0f : 6.0f;
  knob->style.animation_flags = ui_animate_color;
  knob->style.animation_alphas[ui_alpha_color] = t.animation_half_lives[2];
  if (knob_hovered && !a.disabled) ui_request_cursor(ui, UI_Cursor::hand_point);
  // Closes the track, so the gap and the number field go beside it in the row.
  ui_parent_pop(ui);

  // The number field edits the same value; its editing state outlives the
  // frame in the widget store.
  UI_Text_Edit_Context* c = with_field ? ui_text_edit_context_stored(w, field_id) : nullptr;
  // Also skipped when the store yields no context; the slider then works without its field.
  if (c) {
    ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, 10), ui_size(UI_Size_Type::pixels, 1), 0,
                    UI_Layout_Direction::horizontal, 0);
    UI_Text_Edit_Args f = {};
    f.id = field_id;
    // The slider's flags reach the field unchanged, so both sets of flags share one word.
    f.flags = a.flags | (a.disabled ? (uint32_t)ui_field_disabled : 0u);
    f.style = a.field_mode;
    f.font = -1;
    f.font_size = a.field_font_size > 0 ? a.field_font_size : t.font_size_default;
    f.width = a.field_width > 0 ? a.field_width : 50;
    f.height = 22;
    // A twentieth of the limits' distance: 5 for a slider from 0 to 100.
    f.drag_speed = (a.max - a.min) / 20;
    f.min = a.min;
    f.max = a.max;
    f.drag_format = a.format;
    f.unit = a.unit;
    // The knob has been placed by now, so an edit in the field moves it from the next frame on.
    if (ui_number_field_f32(w, c, value, f)) r.changed = true;
  }
  ui_parent_pop(ui);

  // `active` covers a drag on either part, `released` marks the end of one, and `engaged` adds a
  // field that was focused or is being adjusted, so it can be true with no drag going on.
  r.active = held || (c && c->drag_active);
  r.released = (!a.disabled && _released(ui, a.id)) || (c && c->drag_release_checkpoint);
  r.engaged = r.active || (c && (c->was_focused || c->drag_adjusting));
  return r;
}

// Draws the arrow into two layers of the current parent, which should be a square. `size` scales
// only the ring's lengths; the head is given in fractions of the parent. `angle` is in radians and
// turns both.
void ui_draw_reset_arrow(UI_Widgets* w, UI_Color color, float size, float angle, UI_Source_Location location) {
  UI_Context* ui = w->ui;
  constexpr float pi = 3.14159265358979f;
  float s = std::isfinite(size) ? std::max(size, 0.0f) : 0;
  // At angle 0 the arc starts at 225 degrees, the upper left as y grows downwards, and ends three
  // quarters of a turn on, at the lower left.
  float b = std::isfinite(angle) ? angle + 1.25f * pi : 1.25f * pi;
  float cb = std::cos(b), sb = std::sin(b);
  float ce = std::cos(b + 1.5f * pi), se = std::sin(b + 1.5f * pi);
  // Each shape in a child covering the square, so both share its fractions.
  auto layer = [&] {
    UI_Block* l = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1), 0,
                                  UI_Layout_Direction::horizontal, 0, location);
    l->layout.position[0] = l->layout.position[1] = {UI_Position_Type::pixel_offset, 0, false};
    return l;
  };
  if (UI_Free_Shape* shape = ui_free_shape_add(ui, layer(), UI_Command_Tag::ring)) {
    shape->size[0] = shape->size[1] = ui_size(UI_Size_Type::fill, 1);
    auto* ring = (UI_Command_Ring*)shape->variant.record;
    ring->ring.center[0] = ring->ring.center[1] = 0.5f;
    // The end points are offsets from the centre and lie on the ring itself, hence the same 0.25
    // as the radius: at size 16 both are 4 long.
    ring->ring.offset_a[0] = cb * 0.25f * s, ring->ring.offset_a[1] = sb * 0.25f * s;
    ring->ring.offset_b[0] = ce * 0.25f * s, ring->ring.offset_b[1] = se * 0.25f * s;
    ring->ring.radius = 0.25f * s;
    ring->ring.thickness = 0.02f * s;
    ring->color = color;
  }
  if (UI_Free_Shape* shape = ui_free_shape_add(ui, layer(), UI_Command_Tag::triangle)) {
    shape->size[0] = shape->size[1] = ui_size(UI_Size_Type::fill, 1);
    auto* tri = (UI_Command_Triangle*)shape->variant.record;
    // The head sits on the arc's start, across it, pointing back along it.
    float tip[2] = {0.5f + 0.25f * cb, 0.5f + 0.25f * sb};
    // The unit tangent at the arc's start, at right angles to the radius (cb, sb). Along it the
    // head reaches from 0.03 to 0.12, so it is 0.09 long; along the radius its base is 0.24 wide,
    // 0.11 outwards and 0.13 inwards.
    float across[2] = {-sb, cb};
    float base[2] = {tip[0] + 0.03f * across[0], tip[1] + 0.03f * across[1]};
    tri->triangle = {{tip[0] + 0.12f * across[0], tip[1] + 0.12f * across[1]},
                     {base[0] + 0.11f * cb, base[1] + 0.11f * sb},
                     {base[0] - 0.13f * cb, base[1] - 0.13f * sb}};
    tri->color = color;
  }
}

/*
 * Derives the widgets' colours from a palette and fills in the default metrics. Both colour
 * functions start from the largest of r, g, b: a lift scales the three together, a shift also
 * changes how far they lie apart, and both carry alpha over. Setting a palette first writes two
 * button colours into the stored copy and then derives the rest, the hover and pressed colours
 * last because they read those two.
 */
#include <algorithm>
#include <cmath>

#include "lib/ui/ui.h"

namespace {

double _channel(UI_Color c, int shift) { return (double)((c >> shift) & 0xffu); }

// Channels are truncated, never rounded; the small allowance keeps a product
// such as 210 x 0.2 from landing on 41.99999 in binary floating point.
uint32_t _truncated(double v) { return (uint32_t)std::clamp(std::floor(v + 1e-4), 0.0, 255.0); }

UI_Color _rgb(double r, double g, double b, UI_Color alpha_from) {
  return _truncated(r) << 24 | _truncated(g) << 16 | _truncated(b) << 8 | (alpha_from & 0xffu);
}

UI_Color _alpha_scaled(UI_Color c, double factor) {
  return (c & 0xffffff00u) | _truncated(_channel(c, 0) * factor);
}

}  // namespace

// With r, g, b of 32, 64, 96 and an amount of 32, the largest goes from 96 to 128, so each channel
// is multiplied by 4/3 and the result is 42, 85, 128.
UI_Color ui_color_lift(UI_Color color, float amount) {
  double r = _channel(color, 24), g = _channel(color, 16), b = _channel(color, 8);
  double m = std::max({r, g, b});
  double v = std::clamp(m + (double)amount, 0.0, 255.0);
  // Black has no channel ratio to keep and m would be a zero divisor, so it becomes a grey.
  if (m <= 0) return _rgb(v, v, v, color);
  auto scaled = [&](double c) { return std::min(c * v / m, 255.0); };
  return _rgb(scaled(r), scaled(g), scaled(b), color);
}

UI_Color ui_color_shift(UI_Color color, float dv, float ds) {
  double r = _channel(color, 24), g = _channel(color, 16), b = _channel(color, 8);
  double m = std::max({r, g, b}), n = std::min({r, g, b});
  double v = std::clamp(m + (double)dv, 0.0, 255.0);
  // Past this test m is above n and so above 0, which both divisions below need.
  if (m - n <= 0) return _rgb(v, v, v, color);
  double s = std::clamp((m - n) / m + (double)ds, 0.0, 1.0);
  // For 200, 100, 100 with ds -0.25 the saturation falls from 0.5 to 0.25 and k is 0.5, so the two
  // lower channels rise to 150.
  double k = v * s / (m - n);
  auto moved = [&](double c) { return std::clamp(v - (m - c) * k, 0.0, 255.0); };
  return _rgb(moved(r), moved(g), moved(b), color);
}

void ui_widget_theme_set_palette(UI_Widget_Theme* t, const UI_Theme_Palette& palette) {
  t->palette = palette;
  UI_Color* std_default = t->palette.color_std_default;
  std_default[(int)UI_Button_Color_Style::default_] = ui_color_lift(palette.color_background_0, 26.775f);
  std_default[(int)UI_Button_Color_Style::highlight] = ui_color_lift(palette.color_frame_highlight, -51);
  UI_Color bg = palette.color_background_0;
  // A contrast of 0 makes each tint equal the background.
  double c = (double)palette.contrast * 255.0;
  auto lift = [&](double amount) { return ui_color_lift(bg, (float)(amount * c)); };
  t->frame_highlight_soft = ui_color_shift(palette.color_frame_highlight, 25.5f, -0.3f);
  const double fine[3] = {0.04, 0.08, 0.10};
  for (int i = 0; i < 3; i++) t->background_tints_fine[i] = lift(fine[i]);
  t->background_shade = lift(-0.02);
  const double tints[5] = {0.06, 0.10, 0.14, 0.18, 0.25};
  for (int i = 0; i < 5; i++) t->background_tints[i] = lift(tints[i]);
  const double dim[4] = {0.2, 0.5, 0.8, 0.85};
  for (int i = 0; i < 4; i++) {
    // A dim of 0.2 at text contrast 1 keeps 0.8 of the alpha: 255 becomes 204.
    double k = std::clamp(1 - dim[i] * (double)palette.text_contrast, 0.0, 1.0);
    t->text_dimmed[i] = _alpha_scaled(palette.color_text_0, k);
  }
  t->button_disabled_fill = ui_color_lift(bg, 15.3f);
  for (int64_t s = 0; s < UI_BUTTON_COLOR_STYLE_COUNT; s++) {
    t->std_hover[s] = ui_color_shift(std_default[s], 12.75f, -0.15f);
    t->std_pressed[s] = ui_color_shift(std_default[s], 5.1f, -0.05f);
  }
}

UI_Widget_Theme ui_widget_theme_make(const UI_Theme_Palette& palette) {
  UI_Widget_Theme t = {};
  ui_widget_theme_set_palette(&t, palette);
  for (int32_t& f : t.fonts) f = -1;
  t.font_size_default = 15;
  t.line_height = 16;
  t.divider_handle_width = 4.5f;
  t.corner_roundness_default = 5;
  t.bar_thickness = 16;
  t.hairline = 1;
  t.frame_thickness_default = 1;
  const float half_lives[4] = {0.005f, 0.01f, 0.03f, 0.05f};
  std::copy(half_lives, half_lives + 4, t.animation_half_lives);
  t.animation_time = 0.04f;
  t.row_height = 20;
  return t;
}

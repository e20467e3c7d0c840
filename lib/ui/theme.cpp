#include <algorithm>
#include <cmath>

#include "lib/ui/ui.h"

namespace {

float _channel(UI_Color c, int shift) { return (float)((c >> shift) & 0xffu); }

UI_Color _alpha_scaled(UI_Color c, float factor) {
  float a = std::clamp(std::round(_channel(c, 0) * factor), 0.0f, 255.0f);
  return (c & 0xffffff00u) | (uint32_t)a;
}

}  // namespace

UI_Color ui_color_lift(UI_Color color, float amount) {
  float r = _channel(color, 24), g = _channel(color, 16), b = _channel(color, 8);
  float m = std::max({r, g, b});
  float target = std::clamp(m + amount, 0.0f, 255.0f);
  auto scaled = [&](float c) {
    float v = m > 0 ? std::min(c * target / m, 255.0f) : target;
    return (uint32_t)std::lround(v);
  };
  return scaled(r) << 24 | scaled(g) << 16 | scaled(b) << 8 | (color & 0xffu);
}

UI_Widget_Theme ui_widget_theme_make(const UI_Theme_Palette& palette) {
  UI_Widget_Theme t = {};
  t.palette = palette;
  UI_Color bg = palette.color_background_0;
  float c = palette.contrast * 255.0f;
  const float tints[5] = {0.06f, 0.10f, 0.14f, 0.18f, 0.25f};
  for (int i = 0; i < 5; i++) t.background_tints[i] = ui_color_lift(bg, tints[i] * c);
  t.background_shade = ui_color_lift(bg, -0.02f * c);
  const float fine[3] = {0.04f, 0.08f, 0.10f};
  for (int i = 0; i < 3; i++) t.background_tints_fine[i] = ui_color_lift(bg, fine[i] * c);
  const float dim[4] = {0.2f, 0.5f, 0.8f, 0.85f};
  for (int i = 0; i < 4; i++) {
    t.text_dimmed[i] = _alpha_scaled(palette.color_text_0, std::clamp(1 - dim[i] * palette.text_contrast, 0.0f, 1.0f));
  }
  t.button_disabled_fill = ui_color_lift(bg, 15.3f);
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

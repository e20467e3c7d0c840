#pragma once
// The style record the widgets read and its colour scheme: the palette, the
// colours derived from it and the default metrics.

#include <cstdint>

using UI_Color = uint32_t;  // 0xRRGGBBAA

enum class UI_Button_Color_Style : int64_t { default_, warn, alert, highlight };
constexpr int64_t UI_BUTTON_COLOR_STYLE_COUNT = 4;

// The colour scheme. It carries the editor's clip, marker, keyframe and meter
// colours too: a scheme text sets every colour at once, keyed by field name.
struct UI_Theme_Palette {
  UI_Color color_frame_highlight;
  UI_Color color_background_0;
  UI_Color color_text_0;
  UI_Color color_text_drag_adjusting;
  UI_Color color_keyframe;
  UI_Color color_accent;
  UI_Color color_clip_video_miss;
  UI_Color color_clip_video;
  UI_Color color_clip_video_light;
  UI_Color color_clip_audio_miss;
  UI_Color color_clip_audio;
  UI_Color color_clip_audio_light;
  UI_Color color_clip_map_audio;
  UI_Color color_clip_hover_frame;
  UI_Color color_marker;
  UI_Color color_clip_drag;
  UI_Color color_ghost;
  UI_Color color_ghost_frame;
  UI_Color color_meter_red;
  UI_Color color_meter_yellow;
  UI_Color color_meter_green_hi;
  UI_Color color_meter_green_lo;
  UI_Color color_std_default[UI_BUTTON_COLOR_STYLE_COUNT];
  float contrast;
  float text_contrast;
};

// The font slots of the style, in the order of its `fonts`.
enum class UI_Font_Style : int64_t { regular, regular_semibold, regular_bold, medium, mono, icon };
constexpr int32_t UI_FONT_STYLE_COUNT = 6;

// The style the widgets read: the palette, the colours derived from it and
// the default metrics. Fonts are indices into the font list, -1 until the
// interface fonts are loaded.
struct UI_Widget_Theme {
  UI_Theme_Palette palette;
  UI_Color background_tints[5];
  UI_Color background_shade;
  UI_Color background_tints_fine[3];
  UI_Color text_dimmed[4];
  UI_Color button_disabled_fill;
  UI_Color frame_highlight_soft;
  UI_Color std_hover[UI_BUTTON_COLOR_STYLE_COUNT];    // by UI_Button_Color_Style
  UI_Color std_pressed[UI_BUTTON_COLOR_STYLE_COUNT];  // by UI_Button_Color_Style
  int32_t fonts[UI_FONT_STYLE_COUNT];  // indexed by UI_Font_Style
  float font_size_default;
  float line_height;
  float divider_handle_width;
  float corner_roundness_default;
  float bar_thickness;
  float hairline;
  int32_t frame_thickness_default;
  float animation_half_lives[4];
  float animation_time;
  float row_height;
};

// Moves the largest channel of r, g, b to clamp(max + amount, 0, 255),
// scaling the others with it; alpha stays. Channels are truncated.
UI_Color ui_color_lift(UI_Color color, float amount);
// Sets the HSV value to clamp(max + dv, 0, 255) and moves the saturation by
// ds (clamped to 0..1), keeping hue and alpha; greys only change value.
UI_Color ui_color_shift(UI_Color color, float dv, float ds);
// Replaces the palette and recomputes every colour derived from it (the
// default and highlight button colours of the palette too, then the hover
// and pressed ones of all four); fonts and metrics stay.
void ui_widget_theme_set_palette(UI_Widget_Theme* theme, const UI_Theme_Palette& palette);
// The default metrics around `palette`, with the derived colours filled.
UI_Widget_Theme ui_widget_theme_make(const UI_Theme_Palette& palette);

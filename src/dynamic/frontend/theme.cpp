#include "src/dynamic/frontend/theme.h"

#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

#include "lib/platform/pool.h"

const char* const THEME_DEFAULT_SCHEME_TEXT = R"({
  "color_frame_highlight": "FF5500FF",
  "color_background_0": "191919FF",
  "color_text_0": "FFFFFFD2",
  "color_text_drag_adjusting": "FFEE00FF",
  "color_keyframe": "FFDC18FF",
  "color_accent": "00FF40FF",
  "color_clip_video_miss": "263846FF",
  "color_clip_video": "5B748AFF",
  "color_clip_video_light": "7692AAFF",
  "color_clip_audio_miss": "353535FF",
  "color_clip_audio": "707070FF",
  "color_clip_audio_light": "909090FF",
  "color_clip_map_audio": "50C878FF",
  "color_clip_hover_frame": "74DB8EEE",
  "color_marker": "B9A0F0FF",
  "color_clip_drag": "565656FF",
  "color_ghost": "5E5E5E44",
  "color_ghost_frame": "AADDFFAA",
  "color_meter_red": "E73515FF",
  "color_meter_yellow": "EFFC02FF",
  "color_meter_green_hi": "17DB17FF",
  "color_meter_green_lo": "0A5F2CFF",
  "color_std_default.warn": "AF7F16FF",
  "color_std_default.alert": "8C2A2AFF",
  "contrast": 1.0,
  "text_contrast": 1.0
})";

namespace {

struct Palette_Key {
  const char* name;
  UI_Color UI_Theme_Palette::*field;
};

const Palette_Key PALETTE_KEYS[] = {
    {"color_frame_highlight", &UI_Theme_Palette::color_frame_highlight},
    {"color_background_0", &UI_Theme_Palette::color_background_0},
    {"color_text_0", &UI_Theme_Palette::color_text_0},
    {"color_text_drag_adjusting", &UI_Theme_Palette::color_text_drag_adjusting},
    {"color_keyframe", &UI_Theme_Palette::color_keyframe},
    {"color_accent", &UI_Theme_Palette::color_accent},
    {"color_clip_video_miss", &UI_Theme_Palette::color_clip_video_miss},
    {"color_clip_video", &UI_Theme_Palette::color_clip_video},
    {"color_clip_video_light", &UI_Theme_Palette::color_clip_video_light},
    {"color_clip_audio_miss", &UI_Theme_Palette::color_clip_audio_miss},
    {"color_clip_audio", &UI_Theme_Palette::color_clip_audio},
    {"color_clip_audio_light", &UI_Theme_Palette::color_clip_audio_light},
    {"color_clip_map_audio", &UI_Theme_Palette::color_clip_map_audio},
    {"color_clip_hover_frame", &UI_Theme_Palette::color_clip_hover_frame},
    {"color_marker", &UI_Theme_Palette::color_marker},
    {"color_clip_drag", &UI_Theme_Palette::color_clip_drag},
    {"color_ghost", &UI_Theme_Palette::color_ghost},
    {"color_ghost_frame", &UI_Theme_Palette::color_ghost_frame},
    {"color_meter_red", &UI_Theme_Palette::color_meter_red},
    {"color_meter_yellow", &UI_Theme_Palette::color_meter_yellow},
    {"color_meter_green_hi", &UI_Theme_Palette::color_meter_green_hi},
    {"color_meter_green_lo", &UI_Theme_Palette::color_meter_green_lo},
};

bool _hex_color(const nlohmann::json& value, UI_Color* out) {
  if (!value.is_string()) return false;
  const std::string& s = value.get_ref<const std::string&>();
  if (s.size() != 8) return false;
  UI_Color c = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), c, 16);
  if (error != std::errc() || end != s.data() + s.size()) return false;
  *out = c;
  return true;
}

void _number(const nlohmann::json& object, const char* key, float* out) {
  auto it = object.find(key);
  if (it != object.end() && it->is_number()) *out = it->get<float>();
}

}  // namespace

UI_Theme_Palette theme_parse(std::string_view scheme_text, const UI_Theme_Palette& base, bool* ok) {
  UI_Theme_Palette p = base;
  nlohmann::json object = nlohmann::json::parse(scheme_text, nullptr, false);
  *ok = object.is_object();
  if (!*ok) return p;
  for (const Palette_Key& key : PALETTE_KEYS) {
    auto it = object.find(key.name);
    if (it != object.end()) _hex_color(*it, &(p.*key.field));
  }
  const char* std_keys[UI_BUTTON_COLOR_STYLE_COUNT] = {nullptr, "color_std_default.warn", "color_std_default.alert",
                                                       nullptr};
  for (int64_t i = 0; i < UI_BUTTON_COLOR_STYLE_COUNT; i++) {
    if (!std_keys[i]) continue;
    auto it = object.find(std_keys[i]);
    if (it != object.end()) _hex_color(*it, &p.color_std_default[i]);
  }
  _number(object, "contrast", &p.contrast);
  _number(object, "text_contrast", &p.text_contrast);
  return p;
}

void theme_palette_derive(UI_Theme_Palette* palette) {
  palette->color_std_default[(int)UI_Button_Color_Style::default_] =
      ui_color_lift(palette->color_background_0, 26.775f);
  palette->color_std_default[(int)UI_Button_Color_Style::highlight] =
      ui_color_lift(palette->color_frame_highlight, -51);
}

UI_Theme_Palette theme_default_palette() {
  UI_Theme_Palette base = {};
  base.color_frame_highlight = 0xFF5500FFu;
  base.contrast = 1.0f;
  base.text_contrast = 1.0f;
  bool ok = false;
  UI_Theme_Palette p = theme_parse(THEME_DEFAULT_SCHEME_TEXT, base, &ok);
  theme_palette_derive(&p);
  return p;
}

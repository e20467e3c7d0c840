/*
 * Holds the built-in colour schemes as JSON texts and turns them into palettes for the interface
 * style. A palette is built in layers: fixed base values, then the Default scheme, then the chosen
 * one, so a key missing from one layer keeps the value below it. theme_apply does this and records
 * the applied scheme in the app state. The settings row compares that record with the stored
 * configuration to preview a scheme under the mouse and to return to the stored one afterwards.
 */
#include "src/dynamic/frontend/theme.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

// The order must match THEME_SCHEME_TEXTS, and the position is the number stored in the
// configuration: moving an entry changes what existing settings select.
const char* const THEME_SCHEME_NAMES[THEME_SCHEME_COUNT] = {TR_NOOP("Default"), TR_NOOP("Gunmetal"),
                                                            TR_NOOP("Monokai"), TR_NOOP("Vicula"),
                                                            TR_NOOP("Void"),    TR_NOOP("Catppuccin")};

// Entry 0 must stay the Default scheme, since theme_apply lays every scheme over it. It names no
// contrasts, so those come from _base_palette.
const char* const THEME_SCHEME_TEXTS[THEME_SCHEME_COUNT] = {
    // Default
    R"({
	"color_accent": "00FF40FF",
	"color_background_0": "191919FF",
	"color_clip_audio": "707070FF",
	"color_clip_audio_light": "909090FF",
	"color_clip_audio_miss": "353535FF",
	"color_clip_drag": "565656FF",
	"color_clip_hover_frame": "74DB8EEE",
	"color_clip_map_audio": "50C878FF",
	"color_clip_video": "5B748AFF",
	"color_clip_video_light": "7692AAFF",
	"color_clip_video_miss": "263846FF",
	"color_frame_highlight": "FF5500FF",
	"color_ghost": "5E5E5E44",
	"color_ghost_frame": "AADDFFAA",
	"color_keyframe": "FFDC18FF",
	"color_marker": "B9A0F0FF",
	"color_meter_green_hi": "17DB17FF",
	"color_meter_green_lo": "0A5F2CFF",
	"color_meter_red": "E73515FF",
	"color_meter_yellow": "EFFC02FF",
	"color_std_default.alert": "8C2A2AFF",
	"color_std_default.warn": "AF7F16FF",
	"color_text_0": "FFFFFFD2",
	"color_text_drag_adjusting": "FFEE00FF"
})",
    // Gunmetal
    R"({
	"color_accent": "00FF40FF",
	"color_background_0": "15171AFF",
	"color_clip_audio": "707070FF",
	"color_clip_audio_light": "909090FF",
	"color_clip_audio_miss": "353535FF",
	"color_clip_drag": "565656FF",
	"color_clip_hover_frame": "74DB8EEE",
	"color_clip_map_audio": "50C878FF",
	"color_clip_video": "5B748AFF",
	"color_clip_video_light": "7692AAFF",
	"color_clip_video_miss": "263846FF",
	"color_frame_highlight": "FF112FFF",
	"color_ghost": "5E5E5E44",
	"color_ghost_frame": "AADDFFAA",
	"color_keyframe": "FFDC18FF",
	"color_marker": "B9A0F0FF",
	"color_meter_green_hi": "17DB17FF",
	"color_meter_green_lo": "0A5F2CFF",
	"color_meter_red": "E73515FF",
	"color_meter_yellow": "EFFC02FF",
	"color_std_default.alert": "8C2A2AFF",
	"color_std_default.warn": "AD7A0AFF",
	"color_text_0": "FFFFFFD2",
	"color_text_drag_adjusting": "FFEE00FF",
	"contrast": "1.000",
	"text_contrast": "1.000"
})",
    // Monokai
    R"({
	"color_accent": "00FF40FF",
	"color_background_0": "181916FF",
	"color_clip_audio": "707070FF",
	"color_clip_audio_light": "909090FF",
	"color_clip_audio_miss": "353535FF",
	"color_clip_drag": "565656FF",
	"color_clip_hover_frame": "74DB8EEE",
	"color_clip_map_audio": "50C878FF",
	"color_clip_video": "5B748AFF",
	"color_clip_video_light": "7692AAFF",
	"color_clip_video_miss": "263846FF",
	"color_frame_highlight": "8A9C32FF",
	"color_ghost": "5E5E5E44",
	"color_ghost_frame": "AADDFFAA",
	"color_keyframe": "FFDC18FF",
	"color_marker": "B9A0F0FF",
	"color_meter_green_hi": "17DB17FF",
	"color_meter_green_lo": "0A5F2CFF",
	"color_meter_red": "E73515FF",
	"color_meter_yellow": "EFFC02FF",
	"color_std_default.alert": "8C2A2AFF",
	"color_std_default.warn": "CE7B19FF",
	"color_text_0": "FFFFFFD2",
	"color_text_drag_adjusting": "FFEE00FF",
	"contrast": "1.000",
	"text_contrast": "1.000"
})",
    // Vicula
    R"({
	"color_accent": "BD93F9FF",
	"color_background_0": "191921FF",
	"color_clip_audio": "707070FF",
	"color_clip_audio_light": "909090FF",
	"color_clip_audio_miss": "353535FF",
	"color_clip_drag": "565656FF",
	"color_clip_hover_frame": "74DB8EEE",
	"color_clip_map_audio": "50C878FF",
	"color_clip_video": "5B748AFF",
	"color_clip_video_light": "7692AAFF",
	"color_clip_video_miss": "263846FF",
	"color_frame_highlight": "BD93F9FF",
	"color_ghost": "5E5E5E44",
	"color_ghost_frame": "AADDFFAA",
	"color_keyframe": "FFDC18FF",
	"color_marker": "E4B8F7FF",
	"color_meter_green_hi": "50FA7BFF",
	"color_meter_green_lo": "0A5F2CFF",
	"color_meter_red": "FF5555FF",
	"color_meter_yellow": "F1FA8CFF",
	"color_std_default.alert": "8C2A2AFF",
	"color_std_default.warn": "CF8B42FF",
	"color_text_0": "FFFFFFD2",
	"color_text_drag_adjusting": "FFEE00FF",
	"contrast": "1.226",
	"text_contrast": "0.680"
})",
    // Void
    R"({
	"color_accent": "00FF40FF",
	"color_background_0": "050505FF",
	"color_clip_audio": "707070FF",
	"color_clip_audio_light": "909090FF",
	"color_clip_audio_miss": "353535FF",
	"color_clip_drag": "565656FF",
	"color_clip_hover_frame": "74DB8EEE",
	"color_clip_map_audio": "50C878FF",
	"color_clip_video": "5B748AFF",
	"color_clip_video_light": "7692AAFF",
	"color_clip_video_miss": "263846FF",
	"color_frame_highlight": "3888C3FF",
	"color_ghost": "5E5E5E44",
	"color_ghost_frame": "AADDFFAA",
	"color_keyframe": "FFDC18FF",
	"color_marker": "B9A0F0FF",
	"color_meter_green_hi": "17DB17FF",
	"color_meter_green_lo": "0A5F2CFF",
	"color_meter_red": "E73515FF",
	"color_meter_yellow": "EFFC02FF",
	"color_std_default.alert": "8C2A2AFF",
	"color_std_default.warn": "C3791CFF",
	"color_text_0": "FFFFFFD2",
	"color_text_drag_adjusting": "FFEE00FF",
	"contrast": "1.226",
	"text_contrast": "0.680"
})",
    // Catppuccin
    R"({
	"color_accent": "A6E3A1FF",
	"color_background_0": "181825FF",
	"color_clip_audio": "707070FF",
	"color_clip_audio_light": "909090FF",
	"color_clip_audio_miss": "353535FF",
	"color_clip_drag": "565656FF",
	"color_clip_hover_frame": "74DB8EEE",
	"color_clip_map_audio": "50C878FF",
	"color_clip_video": "5B748AFF",
	"color_clip_video_light": "7692AAFF",
	"color_clip_video_miss": "263846FF",
	"color_frame_highlight": "A6E3A1FF",
	"color_ghost": "5E5E5E44",
	"color_ghost_frame": "AADDFFAA",
	"color_keyframe": "FFDC18FF",
	"color_marker": "CBA6F7FF",
	"color_meter_green_hi": "A6E3A1FF",
	"color_meter_green_lo": "0A5F2CFF",
	"color_meter_red": "F38BA8FF",
	"color_meter_yellow": "F9E2AFFF",
	"color_std_default.alert": "8C2A2AFF",
	"color_std_default.warn": "D45C11FF",
	"color_text_0": "FFFFFFD2",
	"color_text_drag_adjusting": "FFEE00FF",
	"contrast": "1.000",
	"text_contrast": "1.000"
})",
};

namespace {

// Ties a JSON key to the palette member it sets; the member pointer lets one loop in theme_parse
// fill every plain colour.
struct Palette_Key {
  const char* name;
  UI_Color UI_Theme_Palette::*field;
};

// A new colour needs an entry here to be read from scheme texts, otherwise its key is ignored. The
// button colours are elements of an array, so theme_parse handles them separately.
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

// Hexadecimal digits, most significant first, of any count that fits 32
// bits ("FF" is 0x000000FF); anything else keeps the colour it had.
void _hex_color(const nlohmann::json& value, UI_Color* out) {
  if (!value.is_string()) return;
  const std::string& s = value.get_ref<const std::string&>();
  if (s.empty()) return;
  // Wider than the colour, so a ninth significant digit shows up as a value above 32 bits instead
  // of wrapping. "100000000" is refused at its last digit, while leading zeros may be of any
  // number. The target is written only after the whole string has passed.
  uint64_t c = 0;
  for (char ch : s) {
    int digit = ch >= '0' && ch <= '9' ? ch - '0'
                : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                         : -1;
    if (digit < 0) return;
    c = c << 4 | (uint64_t)digit;
    if (c > 0xFFFFFFFFu) return;
  }
  *out = (UI_Color)c;
}

// A decimal number, written as a string as the scheme texts do (or as a
// JSON number); anything else, infinities and NaN included, keeps the value.
void _number(const nlohmann::json& object, const char* key, float* out) {
  auto it = object.find(key);
  if (it == object.end()) return;
  double v = 0;
  if (it->is_number()) {
    v = it->get<double>();
  } else if (it->is_string()) {
    const std::string& s = it->get_ref<const std::string&>();
    // from_chars ignores the locale, so the point is the decimal separator everywhere. The fixed
    // format takes no exponent: "1e3" stops at the "e", the end check fails and the old value
    // stays. Trailing spaces fail the same way.
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    if (s.empty() || error != std::errc() || end != s.data() + s.size()) return;
  } else {
    return;
  }
  // from_chars accepts "inf" and "nan" as valid text, so they have to be caught here.
  if (std::isfinite(v)) *out = (float)v;
}

// The bottom layer, made afresh for each use so that nothing from the previously applied scheme
// carries over. The contrasts matter most: the Default text has none, so after Vicula's 1.226 a
// change to Default gives 1.0 again.
UI_Theme_Palette _base_palette() {
  UI_Theme_Palette base = {};
  base.color_frame_highlight = 0xFF5500FFu;
  base.contrast = 1.0f;
  base.text_contrast = 1.0f;
  return base;
}

// Both sides of the range lead to the last scheme: -1 and 6 each give 5.
int _scheme_index(int scheme) { return scheme < 0 || scheme >= THEME_SCHEME_COUNT ? THEME_SCHEME_COUNT - 1 : scheme; }

}  // namespace

UI_Theme_Palette theme_parse(std::string_view scheme_text, const UI_Theme_Palette& base, bool* ok) {
  UI_Theme_Palette p = base;
  // The last two arguments turn exceptions off and allow comments in the text. Malformed JSON then
  // yields a discarded value, which is not an object, so one check covers both failures and the
  // caller gets the base back unchanged.
  nlohmann::json object = nlohmann::json::parse(scheme_text, nullptr, false, true);
  *ok = object.is_object();
  if (!*ok) return p;
  for (const Palette_Key& key : PALETTE_KEYS) {
    auto it = object.find(key.name);
    if (it != object.end()) _hex_color(*it, &(p.*key.field));
  }
  // Indexed by button colour style. A null entry marks a style that schemes do not set, so its
  // colour stays as in the base. The dot is part of the key's name, not a path into a nested
  // object.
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

UI_Theme_Palette theme_default_palette() {
  bool ok = false;
  // The result flag is dropped because the text is a built-in constant.
  return theme_parse(THEME_SCHEME_TEXTS[0], _base_palette(), &ok);
}

void theme_apply(App_State* app, int scheme) {
  int n = _scheme_index(scheme);
  // Records the index after the range correction, so this is a usable position in the scheme
  // tables even when the argument was not. settings_color_scheme_row reads it to tell whether a
  // preview has to be undone.
  app->theme_scheme = n;
  bool ok = false;
  UI_Theme_Palette p = theme_parse(THEME_SCHEME_TEXTS[0], _base_palette(), &ok);
  // Overwrites `ok`, so only the chosen scheme's text decides whether the style changes. For
  // scheme 0 the same text is laid over itself, which changes nothing.
  p = theme_parse(THEME_SCHEME_TEXTS[n], p, &ok);
  if (!ok) return;
  ui_widget_theme_set_palette(app->ui_style, p);
}

// Meant to run each frame, with a pick taking precedence over hovering, and hovering over the
// return to the stored scheme. With 2 stored, hovering item 4 applies 4 and leaves the
// configuration at 2; closing the list without a pick finds 4 against 2 and applies 2 again.
void settings_color_scheme_row(App_State* app, const Color_Scheme_Row_Input& input) {
  if (input.picked >= 0 && input.picked < THEME_SCHEME_COUNT) {
    // The range check above keeps the value within 0 to 5, so the narrowing cast loses nothing.
    // Storing it first means the comparison in later frames finds the applied and stored schemes
    // equal.
    app->config.theme_scheme = (int8_t)input.picked;
    theme_apply(app, (int)input.picked);
  } else if (input.list_open) {
    // With no item under the mouse, the last preview stays until another item is hovered or the
    // list closes.
    if (input.hovered >= 0 && input.hovered < THEME_SCHEME_COUNT) theme_apply(app, (int)input.hovered);
  } else if (app->theme_scheme != config_theme_scheme_index(&app->config)) {
    // Reached only when the two differ, so a closed list costs no parsing in ordinary frames. A
    // stored scheme changed elsewhere is picked up here too.
    theme_apply(app, config_theme_scheme_index(&app->config));
  }
}

#pragma once
// Colour schemes: the six built-in scheme texts, their parser over a base
// palette, applying one to the interface style, and what the "Color scheme"
// settings row does with its list.

#include <cstdint>
#include <string_view>

#include "lib/ui/ui.h"

struct App_State;

constexpr int THEME_SCHEME_COUNT = 6;

// Indexed by the stored `theme_scheme`: Default, Gunmetal, Monokai, Vicula,
// Void, Catppuccin (names shown untranslated).
extern const char* const THEME_SCHEME_NAMES[THEME_SCHEME_COUNT];
// The JSON objects of the schemes, every value a string.
extern const char* const THEME_SCHEME_TEXTS[THEME_SCHEME_COUNT];

// `base` with the scheme's colour keys (hexadecimal RRGGBBAA) and its
// "contrast" and "text_contrast" numbers applied; unknown keys and values of
// the wrong form are skipped. `ok` tells whether the text was a JSON object.
UI_Theme_Palette theme_parse(std::string_view scheme_text, const UI_Theme_Palette& base, bool* ok);
// The Default scheme over a base whose frame highlight is FF5500FF,
// contrasts 1.0, every other colour zero (not yet derived).
UI_Theme_Palette theme_default_palette();
// Applies scheme `scheme` (outside 0..5: the last) to the interface style
// and remembers it as the applied one; `theme_scheme` is not touched.
void theme_apply(App_State* app, int scheme);

// One frame of the "Color scheme" row's list: `picked` the item chosen in
// this frame (-1 none), `hovered` the item under the mouse while the list is
// open (-1 none).
struct Color_Scheme_Row_Input {
  int64_t picked;
  bool list_open;
  int64_t hovered;
};
// A pick stores `theme_scheme` and applies it; hovering in the open list
// previews without storing; once the list is closed the stored scheme comes
// back.
void settings_color_scheme_row(App_State* app, const Color_Scheme_Row_Input& input);

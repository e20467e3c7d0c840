#pragma once
// Colour schemes as the core's start-up uses them: the built-in Default
// scheme text, its parser over a base palette and the derived palette
// colours.

#include <string_view>

#include "lib/ui/ui.h"

// The JSON object of the built-in Default scheme.
extern const char* const THEME_DEFAULT_SCHEME_TEXT;

// `base` with the scheme's "color_" keys (RRGGBBAA in hexadecimal),
// `contrast` and `text_contrast` applied; unknown keys and values of the
// wrong form are skipped. `ok` tells whether the text was a JSON object.
UI_Theme_Palette theme_parse(std::string_view scheme_text, const UI_Theme_Palette& base, bool* ok);
// Fills the palette's derived button colours (default and highlight).
void theme_palette_derive(UI_Theme_Palette* palette);
// The palette the editor starts from: Default parsed over a base whose frame
// highlight is FF5500FF, contrasts 1.0, every other colour zero; derived.
UI_Theme_Palette theme_default_palette();

#pragma once
// Colour schemes as the core's start-up uses them: the built-in Default
// scheme text, its parser over a base palette, the derived palette colours,
// and the pool task that loads the interface fonts.

#include <string_view>

#include "lib/ui/ui.h"

struct Pool_Task;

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

// Pool task with the style record (`UI_Widget_Theme*`) as data: decodes the
// built-in interface fonts and lists the system fonts. There are no built-in
// fonts yet, so the task leaves the style without fonts (indices -1).
void ui_thread_init_fonts(Pool_Task* task);

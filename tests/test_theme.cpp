// Colour schemes: the built-in texts, their parser, the derived colours, the
// scheme row's pick, preview and restore, and the pick reaching tarno.json.

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/test_files.h"
#include "src/dynamic/frontend/frontend.h"
#include "src/dynamic/main.h"
#include "src/dynamic/settings/settings.h"
#include "tests/core_test.h"

namespace {

// Parses scheme 0 over the built-in default first and the wanted text over that result, so a key
// the wanted text leaves out shows scheme 0's value. For scheme 0 the same text is read twice,
// which changes nothing.
UI_Theme_Palette _parsed(int scheme) {
  bool ok = false;
  UI_Theme_Palette p = theme_parse(THEME_SCHEME_TEXTS[0], theme_default_palette(), &ok);
  EXPECT_TRUE(ok);
  p = theme_parse(THEME_SCHEME_TEXTS[scheme], p, &ok);
  EXPECT_TRUE(ok) << THEME_SCHEME_NAMES[scheme];
  return p;
}

TEST(Theme_Schemes, EveryTextSetsEveryKeyItHolds) {
  struct Case {
    UI_Color background, highlight, accent, warn;
    float contrast, text_contrast;
  } cases[THEME_SCHEME_COUNT] = {
      {0x191919FFu, 0xFF5500FFu, 0x00FF40FFu, 0xAF7F16FFu, 1.0f, 1.0f},
      {0x15171AFFu, 0xFF112FFFu, 0x00FF40FFu, 0xAD7A0AFFu, 1.0f, 1.0f},
      {0x181916FFu, 0x8A9C32FFu, 0x00FF40FFu, 0xCE7B19FFu, 1.0f, 1.0f},
      {0x191921FFu, 0xBD93F9FFu, 0xBD93F9FFu, 0xCF8B42FFu, 1.226f, 0.68f},
      {0x050505FFu, 0x3888C3FFu, 0x00FF40FFu, 0xC3791CFFu, 1.226f, 0.68f},
      {0x181825FFu, 0xA6E3A1FFu, 0xA6E3A1FFu, 0xD45C11FFu, 1.0f, 1.0f},
  };
  for (int s = 0; s < THEME_SCHEME_COUNT; s++) {
    const Case& c = cases[s];
    // Every colour key of a text is read: none stays at a sentinel base.
    UI_Theme_Palette sentinel = {};
    // The 22 colours are walked as one run starting at color_frame_highlight, so this count, the
    // one in the check below and the field order in UI_Theme_Palette have to agree. A colour added
    // to that run needs both counts raised.
    UI_Color* colours = &sentinel.color_frame_highlight;
    for (int i = 0; i < 22; i++) colours[i] = 0x01020304u;
    for (UI_Color& e : sentinel.color_std_default) e = 0x01020304u;
    bool ok = false;
    UI_Theme_Palette all = theme_parse(THEME_SCHEME_TEXTS[s], sentinel, &ok);
    ASSERT_TRUE(ok) << THEME_SCHEME_NAMES[s];
    const UI_Color* read = &all.color_frame_highlight;
    for (int i = 0; i < 22; i++) EXPECT_NE(read[i], 0x01020304u) << THEME_SCHEME_NAMES[s] << " colour " << i;
    // Just warn and alert are expected from the text. The default and highlight entries are worked
    // out later by ui_widget_theme_make, as DerivedColoursAreTruncated shows.
    EXPECT_NE(all.color_std_default[(int)UI_Button_Color_Style::warn], 0x01020304u);
    EXPECT_NE(all.color_std_default[(int)UI_Button_Color_Style::alert], 0x01020304u);

    // The sentinel pass shows that a key was read at all; this second parse, layered as the
    // program's schemes are compared here, checks the values themselves.
    UI_Theme_Palette p = _parsed(s);
    EXPECT_EQ(p.color_background_0, c.background) << THEME_SCHEME_NAMES[s];
    EXPECT_EQ(p.color_frame_highlight, c.highlight) << THEME_SCHEME_NAMES[s];
    EXPECT_EQ(p.color_accent, c.accent) << THEME_SCHEME_NAMES[s];
    EXPECT_EQ(p.color_std_default[(int)UI_Button_Color_Style::warn], c.warn) << THEME_SCHEME_NAMES[s];
    EXPECT_FLOAT_EQ(p.contrast, c.contrast) << THEME_SCHEME_NAMES[s];
    EXPECT_FLOAT_EQ(p.text_contrast, c.text_contrast) << THEME_SCHEME_NAMES[s];
  }
}

TEST(Theme_Schemes, ParserReadsDigitsAndNumbersAndKeepsTheBaseOtherwise) {
  struct Case {
    const char* value;
    UI_Color colour;  // of color_marker over a base of 0xAABBCCDD
  } colours[] = {
      {"\"0A0B0C0D\"", 0x0A0B0C0Du}, {"\"ff\"", 0x000000FFu},       {"\"12345\"", 0x00012345u},
      {"\"000000000001\"", 1u},      {"\"GG0000FF\"", 0xAABBCCDDu}, {"\"\"", 0xAABBCCDDu},
      {"\"1FFFFFFFF\"", 0xAABBCCDDu}, {"7", 0xAABBCCDDu},           {"\" FF\"", 0xAABBCCDDu},
  };
  UI_Theme_Palette base = {};
  // Neither base value is zero, so a parser that clears a field on bad input is told apart from
  // one that leaves it as it was.
  base.color_marker = 0xAABBCCDDu;
  base.contrast = 2.0f;
  for (const Case& c : colours) {
    // A value that cannot be read still counts as a successful parse: the field keeps its base and
    // ok becomes true. Short digit strings fill from the right, so "12345" gives 0x00012345, and
    // extra leading zeros are fine as long as the number fits in 32 bits.
    bool ok = false;
    std::string text = std::string("{\"color_marker\": ") + c.value + "}";
    UI_Theme_Palette p = theme_parse(text, base, &ok);
    EXPECT_TRUE(ok) << text;
    EXPECT_EQ(p.color_marker, c.colour) << text;
  }
  // Numbers may be quoted or bare. Trailing characters, infinities, NaN and booleans leave the
  // base contrast of 2.
  struct Number {
    const char* value;
    float contrast;
  } numbers[] = {{"\"1.226\"", 1.226f}, {"\"0.5\"", 0.5f}, {"0.25", 0.25f},  {"\"abc\"", 2.0f},
                 {"\"1.5x\"", 2.0f},    {"\"inf\"", 2.0f}, {"\"nan\"", 2.0f}, {"\"\"", 2.0f}, {"true", 2.0f}};
  for (const Number& n : numbers) {
    bool ok = false;
    std::string text = std::string("{\"contrast\": ") + n.value + "}";
    EXPECT_FLOAT_EQ(theme_parse(text, base, &ok).contrast, n.contrast) << text;
  }
  for (const char* bad : {"", "[1]", "{", "null"}) {
    // Starts as true so that the parser has to clear it. A text that is no complete JSON object
    // gives the base palette back.
    bool ok = true;
    UI_Theme_Palette same = theme_parse(bad, base, &ok);
    EXPECT_FALSE(ok) << bad;
    EXPECT_EQ(same.color_marker, base.color_marker) << bad;
  }
}

TEST(Theme_Schemes, DerivedColoursAreTruncated) {
  struct Case {
    const char* what;
    UI_Color got, want;
  };
  UI_Widget_Theme d = ui_widget_theme_make(_parsed(0));
  UI_Widget_Theme v = ui_widget_theme_make(_parsed(4));
  // Fractions above one half tell truncation from rounding: 25 + 26.775 = 51.775 must give 51
  // (0x33), and 210 x 0.422 = 88.62 must give 88 (0x58).
  const Case cases[] = {
      {"raise 191919 by 15.3: 40.3 each", ui_color_lift(0x191919FFu, 15.3f), 0x282828FFu},
      {"highlight entry of FF5500FF", d.palette.color_std_default[(int)UI_Button_Color_Style::highlight], 0xCC4400FFu},
      {"Default: shade (title bar)", d.background_shade, 0x131313FFu},
      {"Default: tint 3 (status bar)", d.background_tints_fine[2], 0x323232FFu},
      {"Default: background 1", d.background_tints[0], 0x282828FFu},
      {"Default: text 3 alpha 210 x 0.2", d.text_dimmed[2], 0xFFFFFF2Au},
      {"Default: default button entry 25 + 26.775", d.palette.color_std_default[0], 0x333333FFu},
      // grey entries: only the value moves
      {"Default: default hover", d.std_hover[0], 0x3F3F3FFFu},
      {"Default: default pressed", d.std_pressed[0], 0x383838FFu},
      {"Void: shade", v.background_shade, 0x000000FFu},
      {"Void: tint 3", v.background_tints_fine[2], 0x242424FFu},
      {"Void: text 4 alpha 210 x 0.422", v.text_dimmed[3], 0xFFFFFF58u},
      // FF5500: value 255, saturation 0.7: green 255 - 170 x 0.7, blue 255 - 255 x 0.7
      {"Default: soft highlight", d.frame_highlight_soft, 0xFF884CFFu},
      // AF7F16 (m 175, n 22): value 187.75, saturation 0.874 - 0.15
      {"Default: warn hover", d.std_hover[1], 0xBB9133FFu},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what << std::hex << ": got " << c.got;
}

TEST(Theme_Schemes, ShiftOfGreysAndColours) {
  // dv is added to the value on a 0 to 255 scale and ds to the saturation on a 0 to 1 scale. For
  // FF0000 with ds -0.5, green and blue become 255 - 255 x 0.5 = 127.5, cut to 0x7F, while red
  // stays at 255.
  struct Case {
    UI_Color in;
    float dv, ds;
    UI_Color out;
  } cases[] = {
      {0x333333FFu, 12.75f, -0.15f, 0x3F3F3FFFu},  // grey: value only, 63.75 truncated
      {0x00000080u, 5.1f, -0.05f, 0x05050580u},    // black: alpha kept
      {0xFF000011u, 10.0f, -0.5f, 0xFF7F7F11u},    // value clamped at 255, saturation halved
      {0xFF0000FFu, -300.0f, 0.0f, 0x000000FFu},   // value clamped at 0
      {0x804000FFu, 0.0f, 1.0f, 0x804000FFu},      // saturation clamped at 1
  };
  for (const Case& c : cases) EXPECT_EQ(ui_color_shift(c.in, c.dv, c.ds), c.out) << std::hex << c.in;
}

using Theme_Core_Test = Core_Harness_Test;

TEST_F(Theme_Core_Test, FirstStartThenPickingVoidReachesTheSettingsFile) {
  const UI_Widget_Theme* style = app->ui_style;
  EXPECT_EQ(app->theme_scheme, 0);
  EXPECT_EQ(style->background_shade, 0x131313FFu);
  EXPECT_EQ(style->background_tints_fine[2], 0x323232FFu);
  ASSERT_TRUE(core_harness_frames(&h, 40));  // the first snapshot is only remembered
  // The interface fonts are built in the background and installed by a later
  // frame, which on a loaded machine can come after those 40.
  ASSERT_TRUE(core_harness_frames_until(&h, [&] { return style->fonts[0] >= 0; }));
  // Taken once the fonts are installed; read earlier, their late arrival would look like a change
  // made by the pick.
  int32_t fonts = style->fonts[0];
  // If the file existed already, the wait for it below would end at once and prove nothing about
  // the pick.
  ASSERT_FALSE(file_exists(h.settings_path()));

  settings_color_scheme_row(app, {.picked = 4, .list_open = false, .hovered = -1});
  EXPECT_EQ(app->config.theme_scheme, 4);
  EXPECT_EQ(app->theme_scheme, 4);
  EXPECT_EQ(style->palette.color_background_0, 0x050505FFu);
  EXPECT_EQ(style->background_shade, 0x000000FFu);
  EXPECT_EQ(style->background_tints_fine[2], 0x242424FFu);
  // The alpha sits in the lowest byte; 88 is 210 x 0.422 with the fraction dropped.
  EXPECT_EQ(style->text_dimmed[3] & 0xFFu, 88u);
  EXPECT_EQ(style->fonts[0], fonts) << "a scheme leaves the fonts alone";
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_EQ(app->widgets.theme.background_shade, 0x000000FFu) << "the widgets draw with the new scheme";

  // 16 ms frames reach the half-second snapshot within 32 frames (under 1 s).
  int frames = 0;
  // Counts how often the condition is asked, which stands for frames in the limit below: 32 x 16
  // ms = 512 ms, just past the half second.
  auto saved = [&] {
    frames++;
    return file_exists(h.settings_path());
  };
  ASSERT_TRUE(core_harness_frames_until(&h, saved));
  EXPECT_LE(frames, 32);
  EXPECT_NE(read_file(h.settings_path()).find("\"theme_scheme\": 4"), std::string::npos);
}

TEST_F(Theme_Core_Test, RowPreviewsWhileOpenAndRestoresTheStoredScheme) {
  // The steps build on one another, each starting from the stored and applied scheme the previous
  // one left. An input reads as picked, list open, hovered, with -1 for none. A preview moves the
  // applied scheme alone; a pick moves both.
  struct Step {
    Color_Scheme_Row_Input input;
    int8_t stored;
    int applied;
    UI_Color background;
  } steps[] = {
      {{-1, true, 2}, 0, 2, 0x181916FFu},   // hovering Monokai previews it
      {{-1, true, -1}, 0, 2, 0x181916FFu},  // open, nothing under the mouse: unchanged
      {{-1, false, -1}, 0, 0, 0x191919FFu}, // closed without a pick: back to the stored one
      {{3, false, -1}, 3, 3, 0x191921FFu},  // a pick stores and applies
      {{-1, true, 9}, 3, 3, 0x191921FFu},   // an item that does not exist previews nothing
      {{-1, false, -1}, 3, 3, 0x191921FFu},
  };
  for (const Step& s : steps) {
    settings_color_scheme_row(app, s.input);
    EXPECT_EQ(app->config.theme_scheme, s.stored);
    EXPECT_EQ(app->theme_scheme, s.applied);
    EXPECT_EQ(app->ui_style->palette.color_background_0, s.background) << s.applied;
  }
}

TEST_F(Theme_Core_Test, AStoredValueOutOfRangeShowsCatppuccinAndStays) {
  app->config.theme_scheme = 9;
  settings_color_scheme_row(app, {-1, false, -1});
  EXPECT_EQ(app->theme_scheme, 5);
  EXPECT_EQ(app->ui_style->palette.color_background_0, 0x181825FFu);
  // A second call without a pick shows that the fallback to scheme 5 is for display and is not
  // written back over the stored 9.
  settings_color_scheme_row(app, {-1, false, -1});
  EXPECT_EQ(app->config.theme_scheme, 9) << "kept until another item is picked";
}

}  // namespace

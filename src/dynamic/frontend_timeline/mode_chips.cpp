/*
 * Draws a row of hold-mode glyphs and lights those whose mode is held. Once a frame,
 * timeline_mode_chips gathers a key chord and a held flag per mode from the app into a plain input
 * struct. timeline_mode_chips_build lays out the row from that struct alone, and
 * timeline_mode_chip adds one chip to it. The chip type ties the steps together: it indexes the
 * input arrays, selects hint and drawing, and goes into the block ids.
 */
#include "src/dynamic/frontend_timeline/mode_chips.h"

#include <algorithm>

#include "lib/ui/draw.h"
#include "lib/ui/text.h"
#include "lib/ui/widgets/key_binding.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_timeline/place.h"
#include "src/dynamic/frontend_timeline/timeline.h"
#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

namespace {

// Part keys for timeline_part_id, kept distinct so that the row and the glyph squares get ids of
// their own within a panel.
constexpr uint32_t CHIP_ROW = 0x6c41e001u;
constexpr uint32_t CHIP_GLYPH = 0x6c41e200u;
constexpr float CHIP_GLYPH_SIZE = 18;

struct Chip_Stroke {
  bool triangle;
  // Pairs of x and y, with y growing downward. A line uses the first four values, a triangle all
  // six.
  float p[6];
};

// The glyphs drawn as strokes and triangles, points as fractions of the
// glyph square.
int32_t _chip_strokes(int32_t type, Chip_Stroke out[6]) {
  // Writes up to six strokes and returns how many. Entries past that count stay unset, so a caller
  // must stop at the count.
  switch (type) {
    case 0:  // two brackets around a span
      out[0] = {false, {0.2f, 0.2f, 0.2f, 0.8f}};
      out[1] = {false, {0.2f, 0.2f, 0.35f, 0.2f}};
      out[2] = {false, {0.2f, 0.8f, 0.35f, 0.8f}};
      out[3] = {false, {0.8f, 0.2f, 0.8f, 0.8f}};
      out[4] = {false, {0.65f, 0.2f, 0.8f, 0.2f}};
      out[5] = {false, {0.65f, 0.8f, 0.8f, 0.8f}};
      return 6;
    case 1:  // plus
      out[0] = {false, {0.18f, 0.5f, 0.82f, 0.5f}};
      out[1] = {false, {0.5f, 0.18f, 0.5f, 0.82f}};
      return 2;
    case 3:  // the stroke through the link icon
      out[0] = {false, {0.2f, 0.8f, 0.8f, 0.2f}};
      return 1;
    case 4:  // a blade and its handle
      out[0] = {true, {0.5f, 0.1f, 0.5f, 0.62f, 0.32f, 0.62f}};
      out[1] = {false, {0.5f, 0.62f, 0.5f, 0.9f}};
      return 2;
    case 5:  // a double arrow between two clip edges
      out[0] = {false, {0.15f, 0.2f, 0.15f, 0.8f}};
      out[1] = {false, {0.85f, 0.2f, 0.85f, 0.8f}};
      out[2] = {false, {0.3f, 0.5f, 0.7f, 0.5f}};
      out[3] = {false, {0.3f, 0.5f, 0.42f, 0.38f}};
      out[4] = {false, {0.7f, 0.5f, 0.58f, 0.62f}};
      return 5;
    case 6:  // a T with serifs
      out[0] = {false, {0.25f, 0.2f, 0.75f, 0.2f}};
      out[1] = {false, {0.5f, 0.2f, 0.5f, 0.8f}};
      out[2] = {false, {0.25f, 0.2f, 0.25f, 0.3f}};
      out[3] = {false, {0.75f, 0.2f, 0.75f, 0.3f}};
      out[4] = {false, {0.4f, 0.8f, 0.6f, 0.8f}};
      return 5;
    case 8:  // a flag
      out[0] = {false, {0.3f, 0.15f, 0.3f, 0.85f}};
      out[1] = {true, {0.3f, 0.15f, 0.3f, 0.5f, 0.75f, 0.325f}};
      return 2;
    case 10:  // an edge pushed along
      out[0] = {false, {0.3f, 0.2f, 0.3f, 0.8f}};
      out[1] = {false, {0.4f, 0.5f, 0.8f, 0.5f}};
      out[2] = {false, {0.8f, 0.5f, 0.68f, 0.38f}};
      out[3] = {false, {0.8f, 0.5f, 0.68f, 0.62f}};
      return 4;
    // Types 7 and 9 also end here: timeline_mode_chip draws them as a swatch and a letter instead.
    default: return 0;
  }
}

}  // namespace

// The texts are only marked for translation here; the chip passes them through tr() when it is
// hovered. The null result also makes timeline_mode_chip refuse an unknown type.
const char* timeline_mode_chip_hint(int32_t type) {
  switch (type) {
    case 0: return TR_NOOP("(Hold): Range selection mode");
    case 1: return TR_NOOP("(Hold): Add mode (selection, keyframes, duplication)");
    case 3: return TR_NOOP("(Hold): Ignore clip links / delete keyframe mode");
    case 4: return TR_NOOP("(Hold): Clip split mode");
    case 5: return TR_NOOP("(Hold): Clip slip mode");
    case 6: return TR_NOOP("(Hold): Add text clip mode");
    case 7: return TR_NOOP("(Hold): Add color clip mode");
    case 8: return TR_NOOP("(Hold): Marker mode, click adds a marker, drag moves one");
    case 9: return TR_NOOP("(Hold): Rate stretch mode");
    case 10: return TR_NOOP("(Hold): Ripple trim mode");
    default: return nullptr;
  }
}

UI_ID timeline_mode_chip_id(UI_ID panel, int32_t type) {
  // Unsigned arithmetic with an odd factor gives different types different keys, for example
  // 4041413 for type 0 and 5227334 for type 1.
  return timeline_part_id(panel, (uint32_t)type * 1185921u + 4041413u);
}
UI_ID timeline_mode_chip_row_id(UI_ID panel) { return timeline_part_id(panel, CHIP_ROW); }
UI_ID timeline_mode_chip_glyph_id(UI_ID panel, int32_t type) { return timeline_part_id(panel, CHIP_GLYPH, (uint32_t)type); }

bool timeline_mode_chip(UI_Widgets* w, UI_ID panel, int32_t type, uint32_t chord, bool lit) {
  const char* hint = timeline_mode_chip_hint(type);
  // This test comes before any block is made, so a refused chip leaves nothing in the row.
  if (!hint || ui_chord_key(chord) == Key::unknown) return false;
  UI_Context* ui = w->ui;
  const UI_Widget_Theme& t = w->theme;
  UI_ID id = timeline_mode_chip_id(panel, type);
  UI_Size width = {UI_Size_Type::fill, 1, 16, 50, false};
  UI_Block* chip = ui_widget_block(ui, id, width, ui_size(UI_Size_Type::pixels, 30), ui_block_hittest,
                                   UI_Layout_Direction::horizontal, 0);
  chip->layout.align[0] = chip->layout.align[1] = UI_Align::center;
  // The chip block carries the hittest flag and its glyph square does not, so hovering is tested
  // against the chip's id. The hint and its chord are set together to stay a matching pair.
  if (ui->hot_id == id) {
    w->hover_hint = tr(hint);
    w->hover_hint_chord = chord;
  }
  UI_Color c = lit ? t.palette.color_accent : t.text_dimmed[2];
  ui_parent_push(ui, chip);
  UI_Block* square = ui_widget_block(ui, timeline_mode_chip_glyph_id(panel, type), ui_size(UI_Size_Type::pixels, CHIP_GLYPH_SIZE),
                                     ui_size(UI_Size_Type::pixels, CHIP_GLYPH_SIZE), 0, UI_Layout_Direction::horizontal, 0);
  square->layout.align[0] = square->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, square);
  UI_Window* window = ui_window_current(ui);
  float dpi = window && window->dpi_scale > 0 ? window->dpi_scale : 1;
  Chip_Stroke strokes[6];
  int32_t count = _chip_strokes(type, strokes);
  for (int32_t i = 0; i < count; i++) {
    UI_Free_Shape* s = ui_free_shape_add(ui, square, strokes[i].triangle ? UI_Command_Tag::triangle : UI_Command_Tag::line);
    // Leaving only the loop, not the function, keeps the two parent pops below balanced with their
    // pushes.
    if (!s) break;
    // The shape fills the 18-point square, so fractions scale with it: 0.5 lands 9 points in.
    s->size[0] = s->size[1] = ui_size(UI_Size_Type::fill, 1);
    const float* p = strokes[i].p;
    if (strokes[i].triangle) {
      // The record's type follows the tag passed to ui_free_shape_add, so each cast must match the
      // tag chosen above.
      auto* r = (UI_Command_Triangle*)s->variant.record;
      r->triangle = {{p[0], p[1]}, {p[2], p[3]}, {p[4], p[5]}};
      r->color = c;
    } else {
      auto* r = (UI_Command_Line*)s->variant.record;
      r->line = {{p[0], p[1]}, {p[2], p[3]}, 0.4f * dpi};  // half of a 0.8-point stroke
      r->color = c;
    }
  }
  if (type == 3) {
    char glyph[2] = {(char)(int64_t)UI_Icon::link, 0};
    ui_text(ui, t.fonts[(int)UI_Font_Style::icon], c, glyph, 1, 13, UI_Text_Options{});
  } else if (type == 9) {
    ui_text(ui, t.fonts[(int)UI_Font_Style::mono], c, "R", 1, 24, UI_Text_Options{});
  } else if (type == 7) {
    UI_Block* swatch = ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, 12), ui_size(UI_Size_Type::pixels, 12), 0,
                                       UI_Layout_Direction::horizontal, c);
    // The mask zeroes the lowest byte and keeps the rest, so 0x336699FF becomes 0x33669900. The
    // frame below keeps the full colour.
    swatch->style.colors[(int)UI_Color_Type::gradient] = c & 0xFFFFFF00u;
    swatch->style.gradient_direction = UI_Gradient_Direction::vertical;
    swatch->style.colors[(int)UI_Color_Type::frame] = c;
    swatch->style.frame_thickness = t.frame_thickness_default;
    for (UI_Half& r : swatch->style.corner_roundness) r = 1.0f;
  }
  ui_parent_pop(ui);
  ui_parent_pop(ui);
  return true;
}

void timeline_mode_chips_build(UI_Widgets* w, UI_ID panel, const Timeline_Mode_Chips_Input& in) {
  UI_Context* ui = w->ui;
  const UI_Widget_Theme& t = w->theme;
  // A negative, infinite or NaN width becomes 0 before it reaches the layout.
  float width = std::isfinite(in.width) ? std::max(in.width, 0.0f) : 0.0f;
  UI_Block* row = ui_widget_block(ui, timeline_mode_chip_row_id(panel), ui_size(UI_Size_Type::pixels, width),
                                  ui_size(UI_Size_Type::pixels, TIMELINE_MODE_CHIP_ROW_HEIGHT), ui_block_clip_children,
                                  UI_Layout_Direction::horizontal, t.background_tints_fine[0]);
  // Centres the 30-point chips in the 32-point row, leaving one point above and below.
  row->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, row);
  ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, 8), ui_size(UI_Size_Type::pixels, 1), 0,
                  UI_Layout_Direction::horizontal, 0);
  // The arrays are read by type, not by position: the fourth chip has type 4 and reads chord[4].
  // The result is ignored, since a mode without a key simply adds no chip.
  for (const Timeline_Mode_Chip_Row& c : TIMELINE_MODE_CHIPS) timeline_mode_chip(w, panel, c.type, in.chord[c.type], in.lit[c.type]);
  ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, 8), ui_size(UI_Size_Type::pixels, 1), 0,
                  UI_Layout_Direction::horizontal, 0);
  ui_parent_pop(ui);
}

void timeline_mode_chips(App_State* app, UI_ID panel, float width) {
  const Timeline_Hold_Modes& held = app->editor.hold_modes;
  Timeline_Mode_Chips_Input in = {};
  in.width = width;
  for (const Timeline_Mode_Chip_Row& c : TIMELINE_MODE_CHIPS) {
    const Action_Info& info = app->actions[(int)c.action];
    // The clamp keeps the index inside the chord array. The first chord with a real key wins; if
    // none has one, the entry stays 0 and the chip is left out.
    for (int64_t k = 0; k < std::clamp<int64_t>(info.chord_count, 0, ACTION_CHORD_CAPACITY); k++) {
      if (key_chord_key(info.chords[k]) != Key::unknown) {
        in.chord[c.type] = info.chords[k].value;
        break;
      }
    }
  }
  // The range-select, add and ignore-links holds are tested here; the
  // other modes were read once for the frame.
  in.lit[0] = action_hold_is_down(app, Action_Type::timeline_range_select_hold);
  in.lit[1] = action_hold_is_down(app, Action_Type::timeline_add_hold);
  in.lit[3] = action_hold_is_down(app, Action_Type::timeline_ignore_links_hold);
  // These subscripts are chip types and must agree with TIMELINE_MODE_CHIPS. A mode added there
  // without a line here would never light.
  in.lit[4] = held.knife;
  in.lit[5] = held.slip;
  in.lit[6] = held.text;
  in.lit[7] = held.color;
  in.lit[8] = held.marker;
  in.lit[9] = held.stretch;
  in.lit[10] = held.ripple;
  timeline_mode_chips_build(&app->widgets, panel, in);
}

#pragma once
// The mode chips: a row of small glyphs in the track-header column, one per
// hold mode that has a key, lit while the mode is held. Hovering one shows
// the mode's name and its key in the status bar. They switch nothing.

#include <cstdint>

#include "lib/ui/widgets/widgets.h"
#include "src/dynamic/action/table.h"

struct App_State;

constexpr float TIMELINE_MODE_CHIP_ROW_HEIGHT = 32;
constexpr int32_t TIMELINE_MODE_CHIP_TYPES = 11;  // type 2 is not used

// The chips from left to right: their type and the hold action each shows.
struct Timeline_Mode_Chip_Row {
  int32_t type;
  Action_Type action;
};
constexpr Timeline_Mode_Chip_Row TIMELINE_MODE_CHIPS[] = {
    {0, Action_Type::timeline_range_select_hold}, {1, Action_Type::timeline_add_hold},
    {3, Action_Type::timeline_ignore_links_hold}, {4, Action_Type::timeline_knife_hold},
    {5, Action_Type::timeline_slip_hold},         {6, Action_Type::timeline_text_hold},
    {7, Action_Type::timeline_color_hold},        {8, Action_Type::timeline_marker_hold},
    {9, Action_Type::timeline_stretch_hold},      {10, Action_Type::timeline_ripple_hold},
};
constexpr int32_t TIMELINE_MODE_CHIP_COUNT = 10;

// The English hint of a chip type; null for a type without a chip.
const char* timeline_mode_chip_hint(int32_t type);
UI_ID timeline_mode_chip_id(UI_ID panel, int32_t type);
UI_ID timeline_mode_chip_row_id(UI_ID panel);
// The glyph square inside a chip, whose free shapes are drawn in the chip's colour.
UI_ID timeline_mode_chip_glyph_id(UI_ID panel, int32_t type);

// One chip: nothing without a chord (a mode without a key has no chip).
// `chord` packs modifiers and key as key_binding.h does. True when built.
bool timeline_mode_chip(UI_Widgets* w, UI_ID panel, int32_t type, uint32_t chord, bool lit);

struct Timeline_Mode_Chips_Input {
  float width;  // points of the track-header column
  uint32_t chord[TIMELINE_MODE_CHIP_TYPES];  // by type: the first bound chord with a key, 0 none
  bool lit[TIMELINE_MODE_CHIP_TYPES];
};
void timeline_mode_chips_build(UI_Widgets* w, UI_ID panel, const Timeline_Mode_Chips_Input& in);
// The panel frame's call, after the playhead layer.
void timeline_mode_chips(App_State* app, UI_ID panel, float width);

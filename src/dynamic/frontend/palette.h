#pragma once
// The command palette: a search over the actions that can run now and,
// once something is typed, the settings rows, whose controls work in the
// list. An action that needs a choice turns the palette into a list of its
// choices (the popup argument, `Editor_State::popup_action`).

#include <cstdint>
#include <string>
#include <vector>

#include "src/dynamic/action/action.h"

struct App_State;
struct Setting_Desc;
struct Action_Info;

struct Command_Palette_State {
  float opacity;  // 1 while open, fading to 0 after
  float grow;     // the opening, 0..1
  float height;   // the box's animated height
  int64_t selected;
  bool hover_selects;  // set by the wheel: hovering a row selects it
  std::string query_previous;
};

struct Palette_Candidate {
  std::string label;  // translated
  Action_Type action;
  Action_Params params;
  const Action_Info* info;     // action rows: their chords
  int64_t score;
  const Setting_Desc* setting;  // setting rows
};

// The draw order of the palette's backdrop.
constexpr int32_t PALETTE_ROOT_ORDER = 20;

// The rows for `query`, best first; an empty query keeps the action order.
// `choice_action` 0 lists every action, else that action's choices.
std::vector<Palette_Candidate> palette_candidates(App_State* app, int64_t choice_action, const std::string& query);
// Once per frame, before the modal popups: draws while open or fading.
void app_command_palette(App_State* app);
